// The child: the unpacked program, started as the launcher's only child with
// the launcher's arguments, the signals that end a session forwarded to it
// while it runs, and the launcher's end in the way the child ended.
#pragma once

#include <signal.h>

/// The launcher's handler of the handled signals (see prepare_signals).
/// With a child running, passes the signal on to it; errno is kept so that the
/// interrupted wait still reports EINTR. Before there is a child the start
/// is interrupted: the bundle directory goes, and the launcher dies of the
/// signal. Only async-signal-safe calls: kill, the allocation-free
/// remove_tree_at, sigaction, sigprocmask, raise.
void sig_handler(int sig);

/// { program_path, argv[1], ..., argv[argc - 1], nullptr }.
char** child_arguments(const char* program_path, int argc, char** argv);

/// Starts the program with `args` as the child and puts it on record. The
/// handled signals are blocked across fork: a signal in between waits until
/// the child is on record and then goes to it, and the child resets its
/// dispositions first. The mask from before is kept in `mask`. Fatal on
/// failure.
void start_child(const char* program_path, char** args, sigset_t* mask);

/// Waits for the child to end and returns its wait status, mirroring its stops
/// meanwhile. The end is seen before the child is reaped, so that until
/// child_pid is cleared (with the handled signals blocked, as they stay) a
/// forwarded signal can reach no other process that has its pid.
int wait_for_child();

/// Ends the launcher as the child ended: with its exit code, or by its signal,
/// whatever that signal's action was here (a file-size limit's SIGXFSZ, which
/// the launcher ignores, or one inherited as ignored): the default action,
/// unblocked, and if the launcher is still alive after all, 128 + the signal.
int end_like_child(int wstatus, const sigset_t* mask);
