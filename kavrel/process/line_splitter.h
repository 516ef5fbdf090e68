// Splitting and decoding a command's streamed output: the byte stream a pipe
// delivers in arbitrary chunks becomes whole lines of valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kavrel {

/// Lines a reader wants: those holding `needle`, an ASCII text without CR or
/// LF. Decoding keeps every ASCII byte where it stands (only invalid sequences
/// become U+FFFD), so a line holds the needle after decoding exactly when its
/// bytes held it before, and the other lines can be skipped undecoded. The
/// search runs over whole chunks with memchr for `needle[anchor]`: the
/// needle's byte that is rarest in the output it reads. An empty needle
/// keeps every line.
struct LineFilter {
  std::string_view needle;
  std::size_t anchor = 0;
};

/// Cuts a byte stream into lines as run_command_lines delivers them: a line
/// ends at LF, CR LF or a lone CR, also when the CR and the LF arrive in
/// different chunks; each line is made valid UTF-8 before it is handed on.
/// Pieces are the same as splitting the whole normalized text at LF, without
/// the empty piece after a final line break, less the lines the filter drops
/// and those longer than `max_line` bytes, which are skipped and counted (a
/// line that never ends holds no more than that).
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line, LineFilter filter = {},
                        std::size_t max_line = SIZE_MAX)
      : on_line_(std::move(on_line)), filter_(filter), max_line_(max_line) {}

  /// Takes the next chunk of bytes; delivers every line it completes.
  void feed(std::string_view chunk);

  /// Delivers the last line when the stream did not end with a line break.
  void finish();

  /// Lines skipped for their length so far.
  std::size_t skipped() const { return skipped_; }

 private:
  const char* past_break(const char* brk, const char* end);
  const char* feed_lines(const char* pos, const char* end);
  const char* feed_filtered(const char* pos, const char* end);
  const char* find_needle(const char* from, const char* to) const;
  void emit(std::string_view line);
  void emit_wanted(std::string_view line);

  std::function<void(std::string_view)> on_line_;
  LineFilter filter_;
  std::size_t max_line_;
  std::string line_;       // bytes of a line begun in an earlier chunk
  bool after_cr_ = false;  // the last byte seen was a CR (a following LF belongs to it)
  bool skipping_ = false;  // inside a line too long to keep, until its end
  std::size_t skipped_ = 0;
};

}  // namespace kavrel
