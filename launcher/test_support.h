// Helpers shared by the launcher's tests: temporary directories, whole files,
// shell commands, exact-match patterns for death tests and an unprivileged
// child for tests of file permissions (which root would override).
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "launcher/util.h"

namespace zarlo_test {

/// The xz tool's name for the branch filter the bundle builder puts before
/// LZMA2 on this architecture, and for the other architecture's.
#if defined(__x86_64__)
inline const std::string kBranchFilter = "--x86";
inline const std::string kOtherBranchFilter = "--arm64";
#else
inline const std::string kBranchFilter = "--arm64";
inline const std::string kOtherBranchFilter = "--x86";
#endif

/// The options the bundle builder compresses with, but for the block size
/// (KiB) that test data needs to span several blocks.
inline std::string delivered_options(int block_kib) {
  const std::string block = std::to_string(block_kib * 1024);
  return "--check=crc32 -T2 --block-size=" + block + " " + kBranchFilter +
         " --lzma2=preset=6,dict=" + block;
}

/// The bundle builder's options.
inline const std::string kDeliveredOptions = delivered_options(384);

/// One block and no sizes in its header, as the builder once wrote it: decoded
/// in one thread.
inline const std::string kOneBlockOptions =
    "--check=crc32 -T1 " + kBranchFilter + " --lzma2=preset=6,dict=8MiB";

/// A fresh directory under TMPDIR (or /tmp), removed with everything below it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zarlo-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = buf.data();
  }
  ~TempDir() { remove_tree(path_.c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void write_file(const std::string& path, const std::string& text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

/// Runs a shell command; true when it exits with status 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

/// True when the named tool is found on PATH.
inline bool have_tool(const std::string& name) {
  return run("command -v " + name + " >/dev/null 2>&1");
}

/// A POSIX extended pattern that matches exactly `text`, nothing before or after.
inline std::string exactly(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

/// The exact stderr of a fatal launcher message with the default short name.
inline std::string fatal(const std::string& message) { return exactly("zarlo: " + message + "\n"); }

/// The user and group (nobody) that permission tests run as when the tests run as root.
constexpr uid_t kUnprivilegedId = 65534;

/// Drops root for the rest of this process: no supplementary groups, then gid
/// and uid kUnprivilegedId. A process that is not root stays as it is. False
/// when the switch fails.
inline bool drop_root() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedId) == 0 && setuid(kUnprivilegedId) == 0;
}

/// Runs `fn` in a forked child that has dropped root and hands back what it
/// returned (a trivially copyable value); absent when the child could not drop
/// root or did not deliver a result.
template <typename T, typename Fn>
std::optional<T> run_unprivileged(Fn fn) {
  static_assert(std::is_trivially_copyable_v<T>);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    if (!drop_root()) _exit(1);
    T result = fn();
    bool sent = write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  T result{};
  ssize_t got = read(fds[0], &result, sizeof result);
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      got != static_cast<ssize_t>(sizeof result)) {
    return std::nullopt;
  }
  return result;
}

/// Hands the entries to the unprivileged user when the tests run as root, so
/// that user's rights are those an owner has; true when there was nothing to
/// do or every entry changed hands.
inline bool give_to_unprivileged(std::initializer_list<std::string> paths) {
  if (geteuid() != 0) return true;
  for (const std::string& path : paths) {
    if (lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return false;
  }
  return true;
}

/// Opens `dir` for the unprivileged user to pass through and tells whether,
/// once root is dropped, `path` below it allows the access `mode` (as access(2)
/// takes it). False means a permission test cannot be made here.
inline bool unprivileged_reaches(const TempDir& dir, const std::string& path, int mode) {
  if (geteuid() == 0 && chmod(dir.path().c_str(), 0711) != 0) return false;
  std::optional<bool> ok = run_unprivileged<bool>([&] { return access(path.c_str(), mode) == 0; });
  return ok.value_or(false);
}

}  // namespace zarlo_test
