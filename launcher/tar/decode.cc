// Member path and mode as the header describes them.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "launcher/tar/tar.h"

namespace {

// Holds the path that th_get_pathname builds; one per thread so that threads
// extracting different archives do not overwrite each other's paths.
thread_local char filename[4096];

}  // namespace

char* th_get_pathname(tar_handle* t) {
  if (t->th_gnu_longname != nullptr) return t->th_gnu_longname;
  const tar_header& h = t->th_buf;
  if (h.prefix[0] != '\0') {
    snprintf(filename, sizeof filename, "%.155s/%.100s", h.prefix, h.name);
  } else {
    snprintf(filename, sizeof filename, "%.100s", h.name);
  }
  return filename;
}

mode_t th_get_mode(const tar_handle* t) {
  const tar_header& h = t->th_buf;
  // th_read refuses a `mode` without a number; read on its own, it counts as 0.
  long long raw = oct_to_int(h.mode, sizeof h.mode);
  auto mode = static_cast<mode_t>(raw < 0 ? 0 : raw);
  if ((mode & S_IFMT) != 0) return mode;
  switch (h.typeflag) {
    case '2':
      return mode | S_IFLNK;
    case '3':
      return mode | S_IFCHR;
    case '4':
      return mode | S_IFBLK;
    case '5':
      return mode | S_IFDIR;
    case '6':
      return mode | S_IFIFO;
    case '\0': {
      std::size_t len = strnlen(h.name, sizeof h.name);
      if (len > 0 && h.name[len - 1] == '/') return mode | S_IFDIR;
      return mode | S_IFREG;
    }
    default:
      return mode | S_IFREG;
  }
}
