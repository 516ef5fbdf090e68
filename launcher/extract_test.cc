// The payload read functions over plain bytes and over .xz streams made at
// test time with the xz tool.
#include "launcher/extract.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "launcher/test_support.h"

using zarlo_test::exactly;
using zarlo_test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

using zarlo_test::delivered_options;
using zarlo_test::kBranchFilter;
using zarlo_test::kDeliveredOptions;

// Text-like data that compresses, but not to nothing.
Bytes sample(std::size_t size, unsigned seed = 1) {
  // A fixed seed repeats the same bytes in every run. Eighteen equally likely characters carry
  // about 4.2 bits each, so the data shrinks to little more than half.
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
  // Calls through the table, so it serves both readers. A piece that meets the end of an xz stream
  // is reported as 0 and its bytes are missing from the result, which is why callers with an xz
  // stream ask for at least one byte less than the data holds.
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
  // A short count, 400 of 600, tells how much was left; xz_read has no such partial result.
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
  // With five bytes the size has to be checked before six are compared, or the comparison would
  // run past the data.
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
  // One read of 294,368 bytes: 300,000 less the 5,120 already read and the 512 kept back.
  Bytes rest = read_through(ctx, data.size() - out.size() - 512, data.size());
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, Bytes(data.begin(), data.end() - 512));
  EXPECT_LT(ctx->in_pos, xz.size());  // the block's end, index and footer not yet decoded
  std::uint8_t buf[512];
  // An empty read must leave the stream alone: 512 bytes are still due, and the next read has to
  // deliver them.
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
  // The stream ends after 1000 of the 1024 bytes asked for. The result is 0 rather than 1000, so a
  // caller cannot learn from it how much was filled.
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
    // Stopping one byte short keeps the last read from meeting the end of the stream, which would
    // drop its whole piece from the result. The 8 MiB case shows that the dictionary limit is
    // inclusive.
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
  // The filter chain must match exactly: a doubled branch filter or a delta filter on either side
  // of it is refused too. 12 MiB is the next size above 8 MiB that the LZMA2 dictionary coding can
  // express.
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
    // The context is created inside the child and refuses nothing by itself; the error appears at
    // the first read.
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
  // Offset 8 follows six magic and two flag bytes and so starts the header's CRC32. The byte
  // before the first chunk ends the block header's CRC32. The magic stays whole, so the payload
  // still goes to xz_read.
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
  // The CRC32 covers the two flag bytes at offset 6 and is stored at offset 8. Without renewing it
  // the decoder would report XZ_DATA_ERROR and never judge the flags.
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
  // Leaves 1024 bytes undecoded, so the end of the stream is still ahead when xz_read_to_end takes
  // over.
  EXPECT_EQ(read_through(ctx, data.size() - 1024, 4096), Bytes(data.begin(), data.end() - 1024));
  xz_read_to_end(ctx);
  EXPECT_EQ(ctx->in_pos, xz.size());
  xz_read_to_end(ctx);  // at the end already: nothing more to do
  common_close(ctx);

  // The last bytes are the stream footer, before it the index and the check;
  // damage there is found once the rest of the stream is decoded.
  for (std::size_t back : {1u, 13u, 20u}) {
    SCOPED_TRACE(back);
    // From the end, 1 is the last byte of the footer, 13 the last byte of the index's CRC32 and 20
    // a byte inside the index. The data before them is intact, so the reads succeed and
    // xz_read_to_end has to fail.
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
  // The plain payload has no decoder, so the call returns without moving in_pos.
  xz_read_to_end(ctx);
  EXPECT_EQ(ctx->in_pos, 0u);
  common_close(ctx);
}

