// The checks of the processes: unconfined daemons and unlabeled processes.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/findings/check_kit.h"

namespace kavrel::checks {

namespace {

// --- processes -----------------------------------------------------------------

struct Process {
  std::int64_t pid;
  std::string type;
  std::string command;
  bool user_space;  // not a kernel thread
};

// The processes with their types: from the overview when it was collected
// (its command is the whole command line), else from the per-process data.
std::vector<Process> processes_of(const SELinuxReport& report) {
  std::vector<Process> out;
  if (!report.ps_overview.empty()) {
    for (const ProcessOverviewEntry& e : report.ps_overview) {
      // Kernel threads have no memory of their own.
      out.push_back({e.pid, std::string(context_type(e.selinux_context)), e.command, e.vsz > 0});
    }
    return out;
  }
  for (const ProcessInfo& p : report.processes) {
    if (!p.selinux_context) continue;
    const std::string name = p.name.value_or("");
    // Kernel threads have an empty command line.
    out.push_back({p.pid, std::string(context_type(*p.selinux_context)), name, !name.empty()});
  }
  return out;
}

std::string process_item(const Process& p) {
  std::string item = "pid " + std::to_string(p.pid) + " " + p.type;
  if (!p.command.empty()) item += ": " + cut(p.command, kMaxCommandText);
  return item;
}

// A medium finding of the processes `matches` picks, each by pid, type and
// command; the title is their number and `what`.
template <typename Match>
Found process_finding(const SELinuxReport& r, const char* id, Match matches, const char* what) {
  Lines evidence;
  for (const Process& p : processes_of(r)) {
    if (matches(p)) evidence.push_back(process_item(p));
  }
  if (evidence.empty()) return std::nullopt;
  std::string title = plural(evidence.size(), "process runs", "processes run") + what;
  return make(id, Severity::medium, std::move(title), std::move(evidence), {});
}

}  // namespace

Found unconfined_daemons(const SELinuxReport& r, const FindingInputs&) {
  return process_finding(
      r, "unconfined-daemons",
      [](const Process& p) { return p.type == "unconfined_service_t" || p.type == "initrc_t"; },
      " as an unconfined service (unconfined_service_t or initrc_t)");
}

Found unlabeled_processes(const SELinuxReport& r, const FindingInputs&) {
  return process_finding(
      r, "unlabeled-processes",
      [](const Process& p) {
        return p.type == "unlabeled_t" || (p.type == "kernel_t" && p.user_space);
      },
      " as unlabeled_t, or as kernel_t outside the kernel");
}

}  // namespace kavrel::checks
