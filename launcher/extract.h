// Unpacking the payload section `.zarlo.archive` of the launcher's own file.
//
// The payload is read straight from a read-only mapping: a plain tar archive is
// copied out by mem_read, an .xz stream is decoded by xz_read in step with the
// tar module's reads, into the tar module's own buffers.
#pragma once

#include <lzma.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "launcher/tar/tar.h"

/// The six bytes that open an .xz stream.
inline constexpr unsigned char HEADER_MAGIC[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};

/// Largest LZMA2 dictionary a payload may ask for (8 MiB).
inline constexpr std::uint32_t XZ_DICT_MAX = 8u << 20;

/// One extraction. `ops` comes first so that the record serves the tar module
/// both as its table and as its handle.
struct exctx {
  tar_io_ops ops;  // closefunc = common_close, readfunc = xz_read or mem_read
  const std::uint8_t* in;
  std::size_t in_pos;
  std::size_t in_size;
  std::uint8_t* out;
  std::size_t out_pos;
  std::size_t out_size;
  lzma_stream* xz;      // null for a plain payload
  int xz_verdict;       // XZ_OK, or why the block headers refuse the stream
  unsigned xz_threads;  // workers decoding blocks at once; 0 when decoded in this thread
};

/// Creates the context over `size` bytes at `data` (not copied; they must
/// outlive it): xz_read with a fresh decoder when they open with HEADER_MAGIC,
/// mem_read otherwise. The stream's block headers are judged here and a refusal
/// is reported by the first xz_read. Fatal on failure.
exctx* exctx_new(const void* data, std::size_t size);

/// Copies up to `len` bytes of the plain payload; 0 at its end.
ssize_t mem_read(void* ctx, void* buf, std::size_t len);

/// Decodes `len` bytes into `buf` and returns `len`; 0 when the stream ended.
/// Fatal on a decoder failure.
ssize_t xz_read(void* ctx, void* buf, std::size_t len);

/// Decodes whatever follows in the stream, so that the decoder reaches its end
/// and verifies the check value, the index and the footer: damage that only
/// the check shows is fatal as XZ_DATA_ERROR like any other. Nothing to do for
/// a plain payload.
void xz_read_to_end(exctx* ctx);

/// Ends the decoder, releases the context, returns 0.
int common_close(void* ctx);

/// Unpacks the bundle found in /proc/self/exe into `bundle_dir`. Returns only on
/// success; every failure is fatal through error() with status 2.
void extract_archive(const char* bundle_dir);

/// The same for the payload of any launcher file (tests and tools use it).
void extract_archive_from(const char* launcher_path, const char* bundle_dir);
