// What the checks need beside the report: the kernel command line, the
// machine's own mode before kavrel's window, the distribution family (for
// fixes as its administrators type them) and which files exist. The reader
// is thin and takes its roots as parameters; the checks never touch the
// system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/policy/policy.h"
#include "kavrel/report/records.h"

namespace kavrel {

/// The families whose tools the fixes name: apt and GRUB's update-grub; dnf
/// and grubby; zypper. Others get no fix that needs a package manager or the
/// boot loader.
enum class OsFamily { debian, rhel, suse, unknown };

/// The family of an os-release file: by its ID, else by the first word of its
/// ID_LIKE that names a known family.
OsFamily os_family(std::string_view os_release);

/// What the run flow knows of the mode outside its window.
struct RunFacts {
  /// The mode read before any switch: "enforcing", "permissive" or absent
  /// (unreadable, or not known to the caller).
  std::optional<std::string> original_mode = std::nullopt;
  /// The run switched to permissive and could not switch back.
  bool restore_failed = false;
  /// Why the mode read may be another run's permissive window (its turn lock
  /// was busy or could not be used); absent when the run had its turn.
  std::optional<std::string> mode_untrusted = std::nullopt;
};

/// The SELINUX line of a configuration file as kavrel reads it (white space
/// around the name and "=" allowed, the first such line counting) and as the
/// boot's loader reads it (only a line that begins with "SELINUX=").
struct ConfigModeLine {
  std::optional<std::string> read;  // the line kavrel read, trimmed; absent: none
  bool read_at_boot = true;         // the loader reads that same line
  std::optional<std::string> boot;  // the line the loader reads; absent: none
};
ConfigModeLine config_mode_line(std::string_view config_text);

struct FindingInputs {
  RunFacts run;
  std::optional<std::string> kernel_cmdline = std::nullopt;  // absent when unreadable
  OsFamily family = OsFamily::unknown;
  std::string config_path = "/etc/selinux/config";  // as the fixes and evidence name it
  bool config_exists = false;
  ConfigModeLine config_line = {};
  /// `{config dir}/{SELINUXTYPE}/policy` is a directory; false without a type.
  bool policy_directory_exists = false;
  /// setroubleshootd and mcstransd where they were found, in that order.
  std::vector<std::string> troubleshooting_daemons = {};
  /// The booleans of the configured policy's file on disk, as the next boot
  /// or policy reload sets them, and that file; absent when it was not read
  /// (no SELinux, no booleans collected, no such file, an image libsepol
  /// cannot read).
  std::optional<std::vector<PolicyBoolean>> disk_booleans = std::nullopt;
  std::string disk_policy_source = {};
};

/// Where the reader looks; the defaults are the machine's own.
struct InputRoots {
  std::string cmdline = "/proc/cmdline";
  std::string os_release = "/etc/os-release";
  std::string config_path = "/etc/selinux/config";
  std::string selinuxfs = "/sys/fs/selinux";  // its policyvers picks the policy file
  /// Searched in order for each daemon; the first hit counts.
  std::vector<std::string> program_dirs = {"/usr/sbin", "/sbin", "/usr/bin"};
};

/// The configured policy type as the policy loader uses it: the report's
/// SELINUXTYPE= value with surrounding double quotes dropped; absent when
/// there is none or it is empty.
std::optional<std::string> configured_policy_type(const SELinuxReport& report);

/// Reads what the checks need for `report`; never fails (an unreadable file
/// is an absent value or a file that does not exist).
FindingInputs read_finding_inputs(const SELinuxReport& report, RunFacts run,
                                  const InputRoots& roots = {});

}  // namespace kavrel
