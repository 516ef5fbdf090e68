// The launcher's run flow. It unpacks the bundle carried in its own file into a
// fresh directory, points the unpacked program at the unpacked loader and
// libraries, runs it as its only child with the same arguments, forwards
// SIGINT and SIGTERM to it, removes the directory afterwards and ends the way
// the child ended: with its exit code, or by the signal that killed it.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/elfutil.h"
#include "launcher/error.h"
#include "launcher/extract.h"
#include "launcher/mmap.h"
#include "launcher/util.h"

/// The bundle directory as created; null before it exists and after removal.
char* m_bundle_dir = nullptr;

/// Process id of the running child, 0 when there is none. Read by sig_handler.
volatile sig_atomic_t child_pid = 0;

/// "<a>/<b>" in a new allocation owned by the caller.
char* path_join(const char* a, const char* b) {
  const size_t len = strlen(a) + 1 + strlen(b) + 1;
  char* joined = static_cast<char*>(malloc(len));
  if (joined == nullptr) {
    error(2, 0, "Failed to allocate path string");
  }
  snprintf(joined, len, "%s/%s", a, b);
  return joined;
}

/// setenv with overwrite; fatal on failure.
void zarlo_setenv(const char* name, const char* value) {
  if (setenv(name, value, 1) != 0) {
    error(2, errno, "Error setting %s=%s", name, value);
  }
}

/// Passes the signal on to the child. kill() is async-signal-safe; errno is
/// kept so that the interrupted waitpid still reports EINTR.
void sig_handler(int sig) {
  const int saved = errno;
  kill(static_cast<pid_t>(child_pid), sig);
  errno = saved;
}

/// Installs sig_handler without SA_RESTART, so waitpid sees EINTR.
void setup_sig_handler(int sig) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = sig_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(sig, &action, nullptr) != 0) {
    error(2, errno, "Error establishing handler for signal %d", sig);
  }
}

/// Back to the default action, whatever was inherited.
void restore_sig_handler(int sig) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(sig, &action, nullptr) != 0) {
    error(2, errno, "Error restoring handler for signal %d", sig);
  }
}

namespace {

/// Writes the bundle directory into the unpacked program's interpreter and
/// library search path placeholders.
void patch_program(const char* program_path, const char* interp_path) {
  mapped_file* program = mmap_file(program_path, false);
  if (!elf_is_valid(program)) {
    error(2, 0, "Invalid ELF header");
  }
  elf_patch_interp(program, interp_path);
  elf_patch_rpath(program, m_bundle_dir);
  unmap_file(program);
}

/// { program_path, argv[1], ..., argv[argc - 1], nullptr }.
char** child_arguments(const char* program_path, int argc, char** argv) {
  const size_t count = argc > 1 ? static_cast<size_t>(argc) : 1;
  char** args = static_cast<char**>(calloc(count + 1, sizeof(char*)));
  if (args == nullptr) {
    error(2, errno, "Failed to allocate argument vector");
  }
  args[0] = const_cast<char*>(program_path);
  for (size_t i = 1; i < count; ++i) {
    args[i] = argv[i];
  }
  args[count] = nullptr;
  return args;
}

[[noreturn]] void run_child(const char* program_path, char** args) {
  execv(program_path, args);
  fprintf(stderr, "Failed to execv() %s: %s\n", program_path, strerror(errno));
  _exit(3);
}

int wait_for_child() {
  int wstatus = 0;
  while (waitpid(static_cast<pid_t>(child_pid), &wstatus, 0) < 0) {
    if (errno != EINTR) {
      error(2, errno, "Failed to wait for child process %d", static_cast<int>(child_pid));
    }
  }
  return wstatus;
}

void cleanup_bundle_dir() {
  if (getenv("ZARLO_KEEP_TEMPS") != nullptr) {
    return;
  }
  if (remove_tree(m_bundle_dir) < 0) {
    fprintf(stderr, "zarlo: Failed to cleanup %s: %s\n", m_bundle_dir, strerror(errno));
  }
  free(m_bundle_dir);
  m_bundle_dir = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    error_set_program_name(argv[0]);
  }

  if (getenv("ZARLO_BOOTLOADER_IDENTIFY") != nullptr) {
    return 0;
  }

  // A parent that left SIGCHLD ignored would make the child unwaitable (the
  // launcher would end while the child runs on), and blocked signals would
  // never be forwarded; both pass to the child too.
  restore_sig_handler(SIGCHLD);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // liblzma's decoder builds its tables itself; nothing to prepare here.

  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir == nullptr) {
    tmpdir = "/tmp";
  }
  char* bundle_dir = path_join(tmpdir, "zarlo-XXXXXX");
  if (mkdtemp(bundle_dir) == nullptr) {
    error(2, errno, "Failed to create temporary directory in %s", tmpdir);
  }
  m_bundle_dir = bundle_dir;

  extract_archive(m_bundle_dir);

  char* prog_link = path_join(m_bundle_dir, ".zarlo.prog");
  char* program_path = realpath(prog_link, nullptr);
  if (program_path == nullptr) {
    error(2, errno, "Failed to get realpath for %s", prog_link);
  }
  free(prog_link);

  char* interp_path = path_join(m_bundle_dir, ".zarlo.interp");
  patch_program(program_path, interp_path);
  free(interp_path);

  zarlo_setenv("ZARLO_BUNDLE_DIR", m_bundle_dir);
  char* self = realpath("/proc/self/exe", nullptr);
  if (self == nullptr) {
    error(2, errno, "Failed to read /proc/self/exe");
  }
  zarlo_setenv("ZARLO_PROG_PATH", self);
  free(self);

  char** args = child_arguments(program_path, argc, argv);

  const pid_t pid = fork();
  child_pid = pid;
  if (pid < 0) {
    error(2, errno, "Failed to fork child process");
  }
  if (pid == 0) {
    run_child(program_path, args);
  }

  setup_sig_handler(SIGINT);
  setup_sig_handler(SIGTERM);
  const int wstatus = wait_for_child();
  restore_sig_handler(SIGINT);
  restore_sig_handler(SIGTERM);
  child_pid = 0;
  free(program_path);
  free(args);

  cleanup_bundle_dir();

  if (WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    raise(WTERMSIG(wstatus));
  }
  error(2, 0, "Child exited for unknown reason! (wstatus == %d)", wstatus);
  return 2;
}
