// The launcher's run flow. It unpacks the bundle carried in its own file into a
// fresh directory, points the unpacked program at the unpacked loader and
// libraries, runs it as its only child with the same arguments, forwards the
// signals that end a terminal session to it, removes the directory afterwards
// and ends the way the child ended: with its exit code, or by the signal that
// killed it. A start that fails or is interrupted removes the directory too,
// and a clean-up process removes it when the launcher itself is killed.
//
// Signal masks, in order: prepare_signals() empties the mask; the handled
// signals (kForwarded less those inherited as ignored) are blocked while the
// bundle directory and the child are put on record and from the child's end to
// the launcher's; they are unblocked while unpacking and while the child runs.
// The clean-up process and the decoder's workers run with every signal blocked.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/elfutil.h"
#include "launcher/error.h"
#include "launcher/extract.h"
#include "launcher/mmap.h"
#include "launcher/util.h"

namespace {

/// The bundle directory as created; null before it exists and after removal.
char* m_bundle_dir = nullptr;

/// The bundle directory's descriptor, kept from its creation so that it can be
/// removed with no descriptor to spare; -1 when there is none.
int m_bundle_fd = -1;

/// Process id of the running child, 0 when there is none. Read by sig_handler.
volatile sig_atomic_t child_pid = 0;

/// The clean-up process, 0 when there is none.
pid_t g_reaper = 0;

// The signals that end a terminal session or a job: forwarded to the child
// while it runs, and the end of an interrupted start before that. Their order
// is also the preference for the signal that tells the child its launcher is
// gone.
constexpr int kForwarded[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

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

// The clean-up process's name in ps, and what it waits for: the signal the
// kernel sends it when the launcher ends, however it ends.
constexpr char kReaperName[] = "zarlo-cleanup";
constexpr int kReaperWake = SIGUSR1;

void block_handled(sigset_t* old) { sigprocmask(SIG_BLOCK, &g_handled, old); }

void restore_mask(const sigset_t* old) { sigprocmask(SIG_SETMASK, old, nullptr); }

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

/// Removes the bundle directory through its descriptor. Async-signal-safe.
int remove_bundle_tree() {
  return m_bundle_fd >= 0 ? remove_tree_at(m_bundle_fd, m_bundle_dir) : remove_tree(m_bundle_dir);
}

/// With a child running, passes the signal on to it; errno is kept so that the
/// interrupted wait still reports EINTR. Before there is a child the start
/// is interrupted: the bundle directory goes, and the launcher dies of the
/// signal. Only async-signal-safe calls: kill, the allocation-free
/// remove_tree_at, sigaction, sigprocmask, raise.
void sig_handler(int sig) {
  const int saved = errno;
  const pid_t pid = static_cast<pid_t>(child_pid);
  if (pid > 0) {
    kill(pid, sig);
    errno = saved;
    return;
  }
  if (m_bundle_dir != nullptr && !g_keep_temps) remove_bundle_tree();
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

/// Sets `action` for every handled signal.
void set_handled(void (*action)(int)) {
  for (int sig : kForwarded) {
    if (sigismember(&g_handled, sig) == 1) set_sig_handler(sig, action);
  }
}

/// Removes the bundle directory, unless ZARLO_KEEP_TEMPS asks to keep it, with
/// the handled signals blocked so that the handler never sees it half removed
/// or released. They stay blocked: the caller ends the launcher next. The
/// clean-up process is then not needed any more.
void remove_bundle_dir() {
  block_handled(nullptr);
  if (m_bundle_dir == nullptr || g_keep_temps) return;
  if (remove_bundle_tree() < 0) {
    fprintf(stderr, "zarlo: Failed to cleanup %s: %s\n", m_bundle_dir, strerror(errno));
  }
  // Not yet reaped, so the pid is still this child's.
  if (g_reaper > 0) kill(g_reaper, SIGKILL);
  g_reaper = 0;
  if (m_bundle_fd >= 0) close(m_bundle_fd);
  m_bundle_fd = -1;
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

// ---- the bundle directory ---------------------------------------------------

/// Why another user could rename the bundle directory made in `base`, or a
/// directory above it, and put one of their own in its place before the
/// program runs from it; null when no one but this user and root can. Every
/// directory of the resolved path must belong to one of the two and, when
/// others may write to it, be sticky. A base that cannot be resolved is left
/// to mkdtemp to report.
const char* swap_risk(const char* base) {
  static char why[PATH_MAX + 64];
  char* real = realpath(base, nullptr);
  if (real == nullptr) return nullptr;
  const uid_t self = geteuid();
  const char* risk = nullptr;
  for (size_t len = strlen(real); risk == nullptr;) {
    struct stat st;
    if (stat(real, &st) == 0) {
      if (st.st_uid != self && st.st_uid != 0) {
        snprintf(why, sizeof why, "%s belongs to another user", real);
        risk = why;
      } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        snprintf(why, sizeof why, "%s is writable by other users and not sticky", real);
        risk = why;
      }
    }
    if (len <= 1) break;
    while (len > 1 && real[len - 1] != '/') --len;  // to the parent: "/a/b" -> "/a"
    if (len > 1) --len;
    real[len] = '\0';
  }
  free(real);
  return risk;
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
/// and when /tmp is mounted noexec (where nothing unpacked could run) or open
/// to a swap by other users, in the first of /var/tmp, /dev/shm and
/// $XDG_RUNTIME_DIR that can be made and will do; a failure names every place
/// tried and why it would not do.
char* make_bundle_dir() {
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr) {
    g_tmp_base = tmpdir;
    if (const char* risk = swap_risk(tmpdir)) {
      error(2, 0, "Failed to create temporary directory in %s: %s", tmpdir, risk);
    }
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
    const char* why = swap_risk(base);
    if (why == nullptr) {
      char* dir = make_dir_in(base);
      if (dir == nullptr) {
        // /tmp itself is the place of choice: failing to make a directory
        // there is fatal as it always was.
        if (base == candidates[0])
          error(2, errno, "Failed to create temporary directory in %s", base);
        why = strerror(errno);
      } else if (!on_noexec_mount(dir)) {
        return dir;
      } else {
        why = "mounted noexec";
        rmdir(dir);
        free(dir);
      }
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

/// Closes every descriptor but standard error and `keep`.
void close_all_but(int keep) {
  for (int fd = STDIN_FILENO; fd < STDERR_FILENO; ++fd) {
    if (fd != keep) close(fd);
  }
  const int from = STDERR_FILENO + 1;
  bool closed = false;
#ifdef SYS_close_range
  if (keep < from) {
    closed = syscall(SYS_close_range, from, ~0U, 0) == 0;
  } else {
    closed = (keep == from || syscall(SYS_close_range, from, keep - 1, 0) == 0) &&
             syscall(SYS_close_range, keep + 1, ~0U, 0) == 0;
  }
#endif
  if (!closed) {
    struct rlimit lim;
    const int top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                        ? static_cast<int>(lim.rlim_cur)
                        : 65536;
    for (int fd = from; fd < top; ++fd) {
      if (fd != keep) close(fd);
    }
  }
}

/// The clean-up process: it waits, with every signal blocked, for the kernel
/// to tell it that the launcher has ended, and then removes the bundle
/// directory unless the launcher did (a removed directory has no links left).
/// A session of its own keeps terminal signals and job control away from it;
/// it keeps only standard error, for its one message, and the directory's
/// descriptor.
[[noreturn]] void reap_when_gone(pid_t launcher) {
  error_set_exit_hook(nullptr);
  setsid();
  prctl(PR_SET_NAME, kReaperName, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, kReaperWake, 0, 0, 0);
  close_all_but(m_bundle_fd);
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kReaperWake);
  while (getppid() == launcher) sigwaitinfo(&wake, nullptr);
  struct stat st;
  if (fstat(m_bundle_fd, &st) == 0 && st.st_nlink > 0 && remove_bundle_tree() < 0) {
    fprintf(stderr, "zarlo: Failed to cleanup %s: %s\n", m_bundle_dir, strerror(errno));
  }
  _exit(0);
}

/// Starts the clean-up process, before anything is unpacked. Without it, a
/// killed launcher would leave the bundle directory for good.
void start_reaper() {
  if (g_keep_temps) return;
  const pid_t launcher = getpid();
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) reap_when_gone(launcher);
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) error(2, saved, "Failed to fork clean-up process");
  g_reaper = pid;
}

/// Creates the bundle directory, opens it and starts the clean-up process,
/// with the handled signals blocked until all three are on record, so a signal
/// never leaves a directory behind that the handler does not know of.
void prepare_bundle_dir() {
  sigset_t mask;
  block_handled(&mask);
  m_bundle_dir = make_bundle_dir();
  m_bundle_fd = open(m_bundle_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_bundle_fd < 0) error(2, errno, "Failed to open temporary directory %s", m_bundle_dir);
  start_reaper();
  restore_mask(&mask);
}

// ---- the program --------------------------------------------------------------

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

/// The signal that tells the child its launcher has ended: the first of
/// kForwarded that the launcher handles, so that the program ends as if
/// interrupted; 0 when it inherited them all as ignored.
int parent_death_signal() {
  for (int sig : kForwarded) {
    if (sigismember(&g_handled, sig) == 1) return sig;
  }
  return 0;
}

/// Starts the program with the dispositions the launcher inherited (the
/// handled signals back at their default action, SIGXFSZ as it came) and
/// nothing blocked; a signal that arrived since fork then acts at once. Called
/// with the handled signals blocked.
[[noreturn]] void run_child(const char* program_path, char** args, pid_t launcher) {
  error_set_exit_hook(nullptr);  // the launcher cleans up, not its child
  set_handled(SIG_DFL);
  sigaction(SIGXFSZ, &g_inherited_xfsz, nullptr);
  // The program hears of its launcher's end at once, even of a SIGKILL; one
  // that came before this was set shows in the parent having changed.
  if (const int death = parent_death_signal()) {
    prctl(PR_SET_PDEATHSIG, death, 0, 0, 0);
    if (getppid() != launcher) raise(death);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(program_path, args);
  fprintf(stderr, "Failed to execv() %s: %s\n", program_path, strerror(errno));
  _exit(3);
}

/// The child stopped: the launcher stops too, by the same signal where its
/// action is the default one (else by SIGSTOP), so that a shell waiting for
/// the launcher shows the job as stopped. Once continued it continues the
/// child, which a SIGCONT sent to the launcher alone would not reach.
void stop_with_child(int sig, pid_t pid) {
  struct sigaction current;
  const bool stops =
      sig == SIGSTOP || (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL);
  raise(stops ? sig : SIGSTOP);
  kill(pid, SIGCONT);
}

/// Waits for the child to end and returns its wait status, mirroring its stops
/// meanwhile. The end is seen before the child is reaped, so that until
/// child_pid is cleared (with the handled signals blocked, as they stay) a
/// forwarded signal can reach no other process that has its pid.
int wait_for_child() {
  const pid_t pid = static_cast<pid_t>(child_pid);
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      error(2, errno, "Failed to wait for child process %d", static_cast<int>(pid));
    }
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
      // Taken off the record, which also tells whether it is still stopped:
      // a SIGCONT to the whole job may have continued it already.
      siginfo_t stop;
      memset(&stop, 0, sizeof stop);
      int got;
      while ((got = waitid(P_PID, static_cast<id_t>(pid), &stop, WSTOPPED | WNOHANG)) != 0 &&
             errno == EINTR) {
      }
      if (got == 0 && stop.si_pid == pid && stop.si_code == CLD_STOPPED) {
        stop_with_child(stop.si_status, pid);
      }
      continue;
    }
    block_handled(nullptr);
    child_pid = 0;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
      if (errno != EINTR) error(2, errno, "Failed to wait for child process %d", pid);
    }
    return wstatus;
  }
}

/// Ends the launcher as the child ended: with its exit code, or by its signal,
/// whatever that signal's action was here (a file-size limit's SIGXFSZ, which
/// the launcher ignores, or one inherited as ignored): the default action,
/// unblocked, and if the launcher is still alive after all, 128 + the signal.
int end_like_child(int wstatus, const sigset_t* mask) {
  if (WIFEXITED(wstatus)) {
    restore_mask(mask);
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    const int sig = WTERMSIG(wstatus);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);
    fflush(nullptr);
    raise(sig);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    restore_mask(mask);
    return 128 + sig;
  }
  restore_mask(mask);
  error(2, 0, "Child exited for unknown reason! (wstatus == %d)", wstatus);
  return 2;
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
  prepare_bundle_dir();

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
  sigset_t mask;
  block_handled(&mask);
  const pid_t launcher = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error(2, errno, "Failed to fork child process");
  }
  if (pid == 0) {
    run_child(program_path, args, launcher);
  }
  child_pid = pid;
  restore_mask(&mask);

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
