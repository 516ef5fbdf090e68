#include "kavrel/process/line_splitter.h"

#include <cstring>

#include "kavrel/base/text.h"

namespace kavrel {

namespace {

// The first `c` in [from, to), or `to`.
const char* find_byte(const char* from, const char* to, char c) {
  const void* at = std::memchr(from, c, static_cast<std::size_t>(to - from));
  return at ? static_cast<const char*>(at) : to;
}

std::string_view view(const char* from, const char* to) {
  return {from, static_cast<std::size_t>(to - from)};
}

}  // namespace

void LineSplitter::feed(std::string_view chunk) {
  if (chunk.empty()) return;
  const char* pos = chunk.data();
  const char* const end = pos + chunk.size();
  if (after_cr_) {
    after_cr_ = false;
    if (*pos == '\n') ++pos;
  }
  if (skipping_ || !line_.empty()) {
    // Go on with the line begun in an earlier chunk: finish it, or drop it
    // once it is longer than a line may be.
    const char* lf = find_byte(pos, end, '\n');
    const char* brk = find_byte(pos, lf, '\r');
    if (!skipping_ && line_.size() + static_cast<std::size_t>(brk - pos) > max_line_) {
      line_.clear();
      skipping_ = true;
      ++skipped_;
    }
    if (brk == end) {
      if (!skipping_) line_.append(pos, brk);
      return;
    }
    if (skipping_) {
      skipping_ = false;
    } else {
      line_.append(pos, brk);
      emit_wanted(line_);
      line_.clear();
    }
    pos = past_break(brk, end);
  }
  const char* rest = filter_.needle.empty() ? feed_lines(pos, end) : feed_filtered(pos, end);
  if (static_cast<std::size_t>(end - rest) > max_line_) {
    skipping_ = true;
    ++skipped_;
  } else {
    line_.assign(rest, end);
  }
}

// Where the next line starts after the line break at `brk`: past a CR LF
// pair, also when its LF comes with the next chunk.
const char* LineSplitter::past_break(const char* brk, const char* end) {
  const char* pos = brk + 1;
  if (*brk == '\r') {
    if (pos == end) {
      after_cr_ = true;
    } else if (*pos == '\n') {
      ++pos;
    }
  }
  return pos;
}

// Every line of [pos, end), one at a time; returns where the unfinished last
// line starts. Line ends are found with memchr for LF; the next CR is looked
// up once and again only after it was passed, so output without CRs is
// scanned for one only once per chunk.
const char* LineSplitter::feed_lines(const char* pos, const char* end) {
  const char* cr = find_byte(pos, end, '\r');
  while (pos != end) {
    const char* brk = find_byte(pos, cr, '\n');
    if (brk == end) return pos;
    emit_wanted(view(pos, brk));
    pos = past_break(brk, end);
    if (brk == cr) cr = find_byte(pos, end, '\r');
  }
  return end;
}

// The lines of [pos, end) that hold the needle: the chunk is searched for
// the needle, and only around a find are the ends of its line looked up, so
// lines without it cost nothing of their own. A CR or an LF ends a line
// alike here: the empty line between the two of a CR LF pair holds no needle.
const char* LineSplitter::feed_filtered(const char* pos, const char* end) {
  // Past the last line break: the last LF, or a CR after it.
  const void* lf = memrchr(pos, '\n', static_cast<std::size_t>(end - pos));
  const char* complete = lf ? static_cast<const char*>(lf) + 1 : pos;
  if (const void* cr = memrchr(complete, '\r', static_cast<std::size_t>(end - complete))) {
    complete = static_cast<const char*>(cr) + 1;
    after_cr_ = complete == end;
  }
  for (const char* hit = find_needle(pos, complete); hit != complete;
       hit = find_needle(pos, complete)) {
    const char* start = pos;
    if (const void* before = memrchr(pos, '\n', static_cast<std::size_t>(hit - pos))) {
      start = static_cast<const char*>(before) + 1;
    }
    if (const void* before = memrchr(start, '\r', static_cast<std::size_t>(hit - start))) {
      start = static_cast<const char*>(before) + 1;
    }
    const char* stop = find_byte(hit, complete, '\n');
    stop = find_byte(hit, stop, '\r');
    emit(view(start, stop));
    pos = stop + 1;
  }
  return complete;
}

// The first place in [from, to) where the needle lies whole, or `to`.
const char* LineSplitter::find_needle(const char* from, const char* to) const {
  std::string_view needle = filter_.needle;
  std::size_t anchor = filter_.anchor;
  if (static_cast<std::size_t>(to - from) < needle.size()) return to;
  const char* last_start = to - needle.size();
  for (const char* p = from + anchor; p <= last_start + anchor;) {
    const char* at = find_byte(p, last_start + anchor + 1, needle[anchor]);
    if (at > last_start + anchor) return to;
    const char* start = at - anchor;
    // The first byte decides most candidates without a call.
    if (*start == needle[0] && std::memcmp(start, needle.data(), needle.size()) == 0) return start;
    p = at + 1;
  }
  return to;
}

void LineSplitter::finish() {
  if (!line_.empty()) {
    emit_wanted(line_);
    line_.clear();
  }
  after_cr_ = false;
  skipping_ = false;
}

void LineSplitter::emit_wanted(std::string_view line) {
  if (filter_.needle.empty() || line.find(filter_.needle) != std::string_view::npos) emit(line);
}

void LineSplitter::emit(std::string_view line) {
  if (line.size() > max_line_) {
    ++skipped_;
    return;
  }
  if (text::is_valid_utf8(line)) {
    on_line_(line);
  } else {
    on_line_(text::decode_utf8_lossy(line));
  }
}

}  // namespace kavrel
