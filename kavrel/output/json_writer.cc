#include "kavrel/output/json_writer.h"

#include <charconv>
#include <cstring>

#include "kavrel/base/text.h"
#include "kavrel/report/records.h"

namespace kavrel {

namespace {

constexpr std::size_t kIndent = 2;
// Gathered before it goes to the sink: the sink's calls cost more than the
// copies they save.
constexpr std::size_t kPendingSize = 4096;
constexpr char kHex[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, char32_t unit) {
  const char escape[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Bytes that stand for themselves: printable ASCII but the quote and the
// backslash.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// The end of the run of plain bytes from `pos`, a word at a time: most texts
// are plain almost throughout.
std::size_t plain_run_end(std::string_view s, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  // The high bit of every byte of `v` below `n` (for n up to 0x80) is set.
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHighBits; };
  auto equal = [&below](std::uint64_t v, unsigned char c) { return below(v ^ (kOnes * c), 1); };
  while (pos + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + pos, sizeof w);
    if ((w & kHighBits) | below(w, 0x20) | equal(w, 0x7F) | equal(w, '"') | equal(w, '\\')) break;
    pos += 8;
  }
  while (pos < s.size() && is_plain(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  std::size_t pos = plain_run_end(text, 0);
  if (pos < text.size() && !text::is_valid_utf8(text.substr(pos))) {
    // Never made by the readers, which decode what they read; the encoder's
    // own replacement keeps even such a text to its bytes.
    out += encode_json(Dict(std::string(text)));
    return;
  }
  out += '"';
  out.append(text.substr(0, pos));
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        std::size_t next = pos;
        const char32_t cp = text::next_code_point(text, next);
        if (cp > 0xFFFF) {
          append_unicode_escape(out, 0xD7C0 + (cp >> 10));
          append_unicode_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
          append_unicode_escape(out, cp);
        }
        pos = next - 1;
      }
    }
    const std::size_t run = plain_run_end(text, pos + 1);
    out.append(text.substr(pos + 1, run - pos - 1));
    pos = run;
  }
  out += '"';
}

void JsonWriter::line_break(std::size_t depth) {
  pending_ += '\n';
  pending_.append(depth * kIndent, ' ');
}

void JsonWriter::begin_value() {
  if (levels_.empty() || !levels_.back().array) return;
  if (!levels_.back().empty) pending_ += ',';
  levels_.back().empty = false;
  line_break(levels_.size());
}

void JsonWriter::end_value() {
  if (pending_.size() >= kPendingSize || levels_.empty()) {
    out_.write(pending_);
    pending_.clear();
  }
}

void JsonWriter::key(std::string_view name) {
  if (!levels_.back().empty) pending_ += ',';
  levels_.back().empty = false;
  line_break(levels_.size());
  append_json_string(pending_, name);
  pending_ += ": ";
}

void JsonWriter::begin_container(bool array, char open) {
  begin_value();
  pending_ += open;
  levels_.push_back({.array = array, .empty = true});
}

void JsonWriter::end_container(char close) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) line_break(levels_.size());
  pending_ += close;
  end_value();
}

void JsonWriter::begin_object() { begin_container(false, '{'); }
void JsonWriter::end_object() { end_container('}'); }
void JsonWriter::begin_array() { begin_container(true, '['); }
void JsonWriter::end_array() { end_container(']'); }

void JsonWriter::value(std::string_view text) {
  begin_value();
  append_json_string(pending_, text);
  end_value();
}

void JsonWriter::value(std::int64_t number) {
  begin_value();
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  pending_.append(digits, result.ptr);
  end_value();
}

void JsonWriter::value(bool flag) {
  begin_value();
  pending_ += flag ? "true" : "false";
  end_value();
}

void JsonWriter::value(std::nullptr_t) {
  begin_value();
  pending_ += "null";
  end_value();
}

void JsonWriter::value(const Dict& dict) {
  begin_value();
  // The encoding of a whole document, with this place's indentation after
  // every line break: an encoded text never holds a line break of its own.
  const std::string encoded = encode_json(dict);
  std::string_view rest = encoded;
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
    pending_.append(rest.substr(0, nl));
    line_break(levels_.size());
    rest.remove_prefix(nl + 1);
  }
  pending_.append(rest);
  end_value();
}

}  // namespace kavrel
