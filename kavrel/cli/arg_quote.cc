#include "kavrel/cli/arg_quote.h"

#include <cstdint>
#include <vector>

#include "kavrel/base/text.h"

namespace kavrel {
namespace {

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
    text::Utf8Sequence seq = text::decode_sequence(s, pos);
    if (seq.length == 0) {
      // One escape per byte, also within a longer invalid subpart.
      out.push_back(
          {static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[pos])), s.substr(pos, 1)});
      pos += 1;
    } else {
      out.push_back({seq.code_point, s.substr(pos, seq.length)});
      pos += seq.length;
    }
  }
  return out;
}

}  // namespace

std::size_t first_char_length(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t len = text::decode_sequence(s, 0).length;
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
