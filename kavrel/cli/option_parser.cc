#include "kavrel/cli/option_parser.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "kavrel/base/console.h"
#include "kavrel/base/text.h"
#include "kavrel/cli/arg_quote.h"
#include "kavrel/cli/help_format.h"
#include "kavrel/cli/output_write.h"

namespace kavrel {
namespace {

// Widths beyond any line of the help give the same layout; the bound keeps
// the arithmetic far from overflow.
constexpr int kMaxWidth = 1'000'000;

int clamp_width(long long width) {
  return static_cast<int>(std::clamp<long long>(width, -kMaxWidth, kMaxWidth));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-5", "-1.5", "-.5" (a final line feed is tolerated): such arguments are
// values, as no option of this parser looks like a negative number.
bool looks_negative_number(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (s.size() < 2 || s[0] != '-') return false;
  s.remove_prefix(1);
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  std::size_t frac = ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i == s.size() && i > frac;
}

std::string argument_name(const OptionSpec& option) {
  std::string name;
  for (const std::string& n : option.names) name += (name.empty() ? "" : "/") + n;
  return name;
}

enum class ArgClass { positional, option, separator };

}  // namespace

/// How one argument was classified: the option it names (null for an
/// argument that looks like an option nobody knows), the name it matched and
/// the text after "=" or after a short option's letter.
struct OptionTableParser::Match {
  const OptionSpec* option = nullptr;
  std::string option_string;
  std::optional<std::string> explicit_arg;
};

OptionTableParser::OptionTableParser(std::string prog, std::string description,
                                     std::vector<OptionSpec> options, std::string version_line,
                                     std::vector<std::string> epilog)
    : prog_(std::move(prog)),
      description_(std::move(description)),
      options_(std::move(options)),
      version_line_(std::move(version_line)),
      epilog_(std::move(epilog)) {}

const OptionSpec* OptionTableParser::find_exact(std::string_view name) const {
  for (const OptionSpec& option : options_) {
    for (const std::string& n : option.names) {
      if (n == name) return &option;
    }
  }
  return nullptr;
}

std::string OptionTableParser::format_usage(int width) const {
  std::vector<std::string> items;
  for (const OptionSpec& option : options_) {
    std::string item = "[" + option.names.front();
    if (option.kind == OptionSpec::Kind::value) item += " " + option.metavar;
    items.push_back(item + "]");
  }
  return help::layout_usage(prog_, items, clamp_width(width) - 2) + "\n";
}

std::string OptionTableParser::format_help(int width) const {
  std::vector<std::string> items;
  std::vector<help::Entry> entries;
  for (const OptionSpec& option : options_) {
    std::string label;
    for (const std::string& n : option.names) label += (label.empty() ? "" : ", ") + n;
    std::string item = "[" + option.names.front();
    if (option.kind == OptionSpec::Kind::value) {
      label += " " + option.metavar;
      item += " " + option.metavar;
    }
    items.push_back(item + "]");
    entries.push_back({label, option.help});
  }
  return help::layout_help(prog_, items, description_, "options", entries, clamp_width(width) - 2,
                           epilog_);
}

std::string OptionTableParser::error_text(std::string_view message, int width) const {
  return format_usage(width) + prog_ + ": error: " + std::string(message) + "\n";
}

ParseOutcome OptionTableParser::parse_args(const std::vector<std::string>& args, int width) const {
  auto fail = [&](std::string_view message) {
    return ParseOutcome{std::nullopt, error_text(message, width), 2, true};
  };

  // Pass 1: classify every argument; everything after "--" is positional.
  const std::size_t n = args.size();
  std::vector<ArgClass> classes(n, ArgClass::positional);
  std::vector<Match> matches(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      classes[i] = ArgClass::separator;
      break;
    }
    if (arg.empty() || arg[0] != '-') continue;
    if (const OptionSpec* exact = find_exact(arg)) {
      classes[i] = ArgClass::option;
      matches[i] = {exact, arg, std::nullopt};
      continue;
    }
    if (arg.size() == 1) continue;
    if (std::size_t eq = arg.find('='); eq != std::string::npos) {
      if (const OptionSpec* exact = find_exact(std::string_view(arg).substr(0, eq))) {
        classes[i] = ArgClass::option;
        matches[i] = {exact, arg.substr(0, eq), arg.substr(eq + 1)};
        continue;
      }
    }

    // Prefixes of long options; for a single dash, the short option with
    // text attached.
    std::vector<Match> found;
    if (arg[1] == '-') {
      std::size_t eq = arg.find('=');
      std::string_view prefix = std::string_view(arg).substr(0, eq);
      std::optional<std::string> explicit_arg;
      if (eq != std::string::npos) explicit_arg = arg.substr(eq + 1);
      for (const OptionSpec& option : options_) {
        for (const std::string& name : option.names) {
          if (name.starts_with(prefix)) found.push_back({&option, name, explicit_arg});
        }
      }
    } else {
      std::string_view short_prefix = std::string_view(arg).substr(0, 2);
      for (const OptionSpec& option : options_) {
        for (const std::string& name : option.names) {
          if (name == short_prefix) {
            found.push_back({&option, name, arg.substr(2)});
          } else if (name.starts_with(arg)) {
            found.push_back({&option, name, std::nullopt});
          }
        }
      }
    }
    if (found.size() > 1) {
      std::string names;
      for (const Match& m : found) names += (names.empty() ? "" : ", ") + m.option_string;
      return fail("ambiguous option: " + display_argument(arg) + " could match " + names);
    }
    if (found.size() == 1) {
      classes[i] = ArgClass::option;
      matches[i] = std::move(found.front());
      continue;
    }
    if (looks_negative_number(arg)) continue;
    if (arg.find(' ') != std::string::npos) continue;
    classes[i] = ArgClass::option;
    matches[i] = {nullptr, arg, std::nullopt};
  }

