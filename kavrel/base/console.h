// The application's own lines on standard output and standard error, written
// through stdio: the program carries libstdc++ linked in, and its iostreams
// with their locales would make up a large part of what is unpacked at every
// start.
#pragma once

#include <string_view>

namespace kavrel::console {

/// Writes `text` to standard output and flushes it at once, so that it stands
/// in order with what a command started afterwards writes to the terminal.
/// Every call is tried afresh, whatever became of earlier ones; false, with
/// errno from the failed write, when this one could not be written.
bool out(std::string_view text);

/// The same on standard error.
bool err(std::string_view text);

}  // namespace kavrel::console
