// The machine's mode as the window reads and sets it: the enforce file of
// selinuxfs, and `sudo setenforce`.
#pragma once

#include <optional>
#include <string>

#include "kavrel/process/command_runner.h"

namespace kavrel {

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
