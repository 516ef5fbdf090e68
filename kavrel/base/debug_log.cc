/*
 * Passes what every DebugLog writes to one process-wide sink, and drops it while that sink is
 * empty.
 */
#include "kavrel/base/debug_log.h"

#include <cstdio>
#include <string>
#include <utility>

namespace kavrel::log {

namespace {

Sink& current_sink() {
  // Built on first use, so a caller running during static initialisation still finds a constructed
  // sink.
  static Sink sink;
  return sink;
}

}  // namespace

void set_debug_sink(Sink sink) { current_sink() = std::move(sink); }

void enable_debug_to_stderr() {
  set_debug_sink([](std::string_view module, std::string_view message) {
    std::string line = "DEBUG:";
    line.append(module).append(":").append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
}

bool debug_enabled() { return static_cast<bool>(current_sink()); }

void DebugLog::debug(std::string_view message) const {
  const Sink& sink = current_sink();
  if (sink) sink(module_, message);
}

}  // namespace kavrel::log
