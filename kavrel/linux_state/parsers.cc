#include "kavrel/linux_state/parsers.h"

#include "kavrel/base/text.h"

namespace kavrel::linux_state {

namespace {

// Position just past the white space that starts at `pos`.
std::size_t skip_space(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!text::is_space(text::next_code_point(s, next))) break;
    pos = next;
  }
  return pos;
}

// Position of the first white space at or after `pos` (or the end).
std::size_t skip_word(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (text::is_space(text::next_code_point(s, next))) break;
    pos = next;
  }
  return pos;
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

// The column header (the first line that is not blank) and the blank lines
// before it, which the trim of the whole output takes, are no process lines.
bool before_process_lines(bool& header_seen, std::string_view line) {
  if (header_seen) return false;
  header_seen = !is_blank(line);
  return true;
}

}  // namespace

std::optional<std::string> parse_os_release_value(std::string_view os_release,
                                                  std::string_view key) {
  for (std::string_view line : text::split_lines(os_release)) {
    line = text::trim(line);
    if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
    std::string_view value = line.substr(key.size() + 1);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> parse_pretty_name(std::string_view os_release) {
  return parse_os_release_value(os_release, "PRETTY_NAME");
}

std::optional<std::string> first_cmdline_element(std::string_view cmdline_bytes) {
  if (cmdline_bytes.empty()) return std::nullopt;
  // Cut before decoding, so that the name holds no room for the rest of a long
  // command line: a NUL is never part of a longer sequence, so the text is
  // the same.
  return text::decode_utf8_lossy(cmdline_bytes.substr(0, cmdline_bytes.find('\0')));
}

std::optional<ContextLine> parse_context_line(std::string_view line) {
  // Only the first three fields matter, so stop scanning after them.
  std::string_view fields[3];
  std::size_t pos = skip_space(line, 0);
  for (auto& field : fields) {
    if (pos >= line.size()) return std::nullopt;
    std::size_t end = skip_word(line, pos);
    field = line.substr(pos, end - pos);
    pos = skip_space(line, end);
  }
  auto pid = text::parse_int(fields[2]);
  if (!pid) return std::nullopt;
  return ContextLine{*pid, fields[0]};
}

void ContextMapParser::add_line(std::string_view line) {
  if (before_process_lines(header_seen_, line)) return;
  if (auto parsed = parse_context_line(line)) {
    contexts_.insert_or_assign(parsed->pid, std::string(parsed->context));
  }
}

std::map<std::int64_t, std::string> parse_context_map(std::string_view ps_output) {
  ContextMapParser parser;
  for (std::string_view line : text::split_lf(ps_output)) parser.add_line(line);
  return parser.take();
}

std::vector<std::string_view> split_overview_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = skip_space(line, 0);
  while (fields.size() < 11 && pos < line.size()) {
    std::size_t end = skip_word(line, pos);
    fields.push_back(line.substr(pos, end - pos));
    pos = skip_space(line, end);
  }
  if (pos < line.size()) fields.push_back(line.substr(pos));
  return fields;
}

std::optional<ProcessOverviewEntry> parse_overview_line(std::string_view line) {
  std::vector<std::string_view> f = split_overview_fields(line);
  if (f.size() < 11) return std::nullopt;
  auto pid = text::parse_int(f[2]);
  auto vsz = text::parse_int(f[5]);
  auto rss = text::parse_int(f[6]);
  if (!pid || !vsz || !rss) return std::nullopt;
  return ProcessOverviewEntry{
      .pid = *pid,
      .selinux_context = std::string(f[0]),
      .user = std::string(f[1]),
      .vsz = *vsz,
      .rss = *rss,
      .stat = std::string(f[8]),
      .command = f.size() == 12 ? std::string(f[11]) : std::string(),
  };
}

void OverviewParser::add_line(std::string_view line) {
  if (before_process_lines(header_seen_, line)) return;
  // Blank lines give no entry, and at the end they are the trim's.
  if (is_blank(line)) return;
  auto entry = parse_overview_line(line);
  last_line_gave_entry_ = entry.has_value();
  if (entry) entries_.push_back(std::move(*entry));
}

std::vector<ProcessOverviewEntry> OverviewParser::take() {
  // The trim of the whole output takes the last line's trailing white space,
  // which only its command can hold; the command starts with a character
  // that is not white space.
  if (last_line_gave_entry_) {
    std::string& command = entries_.back().command;
    command = std::string(text::trim(command));
    last_line_gave_entry_ = false;
  }
  return std::move(entries_);
}

std::vector<ProcessOverviewEntry> parse_ps_overview(std::string_view ps_output) {
  OverviewParser parser;
  for (std::string_view line : text::split_lf(ps_output)) parser.add_line(line);
  return parser.take();
}

}  // namespace kavrel::linux_state
