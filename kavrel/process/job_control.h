// A command and this process's controlling terminal under a job-control
// shell (`kavrel &`, Ctrl-Z, `bg`, `fg`).
//
// While this process holds the terminal's foreground, a command shares its
// process group: `sudo` can read the password, and Ctrl-C and Ctrl-Z reach
// both. Otherwise the command gets a group of its own, and a `sudo` that
// reads or sets the terminal from there is stopped (SIGTTIN, SIGTTOU) where
// no `fg` of the shell would ever continue it. So a stopped command is looked
// at: once this process holds the foreground again, the command's group is
// lent the terminal and continued; while it does not, this process stops its
// own job with the same signal, so that the shell shows the job stopped and
// its `fg` brings both back. A command that ends while it holds the terminal
// gives it back, and its end by Ctrl-C or Ctrl-\ counts as ours.
//
// Terminal settings and the foreground are only changed with SIGTTOU
// blocked, and settings only while this process holds the foreground.
#pragma once

#include <sys/types.h>
#include <termios.h>

namespace kavrel::job_control {

/// Whether this process has a controlling terminal, on which someone could
/// type a password.
bool has_terminal();

/// One command's use of the terminal, from just before it starts until it
/// has been reaped.
class CommandTerminal {
 public:
  CommandTerminal();
  ~CommandTerminal();
  CommandTerminal(const CommandTerminal&) = delete;
  CommandTerminal& operator=(const CommandTerminal&) = delete;

  /// Whether the command is to get a process group of its own.
  bool own_group() const { return own_group_; }

  /// The command has started as `pid`.
  void started(pid_t pid) { pid_ = pid; }

  /// The command is stopped by `sig`. False when it cannot be given the
  /// terminal it waits for (this process's group is orphaned, so no shell
  /// will continue it): the caller then stops the command.
  bool stopped(int sig);

  /// The command ended by itself with the wait status `status`.
  void ended(int status);

  /// The command was stopped by the caller (time limit, interruption): the
  /// terminal is taken back and left with the settings it had before.
  void killed();

 private:
  void take_back();

  int tty_ = -1;
  bool own_group_ = true;
  bool lent_ = false;
  bool have_settings_ = false;
  pid_t pid_ = 0;
  struct termios settings_ {};
};

}  // namespace kavrel::job_control
