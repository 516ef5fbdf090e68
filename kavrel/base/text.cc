#include "kavrel/base/text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kavrel::text {

bool is_space(char32_t c) {
  if (c < 0x80) return is_ascii_space(static_cast<unsigned char>(c));
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

Utf8Sequence decode_sequence(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = b(pos);
  if (b0 < 0x80) return {1, 0, b0};
  // The ranges of the second byte exclude overlong forms, surrogates and code
  // points beyond U+10FFFF, so that the invalid subpart is the maximal one.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, 0};
  }
  char32_t cp = b0 & (0x3F >> need);
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return {0, i, 0};
    unsigned char c = b(pos + i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) return {0, i, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {need + 1, 0, cp};
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  Utf8Sequence seq = decode_sequence(s, pos);
  if (seq.length == 0) {
    pos += seq.invalid;
    return 0xFFFD;
  }
  pos += seq.length;
  return seq.code_point;
}

namespace {

// Length in bytes of the code point that ends at `end` (exclusive).
std::size_t last_code_point_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trim(std::string_view s) {
  // An ASCII byte is a code point of its own, whatever surrounds it: ASCII
  // white space goes without decoding, and an end that is ASCII and no space
  // stays. Only an end that is not ASCII is decoded.
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && is_ascii_space(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && is_ascii_space(static_cast<unsigned char>(s[end - 1]))) --end;
  if (begin == end || (static_cast<unsigned char>(s[begin]) < 0x80 &&
                       static_cast<unsigned char>(s[end - 1]) < 0x80)) {
    return s.substr(begin, end - begin);
  }
  while (begin < end) {
    std::size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  while (end > begin) {
    std::size_t start = last_code_point_start(s, end);
    std::size_t p = start;
    if (!is_space(next_code_point(s, p))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t here = pos;
    bool space = is_space(next_code_point(s, pos));
    if (space) {
      if (word != std::string_view::npos) out.push_back(s.substr(word, here - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = here;
    }
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t here = pos;
    char32_t c = next_code_point(s, pos);
    bool brk = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
               c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!brk) continue;
    out.push_back(s.substr(start, here - start));
    if (c == '\r' && pos < s.size() && s[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> split_lf(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::optional<std::int64_t> parse_int(std::string_view s) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  bool prev_digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!prev_digit || i + 1 == s.size()) return std::nullopt;
      prev_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
    prev_digit = true;
  }
  if (!prev_digit) return std::nullopt;
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

namespace {

// End of the run of ASCII bytes that starts at `pos`. Command output and
// files are mostly ASCII, so the run is taken a word at a time (64 bytes, 32,
// then 8), and the last few bytes as the text's last word when they are ASCII,
// before the byte-wise tail; the first byte with its high bit set ends it.
std::size_t ascii_run_end(std::string_view s, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const char* p = s.data();
  const std::size_t size = s.size();
  auto word = [p](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, p + at, sizeof w);
    return w;
  };
  auto four = [&word](std::size_t at) {
    return word(at) | word(at + 8) | word(at + 16) | word(at + 24);
  };
  while (pos + 64 <= size && ((four(pos) | four(pos + 32)) & kHighBits) == 0) pos += 64;
  if (pos + 32 <= size && (four(pos) & kHighBits) == 0) pos += 32;
  while (pos + 8 <= size && (word(pos) & kHighBits) == 0) pos += 8;
  // Fewer than 8 bytes are left, or a word with a high bit: the last word
  // ends the run at the text's end when it is ASCII (it overlaps what passed).
  if (pos + 8 > size && size >= 8 && (word(size - 8) & kHighBits) == 0) return size;
  while (pos < size && static_cast<unsigned char>(p[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t run = ascii_run_end(bytes, pos);
    out.append(bytes.substr(pos, run - pos));
    pos = run;
    if (pos >= bytes.size()) break;
    Utf8Sequence seq = decode_sequence(bytes, pos);
    if (seq.length) {
      out.append(bytes.substr(pos, seq.length));
      pos += seq.length;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += seq.invalid;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    pos = ascii_run_end(bytes, pos);
    if (pos == bytes.size()) break;
    std::size_t len = decode_sequence(bytes, pos).length;
    if (!len) return false;
    pos += len;
  }
  return true;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view prefix(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  }
  return s.substr(0, pos);
}

std::string normalize_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.append(sep);
    out.append(pieces[i]);
  }
  return out;
}

std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/' || c == '=' || c == ',' || c == ':' || c == '+' ||
           c == '@' || c == '%';
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace kavrel::text
