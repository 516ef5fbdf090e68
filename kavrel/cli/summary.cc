// The console summary: a few fixed blocks of lines, each written only when the
// report holds something for it. Long lists and texts are shortened so that the
// summary stays readable on a terminal; widths and cuts count code points.
#include "kavrel/cli/summary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/text.h"
#include "kavrel/denials/group_text.h"

namespace kavrel {
namespace {

// Caps the denial lines only. The heading takes its number from the whole list, so 60 denials read
// "top 60" above 50 lines.
constexpr std::size_t kMaxDenials = 50;
// Bounds the message alone: the mark "..." is added after the cut, so a shortened message takes
// 173 code points.
constexpr std::size_t kDenialMessageLength = 170;
constexpr std::size_t kMaxRelabelPaths = 5;
constexpr std::size_t kCommandLength = 30;
// A limits text starts with its column heading in the usual /proc form, so three lines leave that
// heading and two limits.
constexpr std::size_t kLimitsLines = 3;

// The summary's lines as they are made, each but the first after a line
// feed; a line may be written in several pieces.
class Lines {
 public:
  // Keeps only a reference, so the sink has to outlive this object.
  explicit Lines(OutputSink& out) : out_(out) {}

  /// Starts the next line with `text`; `add` continues it.
  Lines& line(std::string_view text = {}) {
    // Writing the line feed before a line rather than after it leaves the text without a final
    // one. It also means that one object must serve the whole summary: a second one on the same
    // sink would join its first line to the line before.
    if (!first_) out_.write("\n");
    first_ = false;
    out_.write(text);
    return *this;
  }
  Lines& add(std::string_view text) {
    out_.write(text);
    return *this;
  }
  // The signed and unsigned overloads fit the fixed-width numbers and the container sizes exactly.
  // A plain int would convert equally well to both, and such a call would not compile.
  Lines& add(std::int64_t number) { return add(std::to_string(number)); }
  Lines& add(std::size_t number) { return add(std::to_string(number)); }

