// The launcher's run flow. It unpacks the bundle carried in its own file into a
// fresh directory, points the unpacked program at the unpacked loader and
// libraries, runs it as its only child with the same arguments, forwards the
// signals that end a terminal session to it, removes the directory afterwards
// and ends the way the child ended: with its exit code, or by the signal that
// killed it. A start that fails or is interrupted removes the directory too,
// and a clean-up process removes it when the launcher itself is killed.
//
// The stages have files of their own: environment (the ZARLO_* variables),
// signals (the handled set and masks), bundle_dir (with the clean-up process),
// program (its patching) and child (its start, the forwarding, the end).
#include <signal.h>
#include <stdlib.h>

#include "launcher/bundle_dir.h"
#include "launcher/child.h"
#include "launcher/environment.h"
#include "launcher/error.h"
#include "launcher/extract.h"
#include "launcher/program.h"
#include "launcher/signals.h"

namespace {

/// Every fatal failure ends here before the launcher exits.
void on_fatal(int) { remove_bundle_dir(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    error_set_program_name(argv[0]);
  }

  if (identify_requested()) {
    return 0;
  }

  // liblzma's decoder builds its tables itself; nothing to prepare here.

  set_keep_temps(keep_temps_requested());
  error_set_exit_hook(on_fatal);
  prepare_signals(sig_handler);
  prepare_bundle_dir();

  extract_archive(bundle_dir_path());

  char* program_path = prepare_program(bundle_dir_path());

  export_run_environment(bundle_dir_path());

  char** args = child_arguments(program_path, argc, argv);

  sigset_t mask;
  start_child(program_path, args, &mask);

  const int wstatus = wait_for_child();
  // From here to the end the handled signals wait: the default actions are
  // back before anything else, and one that arrives during the clean-up acts
  // once the directory is gone.
  set_handled(SIG_DFL);
  free(program_path);
  free(args);

  remove_bundle_dir();
  return end_like_child(wstatus, &mask);
}
