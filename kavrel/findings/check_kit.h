// What the checks of every family share: the finding's constructor, the
// evidence's wording, and the package manager's command on each distribution
// family. Internal to the findings; checks.h is the folder's interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/findings/checks.h"

namespace kavrel::checks {

using Lines = std::vector<std::string>;
using Found = std::optional<Finding>;

// Commands longer than this are cut in evidence, so that an item stays a line.
inline constexpr std::size_t kMaxCommandText = 80;

/// "1 thing", "2 things".
std::string plural(std::size_t n, std::string_view one, std::string_view many);

/// At most `n` code points of `s`, and "..." when some were cut.
std::string cut(std::string_view s, std::size_t n);

/// The command that installs (or removes) `packages` on the family; absent
/// where the family's package manager is not known.
std::optional<std::string> package_command(OsFamily family, bool install, const Lines& packages);

/// A finding, its evidence capped.
Finding make(std::string id, Severity severity, std::string title, Lines evidence, Lines fix);

// The checks, by family, each a pure function of the report and the inputs.
// Mode and configuration:
Found selinux_not_active(const SELinuxReport& r, const FindingInputs& in);
Found kernel_cmdline(const SELinuxReport& r, const FindingInputs& in);
Found mode_permissive(const SELinuxReport& r, const FindingInputs& in);
Found mode_unverified(const SELinuxReport& r, const FindingInputs& in);
Found config_drift(const SELinuxReport& r, const FindingInputs& in);
Found config_disabled(const SELinuxReport& r, const FindingInputs& in);
// Policy and booleans:
Found policy_missing(const SELinuxReport& r, const FindingInputs& in);
Found permissive_domains(const SELinuxReport& r, const FindingInputs& in);
Found booleans_not_persistent(const SELinuxReport& r, const FindingInputs& in);
// Processes:
Found unconfined_daemons(const SELinuxReport& r, const FindingInputs& in);
Found unlabeled_processes(const SELinuxReport& r, const FindingInputs& in);
// Denials and labels:
Found denials(const SELinuxReport& r, const FindingInputs& in);
Found relabel_needed(const SELinuxReport& r, const FindingInputs& in);
// What could be read, and the tools beside kavrel:
Found reads_refused(const SELinuxReport& r, const FindingInputs& in);
Found tools_missing(const SELinuxReport& r, const FindingInputs& in);
Found troubleshooting_daemons(const SELinuxReport& r, const FindingInputs& in);

}  // namespace kavrel::checks
