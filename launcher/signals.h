// The signals the launcher handles: those that end a terminal session or a job,
// less any it inherited as ignored. Their mask and their dispositions for the
// stages of the run, and what the child gets back of the inherited ones.
#pragma once

#include <signal.h>

/// Blocks the handled signals, keeping the mask before in `old` (when not null).
void block_handled(sigset_t* old);

/// Sets the signal mask back to `old`.
void restore_mask(const sigset_t* old);

/// Sets `action` for every handled signal: the launcher's handler, which runs
/// with all handled signals blocked and without restarting interrupted calls,
/// or SIG_DFL. Fatal on failure.
void set_handled(void (*action)(int));

/// A signal mask and dispositions fit for waiting on a child, whatever was
/// inherited: nothing blocked, SIGCHLD at its default action (an ignored one
/// makes waitpid fail), SIGXFSZ ignored so that a file-size limit shows as a
/// write's EFBIG. `handler` goes in for the signals not inherited as ignored,
/// which from then on are the handled ones.
void prepare_signals(void (*handler)(int));

/// The signal that tells the child its launcher has ended: the first of the
/// forwarded signals that the launcher handles, so that the program ends as if
/// interrupted; 0 when it inherited them all as ignored.
int parent_death_signal();

/// Puts back the disposition of SIGXFSZ that the launcher inherited (in the
/// child, before it runs the program).
void restore_inherited_xfsz();