TEST_F(XzStream, CutStreamIsABufferError) {
  Bytes data = sample(200000, 11);
  Bytes xz = compress(data, kDeliveredOptions);
  // The cuts fall in the compressed data, two bytes into the block header, and inside the stream
  // header. Seven bytes still hold the whole magic; with fewer than six the payload would count as
  // plain.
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

// ---- streams of several blocks, decoded by workers ------------------------

// The blocks of a stream as the builder lays them out, each with its own
// filter chain, through liblzma's one-call encoders: every block header
// records its sizes.
struct BlockPlan {
  // The plan owns its data, but the filters hold pointers to options that live in g_lzma2.
  Bytes data;
  std::vector<lzma_filter> filters;  // ending with LZMA_VLI_UNKNOWN
};

// LZMA2 options that the filter chains point to, for the whole test run.
std::deque<lzma_options_lzma> g_lzma2;

std::vector<lzma_filter> chain(lzma_vli branch, std::uint32_t dict = 64 << 10) {
  // The filter chain keeps this address. Adding to the end of a deque does not move its elements,
  // whereas a growing vector could leave earlier chains with dangling pointers.
  lzma_options_lzma& options = g_lzma2.emplace_back();
  lzma_lzma_preset(&options, 6);
  // Must follow the preset, which sets a dictionary size of its own.
  options.dict_size = dict;
  std::vector<lzma_filter> filters;
  // LZMA_VLI_UNKNOWN as the branch leaves the filter out, which gives a chain of LZMA2 alone. A
  // branch filter without options starts at offset 0.
  if (branch != LZMA_VLI_UNKNOWN) filters.push_back({branch, nullptr});
  filters.push_back({LZMA_FILTER_LZMA2, &options});
  filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
  return filters;
}

#if defined(__x86_64__)
// Has to be the filter of the architecture the tests are built for, because the decoder admits no
// other.
constexpr lzma_vli kBranch = LZMA_FILTER_X86;
#else
constexpr lzma_vli kBranch = LZMA_FILTER_ARM64;
#endif

Bytes stream_of(const std::vector<BlockPlan>& blocks) {
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = LZMA_CHECK_CRC32;
  Bytes out(LZMA_STREAM_HEADER_SIZE);
  EXPECT_EQ(lzma_stream_header_encode(&flags, out.data()), LZMA_OK);
  lzma_index* index = lzma_index_init(nullptr);
  for (const BlockPlan& plan : blocks) {
    lzma_block block{};
    block.version = 1;
    block.check = LZMA_CHECK_CRC32;
    block.filters = const_cast<lzma_filter*>(plan.filters.data());
    std::size_t at = out.size();
    // Makes room for the largest size the block can reach; the encoder advances pos, and the rest
    // is cut off afterwards.
    out.resize(at + lzma_block_buffer_bound(plan.data.size()));
    std::size_t pos = at;
    EXPECT_EQ(lzma_block_buffer_encode(&block, nullptr, plan.data.data(), plan.data.size(),
                                       out.data(), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    // Has to follow the encoding, which fills in both sizes. The decoder compares the index with
    // the blocks it met, so the records must be exact and in block order.
    EXPECT_EQ(lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block),
                                block.uncompressed_size),
              LZMA_OK);
  }
  std::size_t at = out.size();
  out.resize(at + lzma_index_size(index));
  std::size_t pos = at;
  EXPECT_EQ(lzma_index_buffer_encode(index, out.data(), &pos, out.size()), LZMA_OK);
  // The footer repeats the header's flags and adds the size of the index, which must be taken
  // before the index is freed.
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  at = out.size();
  out.resize(at + LZMA_STREAM_HEADER_SIZE);
  EXPECT_EQ(lzma_stream_footer_encode(&flags, out.data() + at), LZMA_OK);
  return out;
}

// Where each block's header starts.
std::vector<std::size_t> block_starts(const Bytes& xz) {
  std::vector<std::size_t> starts;
  std::size_t pos = LZMA_STREAM_HEADER_SIZE;
  // A block header never starts with 0; that byte opens the index and ends the walk. The stream
  // must therefore be complete.
  while (xz[pos] != 0) {
    starts.push_back(pos);
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.header_size = lzma_block_header_size_decode(xz[pos]);
    block.check = LZMA_CHECK_CRC32;
    block.filters = filters;
    EXPECT_EQ(lzma_block_header_decode(&block, nullptr, xz.data() + pos), LZMA_OK);
    // Decoding the header allocates the filter options with malloc, as no allocator was passed, so
    // they are freed here for each block.
    for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
    // The total covers header, data, padding and check. It is known only if the header records the
    // compressed size, so the walk needs streams written that way.
    pos += lzma_block_total_size(&block);
  }
  return starts;
}

std::set<std::string> threads_now() {
  std::set<std::string> tasks;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return tasks;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') tasks.insert(entry->d_name);
  }
  closedir(dir);
  return tasks;
}

