// Keeps SELinux from being left permissive by a run that switched it and then
// ends early, however it ends.
//
// In the process: while armed, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
// are only recorded; the command running at that moment is stopped (the
// runner watches the record), the run flow restores enforcing with its usual
// messages and then ends by the same signal.
//
// Outside it: a guardian process, forked when the guard is armed and in a
// process group of its own (terminal signals do not reach it), holds one end
// of a socket pair whose other end only this process has. When this process
// ends without having disarmed the guard (SIGKILL, a crash), it closes: the
// guardian stops the command that was running, restores enforcing with
// `sudo -n setenforce 1` (it runs in the background and must not prompt) and
// says on standard error whether it could. Disarming lets it end without
// acting.
#pragma once

namespace kavrel {

/// Starts the guardian and the recording of the five signals; called just
/// before the switch to permissive is tried.
void arm_enforcing_restore();

/// The first of the five signals recorded since arming, or 0.
int pending_signal();

/// The restore has been done, or there is nothing to restore: the guardian
/// ends without acting, and the five signals get back their earlier actions.
void disarm_enforcing_restore();

/// Ends the process by `sig` as its default action would.
[[noreturn]] void end_by_signal(int sig);

}  // namespace kavrel
