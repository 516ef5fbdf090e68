// Tests of the tar module's numeric and text helpers, its handle, header
// reading and listing, over archives held in memory.
#include "launcher/tar/tar_test_support.h"

namespace {

using namespace tar_test;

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
