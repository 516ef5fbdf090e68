// Starting one external command as a child: /dev/null as its standard input,
// the pipes its output comes through, the lookup of its program on PATH as
// execvp does it, and fork and exec with the signal state reset, a failed
// exec reported through a close-on-exec pipe. The command runner waits for,
// reads and stops it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kavrel/process/command_runner.h"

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

/// A started command: its process, a pidfd for it (-1 where the kernel offers
/// none), and our (non-blocking) ends of its standard output and error.
struct Child {
  pid_t pid = 0;
  Fd pidfd, out, err;
};

/// Starts `argv` in a process group of its own when `own_group`, with
/// /dev/null as standard input (a command must not take input meant for this
/// process: `ausearch` reads a pipe on its standard input instead of the
/// logs) and pipes as standard output and error. `watch` hears of it before
/// any signal can be taken and before it may run: the child waits for a byte
/// written once the watcher has returned, and ends without running anything
/// when this process dies first. Returns 0 with `child` filled, or the error
/// of the start (a failed exec included, with the child already reaped).
int start(const std::vector<std::string>& argv, bool own_group, const CommandWatch& watch,
          Child& child);

/// A descriptor that becomes readable when process `pid` exits and that
/// signals reach only that process, never another that took its id; -1 where
/// the kernel offers none.
int open_pidfd(pid_t pid);

}  // namespace kavrel::child_process
