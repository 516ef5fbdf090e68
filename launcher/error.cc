// The launcher's error reporter: every failure of the launcher ends here.
#include "launcher/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* g_program_name = "zarlo";
error_exit_hook g_exit_hook = nullptr;

}  // namespace

void error(int status, int errnum, const char* fmt, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", g_program_name);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  if (errnum != 0) std::fprintf(stderr, ": %s", std::strerror(errnum));
  std::fputc('\n', stderr);
  if (status == 0) return;
  if (g_exit_hook != nullptr) g_exit_hook(status);
  std::exit(status);
}

void error_set_program_name(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return;
  const char* slash = std::strrchr(argv0, '/');
  g_program_name = slash != nullptr ? slash + 1 : argv0;
}

void error_set_exit_hook(error_exit_hook hook) { g_exit_hook = hook; }
