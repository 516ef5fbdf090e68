#include "kavrel/findings/checks.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/sort.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/findings/kernel_cmdline.h"

namespace kavrel {

namespace {

using Lines = std::vector<std::string>;

// Commands longer than this are cut in evidence, so that an item stays a line.
constexpr std::size_t kMaxCommandText = 80;

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string cut(std::string_view s, std::size_t n) {
  if (text::length(s) <= n) return std::string(s);
  return std::string(text::prefix(s, n)) + "...";
}

bool lower_prefix(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// --- fixes by distribution family -------------------------------------------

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
    case OsFamily::unknown:
      return std::nullopt;
  }
  return tool + text::join(packages, " ");
}

// The policy type a fresh installation of the family uses.
std::optional<std::string> default_policy_type(OsFamily family) {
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

std::string set_config_mode(const std::string& config_path, std::string_view mode) {
  return "sed -i 's/^SELINUX=.*/SELINUX=" + std::string(mode) + "/' " + shell_word(config_path);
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

// --- processes -----------------------------------------------------------------

struct Process {
  std::int64_t pid;
  std::string type;
  std::string command;
  bool user_space;  // not a kernel thread
};

// The processes with their types: from the overview when it was collected
// (its command is the whole command line), else from the per-process data.
std::vector<Process> processes_of(const SELinuxReport& report) {
  std::vector<Process> out;
  if (!report.ps_overview.empty()) {
    for (const ProcessOverviewEntry& e : report.ps_overview) {
      // Kernel threads have no memory of their own.
      out.push_back({e.pid, std::string(context_type(e.selinux_context)), e.command, e.vsz > 0});
    }
    return out;
  }
  for (const ProcessInfo& p : report.processes) {
    if (!p.selinux_context) continue;
    const std::string name = p.name.value_or("");
    // Kernel threads have an empty command line.
    out.push_back({p.pid, std::string(context_type(*p.selinux_context)), name, !name.empty()});
  }
  return out;
}

std::string process_item(const Process& p) {
  std::string item = "pid " + std::to_string(p.pid) + " " + p.type;
  if (!p.command.empty()) item += ": " + cut(p.command, kMaxCommandText);
  return item;
}

// --- the checks, in the order of the findings table -----------------------------

using Found = std::optional<Finding>;

Finding make(std::string id, Severity severity, std::string title, Lines evidence, Lines fix) {
  return Finding{std::move(id), severity, std::move(title), capped_evidence(std::move(evidence)),
                 std::move(fix)};
}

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
    fix = {set_config_mode(in.config_path, "permissive"),
           "grubby --update-kernel ALL --remove-args selinux", "touch /.autorelabel", "reboot"};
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
    fix.push_back(set_config_mode(in.config_path, "enforcing"));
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
  Lines fix = *running == "permissive" ? Lines{"setenforce 1"}
                                       : Lines{set_config_mode(in.config_path, "enforcing")};
  return make("config-drift", Severity::medium,
              "The run-time mode (" + *running + ") differs from the configuration (" +
                  *configured + "): the next boot will be " + next,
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
  return make("config-disabled", Severity::medium,
              "The configuration disables SELinux (SELINUX=disabled) while it is active",
              std::move(evidence), {set_config_mode(in.config_path, "enforcing")});
}

Found policy_missing(const SELinuxReport& r, const FindingInputs& in) {
  if (!r.present && !in.config_exists) return std::nullopt;
  const std::optional<std::string> type = configured_policy_type(r);
  if (type && in.policy_directory_exists) return std::nullopt;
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
      fix.push_back(*package_command(in.family, true, {"selinux-policy-" + *fresh}));
      if (in.config_exists) {
        fix.push_back(r.policy_type
                          ? "sed -i 's/^SELINUXTYPE=.*/SELINUXTYPE=" + *fresh + "/' " +
                                shell_word(in.config_path)
                          : "echo SELINUXTYPE=" + *fresh + " >> " + shell_word(in.config_path));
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
      fix.push_back("semanage permissive -d " + shell_word(type));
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

// A medium finding of the processes `matches` picks, each by pid, type and
// command; the title is their number and `what`.
template <typename Match>
Found process_finding(const SELinuxReport& r, const char* id, Match matches, const char* what) {
  Lines evidence;
  for (const Process& p : processes_of(r)) {
    if (matches(p)) evidence.push_back(process_item(p));
  }
  if (evidence.empty()) return std::nullopt;
  std::string title = plural(evidence.size(), "process runs", "processes run") + what;
  return make(id, Severity::medium, std::move(title), std::move(evidence), {});
}

Found unconfined_daemons(const SELinuxReport& r, const FindingInputs&) {
  return process_finding(
      r, "unconfined-daemons",
      [](const Process& p) { return p.type == "unconfined_service_t" || p.type == "initrc_t"; },
      " as an unconfined service (unconfined_service_t or initrc_t)");
}

Found unlabeled_processes(const SELinuxReport& r, const FindingInputs&) {
  return process_finding(
      r, "unlabeled-processes",
      [](const Process& p) {
        return p.type == "unlabeled_t" || (p.type == "kernel_t" && p.user_space);
      },
      " as unlabeled_t, or as kernel_t outside the kernel");
}

Found denials(const SELinuxReport& r, const FindingInputs&) {
  if (r.avc_denial_groups.empty()) return std::nullopt;
  // Per verdict, in the verdicts' own order: how many groups and denials.
  constexpr DenialVerdict kVerdicts[] = {DenialVerdict::allow_rule_missing,
                                         DenialVerdict::boolean,
                                         DenialVerdict::constraint,
                                         DenialVerdict::role,
                                         DenialVerdict::bounds,
                                         DenialVerdict::allowed_now,
                                         DenialVerdict::unknown_type,
                                         DenialVerdict::unknown_class,
                                         DenialVerdict::unknown_permission,
                                         DenialVerdict::not_explained};
  std::int64_t total = 0;
  bool mendable = false;
  Lines fix;
  for (const AVCDenialGroup& g : r.avc_denial_groups) {
    total += g.count;
    mendable = mendable || g.verdict == DenialVerdict::boolean ||
               g.verdict == DenialVerdict::allow_rule_missing;
    if (g.verdict == DenialVerdict::boolean && g.fix &&
        std::find(fix.begin(), fix.end(), *g.fix) == fix.end()) {
      fix.push_back(*g.fix);
    }
  }
  Lines evidence;
  for (DenialVerdict v : kVerdicts) {
    std::size_t groups = 0;
    std::int64_t count = 0;
    for (const AVCDenialGroup& g : r.avc_denial_groups) {
      if (g.verdict != v) continue;
      ++groups;
      count += g.count;
    }
    if (groups == 0) continue;
    evidence.push_back(std::string(verdict_name(v)) + ": " + plural(groups, "group", "groups") +
                       ", " + plural(static_cast<std::size_t>(count), "denial", "denials"));
  }
  std::string title = plural(static_cast<std::size_t>(total), "AVC denial", "AVC denials") +
                      " in " + plural(r.avc_denial_groups.size(), "group", "groups") +
                      " of source type, target type and class";
  return make("denials", mendable ? Severity::medium : Severity::info, std::move(title),
              std::move(evidence), std::move(fix));
}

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
    settings.push_back(shell_word(b.name + "=" + now));
  }
  if (evidence.empty()) return std::nullopt;
  // Keeping what is in force now, and keeping it across boots and reloads.
  Lines fix = {"setsebool -P " + text::join(settings, " ")};
  std::string title = plural(settings.size(), "boolean", "booleans") +
                      " will change at the next boot, policy reload or commit";
  return make("booleans-not-persistent", Severity::low, std::move(title), std::move(evidence),
              std::move(fix));
}

Found relabel_needed(const SELinuxReport& r, const FindingInputs&) {
  if (!r.selinux_status || r.selinux_status->relabel_paths.empty()) return std::nullopt;
  const std::vector<RelabelPath>& paths = r.selinux_status->relabel_paths;
  Lines evidence;
  std::int64_t files = 0;
  for (const RelabelPath& p : paths) {
    const std::int64_t n = p.file_count.value_or(0);
    files += n;
    evidence.push_back(p.path + " (" + plural(static_cast<std::size_t>(n), "file", "files") + ")");
  }
  // One restorecon over the directories, a directory below another one left
  // to the walk of its ancestor; many of them make one walk of everything.
  Lines dirs;
  for (const RelabelPath& p : paths) dirs.push_back(p.path);
  stable_sort_by(dirs, std::less<>());
  Lines kept;
  for (const std::string& d : dirs) {
    const bool below = !kept.empty() &&
                       (kept.back() == "/" || d == kept.back() || d.starts_with(kept.back() + "/"));
    if (!below) kept.push_back(d);
  }
  Lines words;
  for (const std::string& d : kept) words.push_back(shell_word(d));
  std::string fix =
      kept.size() > kMaxEvidence ? "restorecon -Rv /" : "restorecon -Rv " + text::join(words, " ");
  return make("relabel-needed", Severity::medium,
              plural(static_cast<std::size_t>(files), "file", "files") + " in " +
                  plural(paths.size(), "directory", "directories") +
                  " carry a label other than the policy's",
              std::move(evidence), {std::move(fix)});
}

Found reads_refused(const SELinuxReport& r, const FindingInputs&) {
  if (r.unread_sources.empty()) return std::nullopt;
  Lines evidence;
  for (const UnreadSource& s : r.unread_sources) evidence.push_back(s.source + ": " + s.reason);
  return make("reads-refused", Severity::medium,
              plural(r.unread_sources.size(), "privileged source", "privileged sources") +
                  " could not be read: the report is incomplete there",
              std::move(evidence), {});
}

Found troubleshooting_daemons(const SELinuxReport&, const FindingInputs& in) {
  if (in.troubleshooting_daemons.empty()) return std::nullopt;
  Lines packages;
  for (const std::string& path : in.troubleshooting_daemons) {
    if (path.ends_with("/mcstransd")) {
      packages.push_back("mcstrans");
    } else {
      packages.push_back(in.family == OsFamily::debian ? "setroubleshoot"
                                                       : "setroubleshoot-server");
    }
  }
  Lines fix;
  if (auto remove = package_command(in.family, false, packages)) fix.push_back(*remove);
  return make("troubleshooting-daemons", Severity::low,
              "SELinux troubleshooting services are installed (setroubleshoot, mcstrans)",
              in.troubleshooting_daemons, std::move(fix));
}

using Check = Found (*)(const SELinuxReport&, const FindingInputs&);

// In the order of the findings table.
constexpr Check kChecks[] = {selinux_not_active,      kernel_cmdline,
                             mode_permissive,         config_drift,
                             config_disabled,         policy_missing,
                             permissive_domains,      unconfined_daemons,
                             unlabeled_processes,     denials,
                             booleans_not_persistent, relabel_needed,
                             reads_refused,           troubleshooting_daemons};

}  // namespace

std::optional<std::string> boot_mode_of(std::string_view configured) {
  configured = text::trim(configured);
  for (std::string_view mode : {"enforcing", "permissive", "disabled"}) {
    if (lower_prefix(configured, mode)) return std::string(mode);
  }
  return std::nullopt;
}

std::optional<std::string> own_mode(const SELinuxReport& report, const FindingInputs& inputs) {
  if (inputs.run.restore_failed) return "permissive";
  std::optional<std::string> mode = inputs.run.original_mode;
  if (!mode) mode = report.current_mode;
  if (*mode != "enforcing" && *mode != "permissive") return std::nullopt;
  return mode;
}

std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/' || c == '=' || c == ',' || c == ':' || c == '+' ||
           c == '@' || c == '%';
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<Finding> evaluate_findings(const SELinuxReport& report, const FindingInputs& inputs) {
  std::vector<Finding> findings;
  for (Check check : kChecks) {
    if (Found f = check(report, inputs)) findings.push_back(std::move(*f));
  }
  reorder(findings, lowest_first(findings, [](const Finding& f) { return f.severity; }));
  return findings;
}

}  // namespace kavrel
