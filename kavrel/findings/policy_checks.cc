// The checks of the policy and its booleans: a missing policy, permissive
// domains, booleans that the next boot loses.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/findings/check_kit.h"

namespace kavrel::checks {

namespace {

// The policy type a fresh installation of the family uses.
std::optional<std::string> default_policy_type(OsFamily family) {
  // An unknown family falls out of the switch and gets no value, so policy_missing then reports
  // the problem without offering a command.
  switch (family) {
    case OsFamily::debian:
      return "default";
    case OsFamily::rhel:
    case OsFamily::suse:
      return "targeted";
    case OsFamily::unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Tells two cases apart: a policy type is configured but its directory is absent, or no usable
// type is configured. The first is fixed by installing that type's package; the second also needs
// a type chosen for the family and written to the configuration.
Found policy_missing(const SELinuxReport& r, const FindingInputs& in) {
  // With SELinux inactive and no configuration file there is nothing that a policy could be
  // missing from. An active SELinux without the file still goes on and is reported below.
  if (!r.present && !in.config_exists) return std::nullopt;
  const std::optional<std::string> type = configured_policy_type(r);
  if (type && in.policy_directory_exists) return std::nullopt;
  // Keeps the trailing slash: "/etc/selinux/config" gives "/etc/selinux/", so type "targeted" is
  // reported as "/etc/selinux/targeted/policy". A path without a slash gives an empty prefix,
  // because npos + 1 wraps to 0.
  std::string dir = in.config_path.substr(0, in.config_path.rfind('/') + 1);
  Lines evidence;
  Lines fix;
  std::string title;
  if (type) {
    title = "The configured SELinux policy (" + *type + ") is not installed";
    evidence.push_back("SELINUXTYPE=" + *r.policy_type + " in " + in.config_path + ", but " + dir +
                       *type + "/policy does not exist");
    if (auto install = package_command(in.family, true, {"selinux-policy-" + *type})) {
      fix.push_back(*install);
    }
  } else {
    title = "No SELinux policy is configured";
    evidence.push_back(in.config_exists ? "no SELINUXTYPE= value in " + in.config_path
                                        : in.config_path + " does not exist");
    const std::optional<std::string> fresh = default_policy_type(in.family);
    if (fresh) {
      // Dereferenced unchecked, so package_command must have an install command for each family
      // that default_policy_type answers for. Adding a family there means adding it to
      // package_command too.
      fix.push_back(*package_command(in.family, true, {"selinux-policy-" + *fresh}));
      if (in.config_exists) {
        // A policy_type that is set here came from a SELINUXTYPE line that gave no usable type, so
        // that line is rewritten in place. Otherwise a line is appended, and with no file at all
        // neither edit is offered.
        fix.push_back(r.policy_type ? "sed -i 's/^SELINUXTYPE=.*/SELINUXTYPE=" + *fresh + "/' " +
                                          text::shell_word(in.config_path)
                                    : "echo SELINUXTYPE=" + *fresh + " >> " +
                                          text::shell_word(in.config_path));
      }
    }
  }
  return make("policy-missing", Severity::medium, std::move(title), std::move(evidence),
              std::move(fix));
}

Found permissive_domains(const SELinuxReport& r, const FindingInputs&) {
  if (!r.permissive_types || r.permissive_types->empty()) return std::nullopt;
  const std::vector<std::string>& types = *r.permissive_types;
  // `semanage permissive -a TYPE` adds the module permissive_TYPE, and only
  // such a type can be taken back with -d; the others are declared permissive
  // by the policy's own modules. Without the module list, every type is
  // offered the command.
  const bool modules_known = r.selinux_status && !r.selinux_status->loaded_modules.empty();
  // For httpd_t this looks for a loaded module named permissive_httpd_t. The early return also
  // guards the dereference of selinux_status below it.
  auto added_by_semanage = [&](const std::string& type) {
    if (!modules_known) return true;
    const std::string module = "permissive_" + type;
    const auto& modules = r.selinux_status->loaded_modules;
    return std::any_of(modules.begin(), modules.end(),
                       [&](const SELinuxModule& m) { return m.name == module; });
  };
  Lines evidence;
  Lines fix;
  for (const std::string& type : types) {
    if (added_by_semanage(type)) {
      evidence.push_back(modules_known ? type + " (module permissive_" + type + ")" : type);
      fix.push_back("semanage permissive -d " + text::shell_word(type));
    } else {
      evidence.push_back(type + " (declared permissive by the policy itself)");
    }
  }
  std::string title = types.size() == 1
                          ? "1 domain is permissive: its processes are denied nothing"
                          : std::to_string(types.size()) +
                                " domains are permissive: their processes are denied nothing";
  return make("permissive-domains", Severity::medium, std::move(title), std::move(evidence),
              std::move(fix));
}

// Compares up to three values of each boolean: the one in force, the one pending in the kernel,
// and the one in the policy on disk. A difference from either of the other two makes it a
// candidate, and the fix writes the value in force.
Found booleans_not_persistent(const SELinuxReport& r, const FindingInputs& in) {
  Lines evidence;
  Lines settings;
  auto on_disk = [&](const std::string& name) -> std::optional<bool> {
    if (!in.disk_booleans) return std::nullopt;
    for (const PolicyBoolean& b : *in.disk_booleans) {
      if (b.name == name) return b.value;
    }
    return std::nullopt;
  };
  for (const BooleanState& b : r.booleans) {
    const char* now = b.current ? "on" : "off";
    const std::optional<bool> disk = on_disk(b.name);
    // A boolean that the disk policy does not list, or a disk policy that was not read, counts as
    // not lost.
    const bool lost = disk && *disk != b.current;
    const bool pending = b.pending != b.current;
    if (!lost && !pending) continue;
    if (lost) {
      evidence.push_back(b.name + ": " + now + " now, " + (*disk ? "on" : "off") + " in " +
                         in.disk_policy_source + " (lost at the next boot or policy reload)");
    }
    if (pending) {
      evidence.push_back(b.name + ": " + now + " now, " + (b.pending ? "on" : "off") +
                         " pending and not committed (the next commit of any boolean applies it)");
    }
    // Added once per boolean even when both lines above were written: on now, off on disk and off
    // pending gives two evidence lines but one name=on. The title therefore counts settings, not
    // evidence.
    settings.push_back(text::shell_word(b.name + "=" + now));
  }
  if (evidence.empty()) return std::nullopt;
  // Keeping what is in force now, and keeping it across boots and reloads.
  Lines fix = {"setsebool -P " + text::join(settings, " ")};
  std::string title = plural(settings.size(), "boolean", "booleans") +
                      " will change at the next boot, policy reload or commit";
  return make("booleans-not-persistent", Severity::low, std::move(title), std::move(evidence),
              std::move(fix));
}

}  // namespace kavrel::checks
