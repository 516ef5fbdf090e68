// Keeps SELinux from being left permissive when a run that switched it ends
// by SIGINT, SIGTERM or SIGHUP: while armed, such a signal kills and reaps the
// command running at that moment, restores enforcing with the usual messages,
// and then ends the process by the same signal.
#pragma once

namespace kavrel {

/// Installs the handlers; called right after a successful switch to permissive.
void arm_enforcing_restore();

/// Puts the three signals back to their default action; called once the
/// regular restore has run.
void disarm_enforcing_restore();

}  // namespace kavrel
