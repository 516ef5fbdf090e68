// One report: presence and its warning first, then the Linux state, then the
// extended status, then the loaded policy that explains the denials, then the
// checker's own readings. The order is the order in which the system is read
// and commands run, so it fixes when sudo may prompt.
#include <algorithm>

#include "kavrel/base/file_reader.h"
#include "kavrel/base/path.h"
#include "kavrel/denials/explain.h"
#include "kavrel/linux_state/collector.h"
#include "kavrel/selinux_status/checker.h"
#include "kavrel/selinux_status/collector.h"

namespace kavrel {

SELinuxReport SELinuxChecker::generate_report(Switches s) const {
  std::vector<std::string> warnings;
  bool present = is_present();
  if (!present)
    warnings.push_back("SELinux is not active on this system (selinuxfs is not mounted).");

  // Every source the report lacks, in the order read.
  SourceReads reads;
  LinuxStateCollector linux_state;
  linux_state.record_reads_in(&reads);
  LinuxSystemState state = linux_state.collect_system_state(
      {.include_proc_data = s.include_proc_data,
       .include_ps_overview = s.include_ps_overview,
       .include_linux_type_version = s.include_linux_type_version});

  const std::string config_dir = path::parent_directory(config_path_);
  std::optional<SELinuxStatus> status;
  std::vector<AVCDenialGroup> groups;
  if (s.any_extended()) {
    SELinuxStatusCollector collector(selinuxfs_, config_dir);
    collector.record_reads_in(&reads);
    status = collector.collect_status(s, &groups);
  }

  // The policy is read whenever explanations are on, denials or not: its
  // permissive types matter beyond the denials.
  DenialExplanation explained;
  if (!s.include_avc_denials) {
    // Nothing to explain, and no policy is read.
  } else if (!s.include_avc_explanations) {
    explained = unexplained(groups, "explanations were turned off (--no-avc-explanations)");
  } else if (!present) {
    explained =
        unexplained(groups, "SELinux is not active on this system: there is no loaded policy");
  } else {
    PolicyRead read = read_loaded_policy(selinuxfs_, config_dir, &reads);
    // The file on disk holds the booleans' stored defaults: those in force
    // count.
    std::optional<RunningBooleans> running;
    if (read.image && read.image->on_disk) {
      running = RunningBooleans{fs::join(selinuxfs_, "booleans"), {}};
      for (const BooleanState& b : booleans()) running->values.push_back({b.name, b.current});
    }
    // The default labels the remedies of mislabelled files are proven with,
    // read once, and only when a group names files.
    const bool files = std::any_of(groups.begin(), groups.end(), [](const AVCDenialGroup& g) {
      return file_kind_of_class(g.tclass) != 0;
    });
    std::optional<std::string> type = files ? policy_type() : std::nullopt;
    FileContexts contexts = type ? read_file_contexts(config_dir, *type) : FileContexts();
    explained = explain_denials(groups, read, running ? &*running : nullptr, &contexts);
  }

  std::string mode = current_mode();
  std::optional<std::string> configured = configured_mode();
  std::optional<std::string> type = policy_type();
  std::optional<std::string> version = policy_version();
  std::vector<BooleanState> bools;
  if (s.include_booleans) bools = booleans();

  return SELinuxReport{.present = present,
                       .current_mode = std::move(mode),
                       .configured_mode = std::move(configured),
                       .policy_type = std::move(type),
                       .policy_version = std::move(version),
                       .booleans = std::move(bools),
                       .warnings = std::move(warnings),
                       .linux_os_info = std::move(state.os_info),
                       .processes = std::move(state.processes),
                       .ps_overview = std::move(state.ps_overview),
                       .selinux_status = std::move(status),
                       .avc_denial_groups = std::move(groups),
                       .avc_policy_source = std::move(explained.policy_source),
                       .avc_explain_error = std::move(explained.error),
                       .permissive_types = std::move(explained.permissive_types),
                       .unread_sources = reads.unread()};
}

}  // namespace kavrel
