// The launcher's one error reporter.
#pragma once

/// Flushes stdout, writes "<short name>: <message>" and, when `errnum` is not 0,
/// ": <strerror(errnum)>" and a newline to stderr. With a non-zero `status` the
/// process ends with exit(status); with 0 it returns.
void error(int status, int errnum, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

/// Sets the short name used as the prefix of every message (the last component
/// of argv[0]). Until it is called the prefix is "zarlo".
void error_set_program_name(const char* argv0);

/// Called by error() with the status instead of exit() when set (null restores
/// exit). A hook is expected not to return (a fuzzer longjmps out of it); if it
/// does return, error() still exits.
using error_exit_hook = void (*)(int status);
void error_set_exit_hook(error_exit_hook hook);
