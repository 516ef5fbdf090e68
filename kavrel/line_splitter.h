// Splitting and decoding a command's streamed output: the byte stream a pipe
// delivers in arbitrary chunks becomes whole lines of valid UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kavrel {

/// Cuts a byte stream into lines as run_command_lines delivers them: a line
/// ends at LF, CR LF or a lone CR, also when the CR and the LF arrive in
/// different chunks; each line is made valid UTF-8 before it is handed on.
/// Pieces are the same as splitting the whole normalized text at LF, without
/// the empty piece after a final line break.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line)
      : on_line_(std::move(on_line)) {}

  /// Takes the next chunk of bytes; delivers every line it completes.
  void feed(std::string_view chunk);

  /// Delivers the last line when the stream did not end with a line break.
  void finish();

 private:
  void emit();

  std::function<void(std::string_view)> on_line_;
  std::string line_;       // bytes of the unfinished line
  bool after_cr_ = false;  // the last byte seen was a CR (a following LF belongs to it)
};

}  // namespace kavrel
