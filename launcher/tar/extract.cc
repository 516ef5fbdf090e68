// Recreating members on disk: the choice of kind, one extractor per kind, and
// the checks that keep every member inside the destination directory.
#include <fcntl.h>
#include <libgen.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/tar/tar.h"

namespace {

constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kBlockSize = 512;

// The file-type bits of `mode` as the header holds it, before th_get_mode adds
// a type from `typeflag`.
mode_t field_type(const tar_handle* t) {
  long long mode = oct_to_int(t->th_buf.mode, sizeof t->th_buf.mode);
  return mode < 0 ? 0 : static_cast<mode_t>(mode) & S_IFMT;
}

bool is_kind(const tar_handle* t, char flag, mode_t type) {
  return t->th_buf.typeflag == flag || field_type(t) == type;
}

bool is_dir(const tar_handle* t) {
  if (is_kind(t, '5', S_IFDIR)) return true;
  const tar_header& h = t->th_buf;
  std::size_t len = strnlen(h.name, sizeof h.name);
  return h.typeflag == '\0' && len > 0 && h.name[len - 1] == '/';
}

bool is_regfile(const tar_handle* t) {
  char flag = t->th_buf.typeflag;
  if (flag == '0' || flag == '\0' || flag == '7') return true;
  return field_type(t) == S_IFREG && flag != '1';
}

// The GNU long link when there is one, else `linkname` up to its first NUL.
const char* link_target(const tar_handle* t, char (&buf)[sizeof(tar_header::linkname) + 1]) {
  if (t->th_gnu_longlink != nullptr) return t->th_gnu_longlink;
  std::size_t n = strnlen(t->th_buf.linkname, sizeof t->th_buf.linkname);
  memcpy(buf, t->th_buf.linkname, n);
  buf[n] = '\0';
  return buf;
}

bool has_dotdot(const char* path) {
  for (const char* p = path; *p != '\0';) {
    const char* end = strchr(p, '/');
    std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return true;
    p += len;
    if (*p == '/') ++p;
  }
  return false;
}

// Fails with ELOOP when a directory on the way to `path`, from offset `from`
// on (the part below the destination), is a symbolic link that a member could
// otherwise reach through to the outside. Stops at the first missing component:
// what does not exist yet will be created as a directory.
int refuse_symlink_parents(char* path, std::size_t from) {
  for (std::size_t i = from; path[i] != '\0'; ++i) {
    if (path[i] != '/' || i == 0 || path[i - 1] == '/') continue;
    path[i] = '\0';
    struct stat st;
    int found = lstat(path, &st);
    path[i] = '/';
    if (found != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
  }
  return 0;
}

// Builds the destination path, the prefix (when there is one) and the member
// path, cut to fit the buffer. Returns the offset of the member part.
std::size_t join(char (&out)[kPathMax], const char* prefix, const char* path) {
  if (prefix == nullptr) {
    strlcpy(out, path, sizeof out);
    return 0;
  }
  snprintf(out, sizeof out, "%s/%s", prefix, path);
  std::size_t from = strlen(prefix) + 1;
  std::size_t len = strlen(out);
  return from < len ? from : len;
}

int fail(int errnum) {
  errno = errnum;
  return -1;
}

int make_node(tar_handle* t, const char* realname, mode_t type) {
  if (mkdirs_for(realname) == -1) return -1;
  const tar_header& h = t->th_buf;
  mode_t mode = (th_get_mode(t) & 07777) | type;
  long long major = oct_to_int(h.devmajor, sizeof h.devmajor);
  long long minor = oct_to_int(h.devminor, sizeof h.devminor);
  if (major < 0 || minor < 0) return fail(EINVAL);
  dev_t dev = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
  return mknod(realname, mode, dev);
}

// A member's data, in an anonymous mapping: its pages become resident only as
// data arrives, and it goes back to the system as soon as the member is written.
struct data_buffer {
  unsigned char* bytes = nullptr;
  std::size_t capacity = 0;
};

// The first piece of a member's data that is read before the buffer grows; a
// size field that runs past the archive thus costs no more memory than the
// data that is really there.
constexpr std::size_t kFirstPiece = std::size_t{4} << 20;

// Reads `size` bytes of data and the zero bytes that fill its last block into
// `out`. Returns 0, or the error number: EINVAL when the archive ends first,
// the read function's own when it fails, ENOMEM when the buffer cannot grow.
int read_data(tar_handle* t, std::size_t size, data_buffer* out) {
  std::size_t len = (size + kBlockSize - 1) & ~(kBlockSize - 1);
  std::size_t done = 0;
  while (done < len) {
    if (done == out->capacity) {
      std::size_t grown = out->capacity == 0 ? kFirstPiece : out->capacity * 2;
      if (grown > len) grown = len;
      void* p = out->bytes == nullptr ? mmap(nullptr, grown, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                      : mremap(out->bytes, out->capacity, grown, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) return ENOMEM;
      out->bytes = static_cast<unsigned char*>(p);
      out->capacity = grown;
    }
    std::size_t want = out->capacity - done;
    ssize_t got = t->type->readfunc(t->handle, out->bytes + done, want);
    if (got < 0) return errno != 0 ? errno : EINVAL;
    if (static_cast<std::size_t>(got) != want) return EINVAL;
    done += want;
  }
  return 0;
}

// Writes all `len` bytes, in as few calls as the kernel takes them in: a call
// that writes part of them is followed by one for the rest, so a full disk or
// a file-size limit shows as its own error number.
int write_all(int fd, const unsigned char* bytes, std::size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, bytes, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // never for a regular file; no endless loop either way
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int mkdirs_for(const char* path) {
  char* copy = strdup(path);
  if (copy == nullptr) return -1;
  int result = mkdirhier(dirname(copy));
  free(copy);
  return result;
}

int tar_extract_all(tar_handle* t, const char* prefix) {
  t->th_prefix = prefix;
  int result;
  for (;;) {
    int status = th_read(t);
    if (status != 0) {
      result = status == 1 ? 0 : -1;
      break;
    }
    char* path = th_get_pathname(t);
    if ((t->options & TAR_OPT_VERBOSE) != 0) th_print_long_ls(t, stderr);
    char realname[kPathMax];
    std::size_t from = join(realname, prefix, path);
    if (has_dotdot(path) || has_dotdot(realname + from)) {
      result = fail(EINVAL);
      break;
    }
    if (refuse_symlink_parents(realname, from) != 0 || tar_extract_file(t, realname) != 0) {
      result = -1;
      break;
    }
  }
  t->th_prefix = nullptr;
  return result;
}

int tar_extract_file(tar_handle* t, const char* realname) {
  if (realname == nullptr) realname = th_get_pathname(t);
  if ((t->options & TAR_OPT_NO_OVERWRITE) != 0) {
    struct stat st;
    if (lstat(realname, &st) == 0 || errno != ENOENT) return fail(EEXIST);
  }
  if (is_dir(t)) {
    int result = tar_extract_dir(t, realname);
    return result == 1 ? 0 : result;
  }
  if (t->th_buf.typeflag == '1') return tar_extract_hardlink(t, realname);
  if (is_kind(t, '2', S_IFLNK)) return tar_extract_symlink(t, realname);
  if (is_kind(t, '3', S_IFCHR)) return tar_extract_chardev(t, realname);
  if (is_kind(t, '4', S_IFBLK)) return tar_extract_blockdev(t, realname);
  if (is_kind(t, '6', S_IFIFO)) return tar_extract_fifo(t, realname);
  return tar_extract_regfile(t, realname);
}

int tar_extract_regfile(tar_handle* t, const char* realname) {
  if (!is_regfile(t)) return fail(EINVAL);
  if (realname == nullptr) realname = th_get_pathname(t);
  if (mkdirs_for(realname) == -1) return -1;
  long long size = oct_to_int(t->th_buf.size, sizeof t->th_buf.size);
  long long mode = oct_to_int(t->th_buf.mode, sizeof t->th_buf.mode);
  if (size < 0 || mode < 0) return fail(EINVAL);

  // Replace a link, device node or FIFO instead of writing through it.
  struct stat st;
  if (lstat(realname, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
      unlink(realname) == -1) {
    return -1;
  }
  int fd = open(realname, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd == -1) return -1;
  if (fchmod(fd, static_cast<mode_t>(mode) & 07777) == -1) {
    int saved = errno;
    close(fd);
    return fail(saved);
  }

  data_buffer data;
  int errnum = read_data(t, static_cast<std::size_t>(size), &data);
  if (errnum == 0) errnum = write_all(fd, data.bytes, static_cast<std::size_t>(size));
  if (data.bytes != nullptr) munmap(data.bytes, data.capacity);
  if (close(fd) == -1 && errnum == 0) errnum = errno;
  return errnum == 0 ? 0 : fail(errnum);
}

int tar_extract_hardlink(tar_handle* t, const char* realname) {
  if (t->th_buf.typeflag != '1') return fail(EINVAL);
  if (realname == nullptr) realname = th_get_pathname(t);
  char buf[sizeof(tar_header::linkname) + 1];
  const char* target = link_target(t, buf);
  // The target names a member, so it lies below the destination like the
  // member paths do, whatever the working directory.
  char joined[kPathMax];
  if (has_dotdot(target)) return fail(EINVAL);
  if (t->th_prefix != nullptr) {
    int n = snprintf(joined, sizeof joined, "%s/%s", t->th_prefix, target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof joined) return fail(ENAMETOOLONG);
  } else if (strlcpy(joined, target, sizeof joined) >= sizeof joined) {
    return fail(ENAMETOOLONG);
  }
  std::size_t from = t->th_prefix != nullptr ? strlen(t->th_prefix) + 1 : 0;
  if (refuse_symlink_parents(joined, from) != 0) return -1;
  if (mkdirs_for(realname) == -1) return -1;
  return link(joined, realname);
}

int tar_extract_symlink(tar_handle* t, const char* realname) {
  if (!is_kind(t, '2', S_IFLNK)) return fail(EINVAL);
  if (realname == nullptr) realname = th_get_pathname(t);
  if (mkdirs_for(realname) == -1) return -1;
  if (unlink(realname) == -1 && errno != ENOENT) return -1;
  char buf[sizeof(tar_header::linkname) + 1];
  return symlink(link_target(t, buf), realname);
}

int tar_extract_chardev(tar_handle* t, const char* realname) {
  if (!is_kind(t, '3', S_IFCHR)) return fail(EINVAL);
  return make_node(t, realname != nullptr ? realname : th_get_pathname(t), S_IFCHR);
}

int tar_extract_blockdev(tar_handle* t, const char* realname) {
  if (!is_kind(t, '4', S_IFBLK)) return fail(EINVAL);
  return make_node(t, realname != nullptr ? realname : th_get_pathname(t), S_IFBLK);
}

int tar_extract_dir(tar_handle* t, const char* realname) {
  if (!is_dir(t)) return fail(EINVAL);
  if (realname == nullptr) realname = th_get_pathname(t);
  if (mkdirs_for(realname) == -1) return -1;
  mode_t mode = th_get_mode(t) & 07777;
  if (mkdir(realname, mode) == 0) return 0;
  if (errno != EEXIST) return -1;
  // What stands there takes the new permissions, but never a link's target.
  struct stat st;
  if (lstat(realname, &st) == -1) return -1;
  if (S_ISLNK(st.st_mode)) return fail(EEXIST);
  if (chmod(realname, mode) == -1) return -1;
  return 1;
}

int tar_extract_fifo(tar_handle* t, const char* realname) {
  if (!is_kind(t, '6', S_IFIFO)) return fail(EINVAL);
  if (realname == nullptr) realname = th_get_pathname(t);
  if (mkdirs_for(realname) == -1) return -1;
  return mkfifo(realname, th_get_mode(t) & 07777);
}
