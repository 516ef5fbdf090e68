/*
 * Turns a pattern into a small program and runs it over a text. The compiler reads the pattern
 * from left to right: alternation calls concatenation, then repetition, then atom, where a group
 * leads back to alternation. A rule that meets syntax it does not take returns false, and the
 * result is then absent. matches() keeps the set of instructions the automaton can be waiting at,
 * advances it byte by byte, and accepts if the match instruction is in it after the last byte.
 */
#include "kavrel/base/path_regex.h"

#include <cctype>
#include <string>

namespace kavrel {

// Recursive descent over the pattern, emitting code as it goes: each rule
// returns the index of its first instruction, and repetitions splice splits
// around code already emitted.
class PathRegexCompiler {
 public:
  explicit PathRegexCompiler(std::string_view pattern) : p_(pattern) {}

  // Can run once per compiler, since the finished program is moved out. The match instruction goes
  // last, so pc + 1 exists after every consuming instruction and the program is never empty.
  std::optional<PathRegex> run() {
    if (at_ < p_.size() && p_[at_] == '^') ++at_;
    if (!alternation()) return std::nullopt;
    if (at_ != p_.size()) return std::nullopt;
    emit({PathRegex::Instruction::Op::match});
    return std::move(out_);
  }

 private:
  using Op = PathRegex::Instruction::Op;
  // Bounds the recursion, and so the stack used: the outermost alternation takes one level,
  // leaving 63 for nested groups.
  static constexpr std::size_t kDepth = 64;

  std::uint32_t emit(PathRegex::Instruction i) {
    out_.program_.push_back(i);
    return static_cast<std::uint32_t>(out_.program_.size() - 1);
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(out_.program_.size()); }

  // Puts an instruction before the code from `start` on, moving that code
  // (and the targets inside it) one place along.
  void insert(std::uint32_t start, PathRegex::Instruction i) {
    auto& prog = out_.program_;
    for (std::uint32_t k = start; k < prog.size(); ++k) {
      // Only splits and jumps hold targets; the x of a set is an index into sets_ and must not
      // move. Code before the start stays as it is: in "a?b*" the first split's exit, 2, then
      // leads to the new split.
      if (prog[k].op == Op::split || prog[k].op == Op::jump) {
        if (prog[k].x >= start) ++prog[k].x;
        if (prog[k].op == Op::split && prog[k].y >= start) ++prog[k].y;
      }
    }
    prog.insert(prog.begin() + start, i);
  }

  bool alternation() {
    if (++depth_ > kDepth) return false;
    std::uint32_t start = here();
    if (!concatenation()) return false;
    std::vector<std::uint32_t> ends;
    while (at_ < p_.size() && p_[at_] == '|') {
      ++at_;
      ends.push_back(emit({Op::jump}));
      // For "/a|/b" the first branch and its jump fill 0 to 2, so here() is 3: the split goes in
      // at 0 with targets 1 and 4. The jump moves to 3, which is why the recorded ends grow by
      // one.
      insert(start, {Op::split, 0, start + 1, here() + 1});
      for (std::uint32_t& e : ends) ++e;
      if (!concatenation()) return false;
    }
    // The common exit is known only after the last branch.
    for (std::uint32_t e : ends) out_.program_[e].x = here();
    --depth_;
    return true;
  }

  bool concatenation() {
    while (at_ < p_.size() && p_[at_] != '|' && p_[at_] != ')') {
      if (p_[at_] == '$' && at_ + 1 == p_.size()) {
        ++at_;
        continue;
      }
      if (!repetition()) return false;
    }
    return true;
  }

  bool repetition() {
    std::uint32_t start = here();
    if (!atom()) return false;
    if (at_ < p_.size() && (p_[at_] == '*' || p_[at_] == '+' || p_[at_] == '?')) {
      char q = p_[at_++];
      // A lazy repetition matches the same whole texts; a possessive one or
      // a second repetition would not.
      if (at_ < p_.size() && p_[at_] == '?') ++at_;
      if (at_ < p_.size() && (p_[at_] == '*' || p_[at_] == '+' || p_[at_] == '?')) return false;
      if (q == '*') {
        // The exit is unknown until the jump back is in place: "a*" becomes a split at 0 to 1 or
        // 3, the byte at 1, and a jump at 2 back to 0.
        insert(start, {Op::split, 0, start + 1, 0});
        emit({Op::jump, 0, start});
        out_.program_[start].y = here();
      } else if (q == '+') {
        emit({Op::split, 0, start, here() + 1});
      } else {
        insert(start, {Op::split, 0, start + 1, 0});
        out_.program_[start].y = here();
      }
    }
    return true;
  }

