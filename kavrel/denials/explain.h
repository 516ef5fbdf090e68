// Each denial group explained from the policy the kernel has loaded: the
// verdict, the fix an administrator would type (the setsebool command, the
// allow rule as audit2allow writes it), the constraint with its likely cause,
// and whether the source domain is permissive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/denials/denial_group.h"
#include "kavrel/policy/file_contexts.h"
#include "kavrel/policy/policy.h"
#include "kavrel/policy/policy_reader.h"

namespace kavrel {

/// Where the explaining policy came from, or why the groups carry no
/// explanation; and the policy's permissive types when it could be loaded.
struct DenialExplanation {
  std::optional<std::string> policy_source = std::nullopt;
  std::optional<std::string> error = std::nullopt;  // null when there are no groups
  std::optional<std::vector<std::string>> permissive_types = std::nullopt;
  bool operator==(const DenialExplanation&) const = default;
};

/// The booleans in force on the running machine, and where they were read
/// ("/sys/fs/selinux/booleans").
struct RunningBooleans {
  std::string source;
  std::vector<PolicyBoolean> values;
};

/// Explains every group from the policy that `read` found, or leaves them
/// not explained with the reason it could not be read or loaded. A policy
/// read from disk first takes the values of `running` that it knows, so that
/// the verdicts are the running machine's; its source then says so.
/// `contexts` (null: not known) gives the default labels the remedies of a
/// mislabelled file are proven with.
DenialExplanation explain_denials(std::vector<AVCDenialGroup>& groups, const PolicyRead& read,
                                  const RunningBooleans* running = nullptr,
                                  const FileContexts* contexts = nullptr);

/// Explains every group from a loaded policy, with its remedies.
void explain_groups(std::vector<AVCDenialGroup>& groups, SELinuxPolicy& policy,
                    const FileContexts* contexts = nullptr);

/// Leaves the groups not explained, for `reason` (kept only when there are
/// groups to explain).
DenialExplanation unexplained(std::vector<AVCDenialGroup>& groups, std::string reason);

/// Fills a group's verdict, booleans, fix, constraint and permissive mark from
/// the policy's decision on its access.
void apply_decision(AVCDenialGroup& group, const AccessDecision& decision);

/// The allow rule that grants the group, as audit2allow writes it: "allow
/// httpd_t shadow_t:file { getattr open read };", "self" for a target type
/// equal to the source type, and one permission without braces.
std::string allow_rule(const AVCDenialGroup& group);

/// The allowxperm rule that lets the ioctl commands through, as `audit2allow
/// -x` writes it: "allowxperm udev_t sysctl_fs_t:file ioctl 0x5401;", several
/// commands in braces, runs of consecutive ones as "0x5401-0x5403".
std::string allowxperm_rule(const AVCDenialGroup& group, std::vector<unsigned> commands);

/// The likely cause of a failed constraint, from the terms libsepol marks
/// "-Fail-" and the two contexts: "the source user (staff_u) and target user
/// (user_u) are different", likewise for roles and MLS levels; absent when no
/// failed term compares a field that differs.
std::optional<std::string> constraint_cause(std::string_view constraint, std::string_view scontext,
                                            std::string_view tcontext);

}  // namespace kavrel
