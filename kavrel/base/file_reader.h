// Thin readers over the file system. Kernel files (proc, selinuxfs) report a
// size of 0, so files are read until end of file in one open/read/close.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::fs {

/// Every byte of the file, or absent when it cannot be opened or read
/// (missing, access refused, or not a regular file: a directory, a FIFO, a
/// device). Never waits for a FIFO's writer.
std::optional<std::string> read_bytes(const std::string& path);

/// What read_bytes_limited read: the bytes, or why there are none.
struct ByteRead {
  std::optional<std::string> bytes;
  std::string error;  // the system's error text, "not a regular file" or "larger than N bytes"
};

/// Like read_bytes, for files of at most `max_bytes`, with the reason of a
/// failure.
ByteRead read_bytes_limited(const std::string& path, std::size_t max_bytes);

/// The file as text: its bytes made valid UTF-8 (invalid sequences become U+FFFD).
std::optional<std::string> read_text(const std::string& path);

/// Kind tests that follow symbolic links; false when the entry cannot be examined.
bool exists(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

/// Names of the entries of a directory ("." and ".." left out), in the order the
/// system lists them. Absent when the directory cannot be opened; on an error
/// while listing, the names read so far.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

/// A directory entry under two spellings: as text for the report, its bytes
/// made valid UTF-8 like every other text read, and as the system lists it,
/// to reach the entry by.
struct NamedEntry {
  std::string name;
  std::string raw;
  bool operator==(const NamedEntry&) const = default;
};

/// The entries of `list_directory`, sorted by text name in code-point order
/// (the raw names break ties); empty when the directory cannot be opened.
std::vector<NamedEntry> sorted_entries(const std::string& path);

/// `dir` and `name` joined with one "/" (no "/" added when `dir` ends in one).
std::string join(const std::string& dir, const std::string& name);

}  // namespace kavrel::fs
