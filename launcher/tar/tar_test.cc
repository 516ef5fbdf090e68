// Tests of the tar module over archives held in memory: some written by GNU tar
// at test time, some by the small header writer below for what GNU tar never
// produces (signed checksums, full prefix fields, 'x' entries, broken headers).
#include "launcher/tar/tar.h"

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

namespace {

// ---- reading an archive from memory ---------------------------------------

struct MemArchive {
  std::string data{};
  std::size_t pos = 0;
  int closes = 0;
};

ssize_t mem_read(void* handle, void* buf, size_t len) {
  auto* m = static_cast<MemArchive*>(handle);
  std::size_t n = std::min(len, m->data.size() - m->pos);
  memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<ssize_t>(n);
}

int mem_close(void* handle) {
  ++static_cast<MemArchive*>(handle)->closes;
  return 0;
}

const tar_io_ops kMemOps = {mem_close, mem_read};

struct Outcome {
  int result;
  int err;
};

Outcome extract(const std::string& archive, const std::string& dest, int options = 0) {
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

void put(char* field, std::size_t width, const std::string& text) {
  memcpy(field, text.data(), std::min(width, text.size()));
}

void put_octal(char* field, std::size_t width, unsigned long value) {
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%0*lo", static_cast<int>(width - 1), value);
  memcpy(field, digits + n - (width - 1), width - 1);  // the low digits, then a NUL
  field[width - 1] = '\0';
}

std::string pad(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

std::string block(const Hdr& h) {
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
std::string with_field(std::string header, std::size_t offset, std::size_t width,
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
std::string long_entry(char flag, const std::string& text) {
  return block({.name = "././@LongLink", .mode = 0, .typeflag = flag, .data = text + '\0'});
}

std::string end_blocks(int n = 2) { return std::string(512 * n, '\0'); }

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

std::optional<struct stat> lstat_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

mode_t type_of(const std::string& path) {
  auto st = lstat_of(path);
  return st ? st->st_mode & S_IFMT : 0;
}

mode_t perms_of(const std::string& path) {
  auto st = lstat_of(path);
  return st ? st->st_mode & 07777 : 0;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string link_contents(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

void write_file(const std::string& path, const std::string& data, mode_t mode) {
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

bool have_gnu_tar() { return system("tar --version 2>/dev/null | grep -q 'GNU tar'") == 0; }

// The bytes of `tar --format=gnu -cf -` over `members` of `dir`.
std::string gnu_tar(const std::string& dir, const std::string& members) {
  std::string cmd = "tar --format=gnu -cf - -C '" + dir + "' " + members;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (p == nullptr || pclose(p) != 0) return "";
  return out;
}

// ---- module utilities -----------------------------------------------------

TEST(TarUtil, OctToIntReadsWholeOctalNumbers) {
  struct Case {
    std::string field;
    long long expected;
  };
  const Case cases[] = {
      {std::string("0000644\0", 8), 0644},
      {"   17 ", 017},
      {"\t0755", 0755},
      {std::string("012345\0 ", 8), 012345},  // the checksum's NUL and space
      {"12345670", 012345670},                // the whole width, no terminator
      {"37777777777", 037777777777},          // 4 GiB - 1: no wrap at 32 bits
      {"40000000000", 040000000000},
      {"777777777777", 0777777777777},  // the widest field, full
      // No number: these read as -1.
      {std::string("\0\0\0\0", 4), -1},
      {"   ", -1},
      {"xyz", -1},
      {"0128", -1},  // a digit that is not octal
      {"12x4", -1},
      {"-7", -1},
      {"+7", -1},
      {std::string("\x80\0\0\0\0\0\0\x01", 8), -1},  // base-256 form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oct_to_int(c.field.data(), c.field.size()), c.expected) << c.field;
  }
  EXPECT_EQ(oct_to_int("0777777", 3), 077);  // never reads past the width
}

TEST(TarUtil, StrmodeAndStrlcpy) {
  const std::pair<mode_t, const char*> modes[] = {
      {S_IFREG | 0644, "-rw-r--r-- "},  {S_IFDIR | 0755, "drwxr-xr-x "},
      {S_IFLNK | 0777, "lrwxrwxrwx "},  {S_IFCHR | 0620, "crw--w---- "},
      {S_IFBLK | 0660, "brw-rw---- "},  {S_IFIFO | 0600, "prw------- "},
      {S_IFSOCK | 0755, "srwxr-xr-x "}, {S_IFREG | 04755, "-rwsr-xr-x "},
      {S_IFREG | 02644, "-rw-r-Sr-- "}, {S_IFDIR | 01777, "drwxrwxrwt "},
      {S_IFDIR | 01770, "drwxrwx--T "}, {0644, "?rw-r--r-- "},
  };
  for (const auto& [mode, expected] : modes) {
    char out[12];
    strmode(mode, out);
    EXPECT_STREQ(out, expected);
  }

  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(strlcpy(buf, "abcdef", sizeof buf), 6u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(strlcpy(buf, "ab", sizeof buf), 2u);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(strlcpy(buf, "zz", 0), 2u);
  EXPECT_STREQ(buf, "ab");
}

TEST(TarUtil, MkdirhierAndMkdirsFor) {
  TempDir dir;
  EXPECT_EQ(mkdirhier((dir / "a//b/c/").c_str()), 0);
  EXPECT_EQ(type_of(dir / "a/b/c"), S_IFDIR);
  EXPECT_EQ(mkdirhier((dir / "a/b/c").c_str()), 1);

  EXPECT_EQ(mkdirs_for((dir / "x/y/file").c_str()), 0);
  EXPECT_EQ(type_of(dir / "x/y"), S_IFDIR);
  EXPECT_EQ(type_of(dir / "x/y/file"), 0u);

  write_file(dir / "plain", "", 0644);
  errno = 0;
  EXPECT_EQ(mkdirhier((dir / "plain/sub").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);

  std::string too_long(4096, 'a');
  errno = 0;
  EXPECT_EQ(mkdirhier(too_long.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(TarHandle, NewStartsEmptyAndCloseReturnsTheCloseResult) {
  static int closes;
  closes = 0;
  const tar_io_ops with_close = {[](void*) { return ++closes + 6; }, mem_read};
  MemArchive mem;
  tar_handle* t = tar_new(&mem, &with_close, TAR_OPT_GNU);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->handle, &mem);
  EXPECT_EQ(t->options, TAR_OPT_GNU);
  EXPECT_EQ(t->th_gnu_longname, nullptr);
  EXPECT_EQ(t->th_gnu_longlink, nullptr);
  const tar_header zero{};
  EXPECT_EQ(memcmp(&t->th_buf, &zero, sizeof zero), 0);
  EXPECT_EQ(tar_close(t), 7);
  EXPECT_EQ(closes, 1);

  const tar_io_ops no_close = {nullptr, mem_read};
  EXPECT_EQ(tar_close(tar_new(&mem, &no_close, 0)), 0);
}

// ---- reading headers ------------------------------------------------------

TEST(TarRead, HeaderChecksAndEnds) {
  Hdr signed_only{.name = "f", .uname = "\xe9t\xe9", .sum = Sum::kSigned};
  struct Case {
    const char* what;
    std::string archive;
    int options;
    int result;
    int err;
  };
  const std::string ok = block({.name = "f"});
  const Case cases[] = {
      {"unsigned sum", ok, 0, 0, 0},
      {"signed sum only", block(signed_only), 0, 0, 0},
      {"bad sum", block({.name = "f", .sum = Sum::kBad}), 0, -1, EINVAL},
      {"bad sum ignored", block({.name = "f", .sum = Sum::kBad}), TAR_OPT_IGNORE_CRC, 0, 0},
      {"gnu magic", block({.name = "f", .magic = "ustar ", .version = " "}), TAR_OPT_CHECK_MAGIC, 0,
       0},
      {"gnu version", block({.name = "f", .magic = "ustar ", .version = " "}),
       TAR_OPT_CHECK_VERSION, -1, EINVAL},
      {"posix form", ok, TAR_OPT_CHECK_MAGIC | TAR_OPT_CHECK_VERSION, 0, 0},
      {"other magic", block({.name = "f", .magic = "tar\0\0"}), TAR_OPT_CHECK_MAGIC, -1, EINVAL},
      {"short header", ok.substr(0, 100), 0, -1, EINVAL},
      {"no data", "", 0, 1, 0},
      {"two end blocks", end_blocks(), 0, 1, 0},
      {"one end block then data end", end_blocks(1), 0, 1, 0},
      {"long name cut short", long_entry('L', std::string(600, 'n')).substr(0, 1024), 0, -1,
       EINVAL},
      {"long name then end", long_entry('L', "name") + end_blocks(), 0, -1, EINVAL},
      {"long name of 2 GiB past the end",
       block({.name = "././@LongLink", .typeflag = 'L', .size = 0x7fffffff}), 0, -1, EINVAL},
      {"long name of 4 GiB past the end",
       block({.name = "././@LongLink", .typeflag = 'L', .size = 037777777777}), 0, -1, EINVAL},
  };
  for (const Case& c : cases) {
    MemArchive mem{c.archive};
    tar_handle* t = tar_new(&mem, &kMemOps, c.options);
    errno = 0;
    int result = th_read(t);
    int err = errno;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(result == -1 ? err : 0, c.err) << c.what;
    tar_close(t);
  }

  MemArchive mem{block(signed_only)};
  tar_handle* t = tar_new(&mem, &kMemOps, 0);
  ASSERT_EQ(th_read(t), 0);
  EXPECT_NE(th_crc_calc(t), th_signed_crc_calc(t));
  EXPECT_EQ(oct_to_int(t->th_buf.chksum, 8), th_signed_crc_calc(t));
  tar_close(t);
}

TEST(TarRead, FailingReadFunctionKeepsItsErrno) {
  const tar_io_ops failing = {nullptr, [](void*, void*, size_t) -> ssize_t {
                                errno = EIO;
                                return -1;
                              }};
  tar_handle* t = tar_new(nullptr, &failing, 0);
  EXPECT_EQ(th_read(t), -1);
  EXPECT_EQ(errno, EIO);
  tar_close(t);
}

TEST(TarRead, Pathnames) {
  const std::string long300 = std::string(150, 'a') + "/" + std::string(149, 'b');
  struct Case {
    std::string archive;
    std::string path;
  };
  const Case cases[] = {
      {block({.name = "bin/prog"}), "bin/prog"},
      {block({.name = "bin/x", .prefix = "usr"}), "usr/bin/x"},
      {block({.name = std::string(100, 'n'), .prefix = std::string(155, 'p')}),
       std::string(155, 'p') + "/" + std::string(100, 'n')},
      {long_entry('L', long300) + block({.name = long300.substr(0, 100)}), long300},
      {long_entry('K', "target") + long_entry('L', long300) +
           block({.name = "short", .typeflag = '2', .linkname = "tar"}),
       long300},
  };
  for (const Case& c : cases) {
    MemArchive mem{c.archive};
    tar_handle* t = tar_new(&mem, &kMemOps, 0);
    ASSERT_EQ(th_read(t), 0) << c.path;
    EXPECT_EQ(th_get_pathname(t), c.path);
    tar_close(t);
  }
}

// ---- extracting -----------------------------------------------------------

TEST(TarExtract, EndOfArchive) {
  const std::string a = block({.name = "a", .data = "1"});
  const std::string b = block({.name = "b", .data = "2"});
  struct Case {
    const char* what;
    std::string archive;
    int options;
    bool b_exists;
  };
  const Case cases[] = {
      {"two end blocks end it", a + end_blocks(2) + b + end_blocks(2), 0, false},
      {"a single end block is skipped", a + end_blocks(1) + b + end_blocks(2), 0, true},
      {"end blocks ignored", a + end_blocks(2) + b + end_blocks(3), TAR_OPT_IGNORE_EOT, true},
      {"no end blocks", a + b, 0, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Outcome out = extract(c.archive, dir.path(), c.options);
    EXPECT_EQ(out.result, 0) << c.what;
    EXPECT_EQ(contents(dir / "a"), "1") << c.what;
    EXPECT_EQ(type_of(dir / "b") == S_IFREG, c.b_exists) << c.what;
  }
}

TEST(TarExtract, MemberKindsFromHeaders) {
  struct Case {
    const char* what;
    std::string archive;
    int err;  // 0: success
    std::string path;
    mode_t type;
    std::string data;
  };
  const Case cases[] = {
      {"NUL flag with slash", block({.name = "d/", .mode = 0755, .typeflag = '\0'}), 0, "d",
       S_IFDIR, ""},
      {"NUL flag", block({.name = "f", .typeflag = '\0', .data = "x"}), 0, "f", S_IFREG, "x"},
      {"contiguous file", block({.name = "f", .typeflag = '7', .data = "y"}), 0, "f", S_IFREG, "y"},
      {"type bits select a directory", block({.name = "d", .mode = 040755}), 0, "d", S_IFDIR, ""},
      {"pax header as file", block({.name = "px", .mode = 0100644, .typeflag = 'x', .data = "k=v"}),
       0, "px", S_IFREG, "k=v"},
      {"pax header without type bits", block({.name = "px", .typeflag = 'x', .data = "k=v"}),
       EINVAL, "px", 0, ""},
      {"fifo", block({.name = "p", .typeflag = '6'}), 0, "p", S_IFIFO, ""},
      {"dangling symlink", block({.name = "l", .typeflag = '2', .linkname = "missing"}), 0, "l",
       S_IFLNK, ""},
      {"empty file", block({.name = "e", .mode = 0600}), 0, "e", S_IFREG, ""},
      {"513 bytes, two blocks",
       block({.name = "big", .data = std::string(513, 'z')}) +
           block({.name = "next", .data = "after"}),
       0, "big", S_IFREG, std::string(513, 'z')},
      {"dots inside names", block({.name = "..a/b..", .data = "d"}), 0, "..a/b..", S_IFREG, "d"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Outcome out = extract(c.archive + end_blocks(), dir.path());
    EXPECT_EQ(out.result, c.err == 0 ? 0 : -1) << c.what;
    EXPECT_EQ(out.err, c.err) << c.what;
    EXPECT_EQ(type_of(dir / c.path), c.type) << c.what;
    if (c.type == S_IFREG) {
      EXPECT_EQ(contents(dir / c.path), c.data) << c.what;
    }
  }

  TempDir dir;
  ASSERT_EQ(extract(block({.name = "e", .mode = 0600}) + end_blocks(), dir.path()).result, 0);
  EXPECT_EQ(perms_of(dir / "e"), 0600u);
  ASSERT_EQ(extract(block({.name = "big", .data = std::string(513, 'z')}) +
                        block({.name = "next", .data = "after"}) + end_blocks(),
                    dir.path())
                .result,
            0);
  EXPECT_EQ(contents(dir / "next"), "after");
}

TEST(TarRead, NumericFieldsWithoutANumberAreRefused) {
  const std::string file = block({.name = "f", .data = "data"});
  const std::size_t mode = offsetof(tar_header, mode), size = offsetof(tar_header, size);
  struct Case {
    const char* what;
    std::string archive;
  };
  const Case cases[] = {
      {"empty mode", with_field(file, mode, 8, "")},
      {"mode with a letter", with_field(file, mode, 8, "0644x")},
      {"blank size", with_field(file, size, 12, "           ")},
      {"negative size", with_field(file, size, 12, "-1")},
      {"size with a non-octal digit", with_field(file, size, 12, "00000000009")},
      {"checksum without a number",
       std::string(file).replace(offsetof(tar_header, chksum), 8, 8, '\0')},
  };
  for (const Case& c : cases) {
    MemArchive mem{c.archive + end_blocks()};
    tar_handle* t = tar_new(&mem, &kMemOps, 0);
    errno = 0;
    EXPECT_EQ(th_read(t), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
    tar_close(t);
  }

  // Device numbers are read for device members only.
  TempDir dir;
  std::string node = block({.name = "dev", .typeflag = '3', .devmajor = 1, .devminor = 3});
  Outcome out =
      extract(with_field(node, offsetof(tar_header, devmajor), 8, "x") + end_blocks(), dir.path());
  EXPECT_EQ(out.err, EINVAL);
  EXPECT_EQ(type_of(dir / "dev"), 0u);
  out =
      extract(with_field(file, offsetof(tar_header, devmajor), 8, "x") + end_blocks(), dir.path());
  EXPECT_EQ(out.result, 0) << strerror(out.err);
}

TEST(TarExtract, SizePastTheEndOfTheArchiveIsRefused) {
  // 4 GiB read as 0 once made the member's data read as headers: a hidden
  // member came out. 64 GiB must fail as quickly, without its memory.
  const std::string hidden = block({.name = "hidden", .data = "surprise"}) + end_blocks();
  for (long size : {040000000000L, 0777777777777L}) {
    TempDir dir;
    Outcome out = extract(block({.name = "big", .size = size}) + hidden, dir.path());
    EXPECT_EQ(out.result, -1) << size;
    EXPECT_EQ(out.err, EINVAL) << size;
    EXPECT_EQ(type_of(dir / "hidden"), 0u) << size;
  }
}

TEST(TarExtract, ShortDataIsEINVALWriteFailuresKeepTheirOwnError) {
  TempDir dir;
  std::string cut = block({.name = "f", .data = std::string(1000, 'a')}).substr(0, 512 + 600);
  EXPECT_EQ(extract(cut, dir.path()).err, EINVAL);

  // Under a file-size limit the first write comes up short and the next one
  // fails with EFBIG: that is the member's error, not EINVAL.
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    Outcome out = extract(block({.name = "g", .data = std::string(513, 'b')}), dir.path());
    _exit(out.result == -1 && out.err == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lstat_of(dir / "g")->st_size, 100);
}

TEST(TarExtract, LargeMemberIsWrittenWhole) {
  // Larger than the first piece of the data buffer, so it grows while reading.
  std::string data(9 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 4096);
  TempDir dir;
  ASSERT_EQ(extract(block({.name = "big", .data = data}) + block({.name = "next", .data = "n"}) +
                        end_blocks(),
                    dir.path())
                .result,
            0);
  EXPECT_EQ(contents(dir / "big"), data);
  EXPECT_EQ(contents(dir / "next"), "n");
}

TEST(TarExtract, FilesGetExactModesDirectoriesLoseTheUmask) {
  TempDir dir;
  mode_t old = umask(027);
  Outcome out = extract(block({.name = "bin/prog", .mode = 0755, .data = "#!"}) +
                            block({.name = "share", .mode = 0755, .typeflag = '5'}) + end_blocks(),
                        dir.path());
  umask(old);
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(perms_of(dir / "bin/prog"), 0755u);
  EXPECT_EQ(perms_of(dir / "share"), 0750u);
}

TEST(TarExtract, ExistingEntries) {
  TempDir dir;
  TempDir outside;
  write_file(dir / "file", "old", 0644);
  mkdir((dir / "dir").c_str(), 0700);
  write_file(outside / "target", "keep", 0600);
  symlink((outside / "target").c_str(), (dir / "to-file").c_str());
  symlink(outside.path().c_str(), (dir / "to-dir").c_str());
  symlink("nowhere", (dir / "dangling").c_str());

  // A symlink replaces a file, an existing directory takes the member's mode
  // exactly, and a regular file replaces a symlink rather than writing through it.
  ASSERT_EQ(extract(block({.name = "file", .typeflag = '2', .linkname = "dir"}) +
                        block({.name = "dir/", .mode = 0751, .typeflag = '5'}) +
                        block({.name = "to-file", .data = "new"}) + end_blocks(),
                    dir.path())
                .result,
            0);
  EXPECT_EQ(link_contents(dir / "file"), "dir");
  EXPECT_EQ(perms_of(dir / "dir"), 0751u);
  EXPECT_EQ(type_of(dir / "to-file"), S_IFREG);
  EXPECT_EQ(contents(outside / "target"), "keep");

  // A directory member never changes the permissions of a link's target.
  Outcome out = extract(block({.name = "to-dir", .mode = 0777, .typeflag = '5'}), dir.path());
  EXPECT_EQ(out.err, EEXIST);
  EXPECT_EQ(perms_of(outside.path()), 0700u);

  // Whatever else stands there takes the directory member's mode, and the
  // member counts as extracted.
  write_file(dir / "plain", "p", 0644);
  mkfifo((dir / "fifo").c_str(), 0600);
  out = extract(block({.name = "plain", .mode = 0640, .typeflag = '5'}) +
                    block({.name = "fifo", .mode = 0604, .typeflag = '5'}) + end_blocks(),
                dir.path());
  EXPECT_EQ(out.result, 0) << strerror(out.err);
  EXPECT_EQ(type_of(dir / "plain"), S_IFREG);
  EXPECT_EQ(perms_of(dir / "plain"), 0640u);
  EXPECT_EQ(perms_of(dir / "fifo"), 0604u);

  for (const char* name : {"file", "dir", "dangling"}) {
    out = extract(block({.name = name, .data = "x"}), dir.path(), TAR_OPT_NO_OVERWRITE);
    EXPECT_EQ(out.err, EEXIST) << name;
  }
  EXPECT_EQ(link_contents(dir / "dangling"), "nowhere");
}

TEST(TarExtract, RefusesWaysOutOfTheDestination) {
  struct Case {
    const char* what;
    std::string archive;
    int err;
  };
  const Case cases[] = {
      {"leading ..", block({.name = "../escaped"}), EINVAL},
      {"inner ..", block({.name = "a/../../escaped"}), EINVAL},
      {"bare ..", block({.name = "..", .typeflag = '5'}), EINVAL},
      {"trailing ..", block({.name = "a/..", .typeflag = '5'}), EINVAL},
      {".. in prefix", block({.name = "escaped", .prefix = "x/.."}), EINVAL},
      {".. in long name", long_entry('L', "../escaped") + block({.name = "x"}), EINVAL},
      {"through a symlink",
       block({.name = "l", .typeflag = '2', .linkname = ".."}) +
           block({.name = "l/escaped", .data = "x"}),
       ELOOP},
      {"directory through a symlink",
       block({.name = "l", .typeflag = '2', .linkname = ".."}) +
           block({.name = "l/", .typeflag = '5'}),
       ELOOP},
      {"hard link to ..", block({.name = "h", .typeflag = '1', .linkname = "../victim"}), EINVAL},
      {"hard link through a symlink",
       block({.name = "l", .typeflag = '2', .linkname = ".."}) +
           block({.name = "h", .typeflag = '1', .linkname = "l/victim"}),
       ELOOP},
  };
  for (const Case& c : cases) {
    TempDir outer;
    mkdir((outer / "dest").c_str(), 0700);
    write_file(outer / "victim", "v", 0600);
    Outcome out = extract(c.archive + end_blocks(), outer / "dest");
    EXPECT_EQ(out.result, -1) << c.what;
    EXPECT_EQ(out.err, c.err) << c.what;
    EXPECT_EQ(type_of(outer / "escaped"), 0u) << c.what;
    EXPECT_EQ(perms_of(outer.path()), 0700u) << c.what;
    EXPECT_EQ(lstat_of(outer / "victim")->st_nlink, 1u) << c.what;
  }
}

TEST(TarExtract, HardLinkTargetLiesInTheDestination) {
  TempDir dir;
  TempDir elsewhere;
  const std::string archive = block({.name = "sub/f", .data = "data"}) +
                              block({.name = "g", .typeflag = '1', .linkname = "sub/f"}) +
                              end_blocks();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  Outcome out = extract(archive, dir.path());
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(out.result, 0) << strerror(out.err);
  EXPECT_EQ(lstat_of(dir / "g")->st_ino, lstat_of(dir / "sub/f")->st_ino);
  EXPECT_EQ(lstat_of(dir / "g")->st_nlink, 2u);
}

TEST(TarExtract, GnuTarArchive) {
  if (!have_gnu_tar()) GTEST_SKIP() << "GNU tar is not installed";
  TempDir src;
  const std::string deep = std::string(120, 'd') + "/" + std::string(179, 'e');  // 300 chars
  const std::string long_target = std::string(150, 't');
  mkdir((src / "lib").c_str(), 0755);
  mkdir((src / "share").c_str(), 0700);
  mkdir((src / deep.substr(0, 120)).c_str(), 0755);
  write_file(src / "prog", "#!/bin/true\n", 0755);
  write_file(src / "lib/libz.so.1.3", std::string(513, 'z'), 0644);
  write_file(src / "empty", "", 0600);
  write_file(src / deep, "deep", 0640);
  symlink("libz.so.1.3", (src / "lib/libz.so.1").c_str());
  symlink(long_target.c_str(), (src / "far").c_str());
  link((src / "prog").c_str(), (src / "prog.hard").c_str());

  std::string archive = gnu_tar(src.path(), "prog prog.hard lib share empty far " + deep);
  ASSERT_FALSE(archive.empty());
  TempDir dest;
  Outcome out = extract(archive, dest.path());
  ASSERT_EQ(out.result, 0) << strerror(out.err);
  EXPECT_EQ(contents(dest / "prog"), "#!/bin/true\n");
  EXPECT_EQ(perms_of(dest / "prog"), 0755u);
  EXPECT_EQ(lstat_of(dest / "prog.hard")->st_ino, lstat_of(dest / "prog")->st_ino);
  EXPECT_EQ(contents(dest / "lib/libz.so.1.3"), std::string(513, 'z'));
  EXPECT_EQ(link_contents(dest / "lib/libz.so.1"), "libz.so.1.3");
  EXPECT_EQ(link_contents(dest / "far"), long_target);
  EXPECT_EQ(perms_of(dest / "share"), 0700u);
  EXPECT_EQ(perms_of(dest / "empty"), 0600u);
  EXPECT_EQ(contents(dest / deep), "deep");
  EXPECT_EQ(type_of(dest / "././@LongLink"), 0u);
}

TEST(TarExtract, DestinationIsCutAt4095Characters) {
  TempDir dir;
  std::string prefix = dir.path();
  while (4090 - prefix.size() > 201) prefix.append("/").append(200, 'p');
  prefix.push_back('/');
  prefix.append(4090 - prefix.size(), 'q');
  ASSERT_EQ(prefix.size(), 4090u);
  ASSERT_EQ(extract(block({.name = "abcdefgh", .data = "x"}), prefix).result, 0);
  EXPECT_EQ(type_of(prefix + "/abcd"), S_IFREG);
}

TEST(TarExtract, DeviceNodes) {
  struct Case {
    char typeflag;
    mode_t type;
  };
  for (const Case c : {Case{'3', S_IFCHR}, Case{'4', S_IFBLK}}) {
    const std::string archive =
        block({.name = "dev", .mode = 0600, .typeflag = c.typeflag, .devmajor = 1, .devminor = 3}) +
        end_blocks();
    if (geteuid() == 0) {
      TempDir dir;
      Outcome out = extract(archive, dir.path());
      ASSERT_EQ(out.result, 0) << strerror(out.err);
      auto st = lstat_of(dir / "dev");
      EXPECT_EQ(st->st_mode, c.type | 0600);
      EXPECT_EQ(st->st_rdev, makedev(1, 3));
    }

    // Without the privilege the node cannot be made.
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      Outcome out = extract(archive, dir.path());
      _exit(out.result == -1 && out.err == EPERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.typeflag;
  }
}

// ---- listing --------------------------------------------------------------

TEST(TarList, LongListingLine) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::string archive;
    int options;
    std::string line;
  };
  const std::string far(120, 't');
  const std::string far_header =
      long_entry('K', far) +
      block({.name = "far", .mode = 0777, .typeflag = '2', .linkname = far.substr(0, 100)});
  const Case cases[] = {
      {block({.name = "bin/x", .data = std::string(1234, 'a')}), 0,
       "-rw-r--r-- root     root          1234 Jan  1  0:00 1970 bin/x\n"},
      {block({.name = "d/", .mode = 0755, .typeflag = '5', .mtime = 1700000000}), 0,
       "drwxr-xr-x root     root             0 Nov 14 22:13 2023 d/\n"},
      {block({.name = "libz.so.1",
              .mode = 0777,
              .typeflag = '2',
              .linkname = "libz.so.1.3",
              .uname = "averyverylongname",
              .gname = "wheel"}),
       0, "lrwxrwxrwx averyver wheel            0 Jan  1  0:00 1970 libz.so.1 -> libz.so.1.3\n"},
      {block({.name = "g", .typeflag = '1', .linkname = "f", .mtime = 951782400}), 0,
       "-rw-r--r-- root     root             0 Feb 29  0:00 2000 g link to f\n"},
      {block({.name = "null", .mode = 0666, .typeflag = '3', .devmajor = 1, .devminor = 3}), 0,
       "crw-rw-rw- root     root        1,   3 Jan  1  0:00 1970 null\n"},
      {block({.name = "sda", .mode = 0660, .typeflag = '4', .gname = "disk", .devmajor = 8}), 0,
       "brw-rw---- root     disk        8,   0 Jan  1  0:00 1970 sda\n"},
      {far_header, TAR_OPT_GNU,
       "lrwxrwxrwx root     root             0 Jan  1  0:00 1970 far -> " + far + "\n"},
      {far_header, 0,
       "lrwxrwxrwx root     root             0 Jan  1  0:00 1970 far -> " + far.substr(0, 100) +
           "\n"},
  };
  for (const Case& c : cases) {
    MemArchive mem{c.archive};
    tar_handle* t = tar_new(&mem, &kMemOps, c.options);
    ASSERT_EQ(th_read(t), 0);
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    th_print_long_ls(t, out);
    fclose(out);
    EXPECT_EQ(std::string(text, len), c.line);
    free(text);
    tar_close(t);
  }
}

TEST(TarList, VerboseExtractionListsEachMember) {
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir dir;
  testing::internal::CaptureStderr();
  Outcome out = extract(block({.name = "a", .data = "1"}) + block({.name = "b"}) + end_blocks(),
                        dir.path(), TAR_OPT_VERBOSE);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(err,
            "-rw-r--r-- root     root             1 Jan  1  0:00 1970 a\n"
            "-rw-r--r-- root     root             0 Jan  1  0:00 1970 b\n");
}

}  // namespace
