// The run flow: platform guard, options, the sudo notice, the switch from
// enforcing to permissive and back, one report, exactly one output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavrel/checker.h"
#include "kavrel/process/command_runner.h"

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

/// "enforcing" or "permissive" from `enforce_path`, or absent when unreadable.
std::optional<std::string> _get_selinux_mode(
    const std::string& enforce_path = "/sys/fs/selinux/enforce");

/// Runs `sudo setenforce <mode>`; true on exit status 0. Throws
/// std::runtime_error when sudo exists but cannot be started.
bool _set_selinux_mode(const std::string& mode);

/// The outcome of `sudo setenforce <mode>`, which runs without a time limit
/// while someone could type a password on the controlling terminal, and for
/// at most 30 seconds without one. Throws as _set_selinux_mode.
CommandOutcome _run_setenforce(const std::string& mode);

}  // namespace kavrel
