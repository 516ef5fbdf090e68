// The checks of what kavrel could read and the tools beside it: reads
// refused, programs it runs that are not installed, troubleshooting services
// installed.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/findings/check_kit.h"

namespace kavrel::checks {

namespace {

// The program a source runs: its first word, past "sudo" and its "-n";
// empty for a source that is no command (the /proc entries).
std::string program_of(const UnreadSource& s) {
  // "sudo -n ausearch -m avc" gives "ausearch", and "/proc/cmdline" gives an empty string. The
  // words are views into the source text, so the result is copied out.
  std::vector<std::string_view> words = text::split_whitespace(s.source);
  std::size_t i = 0;
  if (i < words.size() && words[i] == "sudo") ++i;
  if (i < words.size() && words[i] == "-n") ++i;
  if (i >= words.size() || words[i].starts_with("/")) return {};
  return std::string(words[i]);
}

// The program itself is missing (not sudo in front of it).
bool tool_missing(const UnreadSource& s) {
  // With "sudo -n ausearch" the program is ausearch, so the reason "sudo was not found" does not
  // match and the source stays with reads_refused.
  const std::string program = program_of(s);
  return !program.empty() &&
         (s.reason == program + " was not found" || s.reason == "the command was not found");
}

// The package that carries a program, by family: Debian, RHEL, SUSE.
struct Carrier {
  std::string_view program;
  std::string_view debian, rhel, suse;
};
// Looked up by the exact program name. A program without a row is still reported by tools_missing,
// but with no package and no part in the install command.
constexpr Carrier kCarriers[] = {
    {"ps", "procps", "procps-ng", "procps"},
    {"uname", "coreutils", "coreutils", "coreutils"},
    {"cat", "coreutils", "coreutils", "coreutils"},
    {"dmesg", "util-linux", "util-linux", "util-linux"},
    {"restorecon", "policycoreutils", "policycoreutils", "policycoreutils"},
    {"semodule", "semodule-utils", "policycoreutils", "policycoreutils"},
    {"setenforce", "selinux-utils", "libselinux-utils", "selinux-tools"},
    {"ausearch", "auditd", "audit", "audit"},
};

// The pointer refers to the constant table, so it stays valid; null means the program has no row.
const Carrier* carrier_of(std::string_view program) {
  for (const Carrier& c : kCarriers) {
    if (c.program == program) return &c;
  }
  return nullptr;
}

}  // namespace

// Splits the unread sources with tools_missing by the same test, tool_missing, so that each source
// lands in exactly one of the two findings. A change to that test moves sources between them.
Found reads_refused(const SELinuxReport& r, const FindingInputs&) {
  Lines evidence;
  bool all_privileged = true;
  for (const UnreadSource& s : r.unread_sources) {
    if (tool_missing(s)) continue;  // the tools-missing finding names those
    evidence.push_back(s.source + ": " + s.reason);
    // One source without the sudo prefix is enough to make the title speak of plain sources. The
    // starting value of true never reaches a title by itself, since an empty list returns first.
    all_privileged = all_privileged && s.source.starts_with("sudo ");
  }
  if (evidence.empty()) return std::nullopt;
  // Taken before the call because the arguments of make are evaluated in no fixed order, and one
  // of them moves evidence away.
  const std::size_t n = evidence.size();
  return make("reads-refused", Severity::medium,
              (all_privileged ? plural(n, "privileged source", "privileged sources")
                              : plural(n, "source", "sources")) +
                  " could not be read: the report is incomplete there",
              std::move(evidence), {});
}

// Each missing program's line names the package for all three families, while the fix uses only
// the name for this machine's family.
Found tools_missing(const SELinuxReport& r, const FindingInputs& in) {
  Lines evidence, packages;
  for (const UnreadSource& s : r.unread_sources) {
    if (!tool_missing(s)) continue;
    const std::string program = program_of(s);
    std::string line = s.source + ": " + program + " is not installed";
    if (const Carrier* c = carrier_of(program)) {
      line += " (package " + std::string(c->debian) + " on Debian, " + std::string(c->rhel) +
              " on RHEL and Fedora, " + std::string(c->suse) + " on SUSE)";
      const std::string_view mine = in.family == OsFamily::debian ? c->debian
                                    : in.family == OsFamily::rhel ? c->rhel
                                                                  : c->suse;
      // Several programs can share a package: uname and cat both come from coreutils, which must
      // appear once in the install command.
      if (std::find(packages.begin(), packages.end(), mine) == packages.end()) {
        packages.emplace_back(mine);
      }
    }
    evidence.push_back(std::move(line));
  }
  if (evidence.empty()) return std::nullopt;
  const std::size_t n = evidence.size();
  Lines fix;
  // When no missing program has a row in the table, the finding is still made, with an empty fix.
  if (!packages.empty()) {
    if (auto install = package_command(in.family, true, packages)) fix.push_back(*install);
  }
  return make("tools-missing", Severity::medium,
              plural(n, "program", "programs") + " that kavrel runs " + (n == 1 ? "is" : "are") +
                  " not installed: the report lacks what " + (n == 1 ? "it shows" : "they show"),
              std::move(evidence), std::move(fix));
}

Found troubleshooting_daemons(const SELinuxReport&, const FindingInputs& in) {
  if (in.troubleshooting_daemons.empty()) return std::nullopt;
  Lines packages;
  for (const std::string& path : in.troubleshooting_daemons) {
    // Only the file name decides: a path ending in /mcstransd maps to mcstrans, and any other path
    // is taken to belong to setroubleshoot, whose package name differs on Debian.
    if (path.ends_with("/mcstransd")) {
      packages.push_back("mcstrans");
    } else {
      packages.push_back(in.family == OsFamily::debian ? "setroubleshoot"
                                                       : "setroubleshoot-server");
    }
  }
  Lines fix;
  // The false asks for a removal command, where the other callers pass true to install.
  if (auto remove = package_command(in.family, false, packages)) fix.push_back(*remove);
  return make("troubleshooting-daemons", Severity::low,
              "SELinux troubleshooting services are installed (setroubleshoot, mcstrans)",
              in.troubleshooting_daemons, std::move(fix));
}

}  // namespace kavrel::checks
