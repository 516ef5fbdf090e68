// Directory creation, header checksums and octal header fields.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "launcher/tar/tar.h"

namespace {

constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kChksumOffset = offsetof(tar_header, chksum);
constexpr std::size_t kChksumWidth = sizeof(tar_header::chksum);

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Sum of the header bytes, the checksum field counting as eight spaces; `Byte`
// chooses whether bytes above 127 count as positive or negative.
template <typename Byte>
int header_sum(const tar_header& h) {
  const auto* bytes = reinterpret_cast<const Byte*>(&h);
  int sum = 0;
  for (std::size_t i = 0; i < sizeof h; ++i) {
    bool in_chksum = i >= kChksumOffset && i < kChksumOffset + kChksumWidth;
    sum += in_chksum ? ' ' : bytes[i];
  }
  return sum;
}

}  // namespace

long long oct_to_int(const char* field, std::size_t width) {
  std::size_t i = 0;
  while (i < width && is_blank(field[i])) ++i;
  // At most 12 digits fit the widest field, so 64 bits never overflow.
  long long value = 0;
  std::size_t first = i;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  if (i == first) return -1;
  // The digits end at the field's end or at a NUL or space terminator; what
  // follows the terminator is not part of the number.
  if (i < width && field[i] != '\0' && field[i] != ' ') return -1;
  return value;
}

int th_crc_calc(const tar_handle* t) { return header_sum<unsigned char>(t->th_buf); }

int th_signed_crc_calc(const tar_handle* t) { return header_sum<signed char>(t->th_buf); }

int mkdirhier(const char* path) {
  char src[kPathMax];
  if (strlcpy(src, path, sizeof src) >= sizeof src) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char dst[kPathMax];
  std::size_t len = 0;
  if (src[0] == '/') dst[len++] = '/';
  dst[len] = '\0';

  bool created = false;
  char* save = nullptr;
  for (char* piece = strtok_r(src, "/", &save); piece != nullptr;
       piece = strtok_r(nullptr, "/", &save)) {
    // dst never outgrows src: it holds src's pieces with single slashes.
    if (len > 0 && dst[len - 1] != '/') dst[len++] = '/';
    std::size_t n = strlen(piece);
    memcpy(dst + len, piece, n + 1);
    len += n;
    if (mkdir(dst, 0777) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      return -1;
    }
  }
  return created ? 0 : 1;
}
