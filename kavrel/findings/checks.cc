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

constexpr Check kChecks[] = {selinux_not_active,      kernel_cmdline,
                             mode_permissive,         config_drift,
                             config_disabled,         policy_missing,
                             permissive_domains,      unconfined_daemons,
                             unlabeled_processes,     denials,
                             booleans_not_persistent, relabel_needed,
                             reads_refused,           troubleshooting_daemons};

}  // namespace

std::optional<std::string> boot_mode_of(std::string_view configured) {
  configured = text::trim(configured);
  for (std::string_view mode : {"enforcing", "permissive", "disabled"}) {
    if (lower_prefix(configured, mode)) return std::string(mode);
  }
  return std::nullopt;
}

std::optional<std::string> own_mode(const SELinuxReport& report, const FindingInputs& inputs) {
  if (inputs.run.restore_failed) return "permissive";
  std::optional<std::string> mode = inputs.run.original_mode;
  if (!mode) mode = report.current_mode;
  if (*mode != "enforcing" && *mode != "permissive") return std::nullopt;
  return mode;
}

std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/' || c == '=' || c == ',' || c == ':' || c == '+' ||
           c == '@' || c == '%';
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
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
