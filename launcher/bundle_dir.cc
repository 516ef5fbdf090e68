// The bundle directory, made fresh at every start in a place where no other
// user can swap it for one of their own and from which the unpacked program
// can run, and the clean-up process that removes it when the launcher dies
// before it could.
#include "launcher/bundle_dir.h"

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
#include <unistd.h>

#include "launcher/error.h"
#include "launcher/signals.h"
#include "launcher/util.h"

namespace {

/// The bundle directory as created; null before it exists and after removal.
char* m_bundle_dir = nullptr;

/// The bundle directory's descriptor, kept from its creation so that it can be
/// removed with no descriptor to spare; -1 when there is none.
int m_bundle_fd = -1;

/// The clean-up process, 0 when there is none.
pid_t g_reaper = 0;

// Set once at the start: the handler must not read the environment, which
// zarlo_setenv may be changing when a signal arrives.
bool g_keep_temps = false;

// The directory the bundle directory was made in, for messages.
const char* g_tmp_base = nullptr;

// The clean-up process's name in ps, and what it waits for: the signal the
// kernel sends it when the launcher ends, however it ends.
constexpr char kReaperName[] = "zarlo-cleanup";
constexpr int kReaperWake = SIGUSR1;

/// Removes the bundle directory through its descriptor. Async-signal-safe.
int remove_bundle_tree() {
  return m_bundle_fd >= 0 ? remove_tree_at(m_bundle_fd, m_bundle_dir) : remove_tree(m_bundle_dir);
}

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

}  // namespace

char* path_join(const char* a, const char* b) {
  const size_t len = strlen(a) + 1 + strlen(b) + 1;
  char* joined = static_cast<char*>(malloc(len));
  if (joined == nullptr) {
    error(2, 0, "Failed to allocate path string");
  }
  snprintf(joined, len, "%s/%s", a, b);
  return joined;
}

void set_keep_temps(bool keep) { g_keep_temps = keep; }

void prepare_bundle_dir() {
  sigset_t mask;
  block_handled(&mask);
  m_bundle_dir = make_bundle_dir();
  m_bundle_fd = open(m_bundle_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_bundle_fd < 0) error(2, errno, "Failed to open temporary directory %s", m_bundle_dir);
  start_reaper();
  restore_mask(&mask);
}

const char* bundle_dir_path() { return m_bundle_dir; }

const char* bundle_dir_base() { return g_tmp_base; }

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

void remove_interrupted_bundle_dir() {
  if (m_bundle_dir != nullptr && !g_keep_temps) remove_bundle_tree();
}
