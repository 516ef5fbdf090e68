// The run flow: platform guard, options, the sudo notice, the switch from
// enforcing to permissive and back, one report, exactly one output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavrel/process/command_runner.h"
#include "kavrel/report/records.h"
#include "kavrel/selinux_status/checker.h"
#include "kavrel/window/mode_switch.h"

namespace kavrel {

/// Remembers the process's own arguments (without the program name) for
/// `main` called without an argument list, and where they lie in memory.
void set_process_arguments(int argc, char** argv);

/// One inspection from start to end; returns the exit status (0 or 1, 3 with
/// --fail-on when a finding of that severity or worse exists). The option
/// parser itself ends the process for the help (0) and for errors (2).
int main(std::optional<std::vector<std::string>> argv = std::nullopt);

/// For a report read while this run held an enforcing machine permissive,
/// after enforcing was restored: the current mode and the extended status's
/// enforcement that read "permissive" read "enforcing".
void record_restored_mode(SELinuxReport& report);

}  // namespace kavrel
