// Starting one external command as a child: the pipes its output comes
// through, the lookup of its program on PATH as execvp does it, and fork and
// exec with the signal state reset, a failed exec reported through a
// close-on-exec pipe. The command runner waits for, reads and stops it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kavrel/command_runner.h"

namespace kavrel::child_process {

/// An owned descriptor, closed when it is reset or goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// A close-on-exec pipe whose ends stay clear of 0..2, so that placing the
/// write end on the child's 1 or 2 can never collide with another end; our
/// (read) end is non-blocking. Returns 0 or the error.
int make_pipe(Fd& read_end, Fd& write_end);

/// Starts `argv` with `out_fd` and `err_fd` as its standard output and error,
/// in a process group of its own when `own_group`; `watch` hears of it before
/// any signal can be taken. Returns 0 with `pid` set, or the error of the
/// start (a failed exec included, with the child already reaped).
int spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, bool own_group,
          const CommandWatch& watch, pid_t& pid);

}  // namespace kavrel::child_process
