// The launcher's signal state: which signals it handles, the mask around each
// stage of the run, and the dispositions its child gets back.
//
// Signal masks, in order: prepare_signals() empties the mask; the handled
// signals (kForwarded less those inherited as ignored) are blocked while the
// bundle directory and the child are put on record and from the child's end to
// the launcher's; they are unblocked while unpacking and while the child runs.
// The clean-up process and the decoder's workers run with every signal blocked.
#include "launcher/signals.h"

#include <errno.h>
#include <string.h>

#include "launcher/error.h"

namespace {

// The signals that end a terminal session or a job: forwarded to the child
// while it runs, and the end of an interrupted start before that. Their order
// is also the preference for the signal that tells the child its launcher is
// gone.
constexpr int kForwarded[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Those of kForwarded that the launcher handles: a signal it inherited as
// ignored (nohup, a background job) stays ignored, for the child too.
sigset_t g_handled;

// The disposition of SIGXFSZ that the launcher inherited, for the child.
struct sigaction g_inherited_xfsz;

/// Sets the action for `sig`: sig_handler, which runs with all handled
/// signals blocked and without restarting interrupted calls, so that the wait
/// sees EINTR; or SIG_DFL to restore the default action.
void set_sig_handler(int sig, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_mask = g_handled;
  action.sa_flags = 0;
  if (sigaction(sig, &action, nullptr) != 0) {
    error(2, errno,
          handler == SIG_DFL ? "Error restoring handler for signal %d"
                             : "Error establishing handler for signal %d",
          sig);
  }
}

}  // namespace

void block_handled(sigset_t* old) { sigprocmask(SIG_BLOCK, &g_handled, old); }

void restore_mask(const sigset_t* old) { sigprocmask(SIG_SETMASK, old, nullptr); }

void set_handled(void (*action)(int)) {
  for (int sig : kForwarded) {
    if (sigismember(&g_handled, sig) == 1) set_sig_handler(sig, action);
  }
}

void prepare_signals(void (*handler)(int)) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, &g_inherited_xfsz);

  sigemptyset(&g_handled);
  for (int sig : kForwarded) {
    struct sigaction inherited;
    if (sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&g_handled, sig);
  }
  set_handled(handler);
}

int parent_death_signal() {
  for (int sig : kForwarded) {
    if (sigismember(&g_handled, sig) == 1) return sig;
  }
  return 0;
}

void restore_inherited_xfsz() { sigaction(SIGXFSZ, &g_inherited_xfsz, nullptr); }