  bool atom() {
    char c = p_[at_];
    if (c == '(') {
      ++at_;
      if (!alternation() || at_ >= p_.size() || p_[at_] != ')') return false;
      ++at_;
      return true;
    }
    if (c == '[') return bracket();
    if (c == '.') {
      ++at_;
      emit({Op::any});
      return true;
    }
    if (c == '*' || c == '+' || c == '?' || c == '{' || c == '}' || c == '^' || c == '$' ||
        c == ']') {
      return false;
    }
    if (c == '\\') {
      // Refuses letters and digits after a backslash, which regular expression dialects often read
      // as classes or back references.
      if (++at_ >= p_.size() || std::isalnum(static_cast<unsigned char>(p_[at_]))) return false;
      c = p_[at_];
    }
    ++at_;
    emit({Op::byte, static_cast<std::uint8_t>(c)});
    return true;
  }

  bool bracket() {
    ++at_;
    PathRegex::ByteSet set{};
    bool negated = at_ < p_.size() && p_[at_] == '^';
    if (negated) ++at_;
    auto add = [&set](unsigned from, unsigned to) {
      for (unsigned b = from; b <= to; ++b) set[b / 64] |= std::uint64_t{1} << (b % 64);
    };
    bool first = true;
    while (at_ < p_.size() && (p_[at_] != ']' || first)) {
      first = false;
      unsigned char lo = static_cast<unsigned char>(p_[at_++]);
      if (lo == '[' && at_ < p_.size() && p_[at_] == ':') return false;  // named classes
      if (lo == '\\' && at_ < p_.size()) lo = static_cast<unsigned char>(p_[at_++]);
      // A "-" just before the closing "]" is no range and is taken as a plain byte in the next
      // round.
      if (at_ + 1 < p_.size() && p_[at_] == '-' && p_[at_ + 1] != ']') {
        unsigned char hi = static_cast<unsigned char>(p_[at_ + 1]);
        at_ += 2;
        if (hi < lo) return false;
        add(lo, hi);
      } else {
        add(lo, lo);
      }
    }
    if (at_ >= p_.size()) return false;
    ++at_;
    if (negated) {
      for (auto& word : set) word = ~word;
      set[0] &= ~(std::uint64_t{1} << '\n');
    }
    out_.sets_.push_back(set);
    emit({Op::set, 0, static_cast<std::uint32_t>(out_.sets_.size() - 1)});
    return true;
  }

  std::string_view p_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  PathRegex out_;
};

std::optional<PathRegex> PathRegex::compile(std::string_view pattern) {
  return PathRegexCompiler(pattern).run();
}

namespace {

// A list of states, each added at most once per step.
struct States {
  std::vector<std::uint32_t> list;
  std::vector<std::uint32_t> mark;  // the step a state was last added in, plus one
};

void add_state(const std::vector<PathRegex::Instruction>& prog, States& s, std::uint32_t pc,
               std::uint32_t step, std::vector<std::uint32_t>& stack) {
  stack.clear();
  stack.push_back(pc);
  while (!stack.empty()) {
    std::uint32_t at = stack.back();
    stack.pop_back();
    // Besides avoiding duplicates, this ends the loops of jumps and splits that consume nothing,
    // as in "(a*)*".
    if (s.mark[at] == step + 1) continue;
    s.mark[at] = step + 1;
    const PathRegex::Instruction& i = prog[at];
    if (i.op == PathRegex::Instruction::Op::jump) {
      stack.push_back(i.x);
    } else if (i.op == PathRegex::Instruction::Op::split) {
      stack.push_back(i.y);
      stack.push_back(i.x);
    } else {
      s.list.push_back(at);
    }
  }
}

}  // namespace

bool PathRegex::matches(std::string_view text) const {
  using Op = Instruction::Op;
  States now{{}, std::vector<std::uint32_t>(program_.size(), 0)};
  States next{{}, std::vector<std::uint32_t>(program_.size(), 0)};
  std::vector<std::uint32_t> stack;
  add_state(program_, now, 0, 0, stack);
  for (std::size_t k = 0; k < text.size() && !now.list.empty(); ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    next.list.clear();
    auto step = static_cast<std::uint32_t>(k + 1);
    for (std::uint32_t pc : now.list) {
      const Instruction& i = program_[pc];
      bool ok = (i.op == Op::byte && i.byte == c) || (i.op == Op::any && c != '\n') ||
                (i.op == Op::set && (sets_[i.x][c / 64] >> (c % 64) & 1));
      if (ok) add_state(program_, next, pc + 1, step, stack);
    }
    // The marks travel with their list; old ones hold smaller step numbers, so they need no
    // clearing.
    std::swap(now, next);
  }
  // A match instruction consumes no byte, so one reached before the end drops out at the next
  // byte; only the whole text counts.
  for (std::uint32_t pc : now.list) {
    if (program_[pc].op == Op::match) return true;
  }
  return false;
}

}  // namespace kavrel
