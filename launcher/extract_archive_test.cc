// Whole extractions from launcher-like files: a fixture program with the
// payload section added by objcopy, holding archives made by tar or by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "launcher/extract.h"
#include "launcher/test_support.h"

using zarlo_test::exactly;
using zarlo_test::fatal;
using zarlo_test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

using zarlo_test::kBranchFilter;
using zarlo_test::kDeliveredOptions;

// One ustar header block in the GNU form, with a valid checksum.
Bytes header(const std::string& name, unsigned mode, std::size_t size, char type = '0',
             const std::string& link = "") {
  // The block starts as zeros, so unused bytes and field terminators are already NUL. Text longer
  // than its field is cut without a complaint.
  Bytes h(512, 0);
  auto field = [&](std::size_t at, std::size_t width, const std::string& text) {
    std::memcpy(h.data() + at, text.data(), std::min(width, text.size()));
  };
  // Writes width - 1 zero-padded digits and leaves the last byte as NUL: mode 0755 in a field of 8
  // becomes 0000755 and a NUL.
  auto octal = [&](std::size_t at, std::size_t width, unsigned long value) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%0*lo", static_cast<int>(width - 1), value);
    field(at, width - 1, buf);
  };
  field(0, 100, name);
  octal(100, 8, mode);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, size);
  octal(136, 12, 0);
  h[156] = static_cast<std::uint8_t>(type);
  field(157, 100, link);
  field(257, 8, std::string("ustar  \0", 8));
  // The checksum is defined with its own eight bytes taken as spaces, so this must follow the
  // other fields and precede the sum.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (std::uint8_t b : h) sum += b;
  char buf[8];
  // 512 bytes of 255 sum to 377000 octal, so six digits always suffice. Copying 7 bytes takes the
  // terminator along and leaves the eighth as a space.
  std::snprintf(buf, sizeof(buf), "%06o", sum);
  std::memcpy(h.data() + 148, buf, 7);
  return h;
}

void append_file(Bytes& tar, const std::string& name, unsigned mode, const std::string& data) {
  Bytes h = header(name, mode, data.size());
  tar.insert(tar.end(), h.begin(), h.end());
  tar.insert(tar.end(), data.begin(), data.end());
  // Pads to the next block boundary: a header with 1 byte of data grows from 513 to 1024 bytes,
  // while empty data adds nothing after its header.
  tar.resize((tar.size() + 511) / 512 * 512, 0);
}

// Two zero blocks mark the end of a tar archive. Tests that pass 9 leave seven more behind the
// mark, so the stream still has data to decode once the mark was read.
void append_end(Bytes& tar, std::size_t blocks = 2) { tar.resize(tar.size() + 512 * blocks, 0); }

