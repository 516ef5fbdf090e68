// Records of the SELinux side of a report and the report itself. The
// dictionary form of a SELinuxReport is the JSON report document: keys in field
// order, absent values as null, "linux_system_state" and "selinux_status" only
// when present, then always the denial groups, "findings", "unread_sources",
// "host_name" and "generated_at".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/denials/denial_group.h"
#include "kavrel/denials/denials.h"
#include "kavrel/linux_state/records.h"
#include "kavrel/process/source_reads.h"
#include "kavrel/report/finding.h"

namespace kavrel {

/// One SELinux boolean.
struct BooleanState {
  std::string name;
  bool current;  // the value in force now
  bool pending;  // set but not yet committed
  Dict to_dict() const;
  bool operator==(const BooleanState&) const = default;
};

/// The kernel's access vector cache counters (the lookups column is not kept).
struct AVCStats {
  std::optional<std::int64_t> hits = std::nullopt;
  std::optional<std::int64_t> misses = std::nullopt;
  std::optional<std::int64_t> allocations = std::nullopt;
  std::optional<std::int64_t> reclaims = std::nullopt;
  std::optional<std::int64_t> frees = std::nullopt;
  Dict to_dict() const;
  bool operator==(const AVCStats&) const = default;
};

/// One loaded policy module.
struct SELinuxModule {
  std::string name;
  Dict to_dict() const;
  bool operator==(const SELinuxModule&) const = default;
};

/// One directory holding entries whose label restorecon would change.
struct RelabelPath {
  std::string path;
  std::optional<std::int64_t> file_count = std::nullopt;
  Dict to_dict() const;
  bool operator==(const RelabelPath&) const = default;
};

/// The extended status.
struct SELinuxStatus {
  std::optional<AVCStats> avc_stats = std::nullopt;
  std::vector<SELinuxModule> loaded_modules = {};
  std::optional<std::string> policy_enforcement = std::nullopt;
  std::vector<std::string> alternative_policies = {};
  std::optional<std::string> policy_version = std::nullopt;
  std::optional<std::string> policy_type = std::nullopt;
  std::vector<AVCDenial> avc_denials = {};
  std::vector<RelabelPath> relabel_paths = {};
  Dict to_dict() const;
  bool operator==(const SELinuxStatus&) const = default;
};

/// The whole report.
struct SELinuxReport {
  bool present;              // selinuxfs is mounted
  std::string current_mode;  // "enforcing", "permissive", "disabled" or "unknown"
  std::optional<std::string> configured_mode;
  std::optional<std::string> policy_type;
  std::optional<std::string> policy_version;
  std::vector<BooleanState> booleans;
  std::vector<std::string> warnings;
  std::optional<LinuxOSInfo> linux_os_info = std::nullopt;
  std::vector<ProcessInfo> processes = {};
  std::vector<ProcessOverviewEntry> ps_overview = {};
  std::optional<SELinuxStatus> selinux_status = std::nullopt;
  /// Every denial, grouped and explained from the loaded policy.
  std::vector<AVCDenialGroup> avc_denial_groups = {};
  std::optional<std::string> avc_policy_source = std::nullopt;
  std::optional<std::string> avc_explain_error = std::nullopt;
  /// The loaded policy's permissive types, in name order, when it was read
  /// (for the findings; not part of the dictionary form).
  std::optional<std::vector<std::string>> permissive_types = std::nullopt;
  std::vector<Finding> findings = {};             // worst first, then in the table's order
  std::vector<UnreadSource> unread_sources = {};  // reads that gave nothing usable
  /// Which machine the report is of and when it was complete: the kernel's
  /// host name, and UTC as "YYYY-MM-DDTHH:MM:SSZ" (the run flow sets both).
  std::string host_name = {};
  std::string generated_at = {};
  Dict to_dict() const;
  bool operator==(const SELinuxReport&) const = default;
};

/// The JSON report document: the dictionary form and last the key
/// "kavrel_version", encoded with an indentation of 2, pure ASCII, without a
/// final line feed.
std::string to_json_document(const SELinuxReport& report);

}  // namespace kavrel
