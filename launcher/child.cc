// The child's start, the wait that passes signals on to it and mirrors its
// stops, and the launcher's end in the way the child ended.
#include "launcher/child.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/bundle_dir.h"
#include "launcher/error.h"
#include "launcher/signals.h"

namespace {

/// Process id of the running child, 0 when there is none. Read by sig_handler.
volatile sig_atomic_t child_pid = 0;

/// Starts the program with the dispositions the launcher inherited (the
/// handled signals back at their default action, SIGXFSZ as it came) and
/// nothing blocked; a signal that arrived since fork then acts at once. Called
/// with the handled signals blocked.
[[noreturn]] void run_child(const char* program_path, char** args, pid_t launcher) {
  error_set_exit_hook(nullptr);  // the launcher cleans up, not its child
  set_handled(SIG_DFL);
  restore_inherited_xfsz();
  // The program hears of its launcher's end at once, even of a SIGKILL; one
  // that came before this was set shows in the parent having changed.
  if (const int death = parent_death_signal()) {
    prctl(PR_SET_PDEATHSIG, death, 0, 0, 0);
    if (getppid() != launcher) raise(death);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(program_path, args);
  fprintf(stderr, "Failed to execv() %s: %s\n", program_path, strerror(errno));
  _exit(3);
}

/// The child stopped: the launcher stops too, by the same signal where its
/// action is the default one (else by SIGSTOP), so that a shell waiting for
/// the launcher shows the job as stopped. Once continued it continues the
/// child, which a SIGCONT sent to the launcher alone would not reach.
void stop_with_child(int sig, pid_t pid) {
  struct sigaction current;
  const bool stops =
      sig == SIGSTOP || (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL);
  raise(stops ? sig : SIGSTOP);
  kill(pid, SIGCONT);
}

}  // namespace

void sig_handler(int sig) {
  const int saved = errno;
  const pid_t pid = static_cast<pid_t>(child_pid);
  if (pid > 0) {
    kill(pid, sig);
    errno = saved;
    return;
  }
  remove_interrupted_bundle_dir();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(sig, &action, nullptr);
  raise(sig);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  _exit(128 + sig);
}

char** child_arguments(const char* program_path, int argc, char** argv) {
  const size_t count = argc > 1 ? static_cast<size_t>(argc) : 1;
  char** args = static_cast<char**>(calloc(count + 1, sizeof(char*)));
  if (args == nullptr) {
    error(2, errno, "Failed to allocate argument vector");
  }
  args[0] = const_cast<char*>(program_path);
  for (size_t i = 1; i < count; ++i) {
    args[i] = argv[i];
  }
  args[count] = nullptr;
  return args;
}

void start_child(const char* program_path, char** args, sigset_t* mask) {
  block_handled(mask);
  const pid_t launcher = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error(2, errno, "Failed to fork child process");
  }
  if (pid == 0) {
    run_child(program_path, args, launcher);
  }
  child_pid = pid;
  restore_mask(mask);
}

int wait_for_child() {
  const pid_t pid = static_cast<pid_t>(child_pid);
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      error(2, errno, "Failed to wait for child process %d", static_cast<int>(pid));
    }
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
      // Taken off the record, which also tells whether it is still stopped:
      // a SIGCONT to the whole job may have continued it already.
      siginfo_t stop;
      memset(&stop, 0, sizeof stop);
      int got;
      while ((got = waitid(P_PID, static_cast<id_t>(pid), &stop, WSTOPPED | WNOHANG)) != 0 &&
             errno == EINTR) {
      }
      if (got == 0 && stop.si_pid == pid && stop.si_code == CLD_STOPPED) {
        stop_with_child(stop.si_status, pid);
      }
      continue;
    }
    block_handled(nullptr);
    child_pid = 0;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
      if (errno != EINTR) error(2, errno, "Failed to wait for child process %d", pid);
    }
    return wstatus;
  }
}

int end_like_child(int wstatus, const sigset_t* mask) {
  if (WIFEXITED(wstatus)) {
    restore_mask(mask);
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    const int sig = WTERMSIG(wstatus);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);
    fflush(nullptr);
    raise(sig);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    restore_mask(mask);
    return 128 + sig;
  }
  restore_mask(mask);
  error(2, 0, "Child exited for unknown reason! (wstatus == %d)", wstatus);
  return 2;
}
