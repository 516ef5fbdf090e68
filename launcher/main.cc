// The launcher's run flow. It unpacks the bundle carried in its own file into a
// fresh directory, points the unpacked program at the unpacked loader and
// libraries, runs it as its only child with the same arguments, forwards the
// signals that end a terminal session to it, removes the directory afterwards
// and ends the way the child ended: with its exit code, or by the signal that
// killed it. A start that fails or is interrupted removes the directory too.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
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

namespace {

// The signals that end a terminal session or a job: forwarded to the child
// while it runs, and the end of an interrupted start before that.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Those of kForwarded that the launcher handles: a signal it inherited as
// ignored (nohup, a background job) stays ignored, for the child too.
sigset_t g_handled;

// Set once at the start: the handler must not read the environment, which
// zarlo_setenv may be changing when a signal arrives.
bool g_keep_temps = false;

// The disposition of SIGXFSZ that the launcher inherited, for the child.
struct sigaction g_inherited_xfsz;

// The directory the bundle directory was made in, for messages.
const char* g_tmp_base = nullptr;

// The template's length with its "/": "/zarlo-XXXXXX".
constexpr size_t kTemplateLength = 13;

void block_handled(sigset_t* old) { sigprocmask(SIG_BLOCK, &g_handled, old); }

void restore_mask(const sigset_t* old) { sigprocmask(SIG_SETMASK, old, nullptr); }

}  // namespace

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

/// With a child running, passes the signal on to it; errno is kept so that the
/// interrupted waitpid still reports EINTR. Before there is a child the start
/// is interrupted: the bundle directory goes, and the launcher dies of the
/// signal. Only async-signal-safe calls: kill, the allocation-free
/// remove_tree, sigaction, sigprocmask, raise.
void sig_handler(int sig) {
  const int saved = errno;
  const pid_t pid = static_cast<pid_t>(child_pid);
  if (pid > 0) {
    kill(pid, sig);
    errno = saved;
    return;
  }
  if (m_bundle_dir != nullptr && !g_keep_temps) remove_tree(m_bundle_dir);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(sig, &action, nullptr);
  raise(sig);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  _exit(128 + sig);
}

/// Sets the action for `sig`: sig_handler, which runs with all handled
/// signals blocked and without restarting interrupted calls, so that waitpid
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

