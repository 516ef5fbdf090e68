// Text rules shared by every reader and formatter of the application.
//
// Texts are held as UTF-8 in std::string. Everything read from a file or a
// command is first made valid UTF-8 with `decode_utf8_lossy`, so the other
// helpers may assume valid input. Lengths and cuts count Unicode code points.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::text {

/// The ASCII members of the white-space set: U+0009..U+000D, U+001C..U+0020.
constexpr bool is_ascii_space(unsigned char b) {
  return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
}

/// True for the Unicode white-space characters (U+0009..U+000D, U+001C..U+001F,
/// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
/// U+205F, U+3000). NUL is not white space.
bool is_space(char32_t c);

/// What the bytes at one position hold: a well-formed UTF-8 sequence with its
/// code point, or the maximal invalid subpart that one U+FFFD stands for.
struct Utf8Sequence {
  std::size_t length;   // bytes of the well-formed sequence; 0 when ill-formed
  std::size_t invalid;  // when ill-formed: bytes of the invalid subpart, at least 1
  char32_t code_point;  // when well-formed
};

/// Decodes the sequence starting at `pos` (< s.size()). Every decoder of the
/// application (validation, lossy decoding, code points, argument quoting)
/// goes through this one.
Utf8Sequence decode_sequence(std::string_view s, std::size_t pos);

/// Decodes the code point starting at `pos` and advances `pos` past it; an
/// ill-formed sequence gives U+FFFD and is skipped like one character.
char32_t next_code_point(std::string_view s, std::size_t& pos);

/// Removes white space at both ends.
std::string_view trim(std::string_view s);

/// The non-empty runs between white space.
std::vector<std::string_view> split_whitespace(std::string_view s);

/// Lines ended by LF, CR, CR LF, U+000B, U+000C, U+001C, U+001D, U+001E,
/// U+0085, U+2028 or U+2029; no empty last line is produced.
std::vector<std::string_view> split_lines(std::string_view s);

/// Pieces between line feeds, empty ones included ("a\n" gives "a" and "").
std::vector<std::string_view> split_lf(std::string_view s);

/// Reads a decimal integer: optional white space, an optional sign, digits with
/// single underscores allowed between two digits, optional white space.
std::optional<std::int64_t> parse_int(std::string_view s);

/// Makes valid UTF-8 of arbitrary bytes: every maximal invalid subsequence
/// becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

/// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Number of code points of valid UTF-8.
std::size_t length(std::string_view s);

/// The first `n` code points of valid UTF-8 (all of it when shorter).
std::string_view prefix(std::string_view s, std::size_t n);

/// Turns CR LF and lone CR into LF.
std::string normalize_newlines(std::string_view s);

/// Joins the pieces with the separator between them.
std::string join(const std::vector<std::string>& pieces, std::string_view sep);

/// Whether the two hold the same bytes, compared in place: the readers' hot
/// loops are built for size around them, where string_view's == becomes a
/// call.
inline bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

/// Name order: by Unicode code point, which for valid UTF-8 is byte order.
inline bool code_point_less(std::string_view a, std::string_view b) { return a < b; }

/// A word for sh: unchanged when it holds only characters that need no
/// quoting, else in single quotes.
std::string shell_word(std::string_view word);

}  // namespace kavrel::text
