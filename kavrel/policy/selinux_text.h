// What kavrel makes of SELinux's own small text files: the mode in selinuxfs
// `enforce`, one boolean file, and a KEY=VALUE configuration file. Pure
// functions, so the rules can be tested without a file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

/// The current mode that the text of `enforce` stands for: "enforcing" for
/// exactly "1" once trimmed, "permissive" for anything else.
std::string mode_from_enforce(std::string_view enforce_text);

/// The two values of one boolean file.
struct BooleanValues {
  bool current;
  bool pending;
  bool operator==(const BooleanValues&) const = default;
};

/// Parses a boolean file: exactly two words once split at white space, each
/// value true only when its word is exactly "1". Absent for any other shape.
std::optional<BooleanValues> parse_boolean_file(std::string_view content);

/// The value of the first line `key = value` of a configuration text (white
/// space around the name and "=" allowed, the key compared exactly). Empty
/// lines, lines starting with "#" and lines without "=" are skipped. The value
/// is kept as written: quotes and trailing comments stay part of it.
std::optional<std::string> find_config_value(std::string_view config_text, std::string_view key);

}  // namespace kavrel
