// Locating the payload section in a launcher file and feeding it to the tar
// module: plainly, or through liblzma's .xz stream decoder run step by step from
// the read-only mapping into the tar module's buffers.
//
// Beyond liblzma's own checks the decoder admits only the stream subset the
// bundle builder writes: check type none or CRC32, and in every block the
// branch filter of the launcher's own architecture followed by LZMA2 with a
// dictionary of at most 8 MiB. Other check types and filter chains are refused
// with XZ_OPTIONS_ERROR, a larger dictionary with XZ_MEMLIMIT_ERROR. The block
// headers are judged before anything is decoded, walking from one to the next
// by the sizes they record.
//
// A stream whose blocks all record their sizes is decoded by liblzma's
// multi-threaded decoder, one block per worker, when the process may use more
// than one CPU; its output still comes in order. liblzma starts each worker
// with every signal blocked, so signals reach only the thread that runs the
// launcher's handlers. Any other stream, or a single CPU, is decoded here in
// this thread, within the 8 MiB dictionary limit.
#include "launcher/extract.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/elfutil.h"
#include "launcher/error.h"
#include "launcher/mmap.h"

namespace {

// liblzma counts its own state on top of the dictionary; the next dictionary
// size an .xz header can name after 8 MiB is 12 MiB, so 1 MiB of headroom keeps
// 8 MiB in and everything larger out.
constexpr std::uint64_t XZ_MEMLIMIT = XZ_DICT_MAX + (1u << 20);

// The multi-threaded decoder holds a dictionary, a block's compressed input and
// its decoded output per worker. Every block header has been judged by then
// (dictionary at most 8 MiB), so this bounds only how many blocks are decoded
// at once; beyond it the decoder uses fewer workers.
constexpr std::uint64_t XZ_THREADS_MEMLIMIT = 64u << 20;

// More workers than this add memory, not speed, for a payload of a few MB.
constexpr unsigned XZ_MAX_THREADS = 8;

// The branch filter of this architecture: the builder puts it before LZMA2,
// and it is the one filter chain a payload may use.
#if defined(__x86_64__)
constexpr lzma_vli XZ_BRANCH_FILTER = LZMA_FILTER_X86;
#elif defined(__aarch64__)
constexpr lzma_vli XZ_BRANCH_FILTER = LZMA_FILTER_ARM64;
#else
#error "no branch filter chosen for this architecture"
#endif

// The decoder outcomes as the launcher's messages number and name them.
enum xz_ret {
  XZ_OK = 0,
  XZ_STREAM_END = 1,
  XZ_UNSUPPORTED_CHECK = 2,
  XZ_MEM_ERROR = 3,
  XZ_MEMLIMIT_ERROR = 4,
  XZ_FORMAT_ERROR = 5,
  XZ_OPTIONS_ERROR = 6,
  XZ_DATA_ERROR = 7,
  XZ_BUF_ERROR = 8,
};

// liblzma results outside the table keep their own value, offset by 100 so that
// they never read as one of the table's numbers.
int xz_ret_from_lzma(lzma_ret ret) {
  switch (ret) {
    case LZMA_OK:
      return XZ_OK;
    case LZMA_STREAM_END:
      return XZ_STREAM_END;
    case LZMA_UNSUPPORTED_CHECK:
      return XZ_UNSUPPORTED_CHECK;
    case LZMA_MEM_ERROR:
      return XZ_MEM_ERROR;
    case LZMA_MEMLIMIT_ERROR:
      return XZ_MEMLIMIT_ERROR;
    case LZMA_FORMAT_ERROR:
      return XZ_FORMAT_ERROR;
    case LZMA_OPTIONS_ERROR:
      return XZ_OPTIONS_ERROR;
    case LZMA_DATA_ERROR:
      return XZ_DATA_ERROR;
    case LZMA_BUF_ERROR:
      return XZ_BUF_ERROR;
    default:
      return 100 + static_cast<int>(ret);
  }
}

const char* xz_ret_label(int ret) {
  switch (ret) {
    case XZ_OK:
      return "XZ_OK";
    case XZ_STREAM_END:
      return "XZ_STREAM_END";
    case XZ_UNSUPPORTED_CHECK:
      return "XZ_UNSUPPORTED_CHECK";
    case XZ_MEM_ERROR:
      return "XZ_MEM_ERROR";
    case XZ_MEMLIMIT_ERROR:
      return "XZ_MEMLIMIT_ERROR";
    case XZ_FORMAT_ERROR:
      return "XZ_FORMAT_ERROR";
    case XZ_OPTIONS_ERROR:
      return "XZ_OPTIONS_ERROR";
    case XZ_DATA_ERROR:
      return "XZ_DATA_ERROR";
    case XZ_BUF_ERROR:
      return "XZ_BUF_ERROR";
    default:
      return "XZ_??????";
  }
}

void xz_fail(int ret) { error(2, 0, "xz_dec_run returned %s (%d)\n", xz_ret_label(ret), ret); }

void free_filters(lzma_filter* filters) {
  for (std::size_t i = 0; i < LZMA_FILTERS_MAX && filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
    std::free(filters[i].options);
    filters[i].options = nullptr;
  }
}

// Judges a block header's filter chain: this architecture's branch filter,
// then LZMA2 with a dictionary of at most 8 MiB.
int judge_filters(const lzma_filter* filters) {
  if (filters[0].id != XZ_BRANCH_FILTER || filters[1].id != LZMA_FILTER_LZMA2 ||
      filters[2].id != LZMA_VLI_UNKNOWN) {
    return XZ_OPTIONS_ERROR;
  }
  std::uint32_t dict = static_cast<const lzma_options_lzma*>(filters[1].options)->dict_size;
  // Property 40 (a 4 GiB - 1 dictionary) is beyond the admitted properties 0..39.
  if (dict == UINT32_MAX) return XZ_OPTIONS_ERROR;
  if (dict > XZ_DICT_MAX) return XZ_MEMLIMIT_ERROR;
  return XZ_OK;
}

// What walking the block headers found out.
struct stream_walk {
  int verdict;         // XZ_OK, or the outcome that refuses the stream
  std::size_t blocks;  // block headers judged
  bool complete;       // every block recorded its sizes and the index was reached
};

// Walks the stream header and the block headers, from each to the next by the
// sizes it records, and judges each. Where the walk cannot go on (a stream or
// block header that is damaged, cut short or records no sizes) it stops with
// what it has, and the decoder reports the fault when it gets there.
stream_walk walk_stream(const std::uint8_t* in, std::size_t size) {
  stream_walk walk{XZ_OK, 0, false};
  lzma_stream_flags flags;
  if (size < LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&flags, in) != LZMA_OK) {
    return walk;
  }
  if (flags.check != LZMA_CHECK_NONE && flags.check != LZMA_CHECK_CRC32) {
    walk.verdict = XZ_OPTIONS_ERROR;
    return walk;
  }
  std::size_t pos = LZMA_STREAM_HEADER_SIZE;
  while (pos < size) {
    if (in[pos] == 0) {  // the index indicator: no more blocks
      walk.complete = walk.blocks > 0;
      return walk;
    }
    const std::size_t header_size = lzma_block_header_size_decode(in[pos]);
    if (header_size > size - pos) return walk;

    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block;
    std::memset(&block, 0, sizeof(block));
    block.version = 1;
    block.header_size = static_cast<std::uint32_t>(header_size);
    block.check = flags.check;
    block.filters = filters;
    lzma_ret ret = lzma_block_header_decode(&block, nullptr, in + pos);
    if (ret != LZMA_OK) {
      walk.verdict = xz_ret_from_lzma(ret);
      return walk;
    }
    walk.verdict = judge_filters(filters);
    free_filters(filters);
    if (walk.verdict != XZ_OK) return walk;
    ++walk.blocks;

    if (block.compressed_size == LZMA_VLI_UNKNOWN || block.uncompressed_size == LZMA_VLI_UNKNOWN) {
      return walk;
    }
    const lzma_vli total = lzma_block_total_size(&block);
    if (total == 0 || total > size - pos) return walk;
    pos += static_cast<std::size_t>(total);
  }
  return walk;
}

