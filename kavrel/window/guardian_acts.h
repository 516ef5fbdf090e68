// What the guardian does once the run is gone or asks it to restore: stop
// the command that was running, restore enforcing, and say what came of it.
// Runs in the guardian process only; internal to the guardian.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace kavrel::guardian {

inline constexpr std::chrono::seconds kRestoreLimit{30};
inline constexpr std::chrono::seconds kStopGrace{1};

/// Stops the command the run was waiting for (`target`: its group, negated,
/// or its pid; `pidfd` or -1), which the guardian cannot wait for.
void stop_orphaned_command(pid_t target, int pidfd);

/// Restores enforcing unless the enforce file reads it, says on standard
/// error what came of it (`run_died`: the run ended early), and ends the
/// guardian.
[[noreturn]] void restore_and_say(bool run_died);

}  // namespace kavrel::guardian
