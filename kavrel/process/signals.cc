#include "kavrel/process/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace kavrel::signals {

namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_recorded = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_holds = 0;
volatile sig_atomic_t g_shields = 0;
volatile sig_atomic_t g_commands = 0;
int g_pending_r = -1, g_pending_w = -1;
int g_wake_r = -1, g_wake_w = -1;
bool g_installed = false;

struct sigaction g_pipe_before;

void poke(int fd) {
  const char byte = 0;
  (void)!::write(fd, &byte, 1);
}

void on_ending_signal(int sig) {
  const int saved = errno;
  if (g_pending == 0) g_pending = sig;
  g_recorded = g_recorded + 1;
  poke(g_pending_w);
  if (g_holds == 0 && g_commands == 0) end_by(sig);
  errno = saved;
}

void on_wake(int sig) {
  const int saved = errno;
  if (sig == SIGCONT) g_continued = g_continued + 1;
  poke(g_wake_w);
  errno = saved;
}

// Installs `handler` for `sig`, unless the signal was inherited as ignored;
// gives the action found.
struct sigaction take(int sig, void (*handler)(int)) {
  struct sigaction sa {
  }, before{};
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, nullptr, &before);
  if (before.sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
  return before;
}

bool make_pipe(int& r, int& w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  r = fds[0];
  w = fds[1];
  return true;
}

// The end that a release may have to make: only once nothing holds it.
void end_if_due() {
  if (g_pending != 0 && g_holds == 0 && g_commands == 0) end_by(g_pending);
}

}  // namespace

void install() {
  if (g_installed) return;
  g_installed = true;
  make_pipe(g_pending_r, g_pending_w);
  make_pipe(g_wake_r, g_wake_w);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) take(sig, on_ending_signal);
  for (int sig : {SIGCHLD, SIGCONT}) take(sig, on_wake);
}

bool installed() { return g_installed; }

void end_on(int sig) { take(sig, on_ending_signal); }

int pending() { return g_pending; }

unsigned recorded() { return static_cast<unsigned>(g_recorded); }

int pending_fd() { return g_pending_r; }

int wake_fd() { return g_wake_r; }

void drain_wakes() {
  if (g_wake_r < 0) return;
  char buf[64];
  while (::read(g_wake_r, buf, sizeof buf) > 0) {
  }
}

unsigned continued() { return static_cast<unsigned>(g_continued); }

bool stop_commands() { return g_pending != 0 && g_shields == 0; }

HoldEnding::HoldEnding() {
  if (g_holds == 0) g_pipe_before = take(SIGPIPE, on_ending_signal);
  g_holds = g_holds + 1;
}

void HoldEnding::release() {
  if (!held_) return;
  held_ = false;
  // The count first: a signal from here on ends the process in its handler,
  // one before was recorded and ends it below, so none is lost between.
  g_holds = g_holds - 1;
  if (g_holds == 0) ::sigaction(SIGPIPE, &g_pipe_before, nullptr);
  end_if_due();
}

Shield::Shield() { g_shields = g_shields + 1; }
Shield::~Shield() { g_shields = g_shields - 1; }

CommandSlot::CommandSlot() { g_commands = g_commands + 1; }

void CommandSlot::release() {
  if (!held_) return;
  held_ = false;
  g_commands = g_commands - 1;
  end_if_due();
}

void end_by(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace kavrel::signals
