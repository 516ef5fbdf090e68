// Where a streamed output goes: the JSON document and the console summary are
// written piece by piece as they are made, into a sink, instead of as one text
// built first.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kavrel {

/// Takes an output's text in pieces, in order. What becomes of a piece (kept,
/// buffered, written to a descriptor) is the sink's; a sink that failed takes
/// the rest and drops it.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view text) = 0;
};

/// A sink that keeps everything in one text.
class StringSink : public OutputSink {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace kavrel
