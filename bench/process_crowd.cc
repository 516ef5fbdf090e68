// Runs a command while COUNT extra processes sleep beside it, each with a
// command line of LENGTH bytes of its own, so that /proc and `ps -auxZ` list
// as many processes as a busy server does. Not a test: the whole-report
// benchmark (bench/report-crowd) measures kavrel inside such a crowd.
//
//   process_crowd COUNT LENGTH COMMAND...
//
// The members are forked from this process, not started from a program, so
// that 10,000 of them cost a few pages each. A member writes its own command
// line over the argument area it inherited (which the kernel shows in
// /proc/PID/cmdline and ps shows as COMMAND); to make that area LENGTH bytes
// long, the crowd first starts itself again with a padding argument last. Members
// die with the crowd (PR_SET_PDEATHSIG) and are killed and reaped when the
// command has ended. Exit status: the command's, or 125 when the crowd could
// not be made.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kPadded = "--padded";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "process_crowd: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

// The command line of member `index`, `length` bytes with its NUL separators
// and the final NUL: a service started with options, as daemons are.
std::string member_command_line(int index, std::size_t length) {
  char id[16];
  std::snprintf(id, sizeof id, "%05d", index);
  std::string line = std::string("/usr/lib/crowd/worker-") + id;
  const std::string options[] = {
      std::string("--instance=") + id,
      "--listen=127.0.0.1:" + std::to_string(20000 + index % 40000),
      std::string("--config=/etc/crowd/worker-") + id + ".conf",
      "--log-level=info",
      std::string("--cache-dir=/var/cache/crowd/") + id,
      "--max-connections=512",
  };
  for (std::size_t i = 0; line.size() + 1 < length; ++i) {
    line += '\0';
    line += options[i % std::size(options)];
  }
  line.resize(length - 1);
  line += '\0';
  return line;
}

int run(int count, int argc, char** argv, char** command) {
  // The whole argument area, which every member fills with its own line.
  char* area = argv[0];
  char* area_end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
  const std::size_t area_size = static_cast<std::size_t>(area_end - area);

  int ready[2];
  if (pipe(ready) != 0) fail("pipe");
  const pid_t crowd = getpid();
  std::vector<pid_t> members;
  members.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
      close(ready[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != crowd) _exit(0);
      std::string line = member_command_line(i, area_size);
      std::memcpy(area, line.data(), line.size());
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      close(ready[1]);
      for (;;) pause();
    }
    members.push_back(pid);
  }
  close(ready[1]);
  for (int seen = 0; seen < count;) {
    char buf[4096];
    ssize_t n = read(ready[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("waiting for the members");
    seen += static_cast<int>(n);
  }
  close(ready[0]);

  int status = 125;
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    execvp(command[0], command);
    std::fprintf(stderr, "process_crowd: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);

  for (pid_t pid : members) kill(pid, SIGKILL);
  for (pid_t pid : members) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], kPadded) == 0) {
    // The command without the padding after it.
    std::vector<char*> command(argv + 3, argv + argc - 1);
    command.push_back(nullptr);
    return run(std::atoi(argv[2]), argc, argv, command.data());
  }
  const long length = argc >= 4 ? std::atol(argv[2]) : 0;
  if (argc < 4 || std::atoi(argv[1]) < 0 || length < 2) {
    std::fprintf(stderr, "usage: %s COUNT LENGTH COMMAND...\n", argv[0]);
    return 125;
  }
  // Started again as: self --padded COUNT COMMAND... PADDING, the padding
  // making the whole area LENGTH bytes where the rest leaves room.
  std::vector<char*> args = {argv[0], const_cast<char*>(kPadded), argv[1]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  long used = 0;
  for (char* arg : args) used += static_cast<long>(std::strlen(arg)) + 1;
  std::string padding(static_cast<std::size_t>(std::max(1L, length - used - 1)), 'x');
  args.push_back(padding.data());
  args.push_back(nullptr);
  execv("/proc/self/exe", args.data());
  fail("starting itself again");
}
