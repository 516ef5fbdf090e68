// The payload read functions over plain bytes and over .xz streams made at
// test time with the xz tool.
#include "launcher/extract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "launcher/test_support.h"

using zarlo_test::exactly;
using zarlo_test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

using zarlo_test::kBranchFilter;
using zarlo_test::kDeliveredOptions;

// Text-like data that compresses, but not to nothing.
Bytes sample(std::size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>("abcdefgh ijklmnop\n"[rng() % 18]);
  return data;
}

class XzStream : public testing::Test {
 protected:
  void SetUp() override {
    if (!zarlo_test::have_tool("xz")) GTEST_SKIP() << "the xz tool is not installed";
  }
  Bytes compress(const Bytes& data, const std::string& options) {
    zarlo_test::write_file(dir / "in", data);
    EXPECT_TRUE(zarlo_test::run("xz -z -c -q " + options + " " + dir / "in" + " > " + dir / "out"));
    return zarlo_test::read_file(dir / "out");
  }
  TempDir dir;
};

// Reads `total` bytes through the context's read function in `chunk` pieces;
// stops early when a read returns less than asked.
Bytes read_through(exctx* ctx, std::size_t total, std::size_t chunk) {
  Bytes out;
  Bytes buf(chunk);
  while (out.size() < total) {
    std::size_t want = std::min(chunk, total - out.size());
    ssize_t got = ctx->ops.readfunc(ctx, buf.data(), want);
    EXPECT_GE(got, 0);
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    if (static_cast<std::size_t>(got) != want) break;
  }
  return out;
}

std::string xz_message(const char* label, int number) {
  return exactly("zarlo: xz_dec_run returned " + std::string(label) + " (" +
                 std::to_string(number) + ")\n\n");
}

TEST(MemRead, CopiesUntilTheEnd) {
  Bytes data = sample(1000);
  exctx* ctx = exctx_new(data.data(), data.size());
  EXPECT_EQ(ctx->ops.readfunc, mem_read);
  EXPECT_EQ(ctx->ops.closefunc, common_close);
  EXPECT_EQ(ctx->xz, nullptr);
  std::uint8_t buf[600];
  EXPECT_EQ(mem_read(ctx, buf, 600), 600);
  EXPECT_EQ(std::memcmp(buf, data.data(), 600), 0);
  EXPECT_EQ(mem_read(ctx, buf, 600), 400);
  EXPECT_EQ(std::memcmp(buf, data.data() + 600, 400), 0);
  EXPECT_EQ(mem_read(ctx, buf, 600), 0);
  EXPECT_EQ(ctx->in_pos, 1000u);
  EXPECT_EQ(common_close(ctx), 0);
}

TEST(MemRead, ShortOrForeignPayloadIsPlain) {
  // Five of the six magic bytes, and the magic with a wrong last byte.
  const Bytes cases[] = {Bytes(HEADER_MAGIC, HEADER_MAGIC + 5),
                         {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x01, 0, 0}};
  for (const Bytes& data : cases) {
    exctx* ctx = exctx_new(data.data(), data.size());
    EXPECT_EQ(ctx->ops.readfunc, mem_read);
    std::uint8_t buf[16];
    EXPECT_EQ(mem_read(ctx, buf, sizeof(buf)), static_cast<ssize_t>(data.size()));
    common_close(ctx);
  }
}

TEST_F(XzStream, DeliveredFormatDecodesInStep) {
  Bytes data = sample(300000);
  Bytes xz = compress(data, kDeliveredOptions);
  exctx* ctx = exctx_new(xz.data(), xz.size());
  EXPECT_EQ(ctx->ops.readfunc, xz_read);
  ASSERT_NE(ctx->xz, nullptr);
  // Tar-sized reads: headers of 512 bytes and one large member, then the
  // last 512 bytes, in whose read the decoder meets the end of the stream.
  Bytes out = read_through(ctx, 512 * 10, 512);
  Bytes rest = read_through(ctx, data.size() - out.size() - 512, data.size());
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, Bytes(data.begin(), data.end() - 512));
  EXPECT_LT(ctx->in_pos, xz.size());  // the block's end, index and footer not yet decoded
  std::uint8_t buf[512];
  EXPECT_EQ(xz_read(ctx, buf, 0), 0);
  EXPECT_EQ(xz_read(ctx, buf, sizeof(buf)), 0);  // the end of the stream reads as no data
  EXPECT_EQ(std::memcmp(buf, data.data() + data.size() - 512, 512), 0);
  EXPECT_EQ(ctx->in_pos, xz.size());
  EXPECT_EQ(xz_read(ctx, buf, sizeof(buf)), 0);
  EXPECT_EQ(common_close(ctx), 0);
}

TEST_F(XzStream, ReadThatMeetsTheEndReportsNoData) {
  Bytes data = sample(1000);
  Bytes xz = compress(data, kDeliveredOptions);
  exctx* ctx = exctx_new(xz.data(), xz.size());
  Bytes buf(1024);
  EXPECT_EQ(xz_read(ctx, buf.data(), buf.size()), 0);
  EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0);  // filled all the same
  common_close(ctx);
}

TEST_F(XzStream, NoCheckAndEightMiBDictionaryAreAccepted) {
  Bytes data = sample(20000, 7);
  for (const char* options : {"--check=none --lzma2=dict=8MiB", "--check=crc32 --lzma2=dict=4KiB",
                              "--check=crc32 --lzma2=dict=6MiB"}) {
    SCOPED_TRACE(options);
    Bytes xz = compress(data, kBranchFilter + " " + options);
    exctx* ctx = exctx_new(xz.data(), xz.size());
    EXPECT_EQ(read_through(ctx, data.size() - 1, 4096), Bytes(data.begin(), data.end() - 1));
    common_close(ctx);
  }
}

