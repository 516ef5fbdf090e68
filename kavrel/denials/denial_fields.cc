/*
 * Takes a denial line apart, first into views and then, in `parse_denial`, into owned and decoded
 * text. The counting key of the line is cut into the permissions between the braces, a head, and a
 * tail that starts at the last source context; the tail is read at once, since it decides whether
 * the line is a denial. The head is a separate, later step, so a caller that needs only contexts
 * and class can skip it. Views from the split point into the text passed in and must not outlive
 * it.
 */
#include "kavrel/denials/denial_fields.h"

#include <cstring>

#include "kavrel/base/text.h"
#include "kavrel/denials/denial_merge.h"
#include "kavrel/denials/denials.h"

namespace kavrel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Holds only for characters that passed `is_upper_hex`: digits come before letters in ASCII, so
// '7' gives 7 and 'B' gives 11.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// A value as it stands: without its quotes.
std::string_view unquoted(std::string_view logged) {
  if (logged.size() >= 2 && logged.front() == '"' && logged.back() == '"') {
    return logged.substr(1, logged.size() - 2);
  }
  return logged;
}

// Choosing by length first leaves at most four comparisons per name. Null means the name is not
// one we keep, and its value is skipped.
std::string_view* field_named(std::string_view name, DenialFieldViews& out) {
  switch (name.size()) {
    case 3:
      return name == "pid"   ? &out.pid
             : name == "exe" ? &out.exe
             : name == "src" ? &out.src
                             : nullptr;
    case 4:
      return name == "comm"   ? &out.comm
             : name == "name" ? &out.name
             : name == "path" ? &out.path
             : name == "dest" ? &out.dest
                              : nullptr;
    case 6:
      return name == "tclass" ? &out.tclass : nullptr;
    case 8:
      return name == "scontext"   ? &out.scontext
             : name == "tcontext" ? &out.tcontext
             : name == "ioctlcmd" ? &out.ioctlcmd
                                  : nullptr;
    case 10:
      return name == "permissive" ? &out.permissive : nullptr;
  }
  return nullptr;
}

// Reads the fields after the permission set, name=value separated by blanks;
// each field counts the first time it comes. A bare quote outside a value
// ends a user-space message.
void read_fields(std::string_view s, DenialFieldViews& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i >= s.size() || s[i] == '\'') return;
    std::size_t name_at = i;
    while (i < s.size() && !is_blank(s[i]) && s[i] != '=' && s[i] != '\'') ++i;
    if (i >= s.size() || s[i] != '=') continue;  // a word without a value ("for")
    std::string_view name = s.substr(name_at, i - name_at);
    std::size_t value_at = ++i;
    if (i < s.size() && s[i] == '"') {
      std::size_t end = s.find('"', i + 1);
      // A quoted value runs to its closing quote, so blanks and apostrophes inside belong to it;
      // without a closing quote it takes the rest of the text.
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else {
      while (i < s.size() && !is_blank(s[i]) && s[i] != '\'') ++i;
    }
    std::string_view* field = field_named(name, out);
    // The quotes stay on, because `decode_untrusted` tells plain text from hex by them. An empty
    // value leaves the field empty, so a later one of the same name can still fill it.
    if (field && field->empty()) *field = s.substr(value_at, i - value_at);
  }
}

// A field that never came gives nullopt, while one logged as "" still has its two quotes here and
// gives an empty string.
std::optional<std::string> owned_text(std::string_view logged) {
  if (logged.empty()) return std::nullopt;
  std::string scratch;
  return std::string(decode_untrusted(logged, scratch));
}

}  // namespace

// The third part of a colon-separated context: "a:b:c:s0" gives "c". With fewer than two colons
// the result is empty, which `read_tail_fields` turns into a rejected line.
std::string_view context_type(std::string_view context) {
  std::size_t role = context.find(':');
  if (role == std::string_view::npos) return {};
  std::size_t type = context.find(':', role + 1);
  if (type == std::string_view::npos) return {};
  std::string_view rest = context.substr(type + 1);
  return rest.substr(0, rest.find(':'));
}

// Quoted text loses its quotes, an even run of upper-case hex digits becomes bytes (2F746D70 gives
// /tmp), and anything else comes back as it stands. The result may point into `scratch` or into
// `logged`, so both must outlive it and `scratch` must not be reused meanwhile.
std::string_view decode_untrusted(std::string_view logged, std::string& scratch) {
  if (logged.size() >= 2 && logged.front() == '"') return unquoted(logged);
  bool hex = !logged.empty() && logged.size() % 2 == 0;
  for (std::size_t i = 0; hex && i < logged.size(); ++i) hex = is_upper_hex(logged[i]);
  if (!hex) return logged;
  scratch.clear();
  for (std::size_t i = 0; i < logged.size(); i += 2) {
    scratch.push_back(static_cast<char>(hex_value(logged[i]) * 16 + hex_value(logged[i + 1])));
  }
  if (!text::is_valid_utf8(scratch)) scratch = text::decode_utf8_lossy(scratch);
  return scratch;
}

