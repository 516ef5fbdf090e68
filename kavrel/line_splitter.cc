/*
 * Buffers streamed bytes until a break completes a line, then decodes the whole line, so
 * characters split between chunks survive; finish must follow the last feed to deliver an
 * unterminated line.
 */
#include "kavrel/line_splitter.h"

#include "kavrel/base/text.h"

namespace kavrel {

void LineSplitter::feed(std::string_view chunk) {
  std::size_t pos = 0;
  // An empty chunk keeps the flag, so "a\r", "", "\nb" still has one break.
  if (after_cr_ && !chunk.empty()) {
    after_cr_ = false;
    if (chunk[0] == '\n') pos = 1;
  }
  while (pos < chunk.size()) {
    std::size_t brk = chunk.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) {
      line_.append(chunk.substr(pos));
      return;
    }
    line_.append(chunk.substr(pos, brk - pos));
    emit();
    pos = brk + 1;
    if (chunk[brk] == '\r') {
      if (pos == chunk.size()) {
        after_cr_ = true;
      } else if (chunk[pos] == '\n') {
        ++pos;
      }
    }
  }
}

void LineSplitter::finish() {
  if (!line_.empty()) emit();
  after_cr_ = false;
}

void LineSplitter::emit() {
  if (text::is_valid_utf8(line_)) {
    on_line_(line_);
  } else {
    on_line_(text::decode_utf8_lossy(line_));
  }
  line_.clear();
}

}  // namespace kavrel
