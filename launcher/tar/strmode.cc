// The type-and-permission column of a long directory listing.
#include <sys/stat.h>

#include "launcher/tar/tar.h"

namespace {

char type_char(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return 'd';
    case S_IFCHR:
      return 'c';
    case S_IFBLK:
      return 'b';
    case S_IFREG:
      return '-';
    case S_IFLNK:
      return 'l';
    case S_IFSOCK:
      return 's';
    case S_IFIFO:
      return 'p';
    default:
      return '?';
  }
}

// The execute column of one class: `special` (set-id or sticky) shows as the
// lower-case letter over an execute bit and the capital one without it.
char exec_char(mode_t mode, mode_t exec_bit, mode_t special_bit, char letter) {
  bool exec = (mode & exec_bit) != 0;
  if ((mode & special_bit) == 0) return exec ? 'x' : '-';
  return exec ? letter : static_cast<char>(letter - 'a' + 'A');
}

}  // namespace

void strmode(mode_t mode, char* out) {
  out[0] = type_char(mode);
  out[1] = (mode & S_IRUSR) ? 'r' : '-';
  out[2] = (mode & S_IWUSR) ? 'w' : '-';
  out[3] = exec_char(mode, S_IXUSR, S_ISUID, 's');
  out[4] = (mode & S_IRGRP) ? 'r' : '-';
  out[5] = (mode & S_IWGRP) ? 'w' : '-';
  out[6] = exec_char(mode, S_IXGRP, S_ISGID, 's');
  out[7] = (mode & S_IROTH) ? 'r' : '-';
  out[8] = (mode & S_IWOTH) ? 'w' : '-';
  out[9] = exec_char(mode, S_IXOTH, S_ISVTX, 't');
  out[10] = ' ';
  out[11] = '\0';
}
