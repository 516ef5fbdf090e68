#include "kavrel/process/job_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kavrel/process/signals.h"

namespace kavrel::job_control {

namespace {

int open_terminal() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }

// A process outside the foreground may set the terminal only with SIGTTOU
// blocked (or ignored); otherwise the attempt stops it.
template <typename F>
void with_ttou_blocked(F f) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  f();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The stops that a terminal causes; a SIGSTOP is someone's deliberate act
// and is left alone.
bool terminal_stop(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

}  // namespace

bool has_terminal() {
  int fd = open_terminal();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

CommandTerminal::CommandTerminal() {
  tty_ = open_terminal();
  if (tty_ < 0) return;
  own_group_ = ::tcgetpgrp(tty_) != ::getpgrp();
  have_settings_ = ::tcgetattr(tty_, &settings_) == 0;
}

CommandTerminal::~CommandTerminal() {
  if (tty_ >= 0) ::close(tty_);
}

bool CommandTerminal::stopped(int sig) {
  if (tty_ < 0 || pid_ <= 0 || !terminal_stop(sig)) return true;
  const pid_t ours = ::getpgrp();
  const pid_t target = own_group_ ? -pid_ : pid_;
  const pid_t foreground = ::tcgetpgrp(tty_);
  if (foreground == ours) {
    // Ours to give: the command's group gets the terminal, then goes on.
    if (own_group_) {
      with_ttou_blocked([&] { lent_ = ::tcsetpgrp(tty_, pid_) == 0; });
    }
    ::kill(target, SIGCONT);
    return true;
  }
  if (lent_ && foreground == pid_) {
    if (sig != SIGTSTP) {
      ::kill(target, SIGCONT);
      return true;
    }
    // Ctrl-Z, which reached the command's group alone: it stops our job.
    take_back();
  } else if (lent_) {
    lent_ = false;
  } else if (sig == SIGTSTP) {
    // Our job was stopped with it and then put in the background (`bg`):
    // the command goes on in the background too, until it needs the terminal.
    ::kill(target, SIGCONT);
    return true;
  }
  // The command waits for a terminal that our job does not hold: stop the job
  // as the terminal would have, so that the shell shows it stopped. The stop
  // has taken effect, and `fg` or `bg` has continued us, by the time kill
  // returns; a stop that the kernel discarded (an orphaned group) leaves no
  // continue behind. Without the signal handling installed, no continue
  // could be seen: the command is left to its time limit.
  if (!signals::installed()) return true;
  const unsigned before = signals::continued();
  ::kill(0, sig);
  return signals::continued() != before;
}

void CommandTerminal::take_back() {
  if (!lent_) return;
  lent_ = false;
  if (::tcgetpgrp(tty_) != pid_) return;
  with_ttou_blocked([&] { ::tcsetpgrp(tty_, ::getpgrp()); });
}

void CommandTerminal::ended(int status) {
  const bool lent = lent_;
  take_back();
  // Typed while the command held the terminal, the key reached only its
  // group; had we shared it, it would have reached us too.
  if (lent && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT)) {
    ::raise(WTERMSIG(status));
  }
}

void CommandTerminal::killed() {
  take_back();
  if (tty_ < 0 || !have_settings_ || ::tcgetpgrp(tty_) != ::getpgrp()) return;
  with_ttou_blocked([&] { ::tcsetattr(tty_, TCSANOW, &settings_); });
}

}  // namespace kavrel::job_control
