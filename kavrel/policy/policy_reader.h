// Where the policy image comes from. The kernel's loaded policy is selinuxfs
// `policy` (mode 0444, but the SELinux permission security:read_policy
// decides who reads it: unconfined and administrator domains do, staff_t and
// user_t do not, root or not); the configured policy's file on disk,
// /etc/selinux/TYPE/policy/policy.NN, may be older than the loaded one and
// lacks the boolean values set since boot without -P.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "kavrel/process/source_reads.h"

namespace kavrel {

/// The most a policy image may hold (Debian's is 2 MiB, the largest
/// distributions' some 10 MiB).
inline constexpr std::size_t kMaxPolicyBytes = 64 * 1024 * 1024;

/// A policy image and where it came from: a path, or the command that gave it
/// ("sudo cat /sys/fs/selinux/policy").
struct PolicyImage {
  std::string bytes;
  std::string source;
  // The configured policy's file on disk, not the loaded policy: its booleans
  // hold their stored defaults, not the values set since.
  bool on_disk = false;
  bool operator==(const PolicyImage&) const = default;
};

/// An image, or why none could be read (`reason`, one line of text).
struct PolicyRead {
  std::optional<PolicyImage> image;
  std::string reason;
};

/// The loaded policy, tried in this order: `selinuxfs`/policy read directly;
/// `sudo cat` of it (10 seconds, at most kMaxPolicyBytes), where SELinux lets
/// the administrator's own domain read more than this process; the configured
/// policy's file on disk (read_disk_policy). The reason of an absent image
/// names every attempt and why it failed.
/// The `sudo cat` read, when it is made, notes its outcome in `reads`.
PolicyRead read_loaded_policy(const std::string& selinuxfs = "/sys/fs/selinux",
                              const std::string& config_dir = "/etc/selinux",
                              SourceReads* reads = nullptr);

/// The configured policy's file on disk, the one the loader would load: the
/// policy type is the SELINUXTYPE of `config_dir`/config, the file
/// `config_dir`/TYPE/policy/policy.NN with the highest NN not above the newer
/// of the kernel's `selinuxfs`/policyvers and the newest version libsepol
/// reads (the loader downgrades such a file to the kernel's version); the
/// highest of all when policyvers cannot be read.
PolicyRead read_disk_policy(const std::string& config_dir = "/etc/selinux",
                            const std::string& selinuxfs = "/sys/fs/selinux");

}  // namespace kavrel
