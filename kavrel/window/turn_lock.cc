#include "kavrel/window/turn_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kavrel/base/console.h"

namespace kavrel {

namespace {

using Clock = std::chrono::steady_clock;

// Opens the lock file for reading (all a flock needs), making it when it is
// not there. O_CREAT is never used on a file that exists: in a sticky,
// world-writable directory the kernel refuses it for another user's file.
// No link is followed, and a FIFO put there is not waited on. On failure,
// -1 with `why` empty when there is no file and none can be made, else what
// is wrong with the one that is there.
int open_lock(const std::string& path, std::string& why) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  why.clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return -1;  // nowhere to make it
      // Readable by every user whatever the umask, so that theirs take turns too.
      ::fchmod(fd, 0644);
    }
    if (fd < 0) {
      why = errno == ELOOP ? "it is a symbolic link"
                           : std::string("it cannot be opened: ") + std::strerror(errno);
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      why = "it is not a regular file";
      return -1;
    }
    return fd;
  }
  why = "it keeps appearing and going";
  return -1;
}

void nap() {
  timespec t{0, 100 * 1000 * 1000};
  ::nanosleep(&t, nullptr);
}

}  // namespace

TurnLock::Result TurnLock::take(const std::string& path, std::chrono::milliseconds limit) {
  release();
  why_.clear();
  std::string wrong;
  int fd = open_lock(path, wrong);
  if (fd < 0 && wrong.empty()) return Result::unavailable;
  if (fd < 0) return unusable(path, wrong);
  const auto deadline = Clock::now() + limit;
  const std::string seconds =
      std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " seconds";
  bool said = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return Result::taken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      return unusable(path, "it cannot be locked: " + error);
    }
    if (Clock::now() >= deadline) {
      ::close(fd);
      why_ = "another kavrel run held " + path + " for " + seconds;
      console::err("kavrel: " + path + " was not free within " + seconds +
                   "; going on without switching SELinux (the mode read may be another run's "
                   "permissive window)\n");
      return Result::busy;
    }
    if (!said) {
      console::err("kavrel: another kavrel run on this machine holds " + path + "; waiting up to " +
                   seconds + " for its turn around the permissive window\n");
      said = true;
    }
    nap();
  }
}

TurnLock::Result TurnLock::unusable(const std::string& path, const std::string& wrong) {
  why_ = "the turn lock " + path + " cannot be used: " + wrong;
  console::err("kavrel: " + why_ +
               "; going on without switching SELinux (the mode read may be another run's "
               "permissive window)\n");
  return Result::unusable;
}

void TurnLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kavrel
