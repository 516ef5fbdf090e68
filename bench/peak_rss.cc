// Runs a command and prints the peak resident set of that process alone, as
// it exits, and the size of its standard output. Not a test: it prints
// numbers for the bench scripts.
//
//   peak_rss COMMAND...
//
// wait4's ru_maxrss (what /usr/bin/time shows) is the largest of the process
// and every child it waited for, so a program that runs `ps` over 10,000
// processes would show ps's memory, not its own. Here the command runs
// traced, with nothing traced but its exit: at that stop its memory is still
// there, and VmHWM in /proc/PID/status is its own high-water mark. The
// command's standard output goes to a pipe that is drained and counted; its
// standard error is kept. Output: "peak_kib<TAB>output_bytes<TAB>status".
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// VmHWM of the process in KiB, or -1.
long high_water_mark(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND...\n", argv[0]);
    return 2;
  }
  int out[2];
  int counted[2];
  if (pipe(out) != 0 || pipe(counted) != 0) return 2;
  // The drainer, a process of its own: the command stops at every signal it
  // is sent while traced, so it may not wait on a reader that waits on it.
  pid_t drainer = fork();
  if (drainer < 0) return 2;
  if (drainer == 0) {
    close(out[1]);
    close(counted[0]);
    long long bytes = 0;
    char buf[1 << 16];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
      if (n > 0) bytes += n;
      if (n < 0 && errno != EINTR) break;
    }
    _exit(write(counted[1], &bytes, sizeof bytes) == sizeof bytes ? 0 : 1);
  }
  close(counted[1]);
  close(out[0]);

  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    close(counted[0]);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "peak_rss: %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 2;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);

  // Stops come at exec, at exit and whenever a signal is on its way.
  long peak = -1;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid) {
      if (errno == EINTR) continue;
      return 2;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    int deliver = 0;
    if (event == PTRACE_EVENT_EXIT) {
      peak = high_water_mark(pid);
    } else if (event == 0 && sig != SIGTRAP) {
      deliver = sig;  // passed on to the command
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  long long bytes = -1;
  if (read(counted[0], &bytes, sizeof bytes) != sizeof bytes) bytes = -1;
  waitpid(drainer, nullptr, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%ld\t%lld\t%d\n", peak, bytes, code);
  return peak < 0 ? 1 : 0;
}
