#include "kavrel/window/turn_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "kavrel/base/console.h"

namespace kavrel {

namespace {

using Clock = std::chrono::steady_clock;

// Opens the lock file for reading (all a flock needs), making it when it is
// not there. O_CREAT is never used on a file that exists: in a sticky,
// world-writable directory the kernel refuses it for another user's file.
// No link is followed, and a FIFO put there is not waited on.
int open_lock(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      // Readable by every user whatever the umask, so that theirs take turns too.
      if (fd >= 0) ::fchmod(fd, 0644);
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  return -1;
}

void nap() {
  timespec t{0, 100 * 1000 * 1000};
  ::nanosleep(&t, nullptr);
}

}  // namespace

TurnLock::Result TurnLock::take(const std::string& path, std::chrono::milliseconds limit) {
  release();
  int fd = open_lock(path);
  if (fd < 0) return Result::unavailable;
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
      ::close(fd);
      return Result::unavailable;
    }
    if (Clock::now() >= deadline) {
      ::close(fd);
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

void TurnLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kavrel
