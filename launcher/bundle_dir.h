// The bundle directory: where it is made, the clean-up process that removes it
// when the launcher is killed, and its removal at the end of a run or of an
// interrupted start.
#pragma once

#include <stddef.h>

/// The template's length with its "/": "/zarlo-XXXXXX".
inline constexpr size_t kTemplateLength = 13;

/// "<a>/<b>" in a new allocation owned by the caller.
char* path_join(const char* a, const char* b);

/// Whether ZARLO_KEEP_TEMPS asks to keep the bundle directory. Set once at the
/// start, before any signal is handled.
void set_keep_temps(bool keep);

/// Creates the bundle directory, opens it and starts the clean-up process,
/// with the handled signals blocked until all three are on record, so a signal
/// never leaves a directory behind that the handler does not know of.
void prepare_bundle_dir();

/// The path of the bundle directory, as created; null before it exists and
/// after it is removed.
const char* bundle_dir_path();

/// The directory the bundle directory was made in, for messages.
const char* bundle_dir_base();

/// Removes the bundle directory, unless ZARLO_KEEP_TEMPS asks to keep it, with
/// the handled signals blocked so that the handler never sees it half removed
/// or released. They stay blocked: the caller ends the launcher next. The
/// clean-up process is then not needed any more.
void remove_bundle_dir();

/// Removes the bundle directory of a start that a signal interrupts, unless it
/// is to be kept or there is none yet. Async-signal-safe.
void remove_interrupted_bundle_dir();
