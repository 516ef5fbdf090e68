/*
 * Parses small SELinux texts by trimming white space and then comparing exactly, so an unexpected
 * value falls to "permissive", false or no value instead of an error.
 */
#include "kavrel/policy/selinux_text.h"

#include "kavrel/base/text.h"

namespace kavrel {

std::string mode_from_enforce(std::string_view enforce_text) {
  return text::trim(enforce_text) == "1" ? "enforcing" : "permissive";
}

std::optional<BooleanValues> parse_boolean_file(std::string_view content) {
  auto words = text::split_whitespace(text::trim(content));
  if (words.size() != 2) return std::nullopt;
  return BooleanValues{.current = words[0] == "1", .pending = words[1] == "1"};
}

std::optional<std::string> find_config_value(std::string_view config_text, std::string_view key) {
  for (std::string_view raw : text::split_lines(config_text)) {
    std::string_view line = text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // Splitting at the first "=" leaves later ones in the value: "SELINUX=a=b" gives "a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Copied, because `line` only views the caller's text.
    if (text::trim(line.substr(0, eq)) == key) return std::string(text::trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

}  // namespace kavrel
