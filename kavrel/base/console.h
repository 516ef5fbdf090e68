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

/// Writes one of the run's messages (the run flow's and the one of the
/// extended status collector): to standard output beside the console summary,
/// or to standard error while standard output carries the JSON document,
/// which then stands there alone.
bool message(std::string_view text);

/// Chosen once by the run flow, from the output it will write.
void send_messages_to_stderr(bool to_stderr);

}  // namespace kavrel::console
