// Runs on one machine take turns around the permissive window: a second run
// (a cron job beside an administrator, two inventory names for one host)
// would otherwise read the mode inside the first run's window and report an
// enforcing machine as permissive, or switch it back while the first still
// reads. The turn is an exclusive flock on /run/lock/kavrel.lock, taken
// before the mode is read and held through the restore (and by the guardian
// until it has done its work); it is released at once when the machine is
// not enforcing. Where SELinux is absent there is no window, and the run
// takes no turn.
#pragma once

#include <chrono>
#include <string>

namespace kavrel {

class TurnLock {
 public:
  static constexpr const char* kPath = "/run/lock/kavrel.lock";
  static constexpr std::chrono::seconds kLimit{180};

  TurnLock() = default;
  ~TurnLock() { release(); }
  TurnLock(const TurnLock&) = delete;
  TurnLock& operator=(const TurnLock&) = delete;

  enum class Result { taken, busy, unavailable, unusable };

  /// Waits up to `limit` for the turn. Messages say that it waits and, when
  /// the limit passes, that it goes on without it (`busy`). `unavailable`:
  /// there is no lock file and none can be made (no /run/lock, a directory
  /// the user may not write to); the run goes on as if alone. `unusable`: a
  /// file is there but cannot serve as the lock (a symbolic link or anything
  /// else planted in the world-writable directory, a file that cannot be
  /// opened or locked): another run may be in its window, so this one must
  /// not count on being alone; why() says what is wrong.
  Result take(const std::string& path = kPath, std::chrono::milliseconds limit = kLimit);

  /// After `busy` or `unusable`: why the mode read may not be the machine's own.
  const std::string& why() const { return why_; }

  /// The descriptor that holds the turn, or -1.
  int fd() const { return fd_; }

  /// Gives the turn back (closes this process's descriptor; the guardian's
  /// copy holds it until the guardian ends).
  void release();

 private:
  Result unusable(const std::string& path, const std::string& wrong);

  int fd_ = -1;
  std::string why_;
};

}  // namespace kavrel
