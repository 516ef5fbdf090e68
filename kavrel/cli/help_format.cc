#include "kavrel/cli/help_format.h"

#include <algorithm>
#include <cstddef>

#include "kavrel/base/text.h"

namespace kavrel::help {
namespace {

// Character classes of the chunking rules, on bytes: bytes of multi-byte
// UTF-8 sequences count as letters, so a non-ASCII word behaves like an
// ASCII one.
bool is_ws(char c) { return text::is_ascii_space(static_cast<unsigned char>(c)); }
bool is_letter(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}
bool is_word(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
bool is_word_punct(char c) {
  return is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' ||
         c == '?';
}

// At `q`: two or more hyphens followed by a word character (a dash between
// words written as "--"). Returns the number of hyphens, or 0.
std::size_t dash_run(std::string_view s, std::size_t q) {
  std::size_t n = 0;
  while (q + n < s.size() && s[q + n] == '-') ++n;
  if (n >= 2 && q + n < s.size() && is_word(s[q + n])) return n;
  return 0;
}

// True when the hyphen at `q` ends a piece of a hyphenated word.
bool hyphen_breaks(std::string_view s, std::size_t q) {
  auto letter_at = [&](std::size_t i) { return i < s.size() && is_letter(s[i]); };
  bool behind = (q >= 2 && letter_at(q - 2) && letter_at(q - 1)) ||
                (q >= 3 && letter_at(q - 3) && s[q - 2] == '-' && letter_at(q - 1));
  if (!behind) return false;
  return letter_at(q + 1) &&
         (letter_at(q + 2) || (q + 2 < s.size() && s[q + 2] == '-' && letter_at(q + 3)));
}

std::size_t cp_length(std::string_view s) { return text::length(s); }

bool is_blank(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ws); }

// Puts as much of an over-long chunk on the current line as fits, preferring
// to cut after a hyphen that has something other than hyphens before it.
void cut_long_chunk(std::string_view& chunk, std::vector<std::string_view>& line,
                    std::size_t line_len, int width) {
  std::size_t space_left =
      width < 1 ? 1 : static_cast<std::size_t>(width) - std::min<std::size_t>(line_len, width);
  std::string_view head = text::prefix(chunk, space_left);
  std::size_t end = head.size();
  if (cp_length(chunk) > space_left) {
    std::size_t hyphen = head.rfind('-');
    if (hyphen != std::string_view::npos && hyphen > 0 &&
        head.substr(0, hyphen).find_first_not_of('-') != std::string_view::npos) {
      end = hyphen + 1;
    }
  }
  line.push_back(chunk.substr(0, end));
  chunk.remove_prefix(end);
}

}  // namespace

std::vector<std::string_view> split_chunks(std::string_view s) {
  std::vector<std::string_view> chunks;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t end = p;
    if (is_ws(s[p])) {
      while (end < s.size() && is_ws(s[end])) ++end;
    } else if (std::size_t n =
                   (s[p] == '-' && p > 0 && is_word_punct(s[p - 1])) ? dash_run(s, p) : 0;
               n > 0) {
      end = p + n;
    } else {
      // The shortest run of non-space characters that ends before white
      // space, after a breaking hyphen, or before a dash run.
      std::size_t q = p + 1;
      for (;; ++q) {
        if (q == s.size() || is_ws(s[q])) break;
        if (s[q] == '-') {
          if (hyphen_breaks(s, q)) {
            ++q;
            break;
          }
          if (is_word_punct(s[q - 1]) && dash_run(s, q) > 0) break;
        }
      }
      end = q;
    }
    chunks.push_back(s.substr(p, end - p));
    p = end;
  }
  return chunks;
}

