#include "kavrel/cli/arg_quote.h"

#include <cstdint>
#include <vector>

namespace kavrel {
namespace {

// Length of the valid UTF-8 sequence at `pos` with its code point, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t pos, char32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = b(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  if (b(pos + 1) < lo || b(pos + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (b(pos + k) < 0x80 || b(pos + k) > 0xBF) return 0;
  }
  cp = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(pos + k) & 0x3F);
  return len;
}

// Code points that are shown escaped in quoted values: controls, format
// characters, separators other than the space, private use and
// noncharacters. Bytes that are not UTF-8 appear as U+DC80..U+DCFF.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
  if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return false;
  if ((c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
  if (c >= 0xE0000) return false;
  return true;
}

std::string hex(char32_t c, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k, c >>= 4)
    out[static_cast<std::size_t>(k)] = kDigits[c & 0xF];
  return out;
}

// Decodes into code points, undecodable bytes becoming U+DC80..U+DCFF; each
// element keeps the bytes it came from.
struct CodePoint {
  char32_t value;
  std::string_view bytes;
};
std::vector<CodePoint> decode_escaping(std::string_view s) {
  std::vector<CodePoint> out;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp = 0;
    std::size_t len = utf8_sequence(s, pos, cp);
    if (len == 0) {
      out.push_back(
          {static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[pos])), s.substr(pos, 1)});
      pos += 1;
    } else {
      out.push_back({cp, s.substr(pos, len)});
      pos += len;
    }
  }
  return out;
}

}  // namespace

std::size_t first_char_length(std::string_view s) {
  if (s.empty()) return 0;
  char32_t cp = 0;
  std::size_t len = utf8_sequence(s, 0, cp);
  return len == 0 ? 1 : len;
}

std::string display_argument(std::string_view arg) {
  std::string out;
  for (const CodePoint& cp : decode_escaping(arg)) {
    if (cp.value >= 0xDC80 && cp.value <= 0xDCFF) {
      out += "\\u" + hex(cp.value, 4);
    } else {
      out += cp.bytes;
    }
  }
  return out;
}

std::string quote_argument(std::string_view arg) {
  const bool has_single = arg.find('\'') != std::string_view::npos;
  const bool has_double = arg.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (const CodePoint& cp : decode_escaping(arg)) {
    char32_t c = cp.value;
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (is_printable(c)) {
      out += cp.bytes;
    } else if (c <= 0xFF) {
      out += "\\x" + hex(c, 2);
    } else if (c <= 0xFFFF) {
      out += "\\u" + hex(c, 4);
    } else {
      out += "\\U" + hex(c, 8);
    }
  }
  out += quote;
  return out;
}

}  // namespace kavrel
