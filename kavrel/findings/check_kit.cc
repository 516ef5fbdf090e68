// The pieces every family of checks shares.
#include "kavrel/findings/check_kit.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"

namespace kavrel::checks {

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  // Zero takes the plural form too.
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string cut(std::string_view s, std::size_t n) {
  if (text::length(s) <= n) return std::string(s);
  // The mark comes on top of the limit, so a cut text is n + 3 code points long: 83 for
  // kMaxCommandText.
  return std::string(text::prefix(s, n)) + "...";
}

std::optional<std::string> package_command(OsFamily family, bool install, const Lines& packages) {
  std::string tool;
  switch (family) {
    case OsFamily::debian:
      tool = install ? "apt-get install " : "apt-get purge ";
      break;
    case OsFamily::rhel:
      tool = install ? "dnf install " : "dnf remove ";
      break;
    case OsFamily::suse:
      tool = install ? "zypper install " : "zypper remove ";
      break;
    // With no package manager to name, the result is absent, and a finding built from it carries
    // no command.
    case OsFamily::unknown:
      return std::nullopt;
  }
  return tool + text::join(packages, " ");
}

Finding make(std::string id, Severity severity, std::string title, Lines evidence, Lines fix) {
  // Checks hand over their full list, and the capping here turns twelve items into nine and a
  // closing "and 3 more".
  return Finding{std::move(id), severity, std::move(title), capped_evidence(std::move(evidence)),
                 std::move(fix)};
}

}  // namespace kavrel::checks
