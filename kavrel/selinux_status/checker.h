// The entry point of the inspection: reads selinuxfs and the SELinux
// configuration file, and assembles one report with the two collectors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kavrel/report/records.h"
#include "kavrel/selinux_status/switches.h"

namespace kavrel {

inline const std::string DEFAULT_SELINUXFS = "/sys/fs/selinux";
inline const std::string DEFAULT_CONFIG_PATH = "/etc/selinux/config";

class SELinuxChecker {
 public:
  explicit SELinuxChecker(std::string selinuxfs = DEFAULT_SELINUXFS,
                          std::string config_path = DEFAULT_CONFIG_PATH);

  bool is_present() const;
  std::string current_mode() const;
  std::optional<std::string> configured_mode() const;
  std::optional<std::string> policy_type() const;
  std::optional<std::string> policy_version() const;
  /// One record per boolean file holding two numbers, sorted by name; a name
  /// that is not UTF-8 is given as text, with U+FFFD, like every other text.
  std::vector<BooleanState> booleans() const;

  SELinuxReport generate_report(Switches switches) const;
  SELinuxReport generate_report() const { return generate_report(Switches{}); }

  const std::string& selinuxfs() const { return selinuxfs_; }
  const std::string& config_path() const { return config_path_; }

 private:
  std::optional<std::string> _read_config_value(const std::string& key) const;

  std::string selinuxfs_;
  std::string config_path_;
};

}  // namespace kavrel
