#include "kavrel/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kavrel::child_process {

namespace {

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

}  // namespace

int make_pipe(Fd& read_end, Fd& write_end) {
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
  // Only our end is non-blocking: the flag belongs to the open file, and the
  // child's end must block as usual.
  int flags = fcntl(fds[0], F_GETFL);
  if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return 0;
}

// Starts the child; returns 0 or the error of the start. The child reports a
// failed exec through a close-on-exec pipe, which works the same under
// emulators that run vfork-style spawning as a plain fork and so lose the
// error of posix_spawn.
int spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, bool own_group,
          const CommandWatch& watch, pid_t& pid) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> candidates = program_candidates(argv[0]);

  Fd report_r, report_w;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  report_r.reset(fds[0]);
  report_w.reset(fds[1]);

  // No signal handler of ours may run in the child before exec replaces it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = fork();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    // The child starts with no blocked signals and default actions for the
    // signals this process handles or ignores for itself.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) {
      int e = errno;
      (void)!write(report_w.get(), &e, sizeof e);
      _exit(127);
    }
    // As execvp: go on past missing and unreadable entries, stop at any other
    // error, and report EACCES when only refused entries were found.
    bool refused = false;
    int e = ENOENT;
    for (const std::string& file : candidates) {
      execve(file.c_str(), args.data(), environ);
      e = errno;
      if (e == EACCES) {
        refused = true;
      } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
        break;
      }
    }
    if (refused && (e == ENOENT || e == ENOTDIR || e == ESTALE || e == ENODEV || e == ETIMEDOUT)) {
      e = EACCES;
    }
    (void)!write(report_w.get(), &e, sizeof e);
    _exit(127);
  }
  int fork_error = errno;
  if (pid > 0) {
    // Both sides set the group, so it is in place whichever runs first; the
    // watcher hears of the command before any signal can be taken.
    if (own_group) setpgid(pid, pid);
    if (watch.on_start) watch.on_start(own_group ? -pid : pid);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fork_error;

  report_w.reset();
  int child_error = 0;
  ssize_t n;
  while ((n = read(report_r.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (watch.on_end) watch.on_end();
    pid = 0;
    return child_error;
  }
  return 0;
}

}  // namespace kavrel::child_process
