// The checks of the mode and the configuration: SELinux off, the kernel
// command line, a permissive machine, the configured mode.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/findings/check_kit.h"
#include "kavrel/findings/kernel_cmdline.h"

namespace kavrel::checks {

namespace {

// The edit that sets the configured mode, matching the line kavrel read: one
// that the boot's loader does not read (indented, white space before "=")
// becomes one that it does.
std::string set_config_mode(const FindingInputs& in, std::string_view mode) {
  const std::string pattern =
      in.config_line.read_at_boot ? "^SELINUX=" : "^[[:space:]]*SELINUX[[:space:]]*=";
  return "sed -i 's/" + pattern + ".*/SELINUX=" + std::string(mode) + "/' " +
         text::shell_word(in.config_path);
}

// Evidence that the boot's loader does not read the line kavrel read.
void note_boot_reading(const FindingInputs& in, Lines& evidence) {
  const ConfigModeLine& line = in.config_line;
  if (line.read_at_boot || !line.read) return;
  evidence.push_back("the boot's loader does not read \"" + *line.read +
                     "\": it takes only a line that begins with SELINUX=, " +
                     (line.boot ? "and reads \"" + *line.boot + "\" instead"
                                : "and finds none in " + in.config_path));
}

// A kernel parameter as sed matches it between the quotes or spaces of a
// GRUB_CMDLINE_LINUX line; absent when it holds what a plain pattern cannot.
std::optional<std::string> sed_token(std::string_view param) {
  std::string out;
  for (char c : param) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '=' || c == ',' || c == ':' || c == '+' ||
                       c == '.';
    if (!plain) return std::nullopt;
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

// Commands that take the parameters off the boot loader's kernel command line
// (and, where SELinux must be chosen by name, put security=selinux on it).
Lines boot_parameter_fix(OsFamily family, const cmdline::Overrides& over,
                         const std::vector<cmdline::Parameter>& params) {
  auto name_of = [](const std::string& p) { return p.substr(0, p.find('=')); };
  Lines all = over.disabling;
  all.insert(all.end(), over.permissive.begin(), over.permissive.end());
  if (family == OsFamily::rhel) {
    // SELinux is the family's security module: dropping the parameter is enough.
    Lines names;
    for (const std::string& p : all) names.push_back(name_of(p));
    return {"grubby --update-kernel ALL --remove-args \"" + text::join(names, " ") + "\""};
  }
  if (family != OsFamily::debian && family != OsFamily::suse) return {};
  // Here another module is the default, so SELinux is chosen with security=selinux.
  Lines out;
  const std::optional<std::string> security = cmdline::last_value(params, "security");
  bool selinux_chosen = security == "selinux";
  // An lsm= list overrides security=, which takes over again once the list is gone.
  const bool lsm_dropped = std::any_of(over.disabling.begin(), over.disabling.end(),
                                       [](const std::string& p) { return p.starts_with("lsm="); });
  if (lsm_dropped && security && !selinux_chosen) {
    all.push_back("security=" + *security);
  }
  for (const std::string& p : all) {
    std::optional<std::string> token = sed_token(p);
    if (!token) return {};
    std::string replacement;
    if (name_of(p) == "security") {
      replacement = "security=selinux";
      selinux_chosen = true;
    }
    out.push_back("sed -i 's/\\([ \"]\\)" + *token + "\\([ \"]\\)/\\1" + replacement +
                  "\\2/g' /etc/default/grub");
  }
  if (!selinux_chosen) {
    out.push_back("sed -i 's/^GRUB_CMDLINE_LINUX=\"/&security=selinux /' /etc/default/grub");
  }
  out.push_back(family == OsFamily::debian ? "update-grub"
                                           : "grub2-mkconfig -o /boot/grub2/grub.cfg");
  return out;
}

}  // namespace

Found selinux_not_active(const SELinuxReport& r, const FindingInputs& in) {
  if (r.present) return std::nullopt;
  Lines evidence = {"no selinuxfs: /sys/fs/selinux/enforce does not exist"};
  if (r.configured_mode) {
    evidence.push_back("SELINUX=" + *r.configured_mode + " in " + in.config_path);
  }
  Lines fix;
  if (in.family == OsFamily::debian) {
    fix = {"apt-get install selinux-basics selinux-policy-default auditd", "selinux-activate",
           "reboot"};
  } else if (in.family == OsFamily::rhel) {
    // Permissive first: the relabel and a look at the denials come before enforcing.
    fix = {set_config_mode(in, "permissive"), "grubby --update-kernel ALL --remove-args selinux",
           "touch /.autorelabel", "reboot"};
  }
  return make("selinux-not-active", Severity::high,
              "SELinux is not active: the kernel enforces no SELinux policy", std::move(evidence),
              std::move(fix));
}

Found kernel_cmdline(const SELinuxReport&, const FindingInputs& in) {
  if (!in.kernel_cmdline) return std::nullopt;
  const std::vector<cmdline::Parameter> params = cmdline::parse(*in.kernel_cmdline);
  const cmdline::Overrides over = cmdline::selinux_overrides(params);
  if (over.empty()) return std::nullopt;
  Lines evidence;
  for (const std::string& p : over.disabling) {
    evidence.push_back(p + " in /proc/cmdline: SELinux does not start");
  }
  for (const std::string& p : over.permissive) {
    evidence.push_back(p + " in /proc/cmdline: SELinux starts permissive, whatever " +
                       in.config_path + " says");
  }
  return make("kernel-cmdline", Severity::high,
              "The kernel command line overrides the SELinux configuration at every boot",
              std::move(evidence), boot_parameter_fix(in.family, over, params));
}

Found mode_permissive(const SELinuxReport& r, const FindingInputs& in) {
  if (!r.present || own_mode(r, in) != "permissive") return std::nullopt;
  Lines evidence;
  if (in.run.restore_failed) {
    evidence.push_back(
        "kavrel switched SELinux to permissive for its analysis and could not switch it back");
  } else {
    evidence.push_back("/sys/fs/selinux/enforce read 0 (permissive) before kavrel's analysis");
  }
  Lines fix = {"setenforce 1"};
  if (r.configured_mode && boot_mode_of(*r.configured_mode) == "permissive") {
    evidence.push_back("SELINUX=" + *r.configured_mode + " in " + in.config_path +
                       ": the next boot is permissive too");
    note_boot_reading(in, evidence);
    fix.push_back(set_config_mode(in, "enforcing"));
  }
  return make("mode-permissive", Severity::high,
              "SELinux is permissive: it logs what it would deny and denies nothing",
              std::move(evidence), std::move(fix));
}

Found config_drift(const SELinuxReport& r, const FindingInputs& in) {
  if (!r.present || !r.configured_mode) return std::nullopt;
  const std::optional<std::string> configured = boot_mode_of(*r.configured_mode);
  const std::optional<std::string> running = own_mode(r, in);
  if (!running || !configured || *configured == "disabled" || *configured == *running) {
    return std::nullopt;
  }
  std::string next = *configured;
  Lines evidence = {"run-time mode: " + *running,
                    "SELINUX=" + *r.configured_mode + " in " + in.config_path};
  if (in.kernel_cmdline) {
    cmdline::Overrides over = cmdline::selinux_overrides(cmdline::parse(*in.kernel_cmdline));
    if (over.disabling.empty() && !over.permissive.empty()) {
      next = "permissive";
      evidence.push_back(over.permissive.front() +
                         " in /proc/cmdline: the next boot is permissive whatever the "
                         "configuration says");
    }
  }
  const bool read_at_boot = in.config_line.read_at_boot;
  note_boot_reading(in, evidence);
  Lines fix =
      *running == "permissive" ? Lines{"setenforce 1"} : Lines{set_config_mode(in, "enforcing")};
  return make("config-drift", Severity::medium,
              "The run-time mode (" + *running + ") differs from the configuration (" +
                  *configured + "): " +
                  (read_at_boot ? "the next boot will be " + next
                                : "the boot's loader does not read that line"),
              std::move(evidence), std::move(fix));
}

Found config_disabled(const SELinuxReport& r, const FindingInputs& in) {
  if (!r.present || !r.configured_mode || boot_mode_of(*r.configured_mode) != "disabled") {
    return std::nullopt;
  }
  Lines evidence = {"SELINUX=" + *r.configured_mode + " in " + in.config_path};
  if (std::optional<std::string> running = own_mode(r, in)) {
    evidence.push_back("SELinux is active now, " + *running);
  }
  note_boot_reading(in, evidence);
  return make("config-disabled", Severity::medium,
              "The configuration disables SELinux (SELINUX=disabled) while it is active",
              std::move(evidence), {set_config_mode(in, "enforcing")});
}

Found mode_unverified(const SELinuxReport& r, const FindingInputs& in) {
  // Enforcing is no one's window: only a permissive reading is in doubt.
  if (!r.present || !in.run.mode_untrusted || in.run.original_mode != "permissive") {
    return std::nullopt;
  }
  Lines fix;
  if (in.run.mode_untrusted->find("symbolic link") != std::string::npos ||
      in.run.mode_untrusted->find("not a regular file") != std::string::npos) {
    fix.push_back("rm /run/lock/kavrel.lock");
  }
  return make("mode-unverified", Severity::medium,
              "The mode read (permissive) may be another kavrel run's permissive window: run "
              "kavrel again once it has ended",
              {*in.run.mode_untrusted}, std::move(fix));
}

}  // namespace kavrel::checks
