// Writing the one output of a run (the JSON document, the console summary or
// the help) to standard output, where a failure to write it is the run's own.
#pragma once

#include <string_view>

namespace kavrel {

/// Notes which of the standard descriptors 0 to 2 are closed and puts
/// /dev/null in their place, so that no file the run opens later takes one of
/// their numbers (and an output meant for the terminal cannot end up in it).
void hold_closed_standard_streams();

/// Writes `text` whole to standard output. When it cannot be written (a
/// closed or full descriptor, a reader that left, an I/O error), writes
/// "kavrel: cannot write the output: {error}" to standard error and returns
/// false. A reader that left gives EPIPE here, not a death by SIGPIPE.
bool write_output(std::string_view text);

}  // namespace kavrel
