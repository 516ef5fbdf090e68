// The listing line of one member, in the style of a long directory listing.
#include <sys/stat.h>

#include <ctime>

#include "launcher/tar/tar.h"

namespace {

// A field that holds no number shows as 0.
long long field_value(const char* field, std::size_t width) {
  long long value = oct_to_int(field, width);
  return value < 0 ? 0 : value;
}

}  // namespace

void th_print_long_ls(tar_handle* t, FILE* out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const tar_header& h = t->th_buf;
  mode_t mode = th_get_mode(t);
  // Twelve bytes is what strmode fills: ten columns, a space and a NUL. The "%.10s" below drops
  // that space again.
  char modestring[12];
  strmode(mode, modestring);
  // The header's text fields need not end in a NUL, so the precision of 8 also bounds the read
  // inside the 32-byte fields.
  fprintf(out, "%.10s %-8.8s %-8.8s ", modestring, h.uname, h.gname);

  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    fprintf(out, " %3lld, %3lld ", field_value(h.devmajor, sizeof h.devmajor),
            field_value(h.devminor, sizeof h.devminor));
  } else {
    fprintf(out, "%9lld ", field_value(h.size, sizeof h.size));
  }

  // An unreadable mtime comes back as 0 and so lists as the start of the epoch in local time.
  time_t mtime = static_cast<time_t>(field_value(h.mtime, sizeof h.mtime));
  struct tm tm {};
  localtime_r(&mtime, &tm);
  fprintf(out, "%.3s %2d %2d:%02d %4d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min,
          tm.tm_year + 1900);
  fprintf(out, " %s", th_get_pathname(t));

  const char* arrow = nullptr;
  // A symbolic link is told by its mode, a hard link only by its typeflag, as no file-type bits
  // exist for one.
  if (S_ISLNK(mode)) {
    arrow = " -> ";
  } else if (h.typeflag == '1') {
    arrow = " link to ";
  }
  if (arrow != nullptr) {
    if ((t->options & TAR_OPT_GNU) != 0 && t->th_gnu_longlink != nullptr) {
      fprintf(out, "%s%s", arrow, t->th_gnu_longlink);
    } else {
      // A target of exactly 100 characters fills linkname without a NUL, hence the precision.
      fprintf(out, "%s%.100s", arrow, h.linkname);
    }
  }
  fputc('\n', out);
}
