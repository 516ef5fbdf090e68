#include "kavrel/cli/output_write.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kavrel {

namespace {

bool g_stdout_closed = false;

// Whole or not at all: 0 on success, else the error.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void hold_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_stdout_closed = true;
    // open takes the lowest free number, which is this one.
    int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

bool write_output(std::string_view text) {
  std::fflush(stdout);
  ::signal(SIGPIPE, SIG_IGN);
  int err = g_stdout_closed ? EBADF : write_all(STDOUT_FILENO, text);
  if (err == 0) return true;
  std::string line = "kavrel: cannot write the output: ";
  line += std::strerror(err);
  line += '\n';
  write_all(STDERR_FILENO, line);
  return false;
}

}  // namespace kavrel
