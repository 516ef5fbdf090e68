// The checks that turn one report into findings: pure functions of the
// report's records and the inputs record, which never touch the system. A
// finding appears only when the data that shows it was collected: a section
// that was skipped (or could not be read) gives no finding of its own.
//
// Fixes are written as root types them on the machine's distribution family;
// where no single command mends it, or the family is not known where a
// package manager or the boot loader is needed, a finding has no fix.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/findings/inputs.h"
#include "kavrel/report/finding.h"
#include "kavrel/report/records.h"

namespace kavrel {

/// Every finding for the report, ordered by severity (worst first), then by
/// the table's order.
std::vector<Finding> evaluate_findings(const SELinuxReport& report, const FindingInputs& inputs);

/// The mode a SELINUX= value gives at boot, as the policy loader reads it: a
/// value beginning with "enforcing", "permissive" or "disabled" in any case;
/// absent for anything else.
std::optional<std::string> boot_mode_of(std::string_view configured);

/// The machine's own mode outside kavrel's window: "permissive" after a
/// failed restore, else the mode read before any switch, else the report's
/// current mode; absent when it is none of enforcing and permissive.
std::optional<std::string> own_mode(const SELinuxReport& report, const FindingInputs& inputs);

}  // namespace kavrel
