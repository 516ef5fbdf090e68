// Where the one-line messages of a run go (the run flow's and the one of the
// extended status collector): standard output, beside the console summary;
// standard error while standard output carries the JSON document, which then
// stands there alone.
#pragma once

#include <ostream>

namespace kavrel {

std::ostream& message_stream();

/// Chosen once by the run flow, from the output it will write.
void send_messages_to_stderr(bool to_stderr);

}  // namespace kavrel
