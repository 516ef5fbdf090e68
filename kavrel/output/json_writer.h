// JSON text in the report document's encoding (indentation 2, pure ASCII, no
// final line feed; see encode_json), written piece by piece into a sink, so
// that a document need never be held whole. Members and elements are written
// as they come; any value may instead be given as a Dict, which is encoded at
// its place exactly as encode_json encodes it within a whole document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/dict.h"
#include "kavrel/output/sink.h"

namespace kavrel {

class JsonWriter {
 public:
  explicit JsonWriter(OutputSink& out) : out_(out) {}

  /// An object or array as the next value; its members or elements follow,
  /// and an empty one is written "{}" or "[]".
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  /// The next member's key in the open object; its value comes next.
  void key(std::string_view name);

  /// Values: after a key, or as the next element of the open array.
  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::int64_t number);
  void value(bool flag);
  void value(std::nullptr_t);
  void value(const Dict& dict);
  template <typename T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      value(nullptr);
    }
  }

  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  /// An array of `items`, each written by `each(item)` as one value.
  template <typename T, typename Each>
  void array(const std::vector<T>& items, Each each) {
    begin_array();
    for (const T& item : items) each(item);
    end_array();
  }

 private:
  // Before a value: an array element's separator, line break and indentation.
  void begin_value();
  // After a value: what is gathered goes to the sink once there is enough of
  // it, and all of it when the outermost value is complete.
  void end_value();
  void begin_container(bool array, char open);
  void end_container(char close);
  void line_break(std::size_t depth);

  struct Level {
    bool array;
    bool empty;
  };
  OutputSink& out_;
  std::vector<Level> levels_;
  std::string pending_;  // written text not yet handed to the sink
};

/// Appends `text` as a JSON string (quotes, escapes, pure ASCII), as
/// encode_json writes a text.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kavrel
