// A diagnostic log that is silent unless a program switches it on.
//
// Modules write their diagnostics through a DebugLog named after themselves.
// By default no sink is installed and every message is dropped before it is
// formatted, so nothing reaches standard output or standard error. A test or a
// developer's build may install a sink (or route the log to standard error);
// the application itself never does.
#pragma once

#include <functional>
#include <string_view>

namespace kavrel::log {

/// Receives every enabled message with the name of the module that wrote it.
using Sink = std::function<void(std::string_view module, std::string_view message)>;

/// Installs `sink` for all modules (an empty sink switches the log off again).
void set_debug_sink(Sink sink);

/// Installs a sink that writes "DEBUG:{module}:{message}" lines to standard error.
void enable_debug_to_stderr();

/// True while a sink is installed.
bool debug_enabled();

class DebugLog {
 public:
  explicit constexpr DebugLog(std::string_view module) : module_(module) {}

  /// Hands `message` to the sink, if any.
  void debug(std::string_view message) const;

  std::string_view module() const { return module_; }

 private:
  std::string_view module_;
};

}  // namespace kavrel::log
