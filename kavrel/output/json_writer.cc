#include "kavrel/output/json_writer.h"

#include <algorithm>
#include <charconv>

#include "kavrel/base/text.h"
#include "kavrel/selinux_status/records.h"

namespace kavrel {

namespace {

constexpr std::size_t kIndent = 2;
constexpr char kHex[] = "0123456789abcdef";

void write_unicode_escape(OutputSink& out, char32_t unit) {
  const char escape[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.write(std::string_view(escape, sizeof escape));
}

// Bytes that stand for themselves: printable ASCII but the quote and the
// backslash.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

void write_json_string(OutputSink& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) {
    // Never made by the readers, which decode what they read; the encoder's
    // own replacement keeps even such a text to its bytes.
    out.write(encode_json(Dict(std::string(text))));
    return;
  }
  out.write("\"");
  std::size_t run = 0;  // start of the plain bytes not yet written
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (is_plain(c)) {
      ++pos;
      continue;
    }
    out.write(text.substr(run, pos - run));
    switch (c) {
      case '"':
        out.write("\\\"");
        break;
      case '\\':
        out.write("\\\\");
        break;
      case '\b':
        out.write("\\b");
        break;
      case '\f':
        out.write("\\f");
        break;
      case '\n':
        out.write("\\n");
        break;
      case '\r':
        out.write("\\r");
        break;
      case '\t':
        out.write("\\t");
        break;
      default: {
        std::size_t next = pos;
        const char32_t cp = text::next_code_point(text, next);
        if (cp > 0xFFFF) {
          write_unicode_escape(out, 0xD7C0 + (cp >> 10));
          write_unicode_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
          write_unicode_escape(out, cp);
        }
        pos = next;
        run = pos;
        continue;
      }
    }
    ++pos;
    run = pos;
  }
  out.write(text.substr(run));
  out.write("\"");
}

void JsonWriter::line_break(std::size_t depth) {
  static const std::string kSpaces(64, ' ');
  out_.write("\n");
  for (std::size_t n = depth * kIndent; n > 0;) {
    const std::size_t step = std::min(n, kSpaces.size());
    out_.write(std::string_view(kSpaces).substr(0, step));
    n -= step;
  }
}

void JsonWriter::begin_value() {
  if (levels_.empty() || !levels_.back().array) return;
  if (!levels_.back().empty) out_.write(",");
  levels_.back().empty = false;
  line_break(levels_.size());
}

void JsonWriter::key(std::string_view name) {
  if (!levels_.back().empty) out_.write(",");
  levels_.back().empty = false;
  line_break(levels_.size());
  write_json_string(out_, name);
  out_.write(": ");
}

void JsonWriter::begin_container(bool array, char open) {
  begin_value();
  out_.write(std::string_view(&open, 1));
  levels_.push_back({.array = array, .empty = true});
}

void JsonWriter::end_container(char close) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) line_break(levels_.size());
  out_.write(std::string_view(&close, 1));
}

void JsonWriter::begin_object() { begin_container(false, '{'); }
void JsonWriter::end_object() { end_container('}'); }
void JsonWriter::begin_array() { begin_container(true, '['); }
void JsonWriter::end_array() { end_container(']'); }

void JsonWriter::value(std::string_view text) {
  begin_value();
  write_json_string(out_, text);
}

void JsonWriter::value(std::int64_t number) {
  begin_value();
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  out_.write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void JsonWriter::value(bool flag) {
  begin_value();
  out_.write(flag ? "true" : "false");
}

void JsonWriter::value(std::nullptr_t) {
  begin_value();
  out_.write("null");
}

void JsonWriter::value(const Dict& dict) {
  begin_value();
  // The encoding of a whole document, with this place's indentation after
  // every line break: an encoded text never holds a line break of its own.
  const std::string encoded = encode_json(dict);
  std::string_view rest = encoded;
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
    out_.write(rest.substr(0, nl));
    line_break(levels_.size());
    rest.remove_prefix(nl + 1);
  }
  out_.write(rest);
}

}  // namespace kavrel
