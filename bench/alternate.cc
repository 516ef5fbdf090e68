// Times several commands in alternation: one run of each in turn, RUNS rounds,
// so that a machine busy with other work slows all of them alike; prints the
// median wall time of each. Not a test: it prints numbers for the bench scripts.
//
//   alternate RUNS COMMAND...
//
// A command is split at spaces and started directly; one holding '|', '<',
// '>' or a quote runs through /bin/sh -c. Its standard output goes to a pipe
// that is drained and thrown away (a command writing to /dev/null may take
// short cuts), its standard error is kept. Exit statuses below 126 count as
// runs (kavrel ends with 1 where SELinux is absent, grep -c with 1 when
// nothing matched); a command that cannot start or dies of a signal fails the
// whole measurement. Output: one line per command, "median_ms<TAB>command".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::vector<std::string> words_of(const std::string& command) {
  if (command.find_first_of("|<>'\"") != std::string::npos) return {"/bin/sh", "-c", command};
  std::vector<std::string> words;
  std::size_t pos = 0;
  while ((pos = command.find_first_not_of(' ', pos)) != std::string::npos) {
    std::size_t end = command.find(' ', pos);
    words.push_back(command.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// One run; its wall time in milliseconds, or a negative value on failure.
// Raises `peak_kib` to the run's largest resident set.
double time_once(const std::vector<std::string>& words, long& peak_kib) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[1 << 16];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  double ms = now_ms() - start;
  peak_kib = std::max(peak_kib, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) < 126 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS COMMAND...\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::vector<std::vector<std::string>> commands;
  for (int i = 2; i < argc; ++i) commands.push_back(words_of(argv[i]));
  std::vector<std::vector<double>> times(commands.size());
  std::vector<long> peaks(commands.size(), 0);
  // One round of warm-up fills the page cache for every command.
  for (int round = -1; round < runs; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      double ms = time_once(commands[c], peaks[c]);
      if (ms < 0) {
        std::fprintf(stderr, "alternate: failed: %s\n", argv[c + 2]);
        return 1;
      }
      if (round >= 0) times[c].push_back(ms);
    }
  }
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::vector<double>& t = times[c];
    std::sort(t.begin(), t.end());
    double median = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    std::printf("%.3f\t%.3f\t%ld\t%s\n", median, t.front(), peaks[c], argv[c + 2]);
  }
  return 0;
}