TEST_F(XzStream, StreamsOutsideTheBundleSubsetAreRefused) {
  Bytes data = sample(20000, 3);
  struct Case {
    std::string options;
    const char* label;
    int number;
  };
  const std::string& bcj = kBranchFilter;
  // Only the branch filter of this architecture, then LZMA2, is admitted.
  const Case cases[] = {
      {"--check=crc64 " + bcj + " --lzma2", "XZ_OPTIONS_ERROR", 6},
      {"--check=sha256 " + bcj + " --lzma2", "XZ_OPTIONS_ERROR", 6},
      {"--check=crc32 --lzma2", "XZ_OPTIONS_ERROR", 6},
      {"--check=crc32 " + zarlo_test::kOtherBranchFilter + " --lzma2", "XZ_OPTIONS_ERROR", 6},
      {"--check=crc32 " + bcj + " " + bcj + " --lzma2", "XZ_OPTIONS_ERROR", 6},
      {"--check=crc32 " + bcj + " --delta=dist=4 --lzma2", "XZ_OPTIONS_ERROR", 6},
      {"--check=crc32 --delta=dist=4 " + bcj + " --lzma2", "XZ_OPTIONS_ERROR", 6},
      {"--check=crc32 " + bcj + " --lzma2=dict=12MiB", "XZ_MEMLIMIT_ERROR", 4},
      {"--check=crc32 " + bcj + " --lzma2=dict=64MiB", "XZ_MEMLIMIT_ERROR", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Bytes xz = compress(data, c.options);
    EXPECT_EXIT(
        {
          exctx* ctx = exctx_new(xz.data(), xz.size());
          read_through(ctx, 512, 512);
        },
        testing::ExitedWithCode(2), xz_message(c.label, c.number));
  }
}

// The byte offset of the first LZMA2 chunk: after the 12-byte stream header and
// the block header, whose size is coded in its first byte.
std::size_t first_chunk(const Bytes& xz) { return 12 + (xz[12] + 1u) * 4; }

TEST_F(XzStream, DamageInThePartThatIsReadIsFatal) {
  Bytes data = sample(200000, 5);
  Bytes good = compress(data, kDeliveredOptions);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"stream header CRC32", 8, static_cast<std::uint8_t>(good[8] ^ 0x40)},
      {"block header CRC32", first_chunk(good) - 1,
       static_cast<std::uint8_t>(good[first_chunk(good) - 1] ^ 1)},
      {"invalid LZMA2 control byte", first_chunk(good), 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes xz = good;
    xz[c.at] = c.value;
    EXPECT_EXIT(
        {
          exctx* ctx = exctx_new(xz.data(), xz.size());
          read_through(ctx, 4096, 512);
        },
        testing::ExitedWithCode(2), xz_message("XZ_DATA_ERROR", 7));
  }
  // Reserved stream flag bits set, under a matching header CRC32.
  Bytes xz = good;
  xz[6] = 0x01;
  std::uint32_t crc = lzma_crc32(xz.data() + 6, 2, 0);
  std::memcpy(xz.data() + 8, &crc, 4);
  EXPECT_EXIT(
      {
        exctx* ctx = exctx_new(xz.data(), xz.size());
        read_through(ctx, 512, 512);
      },
      testing::ExitedWithCode(2), xz_message("XZ_OPTIONS_ERROR", 6));
}

TEST_F(XzStream, ReadingToTheEndVerifiesCheckIndexAndFooter) {
  Bytes data = sample(200000, 9);
  Bytes xz = compress(data, kDeliveredOptions);
  exctx* ctx = exctx_new(xz.data(), xz.size());
  EXPECT_EQ(read_through(ctx, data.size() - 1024, 4096), Bytes(data.begin(), data.end() - 1024));
  xz_read_to_end(ctx);
  EXPECT_EQ(ctx->in_pos, xz.size());
  xz_read_to_end(ctx);  // at the end already: nothing more to do
  common_close(ctx);

  // The last bytes are the stream footer, before it the index and the check;
  // damage there is found once the rest of the stream is decoded.
  for (std::size_t back : {1u, 13u, 20u}) {
    SCOPED_TRACE(back);
    Bytes damaged = xz;
    damaged[damaged.size() - back] ^= 0x55;
    EXPECT_EXIT(
        {
          exctx* c = exctx_new(damaged.data(), damaged.size());
          EXPECT_EQ(read_through(c, data.size() - 1024, 4096),
                    Bytes(data.begin(), data.end() - 1024));
          xz_read_to_end(c);
        },
        testing::ExitedWithCode(2), xz_message("XZ_DATA_ERROR", 7));
  }
}

TEST(MemRead, ReadingToTheEndOfAPlainPayloadReadsNothing) {
  Bytes data = sample(1000);
  exctx* ctx = exctx_new(data.data(), data.size());
  xz_read_to_end(ctx);
  EXPECT_EQ(ctx->in_pos, 0u);
  common_close(ctx);
}

TEST_F(XzStream, CutStreamIsABufferError) {
  Bytes data = sample(200000, 11);
  Bytes xz = compress(data, kDeliveredOptions);
  for (std::size_t keep : {xz.size() / 2, std::size_t{14}, std::size_t{7}}) {
    SCOPED_TRACE(keep);
    Bytes cut(xz.begin(), xz.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EXIT(
        {
          exctx* ctx = exctx_new(cut.data(), cut.size());
          read_through(ctx, data.size(), 4096);
        },
        testing::ExitedWithCode(2), xz_message("XZ_BUF_ERROR", 8));
  }
}

}  // namespace
