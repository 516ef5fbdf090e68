// The regular expressions of SELinux's file-context entries, matched in
// linear time: a Thompson automaton run over the text once, every state at
// most once per byte, with no backtracking.
//
// The syntax is the subset the policies write: literals, "\" before any
// character, ".", bracket expressions ("[^/]", "[a-z0-9_]"), groups,
// alternation and the repetitions "*", "+" and "?". "^" at the start and "$"
// at the end are accepted and change nothing, as an entry is matched
// against the whole path anyway. "." does not match a line feed. Bytes are
// matched one by one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavrel {

class PathRegex {
 public:
  /// Compiles `pattern`; absent for a syntax outside the subset.
  static std::optional<PathRegex> compile(std::string_view pattern);

  /// Whether the whole of `text` matches.
  bool matches(std::string_view text) const;

  struct Instruction {
    enum class Op : std::uint8_t { byte, any, set, split, jump, match } op;
    std::uint8_t byte = 0;
    std::uint32_t x = 0, y = 0;  // split: both, jump: x; set: index into sets_
  };
  using ByteSet = std::array<std::uint64_t, 4>;

 private:
  std::vector<Instruction> program_;
  std::vector<ByteSet> sets_;
  friend class PathRegexCompiler;
};

}  // namespace kavrel
