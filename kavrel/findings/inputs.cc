/*
 * Gathers the machine facts that findings are judged against and reduces configuration texts to
 * small values. read_finding_inputs drives the work: it passes the os-release text to os_family,
 * the SELinux configuration to config_mode_line and the report to configured_policy_type, and
 * collects the results in one FindingInputs. A source that cannot be read leaves its field at the
 * default while the others are still filled. The policy directory and the policy on disk are both
 * looked up from the directory that holds the configuration file.
 */
#include "kavrel/findings/inputs.h"

#include <array>
#include <utility>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/path.h"
#include "kavrel/base/text.h"
#include "kavrel/linux_state/parsers.h"
#include "kavrel/policy/policy_reader.h"

namespace kavrel {

namespace {

struct FamilyName {
  std::string_view id;
  OsFamily family;
};
// The size must match the number of entries. A larger one would add entries with an empty id and
// the family debian, the enum's first value, and an empty ID would then match them.
constexpr std::array<FamilyName, 16> kFamilies = {{
    {"debian", OsFamily::debian},
    {"ubuntu", OsFamily::debian},
    {"rhel", OsFamily::rhel},
    {"fedora", OsFamily::rhel},
    {"centos", OsFamily::rhel},
    {"rocky", OsFamily::rhel},
    {"almalinux", OsFamily::rhel},
    {"ol", OsFamily::rhel},
    {"amzn", OsFamily::rhel},
    {"suse", OsFamily::suse},
    {"sles", OsFamily::suse},
    {"sled", OsFamily::suse},
    {"opensuse", OsFamily::suse},
    {"opensuse-leap", OsFamily::suse},
    {"opensuse-tumbleweed", OsFamily::suse},
    {"sle-micro", OsFamily::suse},
}};

std::optional<OsFamily> family_of(std::string_view id) {
  for (const FamilyName& f : kFamilies) {
    if (f.id == id) return f.family;
  }
  return std::nullopt;
}

}  // namespace

// A known ID settles the family and ID_LIKE is not looked at. Otherwise unknown words are skipped:
// ID=myos with ID_LIKE="arch fedora" gives rhel.
OsFamily os_family(std::string_view os_release) {
  if (auto id = linux_state::parse_os_release_value(os_release, "ID")) {
    if (auto family = family_of(text::trim(*id))) return *family;
  }
  if (auto like = linux_state::parse_os_release_value(os_release, "ID_LIKE")) {
    for (std::string_view word : text::split_whitespace(*like)) {
      if (auto family = family_of(word)) return *family;
    }
  }
  return OsFamily::unknown;
}

// Finds both readings in one pass. With " SELINUX = permissive" followed by "SELINUX=enforcing",
// `read` is the first line trimmed, `read_at_boot` is false and `boot` is the second line.
ConfigModeLine config_mode_line(std::string_view config_text) {
  ConfigModeLine out;
  for (std::string_view line : text::split_lines(config_text)) {
    if (!out.boot && line.starts_with("SELINUX=")) out.boot = std::string(text::trim(line));
    // Stands after the boot test, so a boot line further down is still found once `read` is set.
    if (out.read) continue;
    std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.starts_with("#")) continue;
    const std::size_t eq = trimmed.find('=');
    // Compares the whole name before "=", so SELINUXTYPE= does not count.
    if (eq == std::string_view::npos || text::trim(trimmed.substr(0, eq)) != "SELINUX") continue;
    out.read = std::string(trimmed);
    out.read_at_boot = line.starts_with("SELINUX=");
  }
  return out;
}

std::optional<std::string> configured_policy_type(const SELinuxReport& report) {
  if (!report.policy_type) return std::nullopt;
  std::string_view type = text::trim(*report.policy_type);
  // The size test keeps a lone quote from serving as both the opening and the closing one. A value
  // of just two quotes becomes empty and so counts as absent.
  if (type.size() >= 2 && type.front() == '"' && type.back() == '"') {
    type = type.substr(1, type.size() - 2);
  }
  if (type.empty()) return std::nullopt;
  return std::string(type);
}

FindingInputs read_finding_inputs(const SELinuxReport& report, RunFacts run,
                                  const InputRoots& roots) {
  FindingInputs in;
  in.run = std::move(run);
  in.kernel_cmdline = fs::read_text(roots.cmdline);
  if (auto release = fs::read_text(roots.os_release)) in.family = os_family(*release);
  in.config_path = roots.config_path;
  in.config_exists = fs::is_regular_file(roots.config_path);
  if (in.config_exists) {
    if (auto config = fs::read_text(roots.config_path)) in.config_line = config_mode_line(*config);
  }
  // A type is a directory name, never a way out of the configuration directory.
  if (auto type = configured_policy_type(report);
      type && type->find('/') == std::string::npos && *type != "." && *type != "..") {
    const std::string dir = path::parent_directory(roots.config_path);
    in.policy_directory_exists = fs::is_directory(fs::join(fs::join(dir, *type), "policy"));
  }
  // Without booleans in the report the policy on disk is not opened.
  if (report.present && !report.booleans.empty()) {
    PolicyRead read = read_disk_policy(path::parent_directory(roots.config_path), roots.selinuxfs);
    if (read.image) {
      PolicyLoad load = SELinuxPolicy::load(read.image->bytes);
      // An image that does not load leaves both disk fields at their defaults; they are set only
      // together.
      if (load.policy) {
        in.disk_booleans = load.policy->booleans();
        in.disk_policy_source = std::move(read.image->source);
      }
    }
  }
  for (const char* daemon : {"setroubleshootd", "mcstransd"}) {
    for (const std::string& dir : roots.program_dirs) {
      std::string file = fs::join(dir, daemon);
      if (fs::is_regular_file(file)) {
        in.troubleshooting_daemons.push_back(std::move(file));
        // Ends the search for this daemon only, so each is listed at most once, from the first
        // directory that has it.
        break;
      }
    }
  }
  return in;
}

}  // namespace kavrel