std::string read_text(const std::string& path) {
  Bytes b = zarlo_test::read_file(path);
  return {b.begin(), b.end()};
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, not its target. A missing file gives 0, which none of the tests
  // expects.
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class ExtractArchive : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"objcopy", "xz", "tar"}) {
      if (!zarlo_test::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    bundle = dir / "bundle";
    ASSERT_EQ(mkdir(bundle.c_str(), 0700), 0);
  }

  Bytes xz(const Bytes& data, const std::string& options = kDeliveredOptions) {
    zarlo_test::write_file(dir / "payload.in", data);
    EXPECT_TRUE(zarlo_test::run("xz -z -c -q " + options + " " + dir / "payload.in" + " > " +
                                dir / "payload.xz"));
    return zarlo_test::read_file(dir / "payload.xz");
  }

  // A copy of the fixture program carrying `payload` as its archive section.
  std::string launcher(const Bytes& payload) {
    // Each call overwrites the same two files, so a test must finish with one launcher before it
    // builds the next.
    std::string section = dir / "section";
    std::string out = dir / "launcher";
    zarlo_test::write_file(section, payload);
    EXPECT_TRUE(zarlo_test::run("objcopy --add-section .zarlo.archive=" + section +
                                " --set-section-flags .zarlo.archive=noload,readonly " +
                                ZARLO_FIXTURE_PROG + " " + out));
    return out;
  }

  // A tar archive of files made in a staging directory, as the tar tool writes it.
  Bytes tool_archive() {
    // The stage stays on disk because expect_tool_archive_unpacked compares the random content of
    // big with it.
    std::string stage = dir / "stage";
    EXPECT_TRUE(zarlo_test::run("mkdir -p " + stage + " && cd " + stage +
                                " && printf 'program' > prog && chmod 0755 prog"
                                " && head -c 1000000 /dev/urandom > big && chmod 0644 big"
                                " && printf '' > empty && chmod 0600 empty"
                                " && ln -s prog .zarlo.prog && ln -s ld.so .zarlo.interp"
                                " && tar --format=gnu -cf ../stage.tar prog big empty"
                                " .zarlo.prog .zarlo.interp"));
    return zarlo_test::read_file(dir / "stage.tar");
  }

  void expect_tool_archive_unpacked() {
    EXPECT_EQ(read_text(bundle + "/prog"), "program");
    EXPECT_EQ(mode_of(bundle + "/prog"), 0755u);
    EXPECT_EQ(zarlo_test::read_file(bundle + "/big"), zarlo_test::read_file(dir / "stage/big"));
    EXPECT_EQ(mode_of(bundle + "/empty"), 0600u);
    // readlink writes no terminator; the zeroed buffer and the size less one provide it.
    char target[64] = {};
    ASSERT_GT(readlink((bundle + "/.zarlo.prog").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "prog");
  }

  TempDir dir;
  std::string bundle;
};

TEST_F(ExtractArchive, CompressedPayload) {
  std::string path = launcher(xz(tool_archive()));
  extract_archive_from(path.c_str(), bundle.c_str());
  expect_tool_archive_unpacked();
}

TEST_F(ExtractArchive, PlainPayload) {
  std::string path = launcher(tool_archive());
  extract_archive_from(path.c_str(), bundle.c_str());
  expect_tool_archive_unpacked();
}

TEST_F(ExtractArchive, PlainArchiveWithoutEndBlocksEndsAfterAMember) {
  Bytes tar;
  // The members end at 1024 and 2560 bytes, both block boundaries, so the next mem_read returns 0
  // exactly where a header would start.
  append_file(tar, "one", 0644, "1");
  append_file(tar, "two", 0700, std::string(700, 'x'));
  std::string path = launcher(tar);
  extract_archive_from(path.c_str(), bundle.c_str());
  EXPECT_EQ(read_text(bundle + "/one"), "1");
  EXPECT_EQ(read_text(bundle + "/two"), std::string(700, 'x'));
  EXPECT_EQ(mode_of(bundle + "/two"), 0700u);
}

TEST_F(ExtractArchive, CompressedArchiveWithoutEndBlocksFails) {
  Bytes tar;
  // xz_read returns 0 for the read that meets the end of the stream, even if it filled the buffer.
  // With nothing behind the member, that read falls on its data and the extraction fails where the
  // plain form succeeds.
  append_file(tar, "one", 0644, "1");
  std::string path = launcher(xz(tar));
  EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
              fatal("tar_extract_all() failed: Invalid argument"));
}

TEST_F(ExtractArchive, DamageInsideTheReadPartIsAnXzError) {
  Bytes tar;
  append_file(tar, "one", 0644, std::string(5000, 'a'));
  append_end(tar, 9);
  Bytes good = xz(tar);
  // The block header's size is its first byte plus one, times four: a byte of 2 means 12 bytes and
  // puts the first chunk at offset 24.
  std::size_t chunk = 12 + (good[12] + 1u) * 4;

  Bytes damaged = good;
  damaged[chunk] = 0x03;  // no LZMA2 chunk has this control byte
  std::string path = launcher(damaged);
  EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
              exactly("zarlo: xz_dec_run returned XZ_DATA_ERROR (7)\n\n"));

  // The headers and the start of the chunk survive, so the decoder meets no wrong byte but runs
  // out of input, hence the other error code.
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(chunk + 20));
  path = launcher(cut);
  EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
              exactly("zarlo: xz_dec_run returned XZ_BUF_ERROR (8)\n\n"));
}

TEST_F(ExtractArchive, DamageAfterTheSecondEndBlockIsAnXzError) {
  Bytes tar;
  append_file(tar, "one", 0644, std::string(5000, 'a'));
  append_end(tar, 9);
  Bytes stream = xz(tar);
  // The check value, the index and the footer stand in the last 24 bytes or so.
  for (std::size_t back : {1u, 12u, 16u, 20u}) {
    SCOPED_TRACE(back);
    // The footer is the last 12 bytes, so 1 and 12 hit its two ends; 16 is the first byte of the
    // index's own CRC32 and 20 lies in the index before it.
    Bytes damaged = stream;
    damaged[damaged.size() - back] ^= 0xA5;
    std::string path = launcher(damaged);
    EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
                exactly("zarlo: xz_dec_run returned XZ_DATA_ERROR (7)\n\n"));
  }
}

