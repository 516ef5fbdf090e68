// The console summary: a few fixed blocks of lines, each written only when the
// report holds something for it. Long lists and texts are shortened so that the
// summary stays readable on a terminal; widths and cuts count code points.
#include "kavrel/cli/summary.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/text.h"
#include "kavrel/explain/group_text.h"

namespace kavrel {
namespace {

constexpr std::size_t kMaxDenials = 50;
constexpr std::size_t kDenialMessageLength = 170;
constexpr std::size_t kMaxRelabelPaths = 5;
constexpr std::size_t kCommandLength = 30;
constexpr std::size_t kLimitsLines = 3;

using Lines = std::vector<std::string>;

std::string or_unknown(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : "unknown";
}

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t len = text::length(s);
  if (len < width) out.append(width - len, ' ');
  return out;
}

std::string pad_left(std::string_view s, std::size_t width) {
  std::size_t len = text::length(s);
  std::string out;
  if (len < width) out.append(width - len, ' ');
  out.append(s);
  return out;
}

std::string overview_line(const ProcessOverviewEntry& e) {
  std::string line = "    ";
  line += pad_right(e.selinux_context, 31) + " ";
  line += pad_right(e.user, 12) + " ";
  line += pad_left(std::to_string(e.pid), 6) + " ";
  line += pad_left(std::to_string(e.vsz), 6) + " ";
  line += pad_left(std::to_string(e.rss), 5) + " ";
  line += pad_right(e.stat, 4) + " ";
  line += text::prefix(e.command, kCommandLength);
  return line;
}

void add_head(const SELinuxReport& r, Lines& out) {
  out.push_back(std::string("SELinux present:  ") + (r.present ? "yes" : "no"));
  out.push_back("Current mode:     " + r.current_mode);
  out.push_back("Configured mode:  " + or_unknown(r.configured_mode));
  out.push_back("Policy type:      " + or_unknown(r.policy_type));
  out.push_back("Policy version:   " + or_unknown(r.policy_version));
}

void add_process(const ProcessInfo& p, Lines& out) {
  std::string head = "    PID " + std::to_string(p.pid);
  if (non_empty(p.name)) head += ": " + *p.name;
  out.push_back(std::move(head));
  if (non_empty(p.selinux_context)) out.push_back("      SELinux context: " + *p.selinux_context);
  if (non_empty(p.cgroup)) {
    std::string_view cgroup = *p.cgroup;
    out.push_back("      cgroup: " + std::string(cgroup.substr(0, cgroup.find('\n'))));
  }
  if (non_empty(p.limits)) {
    out.push_back("      limits:");
    auto pieces = text::split_lf(*p.limits);
    for (std::size_t i = 0; i < pieces.size() && i < kLimitsLines; ++i) {
      out.push_back("        " + std::string(pieces[i]));
    }
  }
}

void add_linux(const SELinuxReport& r, Lines& out) {
  if (!r.linux_os_info) return;
  const LinuxOSInfo& info = *r.linux_os_info;
  out.push_back("");
  out.push_back("Linux system state:");
  if (info.linux_type) out.push_back("  Linux type: " + *info.linux_type);
  if (info.kernel_version) out.push_back("  Kernel version: " + *info.kernel_version);
  if (!r.ps_overview.empty()) {
    out.push_back("  Process overview (ps -auxZ, " + std::to_string(r.ps_overview.size()) +
                  " processes):");
    out.push_back(
        "    LABEL                            USER         PID    VSZ   RSS STAT COMMAND");
    for (const auto& entry : r.ps_overview) out.push_back(overview_line(entry));
  }
  if (!r.processes.empty()) {
    out.push_back("  Processes (" + std::to_string(r.processes.size()) +
                  ") - detailed /proc data:");
    for (const auto& p : r.processes) add_process(p, out);
  }
}

void add_status(const SELinuxReport& r, Lines& out) {
  if (!r.selinux_status) return;
  const SELinuxStatus& s = *r.selinux_status;
  out.push_back("");
  out.push_back("SELinux status:");
  if (s.avc_stats) {
    out.push_back("  AVC cache statistics:");
    if (s.avc_stats->hits) out.push_back("    Hits: " + std::to_string(*s.avc_stats->hits));
    if (s.avc_stats->misses) out.push_back("    Misses: " + std::to_string(*s.avc_stats->misses));
    if (s.avc_stats->allocations) {
      out.push_back("    Allocations: " + std::to_string(*s.avc_stats->allocations));
    }
  }
  if (!s.loaded_modules.empty()) {
    out.push_back("  Loaded modules (" + std::to_string(s.loaded_modules.size()) + "):");
    for (const auto& m : s.loaded_modules) out.push_back("    " + m.name);
  }
  if (s.policy_enforcement) out.push_back("  Policy enforcement: " + *s.policy_enforcement);
  if (!s.alternative_policies.empty()) {
    out.push_back("  Alternative policies: " + text::join(s.alternative_policies, ", "));
  }
  if (!s.avc_denials.empty()) {
    out.push_back("  AVC denials (top " + std::to_string(s.avc_denials.size()) + "):");
    for (std::size_t i = 0; i < s.avc_denials.size() && i < kMaxDenials; ++i) {
      const AVCDenial& d = s.avc_denials[i];
      out.push_back("    [" + std::to_string(d.count) + "x] " +
                    std::string(text::prefix(d.message, kDenialMessageLength)) + "...");
    }
  }
  if (!s.relabel_paths.empty()) {
    out.push_back("  Paths needing relabel (top " + std::to_string(s.relabel_paths.size()) + "):");
    for (std::size_t i = 0; i < s.relabel_paths.size() && i < kMaxRelabelPaths; ++i) {
      const RelabelPath& p = s.relabel_paths[i];
      std::string line = "    " + p.path;
      if (p.file_count && *p.file_count != 0) {
        line += " (" + std::to_string(*p.file_count) + " files)";
      }
      out.push_back(std::move(line));
    }
  }
}

void add_booleans(const SELinuxReport& r, Lines& out) {
  if (r.booleans.empty()) return;
  out.push_back("");
  out.push_back("Booleans (" + std::to_string(r.booleans.size()) + "):");
  for (const auto& b : r.booleans) {
    std::string line = "  " + b.name + ": " + (b.current ? "on" : "off");
    if (b.pending != b.current) line += " (pending change)";
    out.push_back(std::move(line));
  }
}

void add_denial_groups(const SELinuxReport& r, Lines& out) {
  if (r.avc_denial_groups.empty()) return;
  out.push_back("");
  for (std::string& line :
       summary_denial_groups(list_of(r.avc_denial_groups), optional_value(r.avc_policy_source),
                             optional_value(r.avc_explain_error))) {
    out.push_back(std::move(line));
  }
}

// A count per severity, then each finding: its severity, id and title, its
// evidence, and its fix one command a line.
void add_findings(const SELinuxReport& r, Lines& out) {
  out.push_back("");
  if (r.findings.empty()) {
    out.push_back("Findings: none");
    return;
  }
  out.push_back("Findings: " + severity_count_text(severity_counts(r.findings)));
  for (const Finding& f : r.findings) {
    out.push_back("  [" + std::string(severity_name(f.severity)) + "] " + f.id + ": " + f.title);
    for (const std::string& item : f.evidence) out.push_back("    - " + item);
    for (std::size_t i = 0; i < f.fix.size(); ++i) {
      out.push_back((i == 0 ? "    fix: " : "         ") + f.fix[i]);
    }
  }
}

}  // namespace

std::string _format_report(const SELinuxReport& report) {
  Lines lines;
  add_head(report, lines);
  add_linux(report, lines);
  add_status(report, lines);
  add_booleans(report, lines);
  for (const auto& warning : report.warnings) lines.push_back("Warning: " + warning);
  add_denial_groups(report, lines);
  add_findings(report, lines);
  return text::join(lines, "\n");
}

}  // namespace kavrel
