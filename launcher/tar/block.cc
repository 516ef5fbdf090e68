// Reading header blocks: end blocks, header checks and GNU long-name entries.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/tar/tar.h"

namespace {

constexpr ssize_t kBlockSize = 512;
constexpr std::size_t kBlockBytes = 512;

// Reads the next header block into t->th_buf, skipping a single end block.
// Returns 512 for a header, 0 at the end of the archive (two end blocks in a
// row, or no more data), -2 for a header that fails its checks, or whatever
// other count or -1 the read function gave.
ssize_t th_read_internal(tar_handle* t) {
  int end_blocks = 0;
  ssize_t got;
  while ((got = tar_block_read(t, &t->th_buf)) == kBlockSize) {
    if (t->th_buf.name[0] == '\0') {
      ++end_blocks;
      if ((t->options & TAR_OPT_IGNORE_EOT) == 0 && end_blocks >= 2) return 0;
      continue;
    }
    if ((t->options & TAR_OPT_CHECK_MAGIC) != 0 && strncmp(t->th_buf.magic, "ustar", 5) != 0) {
      return -2;
    }
    if ((t->options & TAR_OPT_CHECK_VERSION) != 0 && strncmp(t->th_buf.version, "00", 2) != 0) {
      return -2;
    }
    if ((t->options & TAR_OPT_IGNORE_CRC) != 0) return kBlockSize;
    long long stored = oct_to_int(t->th_buf.chksum, sizeof t->th_buf.chksum);
    if (stored == th_crc_calc(t) || stored == th_signed_crc_calc(t)) return kBlockSize;
    return -2;
  }
  return got;
}

// Turns a read result other than a whole block into a failure; a failing read
// function keeps its own error number.
int fail_read(ssize_t got) {
  if (got != -1) errno = EINVAL;
  return -1;
}

// Reads the data of the current 'K' or 'L' entry into a new string. The buffer
// grows with the blocks actually read, so a size that runs past the archive
// costs memory only for data that is really there and fails with EINVAL at the
// archive's end; the string always ends with a NUL of its own.
int read_long_entry(tar_handle* t, char** out) {
  long long size = oct_to_int(t->th_buf.size, sizeof t->th_buf.size);
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  std::size_t total =
      (static_cast<std::size_t>(size) + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  std::size_t capacity = (total < 4 * kBlockBytes ? total : 4 * kBlockBytes) + 1;
  auto* buf = static_cast<char*>(malloc(capacity));
  if (buf == nullptr) return -1;
  for (std::size_t done = 0; done < total; done += kBlockBytes) {
    if (done + kBlockBytes + 1 > capacity) {
      std::size_t wanted = capacity * 2 < total + 1 ? capacity * 2 : total + 1;
      auto* grown = static_cast<char*>(realloc(buf, wanted));
      if (grown == nullptr) {
        free(buf);
        return -1;
      }
      buf = grown;
      capacity = wanted;
    }
    ssize_t got = tar_block_read(t, buf + done);
    if (got != kBlockSize) {
      free(buf);
      return fail_read(got);
    }
  }
  buf[total] = '\0';
  *out = buf;
  return 0;
}

// Reads the long-name entry data into `*slot` and then the header it applies to.
int read_long_and_next(tar_handle* t, char** slot) {
  if (read_long_entry(t, slot) != 0) return -1;
  ssize_t got = th_read_internal(t);
  if (got != kBlockSize) return fail_read(got);
  return 0;
}

}  // namespace

ssize_t tar_block_read(tar_handle* t, void* buf) {
  return t->type->readfunc(t->handle, buf, kBlockSize);
}

int th_read(tar_handle* t) {
  free(t->th_gnu_longname);
  free(t->th_gnu_longlink);
  t->th_gnu_longname = nullptr;
  t->th_gnu_longlink = nullptr;
  memset(&t->th_buf, 0, sizeof t->th_buf);

  ssize_t got = th_read_internal(t);
  if (got == 0) return 1;
  if (got != kBlockSize) return fail_read(got);
  if (t->th_buf.typeflag == 'K' && read_long_and_next(t, &t->th_gnu_longlink) != 0) return -1;
  if (t->th_buf.typeflag == 'L' && read_long_and_next(t, &t->th_gnu_longname) != 0) return -1;
  // Every member's kind and data length come from these two fields.
  if (oct_to_int(t->th_buf.mode, sizeof t->th_buf.mode) < 0 ||
      oct_to_int(t->th_buf.size, sizeof t->th_buf.size) < 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}