namespace {

/// Sets `action` for every handled signal.
void set_handled(void (*action)(int)) {
  for (int sig : kForwarded) {
    if (sigismember(&g_handled, sig) == 1) set_sig_handler(sig, action);
  }
}

/// Removes the bundle directory, unless ZARLO_KEEP_TEMPS asks to keep it, with
/// the handled signals blocked so that the handler never sees it half removed
/// or released. They stay blocked: the caller ends the launcher next.
void remove_bundle_dir() {
  block_handled(nullptr);
  if (m_bundle_dir == nullptr || g_keep_temps) return;
  if (remove_tree(m_bundle_dir) < 0) {
    fprintf(stderr, "zarlo: Failed to cleanup %s: %s\n", m_bundle_dir, strerror(errno));
  }
  free(m_bundle_dir);
  m_bundle_dir = nullptr;
}

/// Every fatal failure ends here before the launcher exits.
void on_fatal(int) { remove_bundle_dir(); }

/// A signal mask and dispositions fit for waiting on a child, whatever was
/// inherited: nothing blocked, SIGCHLD at its default action (an ignored one
/// makes waitpid fail), SIGXFSZ ignored so that a file-size limit shows as a
/// write's EFBIG. The handlers go in for the signals not inherited as ignored.
void prepare_signals() {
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
  set_handled(sig_handler);
}

/// The new bundle directory in `base`, or null with errno set.
char* make_dir_in(const char* base) {
  char* dir = path_join(base, "zarlo-XXXXXX");
  if (mkdtemp(dir) != nullptr) return dir;
  const int saved = errno;
  free(dir);
  errno = saved;
  return nullptr;
}

bool on_noexec_mount(const char* dir) {
  struct statvfs st;
  return statvfs(dir, &st) == 0 && (st.f_flag & ST_NOEXEC) != 0;
}

/// Creates the bundle directory in TMPDIR when it is set. Otherwise in /tmp,
/// and when /tmp is mounted noexec, where nothing unpacked could run, in the
/// first of /var/tmp, /dev/shm and $XDG_RUNTIME_DIR that can be made and is
/// not; a failure names every place tried and why it would not do.
char* make_bundle_dir() {
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr) {
    g_tmp_base = tmpdir;
    char* dir = make_dir_in(tmpdir);
    if (dir == nullptr) error(2, errno, "Failed to create temporary directory in %s", tmpdir);
    return dir;
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  const char* candidates[] = {"/tmp", "/var/tmp", "/dev/shm",
                              runtime != nullptr && *runtime != '\0' ? runtime : nullptr};
  static char tried[3 * PATH_MAX];
  size_t used = 0;
  for (const char* base : candidates) {
    if (base == nullptr) continue;
    g_tmp_base = base;
    char* dir = make_dir_in(base);
    const char* why = "mounted noexec";
    if (dir == nullptr) {
      // /tmp itself is the place of choice: failing to make a directory
      // there is fatal as it always was.
      if (base == candidates[0])
        error(2, errno, "Failed to create temporary directory in %s", base);
      why = strerror(errno);
    } else if (!on_noexec_mount(dir)) {
      return dir;
    } else {
      rmdir(dir);
      free(dir);
    }
    int n =
        snprintf(tried + used, sizeof tried - used, "%s%s (%s)", used == 0 ? "" : ", ", base, why);
    if (n > 0)
      used = used + static_cast<size_t>(n) < sizeof tried ? used + static_cast<size_t>(n)
                                                          : sizeof tried - 1;
  }
  error(2, 0, "Failed to create temporary directory in %s", tried);
  return nullptr;
}

/// Writes the bundle directory into the unpacked program's interpreter and
/// library search path placeholders. A bundle directory that fits neither is
/// the temporary directory's fault, and the message says so.
void patch_program(const char* program_path, const char* interp_path) {
  mapped_file* program = mmap_file(program_path, false);
  if (!elf_is_valid(program)) {
    error(2, 0, "Invalid ELF header");
  }
  const size_t interp_room = elf_interp_capacity(program);
  const size_t suffix = strlen(interp_path) - strlen(m_bundle_dir);
  size_t fits = interp_room > suffix ? interp_room - suffix : 0;
  const size_t rpath_room = elf_rpath_capacity(program);
  if (rpath_room < fits) fits = rpath_room;
  if (strlen(m_bundle_dir) > fits) {
    error(2, 0, "Temporary directory path too long: %zu characters, at most %zu fit",
          strlen(g_tmp_base), fits > kTemplateLength ? fits - kTemplateLength : 0);
  }
  elf_patch_interp(program, interp_path);
  elf_patch_rpath(program, m_bundle_dir);
  unmap_file(program);
}

/// The launcher's own file for ZARLO_PROG_PATH. Of a file that was deleted
/// after it started, the kernel's name for it ("... (deleted)"): there is no
/// path left to resolve, and the mapping of /proc/self/exe still reads it.
char* own_path() {
  char* self = realpath("/proc/self/exe", nullptr);
  if (self != nullptr) return self;
  char link[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n < 0) error(2, errno, "Failed to read /proc/self/exe");
  link[n] = '\0';
  self = strdup(link);
  if (self == nullptr) error(2, errno, "Failed to read /proc/self/exe");
  return self;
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

/// Starts the program with the dispositions the launcher inherited (the
/// handled signals back at their default action, SIGXFSZ as it came) and
/// nothing blocked; a signal that arrived since fork then acts at once.
[[noreturn]] void run_child(const char* program_path, char** args) {
  error_set_exit_hook(nullptr);  // the launcher cleans up, not its child
  set_handled(SIG_DFL);
  sigaction(SIGXFSZ, &g_inherited_xfsz, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    error_set_program_name(argv[0]);
  }

  if (getenv("ZARLO_BOOTLOADER_IDENTIFY") != nullptr) {
    return 0;
  }

  // liblzma's decoder builds its tables itself; nothing to prepare here.

  g_keep_temps = getenv("ZARLO_KEEP_TEMPS") != nullptr;
  error_set_exit_hook(on_fatal);
  prepare_signals();

  // Blocked until the directory is on record, so a signal never leaves one
  // behind that the handler does not know of.
  sigset_t mask;
  block_handled(&mask);
  m_bundle_dir = make_bundle_dir();
  restore_mask(&mask);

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
  char* self = own_path();
  zarlo_setenv("ZARLO_PROG_PATH", self);
  free(self);

  char** args = child_arguments(program_path, argc, argv);

  // Blocked across fork: a signal in between waits until the child is on
  // record and then goes to it, and the child resets its dispositions first.
  block_handled(&mask);
  const pid_t pid = fork();
  if (pid < 0) {
    error(2, errno, "Failed to fork child process");
  }
  if (pid == 0) {
    run_child(program_path, args);
  }
  child_pid = pid;
  restore_mask(&mask);

  const int wstatus = wait_for_child();
  // From here to the end the handled signals wait: the default actions are
  // back before child_pid is cleared, and one that arrives during the clean-up
  // acts once the directory is gone.
  block_handled(nullptr);
  set_handled(SIG_DFL);
  child_pid = 0;
  free(program_path);
  free(args);

  remove_bundle_dir();

  if (WIFEXITED(wstatus)) {
    restore_mask(&mask);
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    raise(WTERMSIG(wstatus));
  }
  restore_mask(&mask);
  error(2, 0, "Child exited for unknown reason! (wstatus == %d)", wstatus);
  return 2;
}
