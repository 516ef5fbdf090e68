// The machine's mode as the window reads and sets it: the enforce file of
// selinuxfs, and `setenforce` with root's rights (privilege).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavrel/process/command_runner.h"

namespace kavrel {

/// "enforcing" or "permissive" from `enforce_path`, or absent when unreadable.
std::optional<std::string> _get_selinux_mode(
    const std::string& enforce_path = "/sys/fs/selinux/enforce");

/// Runs `sudo setenforce <mode>`; true on exit status 0. Throws
/// std::runtime_error when sudo exists but cannot be started.
bool _set_selinux_mode(const std::string& mode);

/// The command that sets `mode`: "sudo setenforce <mode>", or "setenforce
/// <mode>" where root runs it directly.
std::vector<std::string> setenforce_command(const std::string& mode);

/// The time limit of `sudo setenforce`: none while someone could type a
/// password on the controlling terminal, else 30 seconds.
Timeout setenforce_limit();

/// The outcome of `sudo setenforce <mode>` within setenforce_limit(). A start
/// the system refuses for a moment (a full process table) is tried again
/// within that limit (30 seconds where there is none). Throws as
/// _set_selinux_mode, with the system's error in the text.
CommandOutcome _run_setenforce(const std::string& mode);

}  // namespace kavrel