 private:
  OutputSink& out_;
  bool first_ = true;
};

// An absent value and an empty one read the same here, so a head line never ends in a bare label.
std::string or_unknown(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : "unknown";
}

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Fills up but never cuts: a text already as wide as the column comes back whole and pushes the
// later columns right. A context of 30 code points in 31 bytes still gets one space for width 31.
std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t len = text::length(s);
  if (len < width) out.append(width - len, ' ');
  return out;
}

// For the number columns, with the same rule for values too wide: 1234567 in a width of 6 stays
// seven digits.
std::string pad_left(std::string_view s, std::size_t width) {
  std::size_t len = text::length(s);
  std::string out;
  if (len < width) out.append(width - len, ' ');
  out.append(s);
  return out;
}

// The single spaces between the fields are written separately from the padding, so two fields stay
// apart even when the first overflows its width. The command comes last and is therefore cut but
// not padded.
void add_overview_line(const ProcessOverviewEntry& e, Lines& out) {
  out.line("    ")
      .add(pad_right(e.selinux_context, 31))
      .add(" ")
      .add(pad_right(e.user, 12))
      .add(" ")
      .add(pad_left(std::to_string(e.pid), 6))
      .add(" ")
      .add(pad_left(std::to_string(e.vsz), 6))
      .add(" ")
      .add(pad_left(std::to_string(e.rss), 5))
      .add(" ")
      .add(pad_right(e.stat, 4))
      .add(" ")
      .add(text::prefix(e.command, kCommandLength));
}

// Depends on no optional block, so these five lines open each summary. The current mode is printed
// as it stands, without the "unknown" fallback.
void add_head(const SELinuxReport& r, Lines& out) {
  out.line("SELinux present:  ").add(r.present ? "yes" : "no");
  out.line("Current mode:     ").add(r.current_mode);
  out.line("Configured mode:  ").add(or_unknown(r.configured_mode));
  out.line("Policy type:      ").add(or_unknown(r.policy_type));
  out.line("Policy version:   ").add(or_unknown(r.policy_version));
}

void add_process(const ProcessInfo& p, Lines& out) {
  out.line("    PID ").add(p.pid);
  if (non_empty(p.name)) out.add(": ").add(*p.name);
  if (non_empty(p.selinux_context)) out.line("      SELinux context: ").add(*p.selinux_context);
  if (non_empty(p.cgroup)) {
    // Only the first line is shown: "12:pids:/a\n11:cpu:/b" gives "12:pids:/a". Without a line
    // feed `find` returns npos, and `substr` then yields the whole text.
    std::string_view cgroup = *p.cgroup;
    out.line("      cgroup: ").add(cgroup.substr(0, cgroup.find('\n')));
  }
  if (non_empty(p.limits)) {
    out.line("      limits:");
    auto pieces = text::split_lf(*p.limits);
    for (std::size_t i = 0; i < pieces.size() && i < kLimitsLines; ++i) {
      out.line("        ").add(pieces[i]);
    }
  }
}

void add_linux(const SELinuxReport& r, Lines& out) {
  // The Linux record gates the whole block: overview rows and processes that were collected are
  // not shown without it.
  if (!r.linux_os_info) return;
  const LinuxOSInfo& info = *r.linux_os_info;
  out.line();
  out.line("Linux system state:");
  // Tests for presence, not for content, so an empty type still gets its label with nothing behind
  // it.
  if (info.linux_type) out.line("  Linux type: ").add(*info.linux_type);
  if (info.kernel_version) out.line("  Kernel version: ").add(*info.kernel_version);
  if (!r.ps_overview.empty()) {
    out.line("  Process overview (ps -auxZ, ").add(r.ps_overview.size()).add(" processes):");
    out.line("    LABEL                            USER         PID    VSZ   RSS STAT COMMAND");
    for (const auto& entry : r.ps_overview) add_overview_line(entry, out);
  }
  if (!r.processes.empty()) {
    out.line("  Processes (").add(r.processes.size()).add(") - detailed /proc data:");
    for (const auto& p : r.processes) add_process(p, out);
  }
}

void add_status(const SELinuxReport& r, Lines& out) {
  // Once the record is present the heading is written, even if none of the parts below has
  // anything to show.
  if (!r.selinux_status) return;
  const SELinuxStatus& s = *r.selinux_status;
  out.line();
  out.line("SELinux status:");
  if (s.avc_stats) {
    out.line("  AVC cache statistics:");
    // The optional is tested, not the number, so a counter of 0 is printed and an absent one is
    // left out.
    if (s.avc_stats->hits) out.line("    Hits: ").add(*s.avc_stats->hits);
    if (s.avc_stats->misses) out.line("    Misses: ").add(*s.avc_stats->misses);
    if (s.avc_stats->allocations) out.line("    Allocations: ").add(*s.avc_stats->allocations);
  }
  if (!s.loaded_modules.empty()) {
    out.line("  Loaded modules (").add(s.loaded_modules.size()).add("):");
    for (const auto& m : s.loaded_modules) out.line("    ").add(m.name);
  }
  if (s.policy_enforcement) out.line("  Policy enforcement: ").add(*s.policy_enforcement);
  if (!s.alternative_policies.empty()) {
    out.line("  Alternative policies: ").add(text::join(s.alternative_policies, ", "));
  }
  if (!s.avc_denials.empty()) {
    out.line("  AVC denials (top ").add(s.avc_denials.size()).add("):");
    for (std::size_t i = 0; i < s.avc_denials.size() && i < kMaxDenials; ++i) {
      const AVCDenial& d = s.avc_denials[i];
      out.line("    [")
          .add(d.count)
          .add("x] ")
          .add(text::prefix(d.message, kDenialMessageLength))
          .add("...");
    }
  }
  if (!s.relabel_paths.empty()) {
    out.line("  Paths needing relabel (top ").add(s.relabel_paths.size()).add("):");
    for (std::size_t i = 0; i < s.relabel_paths.size() && i < kMaxRelabelPaths; ++i) {
      const RelabelPath& p = s.relabel_paths[i];
      out.line("    ").add(p.path);
      // A count that is absent or 0 leaves the path alone on its line.
      if (p.file_count && *p.file_count != 0) out.add(" (").add(*p.file_count).add(" files)");
    }
  }
}

void add_booleans(const SELinuxReport& r, Lines& out) {
  if (r.booleans.empty()) return;
  out.line();
  out.line("Booleans (").add(r.booleans.size()).add("):");
  for (const auto& b : r.booleans) {
    // The value shown is the current one; a differing pending value adds only the mark, so off now
    // and on later reads "off (pending change)".
    out.line("  ").add(b.name).add(": ").add(b.current ? "on" : "off");
    if (b.pending != b.current) out.add(" (pending change)");
  }
}

void add_denial_groups(const SELinuxReport& r, Lines& out) {
  // Leaving here also drops the policy source and the explain error, which are passed on only
  // together with groups.
  if (r.avc_denial_groups.empty()) return;
  out.line();
  for (const std::string& line :
       summary_denial_groups(list_of(r.avc_denial_groups), optional_value(r.avc_policy_source),
                             optional_value(r.avc_explain_error))) {
    out.line(line);
  }
}

// A count per severity, then each finding: its severity, id and title, its
// evidence, and its fix one command a line.
void add_findings(const SELinuxReport& r, Lines& out) {
  // Written without a condition, so a summary closes with this section even when nothing was
  // found.
  out.line();
  if (r.findings.empty()) {
    out.line("Findings: none");
    return;
  }
  out.line("Findings: ").add(severity_count_text(severity_counts(r.findings)));
  for (const Finding& f : r.findings) {
    out.line("  [").add(severity_name(f.severity)).add("] ").add(f.id).add(": ").add(f.title);
    for (const std::string& item : f.evidence) out.line("    - ").add(item);
    for (std::size_t i = 0; i < f.fix.size(); ++i) {
      // The nine spaces are as wide as "    fix: ", which lines up the later commands under the
      // first.
      out.line(i == 0 ? "    fix: " : "         ").add(f.fix[i]);
    }
  }
}

}  // namespace

// The blocks share one `Lines`, which keeps the line feeds right across them. The blocks bring
// their own empty line before them, but the warnings do not, so they follow directly on whatever
// was written last.
void write_summary(const SELinuxReport& report, OutputSink& out) {
  Lines lines(out);
  add_head(report, lines);
  add_linux(report, lines);
  add_status(report, lines);
  add_booleans(report, lines);
  for (const auto& warning : report.warnings) lines.line("Warning: ").add(warning);
  add_denial_groups(report, lines);
  add_findings(report, lines);
}

std::string _format_report(const SELinuxReport& report) {
  StringSink out;
  write_summary(report, out);
  return out.take();
}

}  // namespace kavrel
