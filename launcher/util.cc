// Removal of the bundle directory, at the end of a run and from the signal
// handler that ends an interrupted start: it allocates nothing, keeps one
// directory open at a time and makes only async-signal-safe calls. With the
// bundle directory's own descriptor, its top level needs none at all, which is
// what a start that ran out of descriptors has left.
#include "launcher/util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kPathMax = 4096;

// Unlinks every entry of the directory at `fd` that is not a directory itself.
// Returns 1 with the name of a subdirectory appended to `path` (at `len`, after
// a "/") when there is one to descend into, 0 once the directory holds no more
// entries, -1 on failure.
int clear_directory(int fd, char* path, std::size_t len) {
  alignas(dirent64) char entries[2048];
  for (;;) {
    ssize_t got = getdents64(fd, entries, sizeof entries);
    if (got < 0) return -1;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (entry->d_type != DT_DIR && unlinkat(fd, name, 0) == 0) continue;
      if (entry->d_type != DT_DIR && errno != EISDIR) return -1;
      std::size_t n = std::strlen(name);
      if (len + 1 + n >= kPathMax) {
        errno = ENAMETOOLONG;
        return -1;
      }
      path[len] = '/';
      std::memcpy(path + len + 1, name, n + 1);
      return 1;
    }
  }
}

// Whether `path` still names the directory open at `fd`, not one put in its
// place: below it, subdirectories are reached by name. ESTALE when not.
bool names_open_dir(int fd, const char* path) {
  struct stat open_dir, named;
  if (fstat(fd, &open_dir) != 0 || lstat(path, &named) != 0) return false;
  if (open_dir.st_dev == named.st_dev && open_dir.st_ino == named.st_ino) return true;
  errno = ESTALE;
  return false;
}

// Removes the tree at `root`, whose top directory is open at `root_fd` (read
// from its start again at every visit) or, with -1, opened by name.
int remove_below(int root_fd, const char* root) {
  errno = 0;
  char path[kPathMax];
  std::size_t root_len = std::strlen(root);
  if (root_len >= kPathMax) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(path, root, root_len + 1);
  if (root_fd < 0) {
    if (unlink(path) == 0) return 0;
    if (errno != EISDIR) return -1;
  } else if (!names_open_dir(root_fd, path)) {
    return -1;
  }

  // Depth first: clear a directory of its files, descend into its first
  // subdirectory, and remove a directory once it is empty, then go on with
  // its parent, which is read again from its start.
  std::size_t len = root_len;
  for (;;) {
    const bool at_root = len == root_len;
    int fd = root_fd;
    if (at_root && fd >= 0) {
      if (lseek(fd, 0, SEEK_SET) < 0) return -1;
    } else {
      fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // No descriptor to spare: an empty directory still goes.
      if (at_root && (errno == EMFILE || errno == ENFILE) && rmdir(path) == 0) return 0;
      return -1;
    }
    int found = clear_directory(fd, path, len);
    int saved = errno;
    if (fd != root_fd) close(fd);
    errno = saved;
    if (found < 0) return -1;
    if (found == 1) {
      len = std::strlen(path);
      continue;
    }
    if (at_root && root_fd >= 0 && !names_open_dir(root_fd, path)) return -1;
    if (rmdir(path) != 0) return -1;
    if (at_root) {
      errno = 0;
      return 0;
    }
    while (path[len - 1] != '/') --len;
    path[--len] = '\0';
  }
}

}  // namespace

int remove_tree(const char* root) { return remove_below(-1, root); }

int remove_tree_at(int dir_fd, const char* root) { return remove_below(dir_fd, root); }
