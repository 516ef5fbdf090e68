/*
 * Runs a fixed table of checks over one report and its inputs, keeps the findings they return and
 * sorts them by severity. A check with nothing to report returns an empty optional, which is
 * dropped. Two helpers read modes: one takes the configured text as it acts at boot, the other the
 * machine's mode outside kavrel's own switch.
 */
#include "kavrel/findings/checks.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/sort.h"
#include "kavrel/base/text.h"
#include "kavrel/findings/check_kit.h"

namespace kavrel {

namespace {

using checks::Found;

// Folds s but not word, so word must be given in lower case.
bool lower_prefix(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

using Check = Found (*)(const SELinuxReport&, const FindingInputs&);

// In the order of the findings table.
using namespace checks;

// The order here breaks ties between findings of equal severity, so moving an entry changes the
// output.
constexpr Check kChecks[] = {
    selinux_not_active, kernel_cmdline,      mode_permissive, mode_unverified,
    config_drift,       config_disabled,     policy_missing,  permissive_domains,
    unconfined_daemons, unlabeled_processes, denials,         booleans_not_persistent,
    relabel_needed,     reads_refused,       tools_missing,   troubleshooting_daemons};

}  // namespace

std::optional<std::string> boot_mode_of(std::string_view configured) {
  configured = text::trim(configured);
  for (std::string_view mode : {"enforcing", "permissive", "disabled"}) {
    // A prefix is enough: "Enforcing # keep" gives "enforcing", while a leading quotation mark
    // matches nothing.
    if (lower_prefix(configured, mode)) return std::string(mode);
  }
  return std::nullopt;
}

std::optional<std::string> own_mode(const SELinuxReport& report, const FindingInputs& inputs) {
  // Comes first because original_mode may still say "enforcing" after a restore that failed.
  if (inputs.run.restore_failed) return "permissive";
  std::optional<std::string> mode = inputs.run.original_mode;
  if (!mode) mode = report.current_mode;
  // A permissive reading outside this run's turn may be another run's window.
  if (inputs.run.mode_untrusted && *mode != "enforcing") return std::nullopt;
  if (*mode != "enforcing" && *mode != "permissive") return std::nullopt;
  return mode;
}

std::vector<Finding> evaluate_findings(const SELinuxReport& report, const FindingInputs& inputs) {
  std::vector<Finding> findings;
  for (Check check : kChecks) {
    if (Found f = check(report, inputs)) findings.push_back(std::move(*f));
  }
  reorder(findings, lowest_first(findings, [](const Finding& f) { return f.severity; }));
  return findings;
}

}  // namespace kavrel