// The blocked signals of one thread of this process, from its SigBlk line.
unsigned long long blocked_of(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the seven characters of the label; strtoull passes over the tab and reads the
    // hexadecimal mask. The 0 returned for a vanished thread looks like nothing blocked, so the
    // test would fail rather than pass by mistake.
    if (line.rfind("SigBlk:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
  }
  return 0;
}

unsigned cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs this process may run on, not those installed, and falls back to 1 if the set
  // cannot be read.
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
}

class SeveralBlocks : public XzStream {
 protected:
  // 300,000 bytes in blocks of 64 KiB: five blocks, the last one shorter.
  void SetUp() override {
    XzStream::SetUp();
    data = sample(300000, 21);
    // Four full blocks take 262,144 bytes, which leaves 37,856 for the fifth.
    xz = compress(data, delivered_options(64));
  }
  Bytes data, xz;
};

TEST_F(SeveralBlocks, WorkersDecodeInOrderWithEverySignalBlocked) {
  ASSERT_EQ(block_starts(xz).size(), 5u);
  // Taken before the context exists, so that a thread missing from this set can be counted as a
  // worker.
  const std::set<std::string> before = threads_now();
  exctx* ctx = exctx_new(xz.data(), xz.size());
  if (cpus() >= 2) {
    // There are never more workers than blocks: 8 CPUs give 5 workers, 2 CPUs give 2.
    EXPECT_EQ(ctx->xz_threads, std::min(cpus(), 5u));
  } else {
    EXPECT_EQ(ctx->xz_threads, 0u);
  }
  Bytes out = read_through(ctx, 512 * 3, 512);
  // Workers exist now: none may take a signal meant for the launcher.
  int workers = 0;
  for (const std::string& tid : threads_now()) {
    if (before.count(tid) != 0) continue;
    ++workers;
    const unsigned long long blocked = blocked_of(tid);
    for (int sig = 1; sig < 32; ++sig) {
      // These two signals cannot be blocked, so their bits are never set. In the mask, signal n is
      // bit n - 1: SIGTERM, 15, is bit 14.
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      EXPECT_NE(blocked & (1ull << (sig - 1)), 0u) << "thread " << tid << ", signal " << sig;
    }
  }
  if (ctx->xz_threads >= 2) {
    EXPECT_GT(workers, 0);
  }
  // Pieces of 100,000 bytes are larger than a block, so each full one spans a block boundary and
  // shows the workers' output joined in order.
  Bytes rest = read_through(ctx, data.size() - out.size() - 512, 100000);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, Bytes(data.begin(), data.end() - 512));
  xz_read_to_end(ctx);
  EXPECT_EQ(ctx->in_pos, xz.size());
  common_close(ctx);
}