std::vector<std::string> wrap(std::string_view text, int width) {
  width = std::max(width, 1);
  std::vector<std::string_view> chunks = split_chunks(text);
  std::vector<std::string> lines;
  std::size_t i = 0;
  const auto limit = static_cast<std::size_t>(width);
  while (i < chunks.size()) {
    std::vector<std::string_view> line;
    std::size_t line_len = 0;
    if (!lines.empty() && is_blank(chunks[i])) ++i;
    while (i < chunks.size()) {
      std::size_t l = cp_length(chunks[i]);
      if (line_len + l > limit) break;
      line.push_back(chunks[i++]);
      line_len += l;
    }
    if (i < chunks.size() && cp_length(chunks[i]) > limit) {
      cut_long_chunk(chunks[i], line, line_len, width);
    }
    if (!line.empty() && is_blank(line.back())) line.pop_back();
    if (!line.empty()) {
      std::string joined;
      for (std::string_view piece : line) joined += piece;
      lines.push_back(std::move(joined));
    }
  }
  return lines;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (is_ws(c)) {
      pending = true;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

std::string layout_usage(std::string_view prog, const std::vector<std::string>& items,
                         int text_width) {
  constexpr std::string_view kPrefix = "usage: ";
  std::string usage(prog);
  for (const std::string& item : items) usage += " " + item;
  const auto prefix_len = static_cast<long>(kPrefix.size());
  const auto prog_len = static_cast<long>(cp_length(prog));
  if (prefix_len + static_cast<long>(cp_length(usage)) <= text_width) {
    return std::string(kPrefix) + usage;
  }

  // Greedy filling; `first` is the text that opens the first line and counts
  // towards its length (the prefix), else every line starts with `indent`.
  auto fill = [&](const std::vector<std::string>& parts, std::size_t indent, bool after_prefix) {
    std::vector<std::string> lines;
    std::string line;
    bool empty = true;
    long line_len = (after_prefix ? prefix_len : static_cast<long>(indent)) - 1;
    for (const std::string& part : parts) {
      const auto len = static_cast<long>(cp_length(part));
      if (line_len + 1 + len > text_width && !empty) {
        lines.push_back(std::string(indent, ' ') + line);
        line.clear();
        empty = true;
        line_len = static_cast<long>(indent) - 1;
      }
      if (!empty) line += ' ';
      line += part;
      empty = false;
      line_len += len + 1;
    }
    if (!empty) lines.push_back(std::string(indent, ' ') + line);
    if (after_prefix && !lines.empty()) lines[0].erase(0, indent);
    return lines;
  };

  std::vector<std::string> lines;
  if (4 * (prefix_len + prog_len) <= 3 * static_cast<long>(text_width)) {
    std::vector<std::string> parts{std::string(prog)};
    parts.insert(parts.end(), items.begin(), items.end());
    lines = fill(parts, static_cast<std::size_t>(prefix_len + prog_len + 1), true);
  } else {
    lines = fill(items, kPrefix.size(), false);
    lines.insert(lines.begin(), std::string(prog));
  }
  std::string out(kPrefix);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out += '\n';
    out += lines[k];
  }
  return out;
}

std::string layout_entries(std::string_view heading, const std::vector<Entry>& entries,
                           int text_width) {
  constexpr int kIndent = 2;
  const int max_help_position = std::min(24, std::max(text_width - 20, 2 * kIndent));
  int longest = 0;
  for (const Entry& e : entries) {
    longest = std::max(longest, static_cast<int>(cp_length(e.label)) + kIndent);
  }
  const int help_position = std::min(longest + 2, max_help_position);
  const int help_width = std::max(text_width - help_position, 11);
  const int label_width = help_position - kIndent - 2;

  std::string out(heading);
  out += ":\n";
  for (const Entry& e : entries) {
    const std::string help = collapse_whitespace(e.help);
    const int label_len = static_cast<int>(cp_length(e.label));
    out += std::string(kIndent, ' ') + e.label;
    std::size_t first_indent = 0;
    if (help.empty()) {
      out += '\n';
      continue;
    }
    if (label_len <= label_width) {
      out += std::string(static_cast<std::size_t>(label_width - label_len) + 2, ' ');
    } else {
      out += '\n';
      first_indent = static_cast<std::size_t>(help_position);
    }
    std::vector<std::string> lines = wrap(help, help_width);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      out += std::string(k == 0 ? first_indent : static_cast<std::size_t>(help_position), ' ');
      out += lines[k];
      out += '\n';
    }
  }
  return out;
}

std::string layout_paragraph(std::string_view text, int text_width) {
  std::string out;
  for (const std::string& line : wrap(collapse_whitespace(text), std::max(text_width, 11))) {
    out += line + "\n";
  }
  return out;
}

std::string layout_help(std::string_view prog, const std::vector<std::string>& usage_items,
                        std::string_view description, std::string_view heading,
                        const std::vector<Entry>& entries, int text_width,
                        const std::vector<std::string>& epilog) {
  std::string out = layout_usage(prog, usage_items, text_width);
  out += "\n\n";
  if (std::string desc = layout_paragraph(description, text_width); !desc.empty()) {
    out += desc + "\n";
  }
  out += layout_entries(heading, entries, text_width);
  for (const std::string& paragraph : epilog) {
    if (std::string text = layout_paragraph(paragraph, text_width); !text.empty()) {
      out += "\n" + text;
    }
  }
  return out;
}

}  // namespace kavrel::help
