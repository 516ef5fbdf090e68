#include "kavrel/cli/output_write.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kavrel {

namespace {

// Large enough that a big document takes few system calls, small beside the
// records it is written from.
constexpr std::size_t kBlockSize = 64 * 1024;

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

OutputWriter::OutputWriter(int fd) : fd_(fd) {
  ::signal(SIGPIPE, SIG_IGN);
  block_.reserve(kBlockSize);
}

OutputWriter::OutputWriter() : OutputWriter(STDOUT_FILENO) {
  std::fflush(stdout);
  if (g_stdout_closed) error_ = EBADF;
}

void OutputWriter::write(std::string_view text) {
  if (error_ != 0) return;
  if (block_.size() + text.size() > kBlockSize) {
    flush();
    if (text.size() >= kBlockSize) {
      if (error_ == 0) error_ = write_all(fd_, text);
      return;
    }
  }
  block_.append(text);
}

void OutputWriter::flush() {
  if (error_ == 0 && !block_.empty()) error_ = write_all(fd_, block_);
  block_.clear();
}

bool OutputWriter::finish() {
  flush();
  if (error_ == 0) return true;
  if (!reported_) {
    reported_ = true;
    std::string line = "kavrel: cannot write the output: ";
    line += std::strerror(error_);
    line += '\n';
    write_all(STDERR_FILENO, line);
  }
  return false;
}

bool write_output(std::string_view text) {
  OutputWriter out;
  out.write(text);
  return out.finish();
}

}  // namespace kavrel
