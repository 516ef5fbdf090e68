// Helpers of the tar module's tests: archives held in memory, some written by
// GNU tar at test time, some by the small header writer here for what GNU tar
// never produces (signed checksums, full prefix fields, 'x' entries, broken
// headers), and a few file-system probes.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/tar/tar.h"

namespace tar_test {

// ---- reading an archive from memory ---------------------------------------

struct MemArchive {
  std::string data{};
  std::size_t pos = 0;
  int closes = 0;
};

inline ssize_t mem_read(void* handle, void* buf, size_t len) {
  auto* m = static_cast<MemArchive*>(handle);
  std::size_t n = std::min(len, m->data.size() - m->pos);
  memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<ssize_t>(n);
}

inline int mem_close(void* handle) {
  ++static_cast<MemArchive*>(handle)->closes;
  return 0;
}

inline const tar_io_ops kMemOps = {mem_close, mem_read};

struct Outcome {
  int result;
  int err;
};

inline Outcome extract(const std::string& archive, const std::string& dest, int options = 0) {
  MemArchive mem{archive};
  tar_handle* t = tar_new(&mem, &kMemOps, options);
  errno = 0;
  int result = tar_extract_all(t, dest.c_str());
  int err = errno;
  tar_close(t);
  return {result, result == 0 ? 0 : err};
}

// ---- writing headers ------------------------------------------------------

enum class Sum { kUnsigned, kSigned, kBad };

struct Hdr {
  std::string name{};
  unsigned mode = 0644;
  char typeflag = '0';
  std::string data{};
  std::string linkname{};
  std::string prefix{};
  std::string uname = "root";
  std::string gname = "root";
  long mtime = 0;
  unsigned devmajor = 0;
  unsigned devminor = 0;
  long size = -1;  // -1: the length of `data`
  Sum sum = Sum::kUnsigned;
  const char* magic = "ustar";  // 6 bytes with its NUL
  const char* version = "00";
};

inline void put(char* field, std::size_t width, const std::string& text) {
  memcpy(field, text.data(), std::min(width, text.size()));
}

inline void put_octal(char* field, std::size_t width, unsigned long value) {
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%0*lo", static_cast<int>(width - 1), value);
  memcpy(field, digits + n - (width - 1), width - 1);  // the low digits, then a NUL
  field[width - 1] = '\0';
}

inline std::string pad(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

inline std::string block(const Hdr& h) {
  tar_header th{};
  put(th.name, sizeof th.name, h.name);
  put_octal(th.mode, sizeof th.mode, h.mode);
  put_octal(th.uid, sizeof th.uid, 0);
  put_octal(th.gid, sizeof th.gid, 0);
  put_octal(th.size, sizeof th.size, h.size >= 0 ? h.size : h.data.size());
  put_octal(th.mtime, sizeof th.mtime, h.mtime);
  th.typeflag = h.typeflag;
  put(th.linkname, sizeof th.linkname, h.linkname);
  memcpy(th.magic, h.magic, 6);
  memcpy(th.version, h.version, 2);
  put(th.uname, sizeof th.uname, h.uname);
  put(th.gname, sizeof th.gname, h.gname);
  put_octal(th.devmajor, sizeof th.devmajor, h.devmajor);
  put_octal(th.devminor, sizeof th.devminor, h.devminor);
  put(th.prefix, sizeof th.prefix, h.prefix);

  memset(th.chksum, ' ', sizeof th.chksum);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&th);
  int sum = 0;
  for (std::size_t i = 0; i < sizeof th; ++i) {
    sum += h.sum == Sum::kSigned ? static_cast<signed char>(bytes[i]) : bytes[i];
  }
  if (h.sum == Sum::kBad) sum += 1;
  snprintf(th.chksum, sizeof th.chksum, "%06o", static_cast<unsigned>(sum));
  return std::string(reinterpret_cast<const char*>(&th), sizeof th) + pad(h.data);
}

// `header` (one block and its data) with `text` over the field at `offset` of
// `width` bytes, and a checksum that matches again.
inline std::string with_field(std::string header, std::size_t offset, std::size_t width,
                              const std::string& text) {
  std::string field = text;
  field.resize(width, '\0');
  header.replace(offset, width, field);
  header.replace(offsetof(tar_header, chksum), 8, 8, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(header[i]);
  char digits[8];
  snprintf(digits, sizeof digits, "%06o", sum);
  header.replace(offsetof(tar_header, chksum), 7, digits, 7);
  return header;
}

// A GNU long-name ('L') or long-link ('K') entry for `text`.
inline std::string long_entry(char flag, const std::string& text) {
  return block({.name = "././@LongLink", .mode = 0, .typeflag = flag, .data = text + '\0'});
}

inline std::string end_blocks(int n = 2) { return std::string(512 * n, '\0'); }

// ---- the file system ------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tar-XXXXXX";
    path_ = mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      nftw(
          path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::optional<struct stat> lstat_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

inline mode_t type_of(const std::string& path) {
  auto st = lstat_of(path);
  return st ? st->st_mode & S_IFMT : 0;
}

inline mode_t perms_of(const std::string& path) {
  auto st = lstat_of(path);
  return st ? st->st_mode & 07777 : 0;
}

inline std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string link_contents(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

inline void write_file(const std::string& path, const std::string& data, mode_t mode) {
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

inline bool have_gnu_tar() { return system("tar --version 2>/dev/null | grep -q 'GNU tar'") == 0; }

// The bytes of `tar --format=gnu -cf -` over `members` of `dir`.
inline std::string gnu_tar(const std::string& dir, const std::string& members) {
  std::string cmd = "tar --format=gnu -cf - -C '" + dir + "' " + members;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (p == nullptr || pclose(p) != 0) return "";
  return out;
}

}  // namespace tar_test
