/*
 * Writes text straight through stdio and flushes it, with one process-wide flag choosing which
 * stream the messages take.
 */
#include "kavrel/base/console.h"

#include <cstdio>

namespace kavrel::console {

namespace {

bool g_messages_to_stderr = false;

bool write_flushed(std::FILE* stream, std::string_view text) {
  // The stream's error flag is sticky: left set by an earlier failure, it would fail the ferror
  // test below.
  std::clearerr(stream);
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 && !std::ferror(stream);
}

}  // namespace

bool out(std::string_view text) { return write_flushed(stdout, text); }

bool err(std::string_view text) { return write_flushed(stderr, text); }

bool message(std::string_view text) { return g_messages_to_stderr ? err(text) : out(text); }

void send_messages_to_stderr(bool to_stderr) { g_messages_to_stderr = to_stderr; }

}  // namespace kavrel::console