TEST_F(SeveralBlocks, OneUsableCpuDecodesInThisThread) {
  // The affinity change stays in the child and leaves the other tests their CPUs. The CPU it
  // already runs on is certain to be allowed. Statuses 3, 4 and 5 tell a failed setup, unexpected
  // workers and wrong data apart.
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(3);
        exctx* ctx = exctx_new(xz.data(), xz.size());
        if (ctx->xz_threads != 0) _exit(4);
        if (read_through(ctx, data.size() - 1, 4096) != Bytes(data.begin(), data.end() - 1)) {
          _exit(5);
        }
        xz_read_to_end(ctx);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SeveralBlocks, DamageAnywhereIsFatal) {
  const std::vector<std::size_t> starts = block_starts(xz);
  struct Case {
    const char* what;
    std::size_t at;
    const char* label;
    int number;
  };
  const std::size_t third = starts[2];
  const std::size_t third_data = third + (xz[third] + 1u) * 4;
  // A block ends with its check, so the byte before the fifth block belongs to the fourth's. In
  // the last case 12 bytes skip the footer and 6 more reach past the index's CRC32 into the index
  // itself.
  const Case cases[] = {
      {"the third block's header CRC32", third_data - 1, "XZ_DATA_ERROR", 7},
      {"the third block's data", third_data + 40, "XZ_DATA_ERROR", 7},
      {"the last block's check", starts[4] - 1, "XZ_DATA_ERROR",
       7},  // the fourth's, before the fifth
      {"the index", xz.size() - 12 - 6, "XZ_DATA_ERROR", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = xz;
    damaged[c.at] ^= 0x21;
    EXPECT_EXIT(
        {
          exctx* ctx = exctx_new(damaged.data(), damaged.size());
          read_through(ctx, data.size() - 512, 8192);
          xz_read_to_end(ctx);
        },
        testing::ExitedWithCode(2), xz_message(c.label, c.number));
  }
}

TEST_F(SeveralBlocks, CutStreamIsABufferError) {
  const std::vector<std::size_t> starts = block_starts(xz);
  // Inside the third block, where the walk stops short; inside the index,
  // after every block was walked.
  for (std::size_t keep : {starts[2] + 100, xz.size() - 16}) {
    SCOPED_TRACE(keep);
    // Dropping 16 bytes removes the footer and the index's CRC32 while every block stays whole, so
    // the error comes from the missing end, not from the data.
    Bytes cut(xz.begin(), xz.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EXIT(
        {
          exctx* ctx = exctx_new(cut.data(), cut.size());
          read_through(ctx, data.size(), 8192);
          xz_read_to_end(ctx);
        },
        testing::ExitedWithCode(2), xz_message("XZ_BUF_ERROR", 8));
  }
}

TEST_F(XzStream, EveryBlockHeaderIsJudged) {
  // Different seeds make the three blocks distinct, so blocks delivered in the wrong order would
  // show.
  Bytes a = sample(40000, 31), b = sample(40000, 32), c = sample(40000, 33);
  // Good blocks decode across; a later block with another filter chain or a
  // larger dictionary refuses the stream before anything is decoded.
  Bytes good = stream_of({{a, chain(kBranch)}, {b, chain(kBranch)}, {c, chain(kBranch)}});
  exctx* ctx = exctx_new(good.data(), good.size());
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  // Pieces of 7000 do not divide 40,000: the sixth read runs from 35,000 to 42,000 and crosses
  // into the second block.
  EXPECT_EQ(read_through(ctx, all.size() - 1, 7000), Bytes(all.begin(), all.end() - 1));
  xz_read_to_end(ctx);
  common_close(ctx);

  struct Case {
    const char* what;
    std::vector<lzma_filter> last;
    const char* label;
    int number;
  };
  const Case cases[] = {
      {"LZMA2 alone", chain(LZMA_VLI_UNKNOWN), "XZ_OPTIONS_ERROR", 6},
      {"a 12 MiB dictionary", chain(kBranch, 12u << 20), "XZ_MEMLIMIT_ERROR", 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The offending block comes last, while the child reads 512 bytes that lie wholly in the
    // first. The refusal can therefore come only from judging all headers beforehand, not from
    // decoding as far as the bad block.
    Bytes bad = stream_of({{a, chain(kBranch)}, {b, chain(kBranch)}, {c, k.last}});
    EXPECT_EXIT(
        {
          exctx* x = exctx_new(bad.data(), bad.size());
          std::uint8_t first[512];
          xz_read(x, first, sizeof first);
        },
        testing::ExitedWithCode(2), xz_message(k.label, k.number));
  }
}

}  // namespace