bool parse_denial_views(std::string_view line, DenialFieldViews& out) {
  // The same lines, from the same place, as the denial counter takes them.
  std::optional<std::string_view> key = denial_key(without_daemon_additions(line));
  return key && parse_denial_key_views(*key, out);
}

bool split_denial_key(std::string_view s, DenialFieldViews& out) {
  std::size_t open = s.find('{');
  std::size_t close = open == std::string_view::npos ? open : s.find('}', open);
  if (close == std::string_view::npos) return false;
  // As for the counting key, the contexts are those after the last
  // " scontext=", found from the end: most of a line lies before it.
  std::size_t tail = close + 1;
  constexpr std::string_view kContext = " scontext=";
  for (std::size_t end = s.size(); end > tail;) {
    const void* found = memrchr(s.data() + tail, '=', end - tail);
    if (!found) break;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
    // The length checks come first, so the comparison never starts before the closing brace. In "{
    // r } a=b scontext=c" the last '=' is at 18, so the match starts at 18 + 1 - 10 = 9, the head
    // is " a=b" and the tail begins with the blank at 9. Without a match everything after the
    // brace is tail.
    if (at + 1 >= kContext.size() && at + 1 - kContext.size() >= tail &&
        std::memcmp(s.data() + at + 1 - kContext.size(), kContext.data(), kContext.size()) == 0) {
      tail = at + 1 - kContext.size();
      break;
    }
    end = at;
  }
  // Missing braces return before this reset and leave `out` untouched; empty braces return false
  // with `out` already overwritten.
  out = DenialFieldViews{};
  out.permissions = text::trim(s.substr(open + 1, close - open - 1));
  out.head = s.substr(close + 1, tail - close - 1);
  out.tail = s.substr(tail);
  return !out.permissions.empty();
}

// Expects the fields in `out` to be empty, as `split_denial_key` leaves them, since `read_fields`
// does not replace a value already set.
bool read_tail_fields(DenialFieldViews& out) {
  read_fields(out.tail, out);
  out.scontext = unquoted(out.scontext);
  out.tcontext = unquoted(out.tcontext);
  out.tclass = unquoted(out.tclass);
  out.source_type = context_type(out.scontext);
  out.target_type = context_type(out.tcontext);
  return !out.source_type.empty() && !out.target_type.empty() && !out.tclass.empty();
}

bool parse_denial_key_views(std::string_view s, DenialFieldViews& out) {
  return split_denial_key(s, out) && read_tail_fields(out);
}

// Call after the tail has been read. The head goes into a fresh set of views because reading it
// straight into `out` would let the tail's values win. Contexts and class found in the head are
// not carried over, and clearing `out.head` makes a second call change nothing.
void read_head_fields(DenialFieldViews& out) {
  DenialFieldViews head;
  read_fields(out.head, head);
  // The head comes first in the line: what it holds counts before the tail's.
  for (std::string_view DenialFieldViews::*field :
       {&DenialFieldViews::pid, &DenialFieldViews::comm, &DenialFieldViews::exe,
        &DenialFieldViews::name, &DenialFieldViews::path, &DenialFieldViews::src,
        &DenialFieldViews::dest, &DenialFieldViews::permissive, &DenialFieldViews::ioctlcmd}) {
    if (!(head.*field).empty()) out.*field = head.*field;
  }
  out.head = {};
}

std::optional<DenialFields> parse_denial(std::string_view line) {
  DenialFieldViews v;
  if (!parse_denial_views(line, v)) return std::nullopt;
  read_head_fields(v);
  DenialFields out{.scontext = std::string(v.scontext),
                   .tcontext = std::string(v.tcontext),
                   .source_type = std::string(v.source_type),
                   .target_type = std::string(v.target_type),
                   .tclass = std::string(v.tclass),
                   .permissions = {}};
  for (std::string_view perm : text::split_whitespace(v.permissions)) {
    out.permissions.emplace_back(perm);
  }
  std::string_view permissive = unquoted(v.permissive);
  // Any other value, or none, leaves `permissive` at its default.
  if (permissive == "0" || permissive == "1") out.permissive = permissive == "1";
  if (!v.pid.empty()) out.pid = text::parse_int(unquoted(v.pid));
  out.comm = owned_text(v.comm);
  out.exe = owned_text(v.exe);
  out.name = owned_text(v.name);
  out.path = owned_text(v.path);
  return out;
}

}  // namespace kavrel
