// A small tar reader and extractor driven through a table of read and close
// functions. Functions return 0 for success and -1 with errno set for failure
// unless stated otherwise.
//
// Extraction stays inside the destination: tar_extract_all refuses member paths
// with a ".." component (EINVAL) and members whose parent directories inside the
// destination are symbolic links (ELOOP); hard-link targets are taken relative to
// the destination. No extractor writes through a symbolic link or device node,
// or changes permissions through a symbolic link, that already stands at a
// member's own path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

struct tar_io_ops {
  int (*closefunc)(void* handle);                            // may be null
  ssize_t (*readfunc)(void* handle, void* buf, size_t len);  // bytes delivered, -1 on failure
};

// Option bits.
inline constexpr int TAR_OPT_GNU = 1;
inline constexpr int TAR_OPT_VERBOSE = 2;
inline constexpr int TAR_OPT_NO_OVERWRITE = 4;
inline constexpr int TAR_OPT_IGNORE_EOT = 8;
inline constexpr int TAR_OPT_CHECK_MAGIC = 16;
inline constexpr int TAR_OPT_CHECK_VERSION = 32;
inline constexpr int TAR_OPT_IGNORE_CRC = 64;

struct tar_header {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[155];
  char padding[12];
};
static_assert(sizeof(tar_header) == 512);

struct tar_handle {
  const tar_io_ops* type;
  void* handle;  // passed to the table's functions, opaque here
  int options;
  tar_header th_buf;
  char* th_gnu_longname;
  char* th_gnu_longlink;
  const char* th_prefix;  // destination of the running tar_extract_all, else null
};

tar_handle* tar_new(void* handle, const tar_io_ops* ops, int options);
int tar_close(tar_handle* t);
ssize_t tar_block_read(tar_handle* t, void* buf);
/// 0 when a member is current, 1 at the end of the archive, -1 on failure: a
/// member whose `mode` or `size` holds no octal number fails with EINVAL.
int th_read(tar_handle* t);
/// The GNU long name, or the path built from `prefix` and `name` in a per-thread
/// buffer that stays valid until the next call in the same thread.
char* th_get_pathname(tar_handle* t);
/// `mode` with the file-type bits taken from `typeflag` when the field has none.
mode_t th_get_mode(const tar_handle* t);
/// The octal number of a header field of `width` bytes: leading blanks, one or
/// more octal digits, then the field's end, a NUL or a space. -1 for a field
/// that holds no such number (no digit, a sign, any other character).
long long oct_to_int(const char* field, std::size_t width);
int th_crc_calc(const tar_handle* t);
int th_signed_crc_calc(const tar_handle* t);

/// Extracts every member below `prefix` (or relative to the working directory
/// when null); 0 once the end of the archive is reached, -1 at the first failure.
int tar_extract_all(tar_handle* t, const char* prefix);
/// Creates the current member at `realname`; the per-kind extractors below take
/// null for the member's own path and fail with EINVAL on a member of another kind.
int tar_extract_file(tar_handle* t, const char* realname);
int tar_extract_regfile(tar_handle* t, const char* realname);
int tar_extract_hardlink(tar_handle* t, const char* realname);
int tar_extract_symlink(tar_handle* t, const char* realname);
int tar_extract_chardev(tar_handle* t, const char* realname);
int tar_extract_blockdev(tar_handle* t, const char* realname);
int tar_extract_dir(tar_handle* t, const char* realname);
int tar_extract_fifo(tar_handle* t, const char* realname);

int mkdirs_for(const char* path);
int mkdirhier(const char* path);  // 0 created some, 1 all existed, -1 failure

void th_print_long_ls(tar_handle* t, FILE* out);
size_t strlcpy(char* dst, const char* src, size_t size);
void strmode(mode_t mode, char* out);  // 10 characters, a space, NUL (12 bytes)
