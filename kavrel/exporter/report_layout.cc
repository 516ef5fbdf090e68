#include "kavrel/exporter/report_layout.h"

#include <map>
#include <string_view>
#include <vector>

#include "kavrel/base/text.h"
#include "kavrel/exporter/text_report.h"

namespace kavrel::layout {

namespace {

const std::string kHeavy(80, '=');
const std::string kLight(80, '-');

using Lines = std::vector<std::string>;

void header(Lines& out, const std::string& generated) {
  std::size_t nl = HEADER.find('\n');
  out.push_back(HEADER.substr(0, nl));
  out.push_back(nl == std::string::npos ? "" : HEADER.substr(nl + 1));
  out.push_back("");
  out.push_back(kHeavy);
  out.push_back("SELinux System Analysis Report");
  out.push_back(kHeavy);
  out.push_back("Generated: " + generated);
  out.push_back("");
}

void footer(Lines& out) {
  out.push_back(kHeavy);
  out.push_back("End of Report");
  out.push_back(kHeavy);
}

void title(Lines& out, const char* name) {
  out.push_back(name);
  out.push_back(kLight);
}

std::string na(const std::optional<std::string>& v) { return v && !v->empty() ? *v : "N/A"; }
std::string na(const std::optional<std::int64_t>& v) {
  return v && *v != 0 ? std::to_string(*v) : "N/A";
}
const char* on_off(bool v) { return v ? "on" : "off"; }

// Entries of a limits table: its lines after the header line, blank ones aside.
std::size_t limit_entries(const std::string& limits) {
  std::size_t n = 0;
  auto lines = text::split_lf(limits);
  for (std::size_t i = 1; i < lines.size(); ++i) n += !text::trim(lines[i]).empty();
  return n;
}

void overview_groups(Lines& out, const std::vector<ProcessOverviewEntry>& overview) {
  std::map<std::string, std::vector<const ProcessOverviewEntry*>> groups;
  for (const auto& e : overview) {
    groups[e.selinux_context.empty() ? "unknown" : e.selinux_context].push_back(&e);
  }
  for (const auto& [context, entries] : groups) {
    out.push_back("  Context: " + context);
    out.push_back("    Process count: " + std::to_string(entries.size()));
    for (const auto* e : entries) out.push_back("      - " + e->command);
  }
}

}  // namespace

std::string format_report(const SELinuxReport& r, const std::string& generated) {
  Lines out;
  header(out, generated);

  title(out, "SELINUX STATUS");
  out.push_back(std::string("SELinux Present:       ") + (r.present ? "Yes" : "No"));
  out.push_back("Current Mode:          " + r.current_mode);
  out.push_back("Configured Mode:       " + na(r.configured_mode));
  out.push_back("Policy Type:           " + na(r.policy_type));
  out.push_back("Policy Version:        " + na(r.policy_version));
  out.push_back("");

  if (!r.warnings.empty()) {
    title(out, "WARNINGS");
    for (const auto& w : r.warnings) out.push_back("  \u26a0 " + w);
    out.push_back("");
  }

  if (!r.booleans.empty()) {
    title(out, "SELINUX BOOLEANS");
    for (const auto& b : r.booleans) {
      out.push_back("  " + b.name);
      out.push_back(std::string("    Current: ") + on_off(b.current) +
                    "    Pending: " + on_off(b.pending));
    }
    out.push_back("");
  }

  if (r.linux_os_info) {
    title(out, "LINUX SYSTEM STATE");
    out.push_back("Linux Type:            " + na(r.linux_os_info->linux_type));
    out.push_back("Kernel Version:        " + na(r.linux_os_info->kernel_version));
    out.push_back("");
  }

  if (!r.processes.empty()) {
    title(out, "PROCESS INFORMATION (from /proc/<pid>/)");
    out.push_back("Total processes analyzed: " + std::to_string(r.processes.size()));
    out.push_back("");
    for (const auto& p : r.processes) {
      out.push_back("  PID: " + std::to_string(p.pid));
      if (p.name && !p.name->empty()) out.push_back("    Name:      " + *p.name);
      if (p.selinux_context && !p.selinux_context->empty()) {
        out.push_back("    SELinux:   " + *p.selinux_context);
      }
      if (p.limits && !p.limits->empty()) {
        out.push_back("    Limits:    " + std::to_string(limit_entries(*p.limits)) + " entries");
      }
      if (p.cgroup && !p.cgroup->empty()) out.push_back("    Cgroup:    " + *p.cgroup);
    }
    out.push_back("");
  }

  if (!r.ps_overview.empty()) {
    title(out, "PROCESS OVERVIEW (ps -auxZ)");
    out.push_back("Total processes: " + std::to_string(r.ps_overview.size()));
    out.push_back("");
    overview_groups(out, r.ps_overview);
    out.push_back("");
  }

  if (r.selinux_status) {
    const SELinuxStatus& s = *r.selinux_status;
    title(out, "EXTENDED SELINUX STATUS");
    if (s.avc_stats) {
      out.push_back("AVC Cache Statistics:");
      out.push_back("  Hits:           " + na(s.avc_stats->hits));
      out.push_back("  Misses:         " + na(s.avc_stats->misses));
      out.push_back("  Allocations:    " + na(s.avc_stats->allocations));
      out.push_back("  Reclaims:       " + na(s.avc_stats->reclaims));
      out.push_back("  Frees:          " + na(s.avc_stats->frees));
      out.push_back("");
    }
    if (s.policy_enforcement) {
      out.push_back("Policy Enforcement:    " + *s.policy_enforcement);
      out.push_back("");
    }
    if (!s.loaded_modules.empty()) {
      out.push_back("Loaded SELinux Modules: " + std::to_string(s.loaded_modules.size()) +
                    " modules");
      for (const auto& m : s.loaded_modules) out.push_back("  - " + m.name);
      out.push_back("");
    }
    if (!s.alternative_policies.empty()) {
      out.push_back("Alternative Policies:");
      for (const auto& p : s.alternative_policies) out.push_back("  - " + p);
      out.push_back("");
    }
    if (!s.avc_denials.empty()) {
      out.push_back("Most Common AVC Denials: " + std::to_string(s.avc_denials.size()) +
                    " patterns");
      for (const auto& d : s.avc_denials) {
        out.push_back("  [" + std::to_string(d.count) + "x] " + d.message);
      }
      out.push_back("");
    }
    if (!s.relabel_paths.empty()) {
      out.push_back("Paths Requiring Relabeling: " + std::to_string(s.relabel_paths.size()) +
                    " directories");
      for (const auto& p : s.relabel_paths) {
        std::string line = "  - " + p.path;
        if (p.file_count && *p.file_count != 0) {
          line += " (" + std::to_string(*p.file_count) + " files)";
        }
        out.push_back(std::move(line));
      }
      out.push_back("");
    }
  }

  footer(out);
  return text::join(out, "\n");
}

namespace {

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
  return v.dump(-1, ' ', false, Dict::error_handler_t::replace);
}

// The value under `key` as text, or the fallback when missing or null.
std::string value_or(const Dict& map, std::string_view key, const char* fallback = "N/A") {
  if (!map.is_object()) return fallback;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  return as_text(*it);
}

const Dict& map_at(const Dict& map, std::string_view key) {
  if (!map.is_object()) return kEmptyMap;
  auto it = map.find(key);
  if (it == map.end() || !it->is_object()) return kEmptyMap;
  return *it;
}

// Elements of a set value: a list's elements, or the value alone.
std::vector<const Dict*> elements(const Dict& map, std::string_view key) {
  std::vector<const Dict*> out;
  const Dict& v = *map.find(key);
  if (v.is_array()) {
    for (const auto& e : v) out.push_back(&e);
  } else {
    out.push_back(&v);
  }
  return out;
}

const Dict& as_map(const Dict* v) { return v->is_object() ? *v : kEmptyMap; }

}  // namespace