  // Pass 2: take the options from left to right.
  std::vector<OptionUse> uses;
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < n;) {
    if (classes[i] != ArgClass::option || matches[i].option == nullptr) {
      extras.push_back(display_argument(args[i]));
      ++i;
      continue;
    }
    Match m = matches[i];
    std::vector<std::pair<const OptionSpec*, std::optional<std::string>>> actions;
    std::size_t stop = i + 1;
    for (;;) {
      const OptionSpec& option = *m.option;
      const bool takes_value = option.kind == OptionSpec::Kind::value;
      if (m.explicit_arg) {
        const std::string& attached = *m.explicit_arg;
        if (!takes_value && m.option_string[1] != '-' && !attached.empty()) {
          // A short option with letters attached: they may be further short
          // options ("-hh").
          actions.emplace_back(&option, std::nullopt);
          const std::size_t len = first_char_length(attached);
          std::string next(1, '-');
          next.append(attached, 0, len);
          if (const OptionSpec* more = find_exact(next)) {
            std::optional<std::string> rest;
            if (attached.size() > len) rest = attached.substr(len);
            m = {more, next, rest};
            continue;
          }
        } else if (takes_value) {
          actions.emplace_back(&option, attached);
          break;
        }
        return fail("argument " + argument_name(option) + ": ignored explicit argument " +
                    quote_argument(attached));
      }
      if (takes_value) {
        if (i + 1 >= n || classes[i + 1] != ArgClass::positional) {
          return fail("argument " + argument_name(option) + ": expected one argument");
        }
        actions.emplace_back(&option, args[i + 1]);
        stop = i + 2;
      } else {
        actions.emplace_back(&option, std::nullopt);
      }
      break;
    }
    for (const auto& [option, value] : actions) {
      if (option->kind == OptionSpec::Kind::help) {
        return ParseOutcome{std::nullopt, format_help(width), 0, false};
      }
      if (option->kind == OptionSpec::Kind::version) {
        return ParseOutcome{std::nullopt, version_line_ + "\n", 0, false};
      }
      if (value && !option->choices.empty() &&
          std::find(option->choices.begin(), option->choices.end(), *value) ==
              option->choices.end()) {
        std::vector<std::string> quoted;
        for (const std::string& c : option->choices) quoted.push_back(quote_argument(c));
        return fail("argument " + argument_name(*option) + ": invalid choice: " +
                    quote_argument(*value) + " (choose from " + text::join(quoted, ", ") + ")");
      }
      uses.push_back({static_cast<std::size_t>(option - options_.data()), value});
    }
    i = stop;
  }

  // Pass 3: whatever matched nothing.
  if (!extras.empty()) return fail("unrecognized arguments: " + text::join(extras, " "));
  return ParseOutcome{std::move(uses), "", 0, false};
}

void ParseOutcome::exit() const {
  if (!to_stderr) {
    // The help or the version: an output of its own, whose failure to be
    // written is a failure.
    std::exit(write_output(output) ? exit_status : 1);
  }
  console::err(output);
  std::exit(exit_status);
}

namespace {

// A whole number too large for 64 bits: the syntax of text::parse_int, no
// minus sign. Any such width lays the help out like the widest one.
bool is_huge_positive(std::string_view s) {
  s = text::trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '_' || s.back() == '_') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' ? s[i - 1] == '_' : !is_digit(s[i])) return false;
  }
  return s.find_first_not_of("0_") != std::string_view::npos;
}

}  // namespace

int resolve_terminal_width(std::optional<std::string_view> columns, int terminal_columns) {
  if (columns) {
    if (std::optional<std::int64_t> value = text::parse_int(*columns); value && *value > 0) {
      return clamp_width(*value);
    }
    if (is_huge_positive(*columns)) return kMaxWidth;
  }
  return terminal_columns > 0 ? clamp_width(terminal_columns) : 80;
}

int terminal_width() {
  std::optional<std::string_view> columns;
  if (const char* env = std::getenv("COLUMNS")) columns = env;
  int terminal_columns = 0;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) terminal_columns = size.ws_col;
  return resolve_terminal_width(columns, terminal_columns);
}

}  // namespace kavrel
