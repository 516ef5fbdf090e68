// What a remedy for a denial is proven with, on a loaded policy: the types a
// domain may already use with some permissions (the file types a relabel or
// a file-context rule could give, the port types a port label could), and
// whether an access would pass once a local module held its allow rule.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavrel/policy/policy.h"

namespace kavrel {

/// A type a domain may use, and how many types the narrowest rule that lets
/// it names on each side.
struct UsableType {
  std::string name;
  unsigned long source_breadth;
  unsigned long target_breadth;
  bool operator==(const UsableType&) const = default;
};

/// The types holding `attribute` (any type when the policy lacks it) that
/// `wanted` accepts by name (all when it is empty), on which a rule enabled
/// now grants `source_type` some of `permissions` for `tclass`, in type value
/// order; empty for an unknown type, class or permission.
std::vector<UsableType> usable_types(SELinuxPolicy& policy, const std::string& source_type,
                                     const std::string& tclass,
                                     const std::vector<std::string>& permissions,
                                     const std::string& attribute,
                                     const std::function<bool(std::string_view)>& wanted = {});

/// allows, remembered: the relabels of many groups ask of one type.
bool allows(const AccessQuery& query);

/// usable_types and allows remembered for a run: the groups of one domain
/// and class mostly ask alike. `wanted` must be the same for the same
/// question, and the policy must not change meanwhile.
class UsableTypes {
 public:
  explicit UsableTypes(SELinuxPolicy& policy) : policy_(policy) {}
  SELinuxPolicy& policy() { return policy_; }
  const std::vector<UsableType>& of(const std::string& source_type, const std::string& tclass,
                                    const std::vector<std::string>& permissions,
                                    const std::string& attribute,
                                    const std::function<bool(std::string_view)>& wanted = {});

  /// allows, remembered: the relabels of many groups ask of one type.
  bool allows(const AccessQuery& query);

 private:
  SELinuxPolicy& policy_;
  std::unordered_map<std::string, std::vector<UsableType>> asked_;
  std::unordered_map<std::string, bool> allowed_;
};

/// Whether every layer would allow the access once the policy held exactly
/// its allow rule; false when it cannot be asked.
bool allowed_with_rule(SELinuxPolicy& policy, const AccessQuery& query);

/// Whether the loaded policy allows the access as it stands.
bool allows(SELinuxPolicy& policy, const AccessQuery& query);

}  // namespace kavrel
