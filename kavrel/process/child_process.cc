#include "kavrel/process/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kavrel::child_process {

namespace {

// The kernel's own sigaction record, the same on x86_64 and AArch64.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

void reset_to_default(int sig) {
  KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
}

// The files that argv[0] names, in the order execvp would try them: itself
// when it holds a slash, else each PATH directory (an empty entry is the
// working directory; no PATH searches the C library's default; an empty name
// names nothing).
std::vector<std::string> program_candidates(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return {name};
  const char* env = getenv("PATH");
  std::string_view path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t colon = path.find(':', pos);
    std::string_view dir = path.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return out;
}

// A close-on-exec pipe whose ends stay clear of 0..2, so that placing the
// write end on the child's 1 or 2 can never collide with another end; our
// (read) end is non-blocking when `nonblocking_read`. Returns 0 or the error.
int make_pipe(Fd& read_end, Fd& write_end, bool nonblocking_read = true) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  for (int& fd : fds) {
    if (fd <= STDERR_FILENO) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      int saved = errno;
      close(fd);
      fd = moved;
      if (moved < 0) errno = saved;
    }
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) return errno;
  if (!nonblocking_read) return 0;
  // Only our end is non-blocking: the flag belongs to the open file, and the
  // child's end must block as usual.
  int flags = fcntl(fds[0], F_GETFL);
  if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return 0;
}

}  // namespace

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Starts the child; returns 0 or the error of the start. The child reports a
// failed exec through a close-on-exec pipe, which works the same under
// emulators that run vfork-style spawning as a plain fork and so lose the
// error of posix_spawn.
int start(const std::vector<std::string>& argv, bool own_group, const CommandWatch& watch,
          Child& child) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> candidates = program_candidates(argv[0]);

  Fd out_w, err_w, report_r, report_w, go_r, go_w;
  int e = make_pipe(child.out, out_w);
  if (!e) e = make_pipe(child.err, err_w);
  if (!e) e = make_pipe(report_r, report_w, false);
  if (!e) e = make_pipe(go_r, go_w, false);
  if (e) return e;
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return errno;

  // No signal handler of ours may run in the child before exec replaces it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    // The child starts with default actions and no blocked signals.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      // The C library keeps a few real-time signals for itself and refuses
      // to touch them, yet one a parent ignored stays ignored across exec:
      // the kernel is asked directly.
      if (sigaction(sig, &dfl, nullptr) < 0 && errno == EINVAL) reset_to_default(sig);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing runs before the go: end of file instead means that this
    // process died before whoever must know of the command was told.
    go_w.reset();
    char go = 0;
    ssize_t got;
    while ((got = read(go_r.get(), &go, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) _exit(127);
    if (dup2(null_in.get(), STDIN_FILENO) < 0 || dup2(out_w.get(), STDOUT_FILENO) < 0 ||
        dup2(err_w.get(), STDERR_FILENO) < 0) {
      int err = errno;
      (void)!write(report_w.get(), &err, sizeof err);
      _exit(127);
    }
    // As execvp: go on past missing and unreadable entries, stop at any other
    // error, and report EACCES when only refused entries were found.
    bool refused = false;
    int err = ENOENT;
    for (const std::string& file : candidates) {
      execve(file.c_str(), args.data(), environ);
      err = errno;
      if (err == EACCES) {
        refused = true;
      } else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV &&
                 err != ETIMEDOUT) {
        break;
      }
    }
    if (refused &&
        (err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV || err == ETIMEDOUT)) {
      err = EACCES;
    }
    (void)!write(report_w.get(), &err, sizeof err);
    _exit(127);
  }
  const int fork_error = errno;
  if (pid > 0) {
    // Both sides set the group, so it is in place whichever runs first; the
    // watcher hears of the command before any signal can be taken, and only
    // then may it run.
    if (own_group) setpgid(pid, pid);
    child.pid = pid;
    child.pidfd.reset(open_pidfd(pid));
    if (watch.on_start) watch.on_start(own_group ? -pid : pid, child.pidfd.get());
    const char go = 1;
    while (write(go_w.get(), &go, 1) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fork_error;

  go_w.reset();
  out_w.reset();
  err_w.reset();
  report_w.reset();
  int child_error = 0;
  ssize_t n;
  while ((n = read(report_r.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (watch.on_end) watch.on_end();
    child.pid = 0;
    child.pidfd.reset();
    child.out.reset();
    child.err.reset();
    return child_error;
  }
  return 0;
}

}  // namespace kavrel::child_process
