// The extended SELinux status: AVC cache statistics, loaded modules,
// enforcement, alternative policies, policy version and type, the most
// frequent AVC denials and the directories needing relabel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/denials/denial_merge.h"
#include "kavrel/process/source_reads.h"
#include "kavrel/report/records.h"
#include "kavrel/selinux_status/switches.h"

namespace kavrel {

class SELinuxStatusCollector {
 public:
  explicit SELinuxStatusCollector(std::string selinuxfs = "/sys/fs/selinux",
                                  std::string config_path = "/etc/selinux");

  std::optional<AVCStats> get_avc_stats() const;
  std::vector<SELinuxModule> get_loaded_modules() const;
  std::optional<std::string> get_policy_enforcement() const;
  /// Directories with a `policy` subdirectory, "default" aside, sorted, named as text.
  std::vector<std::string> get_alternative_policies() const;
  std::optional<std::string> get_policy_version() const;
  std::optional<std::string> get_policy_type() const;
  std::vector<AVCDenial> get_avc_denials(std::int64_t max_count = 10) const;

  /// One reading of the denials: the most frequent as get_avc_denials gives
  /// them, and every denial line (after the two logs' common records are
  /// counted once) in its group.
  struct AVCDenialReading {
    std::vector<AVCDenial> most_frequent;
    std::vector<AVCDenialGroup> groups;
  };
  AVCDenialReading read_avc_denials(std::int64_t max_count = 10) const;
  std::vector<RelabelPath> get_relabel_paths(std::int64_t max_count = 1000) const;

  /// Calls each operation whose extended switch is on; the other switches
  /// are not looked at. With the denials on, `groups` (when given) receives
  /// their groups from the same reading.
  SELinuxStatus collect_status(Switches switches,
                               std::vector<AVCDenialGroup>* groups = nullptr) const;
  SELinuxStatus collect_status() const { return collect_status(Switches{}); }

  const std::string& selinuxfs() const { return selinuxfs_; }
  const std::string& config_path() const { return config_path_; }

  /// Every privileged read from now on notes its outcome in `reads` (none
  /// when null, the default).
  void record_reads_in(SourceReads* reads) { reads_ = reads; }

 private:
  DenialMerge read_denial_logs(bool group) const;

  void note_read(const std::vector<std::string>& argv, const CommandOutcome& run, bool usable,
                 Timeout limit, SourceReads::Tool tool = SourceReads::Tool::required) const {
    if (reads_) reads_->note(argv, run, usable, limit, tool);
  }

  std::string selinuxfs_;
  std::string config_path_;
  SourceReads* reads_ = nullptr;
};

}  // namespace kavrel