// The CPUs this process may run on; 1 when that cannot be told.
unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// Starts the decoder for the stream the walk judged: with a worker per block,
// up to the CPUs and the cap, when there are blocks to share out; otherwise in
// this thread. False when liblzma refuses.
bool start_decoder(exctx* ctx, lzma_stream* strm, const stream_walk& walk) {
  unsigned threads = 1;
  if (walk.verdict == XZ_OK && walk.complete) {
    threads = usable_cpus();
    if (threads > XZ_MAX_THREADS) threads = XZ_MAX_THREADS;
    if (threads > walk.blocks) threads = static_cast<unsigned>(walk.blocks);
  }
  if (threads >= 2) {
    lzma_mt mt;
    std::memset(&mt, 0, sizeof mt);
    mt.threads = threads;
    mt.timeout = 0;  // wait for the workers as long as they take
    mt.memlimit_threading = XZ_THREADS_MEMLIMIT;
    mt.memlimit_stop = XZ_THREADS_MEMLIMIT;
    if (lzma_stream_decoder_mt(strm, &mt) == LZMA_OK) {
      ctx->xz_threads = threads;
      return true;
    }
  }
  ctx->xz_threads = 0;
  return lzma_stream_decoder(strm, XZ_MEMLIMIT, 0) == LZMA_OK;
}

