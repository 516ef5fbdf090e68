/*
 * Renders a report as plain text, section by section, from its dictionary form. A report object is
 * first turned into a dictionary, a ready dictionary is used as given, and both then pass through
 * one Renderer, whose flag settles the few places where the output differs. Section methods append
 * to a shared list of lines, so the order of calls in render() is the order on the page, and the
 * list is joined at the end. The lookup helpers tell unset, null and missing values apart, and
 * elements() relies on the caller having found the key first.
 */
#include "kavrel/exporter/report_layout.h"

#include <array>
#include <map>
#include <string_view>
#include <vector>

#include "kavrel/base/text.h"
#include "kavrel/denials/group_text.h"
#include "kavrel/exporter/text_report.h"
#include "kavrel/report/finding.h"

namespace kavrel::layout {

namespace {

const std::string kHeavy(80, '=');
const std::string kLight(80, '-');

const char* on_off(bool v) { return v ? "on" : "off"; }

// Entries of a limits table: its lines after the header line, blank ones aside.
std::size_t limit_entries(const std::string& limits) {
  std::size_t n = 0;
  auto lines = text::split_lf(limits);
  // Starts at 1 to pass over the header, and adds 1 for each line with text. A header, two limits
  // and a trailing newline give 2; empty text gives 0.
  for (std::size_t i = 1; i < lines.size(); ++i) n += !text::trim(lines[i]).empty();
  return n;
}

// Lives as long as the program, so map_at() and as_map() can return a reference to it when there
// is no map to return.
const Dict kEmptyMap = Dict::object();

// A value is set when present and none of null, false, 0, "", [], {}.
bool is_set(const Dict& map, std::string_view key) {
  if (!map.is_object()) return false;
  auto it = map.find(key);
  if (it == map.end()) return false;
  const Dict& v = *it;
  switch (v.type()) {
    case Dict::value_t::null:
      return false;
    case Dict::value_t::boolean:
      return v.get<bool>();
    case Dict::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Dict::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Dict::value_t::number_float:
      return v.get<double>() != 0.0;
    case Dict::value_t::string:
      // Only the length counts: the texts "0" and "false" are set, unlike the number and the
      // boolean.
      return !v.get_ref<const std::string&>().empty();
    case Dict::value_t::array:
    case Dict::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

std::string as_text(const Dict& v) {
  if (v.is_string()) return v.get<std::string>();
  // Values other than text become JSON on one line, so 3 reads "3" and true reads "true". The
  // replace handler swaps invalid UTF-8 inside them for a substitute character, where the default
  // would throw. Text itself is returned above without quotes or changes.
  return v.dump(-1, ' ', false, Dict::error_handler_t::replace);
}

// The key is there with a value other than null.
bool has_value(const Dict& map, std::string_view key) {
  // Weaker than is_set(): 0, false, "" and an empty list all count as a value here.
  if (!map.is_object()) return false;
  auto it = map.find(key);
  return it != map.end() && !it->is_null();
}

// The value under `key` as text, or the fallback when missing or null.
std::string value_or(const Dict& map, std::string_view key, const char* fallback = "N/A") {
  // The check comes first because find() may be dereferenced only when the key exists. A present 0
  // or "" is shown as it is, not replaced by the fallback.
  return has_value(map, key) ? as_text(*map.find(key)) : fallback;
}

// A missing key and a value of another type both give the empty map, so later lookups in it end in
// their fallbacks. Otherwise the reference points into `map`, which must outlive it.
const Dict& map_at(const Dict& map, std::string_view key) {
  if (!map.is_object()) return kEmptyMap;
  auto it = map.find(key);
  if (it == map.end() || !it->is_object()) return kEmptyMap;
  return *it;
}

// Elements of a set value: a list's elements, or the value alone.
std::vector<const Dict*> elements(const Dict& map, std::string_view key) {
  std::vector<const Dict*> out;
  // Dereferenced unchecked: callers test the key with is_set() beforehand. The pointers returned
  // lead into `map` and are not copies, so it must stay alive and unchanged while they are used.
  const Dict& v = *map.find(key);
  if (v.is_array()) {
    for (const auto& e : v) out.push_back(&e);
  } else {
    // A single value acts as a list of one, so "warnings": "x" prints like "warnings": ["x"]. An
    // object also counts as one element.
    out.push_back(&v);
  }
  return out;
}

const Dict& as_map(const Dict* v) { return v->is_object() ? *v : kEmptyMap; }

// Where the dictionary came from decides the few rules in which the two
// renderings differ: from the records, an unset value (empty text, a zero
// counter) reads "N/A", an empty enforcement text is still written, and the
// two process blocks stand; a dictionary from elsewhere is taken at its word.
class Renderer {
 public:
  explicit Renderer(bool from_records) : from_records_(from_records) {}

  // Lines gather in out_, which is not cleared, so a renderer serves one document; both entry
  // points create a fresh one for each call.
  std::string render(const Dict& d, const std::string& generated) {
    header(generated);
    status(d);
    if (is_set(d, "warnings")) warnings(d);
    if (is_set(d, "booleans")) booleans(d);
    if (is_set(d, "linux_system_state")) {
      // If the key holds something other than a map, the section still appears, with "N/A" in its
      // fields.
      const Dict& state = map_at(d, "linux_system_state");
      linux_state(map_at(state, "os_info"));
      if (from_records_ && is_set(state, "processes")) processes(state);
      if (from_records_ && is_set(state, "ps_overview")) overview(state);
    }
    if (is_set(d, "selinux_status")) extended(map_at(d, "selinux_status"));
    if (is_set(d, "avc_denial_groups")) denial_groups(d);
    // Tests for presence, not content: an empty list still prints a section that says "none",
    // while a missing or null key prints nothing.
    if (has_value(d, "findings")) findings(d);
    footer();
    return text::join(out_, "\n");
  }

 private:
  // A value with the "N/A" fallback.
  std::string na(const Dict& map, std::string_view key) const {
    // A cache counter of 0 reads "N/A" when it comes from the records and "0" when it comes from
    // another dictionary.
    if (from_records_) return is_set(map, key) ? value_or(map, key) : "N/A";
    return value_or(map, key);
  }

  void line(std::string text) { out_.push_back(std::move(text)); }

  void title(const char* name) {
    line(name);
    line(kLight);
  }

  // A process block's title, its number of entries and an empty line.
  void counted_title(const char* name, const char* label, std::size_t count) {
    title(name);
    line(label + std::to_string(count));
    line("");
  }

  void header(const std::string& generated) {
    // Splits the heading at its first newline only. Without a newline the whole text becomes the
    // first line and the second is blank, so the layout below keeps its place.
    std::size_t nl = HEADER.find('\n');
    line(HEADER.substr(0, nl));
    line(nl == std::string::npos ? "" : HEADER.substr(nl + 1));
    line("");
    line(kHeavy);
    line("SELinux System Analysis Report");
    line(kHeavy);
    line("Generated: " + generated);
    line("");
  }

  void footer() {
    line(kHeavy);
    line("End of Report");
    line(kHeavy);
  }

  void status(const Dict& d) {
    title("SELINUX STATUS");
    line(std::string("SELinux Present:       ") + (is_set(d, "present") ? "Yes" : "No"));
    // Goes through value_or() and not na(), so an empty mode stays empty even when it comes from
    // the records.
    line("Current Mode:          " + value_or(d, "current_mode"));
    line("Configured Mode:       " + na(d, "configured_mode"));
    line("Policy Type:           " + na(d, "policy_type"));
    line("Policy Version:        " + na(d, "policy_version"));
    line("");
  }

  void warnings(const Dict& d) {
    title("WARNINGS");
    for (const Dict* w : elements(d, "warnings")) line("  \u26a0 " + as_text(*w));
    line("");
  }

  void booleans(const Dict& d) {
    title("SELINUX BOOLEANS");
    for (const Dict* e : elements(d, "booleans")) {
      const Dict& b = as_map(e);
      line("  " + value_or(b, "name"));
      // A missing or null state reads "off", the same as false.
      line(std::string("    Current: ") + on_off(is_set(b, "current")) +
           "    Pending: " + on_off(is_set(b, "pending")));
    }
    line("");
  }

  void linux_state(const Dict& os) {
    title("LINUX SYSTEM STATE");
    line("Linux Type:            " + na(os, "linux_type"));
    line("Kernel Version:        " + na(os, "kernel_version"));
    line("");
  }

  void processes(const Dict& state) {
    auto records = elements(state, "processes");
    counted_title("PROCESS INFORMATION (from /proc/<pid>/)",
                  "Total processes analyzed: ", records.size());
    for (const Dict* e : records) {
      const Dict& p = as_map(e);
      line("  PID: " + value_or(p, "pid"));
      if (is_set(p, "name")) line("    Name:      " + value_or(p, "name"));
      if (is_set(p, "selinux_context")) line("    SELinux:   " + value_or(p, "selinux_context"));
      if (is_set(p, "limits")) {
        // Prints how many limits there are and not the table itself, which spans many lines.
        line("    Limits:    " + std::to_string(limit_entries(value_or(p, "limits"))) + " entries");
      }
      if (is_set(p, "cgroup")) line("    Cgroup:    " + value_or(p, "cgroup"));
    }
    line("");
  }

  void overview(const Dict& state) {
    auto entries = elements(state, "ps_overview");
    counted_title("PROCESS OVERVIEW (ps -auxZ)", "Total processes: ", entries.size());
    // The map sorts the contexts by name, which keeps the output stable; within one context the
    // processes keep their input order.
    std::map<std::string, std::vector<const Dict*>> groups;
    for (const Dict* e : entries) {
      const Dict& entry = as_map(e);
      // Entries without a context share the group "unknown". The stored address stays valid for an
      // entry that is not a map too, because as_map() then refers to the lasting empty map.
      groups[is_set(entry, "selinux_context") ? value_or(entry, "selinux_context") : "unknown"]
          .push_back(&entry);
    }
    for (const auto& [context, members] : groups) {
      line("  Context: " + context);
      line("    Process count: " + std::to_string(members.size()));
      for (const Dict* entry : members) line("      - " + value_or(*entry, "command", ""));
    }
    line("");
  }

  void extended(const Dict& s) {
    title("EXTENDED SELINUX STATUS");
    if (is_set(s, "avc_stats")) {
      const Dict& a = map_at(s, "avc_stats");
      line("AVC Cache Statistics:");
      line("  Hits:           " + na(a, "hits"));
      line("  Misses:         " + na(a, "misses"));
      line("  Allocations:    " + na(a, "allocations"));
      line("  Reclaims:       " + na(a, "reclaims"));
      line("  Frees:          " + na(a, "frees"));
      line("");
    }
    if (from_records_ ? has_value(s, "policy_enforcement") : is_set(s, "policy_enforcement")) {
      line("Policy Enforcement:    " + value_or(s, "policy_enforcement"));
      line("");
    }
    // With two modules the heading reads "Loaded SELinux Modules: 2 modules"; the trailing space
    // in the heading text parts it from the number.
    list(s, "loaded_modules", "Loaded SELinux Modules: ", "modules",
         [](const Dict& m) { return "  - " + value_or(as_map(&m), "name"); });
    list(s, "alternative_policies", "Alternative Policies:", nullptr,
         [](const Dict& p) { return "  - " + as_text(p); });
    // A line reads like "  [3x] message", with "?" in place of a missing count.
    list(s, "avc_denials", "Most Common AVC Denials: ", "patterns", [](const Dict& e) {
      const Dict& d = as_map(&e);
      return "  [" + value_or(d, "count", "?") + "x] " + value_or(d, "message");
    });
    list(s, "relabel_paths", "Paths Requiring Relabeling: ", "directories", [](const Dict& e) {
      const Dict& p = as_map(&e);
      std::string text = "  - " + value_or(p, "path");
      // The count is left out when it is missing or 0, so "(0 files)" does not appear.
      if (is_set(p, "file_count")) text += " (" + value_or(p, "file_count") + " files)";
      return text;
    });
  }

  void denial_groups(const Dict& d) {
    title("AVC DENIAL GROUPS");
    // Checks before indexing, because operator[] on a const dictionary requires the key to exist.
    // A missing policy source or explain error is passed on as null.
    auto value = [&](const char* key) { return d.contains(key) ? d[key] : Dict(nullptr); };
    for (std::string& text : report_denial_groups(
             value("avc_denial_groups"), value("avc_policy_source"), value("avc_explain_error"))) {
      line(std::move(text));
    }
    line("");
  }

  // The findings: a count per severity, then each finding with its evidence
  // and its fix one command a line, an empty line after each. A document
  // without the key (an older one) has no such section.
  void findings(const Dict& d) {
    title("FINDINGS");
    // elements() would turn a lone false or "" into an item, so an unset value is made an empty
    // list here and takes the "none" branch.
    const std::vector<const Dict*> items =
        is_set(d, "findings") ? elements(d, "findings") : std::vector<const Dict*>{};
    if (items.empty()) {
      line("Findings:              none");
      line("");
      return;
    }
    // One counter for each severity, indexed by the enumerator's value, so those values have to
    // stay within 0 to 3.
    std::array<std::size_t, 4> counts{};
    for (const Dict* item : items) {
      // A severity that does not parse is left out of the counts, but its finding is still printed
      // below.
      if (auto s = parse_severity(value_or(as_map(item), "severity", ""))) {
        ++counts[static_cast<std::size_t>(*s)];
      }
    }
    line("Findings:              " + severity_count_text(counts));
    line("");
    for (const Dict* item : items) {
      const Dict& f = as_map(item);
      line("  [" + value_or(f, "severity") + "] " + value_or(f, "id") + ": " +
           value_or(f, "title"));
      if (is_set(f, "evidence")) {
        line("    Evidence:");
        for (const Dict* e : elements(f, "evidence")) line("      - " + as_text(*e));
      }
      if (is_set(f, "fix")) {
        line("    Fix:");
        // The loop reads string views, so the text is held in a named variable that outlives them.
        // A fix of "a\nb" prints as two indented lines.
        const std::string fix = value_or(f, "fix");
        for (std::string_view command : text::split_lf(fix)) {
          line("      " + std::string(command));
        }
      }
      line("");
    }
  }

  // A list of the extended status when it is set: its heading (with the
  // number of elements and the plural noun, when one is given), a line per
  // element, an empty line.
  template <typename Row>
  void list(const Dict& s, std::string_view key, const char* heading, const char* noun, Row row) {
    // An unset list leaves no trace, not even its heading, and the check also makes the lookup in
    // elements() valid.
    if (!is_set(s, key)) return;
    std::vector<const Dict*> items = elements(s, key);
    std::string first = heading;
    if (noun) first += std::to_string(items.size()) + " " + noun;
    line(std::move(first));
    for (const Dict* item : items) line(row(*item));
    line("");
  }

  bool from_records_;
  std::vector<std::string> out_;
};

}  // namespace

std::string format_report(const SELinuxReport& report, const std::string& generated) {
  // The flag true marks the dictionary as built from the records, which brings in the process
  // blocks and the stricter "N/A" rule.
  return Renderer(true).render(report.to_dict(), generated);
}

std::string format_dict(const Dict& data, const std::string& generated) {
  return Renderer(false).render(data, generated);
}

}  // namespace kavrel::layout
