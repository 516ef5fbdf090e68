// Writing the one output of a run (the JSON document, the console summary or
// the help) to standard output, where a failure to write it is the run's own.
#pragma once

#include <string>
#include <string_view>

#include "kavrel/output/sink.h"

namespace kavrel {

/// Notes which of the standard descriptors 0 to 2 are closed and puts
/// /dev/null in their place, so that no file the run opens later takes one of
/// their numbers (and an output meant for the terminal cannot end up in it).
void hold_closed_standard_streams();

/// The run's output as it is made: pieces are gathered into blocks and each
/// block is written whole to the descriptor (standard output unless a test
/// gives another). After the first failure (a closed or full descriptor, a
/// reader that left, an I/O error) the rest is dropped. A reader that left
/// gives EPIPE here, not a death by SIGPIPE.
class OutputWriter : public OutputSink {
 public:
  explicit OutputWriter(int fd);
  /// Standard output, after what stdio holds of it; failed at once with
  /// EBADF when it was closed at the start of the run.
  OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  void write(std::string_view text) override;

  /// Writes what is gathered. True when everything was written; otherwise
  /// writes "kavrel: cannot write the output: {error}" to standard error,
  /// once, and returns false.
  bool finish();

 private:
  void flush();

  int fd_;
  int error_ = 0;
  bool reported_ = false;
  std::string block_;
};

/// Writes `text` whole to standard output through an OutputWriter; false,
/// after the message, when it could not be written.
bool write_output(std::string_view text);

}  // namespace kavrel
