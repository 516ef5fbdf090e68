// The guardian: a process outside the run that restores enforcing when the
// run cannot, so that SELinux is not left permissive by a run that dies in
// its permissive window (SIGKILL, a crash) or whose own restore did not take.
//
// It is forked just before the switch, in a process group of its own
// (terminal signals and the job-control stops of the run's group do not
// reach it), named "kavrel-guardian" in `ps`, and acts only on what comes
// through a socket whose other end only the run holds: SIGTERM, SIGINT,
// SIGHUP and SIGQUIT are ignored, so that `killall kavrel` or a SIGTERM to
// every process of the run leaves it to do its work. The run tells it of
// every command it starts (with a pidfd of the command, so that no process
// id that may have been reused is ever signalled) before that command may
// run. When the socket closes without a word (the run died), it stops the
// command that was running, and when the enforce file does not read
// enforcing it restores with `sudo -n setenforce 1` (it must not prompt; 30
// seconds at most) and says in one line on standard error what came of it.
// It keeps the run's turn lock open until it ends, so that no other run
// reads the machine's mode while it is still permissive.
#pragma once

#include <cstddef>

namespace kavrel::guardian {

/// Where `ps` shows the process's command line (its argument strings, back
/// to back), which the guardian overwrites with its name; set once at the
/// start.
void set_title_area(char* begin, std::size_t size);

/// Starts the guardian and the reports of commands to it; false when it
/// could not be started. `keep_fd` (or -1) stays open in the guardian.
bool start(int keep_fd);

/// The enforce file reads enforcing: the guardian ends without acting.
/// Returns once it has ended.
void release();

/// The machine is still permissive after the run's own restore: the guardian
/// restores with `sudo -n setenforce 1` now, says what came of it, and ends.
/// Returns once it has ended.
void restore_now();

}  // namespace kavrel::guardian