// Every single flipped byte of a compressed payload is refused, or changes
// nothing that is unpacked. Data that does not compress is stored as it is in
// the stream, so a flip there decodes without complaint to another byte: the
// stream's check must catch it.
TEST_F(ExtractArchive, NoFlippedByteChangesWhatIsUnpacked) {
  std::mt19937 rng(17);
  std::string data(65536, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  Bytes tar;
  append_file(tar, "file", 0644, data);
  append_end(tar, 9);
  Bytes good = xz(tar);
  int refused = 0;
  int flips = 0;
  // The step spreads at most 200 flips over the stream: 66,000 bytes give a step of 331 and 200
  // positions. The flip at 0 breaks the magic, so that payload is taken for a plain archive.
  for (std::size_t at = 0; at < good.size(); at += good.size() / 200 + 1, ++flips) {
    Bytes damaged = good;
    damaged[at] ^= 0x10;
    std::string path = launcher(damaged);
    std::string dest = dir / ("flip-" + std::to_string(at));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    // Flushing before the fork leaves the child no pending output to write a second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(3);
      extract_archive_from(path.c_str(), dest.c_str());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A crash on a damaged byte ends the child by a signal and fails here, apart from an orderly
    // refusal.
    ASSERT_TRUE(WIFEXITED(status)) << "byte " << at << ": status " << status;
    if (WEXITSTATUS(status) == 0) {
      EXPECT_TRUE(read_text(dest + "/file") == data)
          << "byte " << at << " changed the file unnoticed";
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 2) << "byte " << at;
      ++refused;
    }
  }
  // Keeps the test from passing when damage is mostly harmless: 200 flips need at least 181
  // refusals.
  EXPECT_GT(refused, flips * 9 / 10);
}

TEST_F(ExtractArchive, RefusedStreams) {
  Bytes tar;
  append_file(tar, "one", 0644, "1");
  append_end(tar);
  // Each stream is valid xz but breaks one rule: the check type, the required branch filter, or
  // the dictionary limit, as 12 MiB exceeds XZ_DICT_MAX.
  for (auto [options, message] : std::vector<std::pair<std::string, std::string>>{
           {"--check=crc64 " + kBranchFilter + " --lzma2", "XZ_OPTIONS_ERROR (6)"},
           {"--check=crc32 --lzma2", "XZ_OPTIONS_ERROR (6)"},
           {"--check=crc32 " + kBranchFilter + " --lzma2=dict=12MiB", "XZ_MEMLIMIT_ERROR (4)"}}) {
    SCOPED_TRACE(options);
    std::string path = launcher(xz(tar, options));
    EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
                exactly("zarlo: xz_dec_run returned " + message + "\n\n"));
  }
}

TEST_F(ExtractArchive, TarFailuresCarryTheirErrorText) {
  Bytes tar;
  append_file(tar, "one", 0644, "1");
  append_end(tar);
  // No header sum exceeds 377000 octal, so a leading 7 is wrong whatever digits follow.
  tar[148] = '7';  // the stored checksum matches neither sum
  std::string path = launcher(tar);
  EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
              fatal("tar_extract_all() failed: Invalid argument"));

  tar.clear();
  // The member a becomes a regular file, so a/b has no directory to go into and the system's error
  // text must reach the message.
  append_file(tar, "a", 0644, "file");
  append_file(tar, "a/b", 0644, "below a file");
  append_end(tar);
  path = launcher(xz(tar));
  EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
              fatal("tar_extract_all() failed: Not a directory"));
}

TEST_F(ExtractArchive, LauncherFileFailures) {
  std::string path = dir / "noelf";
  zarlo_test::write_file(path, std::string("#!/bin/sh\n"));
  EXPECT_EXIT(extract_archive_from(path.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
              fatal("Invalid ELF header"));
  // The fixture program itself is a valid ELF file to which no payload section was added.
  EXPECT_EXIT(extract_archive_from(ZARLO_FIXTURE_PROG, bundle.c_str()), testing::ExitedWithCode(2),
              fatal("Failed to find .zarlo.archive section"));
  std::string missing = dir / "missing";
  EXPECT_EXIT(extract_archive_from(missing.c_str(), bundle.c_str()), testing::ExitedWithCode(2),
              fatal("Failed to open " + missing + ": No such file or directory"));
}

}  // namespace