// Runs the decoder once over the rest of the input into the rest of the output.
lzma_ret run_decoder(exctx* ctx) {
  lzma_stream* strm = ctx->xz;
  strm->next_in = ctx->in + ctx->in_pos;
  strm->avail_in = ctx->in_size - ctx->in_pos;
  strm->next_out = ctx->out + ctx->out_pos;
  strm->avail_out = ctx->out_size - ctx->out_pos;
  lzma_ret ret = lzma_code(strm, LZMA_RUN);
  ctx->in_pos = static_cast<std::size_t>(strm->next_in - ctx->in);
  ctx->out_pos = static_cast<std::size_t>(strm->next_out - ctx->out);
  return ret;
}

}  // namespace

exctx* exctx_new(const void* data, std::size_t size) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  bool compressed =
      size >= sizeof(HEADER_MAGIC) && std::memcmp(in, HEADER_MAGIC, sizeof(HEADER_MAGIC)) == 0;

  auto* ctx = static_cast<exctx*>(std::calloc(1, sizeof(exctx)));
  if (ctx == nullptr) error(2, 0, "Failed to allocate exctx");
  ctx->ops.closefunc = common_close;
  ctx->ops.readfunc = compressed ? xz_read : mem_read;
  ctx->in = in;
  ctx->in_pos = 0;
  ctx->in_size = size;
  ctx->out = nullptr;
  ctx->out_pos = 0;
  ctx->out_size = 0;
  ctx->xz = nullptr;
  ctx->xz_verdict = XZ_OK;
  ctx->xz_threads = 0;

  if (compressed) {
    const stream_walk walk = walk_stream(in, size);
    // A refused stream is reported by its first read, as a decoder failure is.
    ctx->xz_verdict = walk.verdict;
    auto* strm = static_cast<lzma_stream*>(std::malloc(sizeof(lzma_stream)));
    if (strm == nullptr) error(2, 0, "Failed to initialize xz decoder");
    *strm = LZMA_STREAM_INIT;
    if (!start_decoder(ctx, strm, walk)) {
      std::free(strm);
      error(2, 0, "Failed to initialize xz decoder");
    }
    ctx->xz = strm;
  }
  return ctx;
}

ssize_t mem_read(void* handle, void* buf, std::size_t len) {
  auto* ctx = static_cast<exctx*>(handle);
  std::size_t left = ctx->in_size - ctx->in_pos;
  std::size_t count = len < left ? len : left;
  if (count > 0) std::memcpy(buf, ctx->in + ctx->in_pos, count);
  ctx->in_pos += count;
  return static_cast<ssize_t>(count);
}

ssize_t xz_read(void* handle, void* buf, std::size_t len) {
  auto* ctx = static_cast<exctx*>(handle);
  if (len > 0 && ctx->xz_verdict != XZ_OK) xz_fail(ctx->xz_verdict);
  ctx->out = static_cast<std::uint8_t*>(buf);
  ctx->out_pos = 0;
  ctx->out_size = len;
  while (ctx->out_pos < len) {
    int outcome = xz_ret_from_lzma(run_decoder(ctx));
    if (outcome == XZ_OK) continue;
    if (outcome == XZ_STREAM_END) return 0;
    xz_fail(outcome);
  }
  return static_cast<ssize_t>(len);
}

void xz_read_to_end(exctx* ctx) {
  if (ctx->xz == nullptr) return;
  std::uint8_t rest[4096];
  while (xz_read(ctx, rest, sizeof rest) != 0) {
  }
}

int common_close(void* handle) {
  auto* ctx = static_cast<exctx*>(handle);
  if (ctx->xz != nullptr) {
    lzma_end(ctx->xz);
    std::free(ctx->xz);
  }
  std::free(ctx);
  return 0;
}

void extract_archive_from(const char* launcher_path, const char* bundle_dir) {
  mapped_file* self = mmap_file(launcher_path, true);
  if (!elf_is_valid(self)) error(2, 0, "Invalid ELF header");
  Elf64_Shdr section;
  if (!elf_get_section_by_name(self, ".zarlo.archive", &section)) {
    error(2, 0, "Failed to find .zarlo.archive section");
  }
  if (section.sh_offset > self->size || section.sh_size > self->size - section.sh_offset) {
    error(2, 0, ".zarlo.archive section outside of file");
  }

  // Only what the tar module sets from here on shows in its messages.
  errno = 0;
  exctx* ctx = exctx_new(static_cast<const std::uint8_t*>(self->map) + section.sh_offset,
                         static_cast<std::size_t>(section.sh_size));
  tar_handle* tar = tar_new(ctx, &ctx->ops, 0);
  if (tar == nullptr) error(2, errno, "tar_open() failed");
  if (tar_extract_all(tar, bundle_dir) != 0) error(2, errno, "tar_extract_all() failed");
  xz_read_to_end(ctx);
  if (tar_close(tar) != 0) error(2, errno, "tar_close() failed");
  unmap_file(self);
}

void extract_archive(const char* bundle_dir) { extract_archive_from("/proc/self/exe", bundle_dir); }
