/*
 * Reads whole regular files, tests what kind of entry a path is, and lists directories. The file
 * readers are layered: the text form decodes what the byte form returns, and the byte form is the
 * size-limited read with a limit no file reaches. Failures come back as absent values or false.
 */
#include "kavrel/base/file_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "kavrel/base/sort.h"
#include "kavrel/base/text.h"

namespace kavrel::fs {

ByteRead read_bytes_limited(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  // Only regular files are read (proc and selinuxfs files are regular too);
  // a FIFO, device or directory in place of a file counts as unreadable.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {std::nullopt, std::strerror(errno)};
  struct stat st;
  // The check is made on the open descriptor, so it describes the very file that is read below,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {std::nullopt, "not a regular file"};
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may itself change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return {std::nullopt, std::move(error)};
    }
    if (n == 0) break;
    // `data` never holds more than `max_bytes`, so the subtraction cannot wrap. With a limit of 10
    // and 8 bytes held, a read of 2 is kept and a read of 3 is refused.
    if (static_cast<std::size_t>(n) > max_bytes - data.size()) {
      ::close(fd);
      return {std::nullopt, "larger than " + std::to_string(max_bytes) + " bytes"};
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {std::move(data), ""};
}

std::optional<std::string> read_bytes(const std::string& path) {
  return read_bytes_limited(path, std::string().max_size()).bytes;
}

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return std::nullopt;
  if (text::is_valid_utf8(*bytes)) return bytes;
  return text::decode_utf8_lossy(*bytes);
}

namespace {

bool stat_mode(const std::string& path, mode_t& mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  return true;
}

}  // namespace

bool exists(const std::string& path) {
  mode_t mode;
  return stat_mode(path, mode);
}

bool is_regular_file(const std::string& path) {
  mode_t mode;
  return stat_mode(path, mode) && S_ISREG(mode);
}

bool is_directory(const std::string& path) {
  mode_t mode;
  return stat_mode(path, mode) && S_ISDIR(mode);
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

std::vector<NamedEntry> sorted_entries(const std::string& path) {
  std::vector<NamedEntry> entries;
  for (std::string& raw : list_directory(path).value_or(std::vector<std::string>{})) {
    // `raw` is copied here, not moved, because the entry also keeps it.
    std::string name = text::is_valid_utf8(raw) ? raw : text::decode_utf8_lossy(raw);
    entries.push_back({std::move(name), std::move(raw)});
  }
  stable_sort_by(entries, [](const NamedEntry& a, const NamedEntry& b) {
    if (a.name != b.name) return text::code_point_less(a.name, b.name);
    // Different raw names can decode to the same text: the single bytes FE and FF both become
    // U+FFFD. Comparing the raw bytes keeps their order independent of the listing.
    return a.raw < b.raw;
  });
  return entries;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace kavrel::fs