std::string format_dict(const Dict& d, const std::string& generated) {
  Lines out;
  header(out, generated);

  title(out, "SELINUX STATUS");
  out.push_back(std::string("SELinux Present:       ") + (is_set(d, "present") ? "Yes" : "No"));
  out.push_back("Current Mode:          " + value_or(d, "current_mode"));
  out.push_back("Configured Mode:       " + value_or(d, "configured_mode"));
  out.push_back("Policy Type:           " + value_or(d, "policy_type"));
  out.push_back("Policy Version:        " + value_or(d, "policy_version"));
  out.push_back("");

  if (is_set(d, "warnings")) {
    title(out, "WARNINGS");
    for (const Dict* w : elements(d, "warnings")) out.push_back("  \u26a0 " + as_text(*w));
    out.push_back("");
  }

  if (is_set(d, "booleans")) {
    title(out, "SELINUX BOOLEANS");
    for (const Dict* e : elements(d, "booleans")) {
      const Dict& b = as_map(e);
      out.push_back("  " + value_or(b, "name"));
      out.push_back(std::string("    Current: ") + on_off(is_set(b, "current")) +
                    "    Pending: " + on_off(is_set(b, "pending")));
    }
    out.push_back("");
  }

  if (is_set(d, "linux_system_state")) {
    const Dict& os = map_at(map_at(d, "linux_system_state"), "os_info");
    title(out, "LINUX SYSTEM STATE");
    out.push_back("Linux Type:            " + value_or(os, "linux_type"));
    out.push_back("Kernel Version:        " + value_or(os, "kernel_version"));
    out.push_back("");
  }

  if (is_set(d, "selinux_status")) {
    const Dict& s = map_at(d, "selinux_status");
    title(out, "EXTENDED SELINUX STATUS");
    if (is_set(s, "avc_stats")) {
      const Dict& a = map_at(s, "avc_stats");
      out.push_back("AVC Cache Statistics:");
      out.push_back("  Hits:           " + value_or(a, "hits"));
      out.push_back("  Misses:         " + value_or(a, "misses"));
      out.push_back("  Allocations:    " + value_or(a, "allocations"));
      out.push_back("  Reclaims:       " + value_or(a, "reclaims"));
      out.push_back("  Frees:          " + value_or(a, "frees"));
      out.push_back("");
    }
    if (is_set(s, "policy_enforcement")) {
      out.push_back("Policy Enforcement:    " + value_or(s, "policy_enforcement"));
      out.push_back("");
    }
    if (is_set(s, "loaded_modules")) {
      auto modules = elements(s, "loaded_modules");
      out.push_back("Loaded SELinux Modules: " + std::to_string(modules.size()) + " modules");
      for (const Dict* m : modules) out.push_back("  - " + value_or(as_map(m), "name"));
      out.push_back("");
    }
    if (is_set(s, "alternative_policies")) {
      out.push_back("Alternative Policies:");
      for (const Dict* p : elements(s, "alternative_policies")) out.push_back("  - " + as_text(*p));
      out.push_back("");
    }
    if (is_set(s, "avc_denials")) {
      auto denials = elements(s, "avc_denials");
      out.push_back("Most Common AVC Denials: " + std::to_string(denials.size()) + " patterns");
      for (const Dict* e : denials) {
        const Dict& den = as_map(e);
        out.push_back("  [" + value_or(den, "count", "?") + "x] " + value_or(den, "message"));
      }
      out.push_back("");
    }
    if (is_set(s, "relabel_paths")) {
      auto paths = elements(s, "relabel_paths");
      out.push_back("Paths Requiring Relabeling: " + std::to_string(paths.size()) + " directories");
      for (const Dict* e : paths) {
        const Dict& p = as_map(e);
        std::string line = "  - " + value_or(p, "path");
        if (is_set(p, "file_count")) line += " (" + value_or(p, "file_count") + " files)";
        out.push_back(std::move(line));
      }
      out.push_back("");
    }
  }

  footer(out);
  return text::join(out, "\n");
}

}  // namespace kavrel::layout
