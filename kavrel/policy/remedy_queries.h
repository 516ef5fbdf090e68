// What a remedy for a denial is proven with, on a loaded policy: the types a
// domain may already use with some permissions (the file types a relabel or
// a file-context rule could give, the port types a port label could), and
// whether an access would pass once a local module held its allow rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kavrel/policy/policy.h"

namespace kavrel {

/// A type a domain may use, how many types the narrowest rule that lets it
/// names on each side, and how widely it is shared.
struct UsableType {
  std::string name;
  unsigned long source_breadth;
  unsigned long target_breadth;
  unsigned long reach;  // source types that all rules granting it name, summed
  bool operator==(const UsableType&) const = default;
};

/// The types holding `attribute` (any type when the policy lacks it) on which
/// a rule enabled now grants `source_type` some of `permissions` for `tclass`,
/// in type value order; empty for an unknown type, class or permission.
std::vector<UsableType> usable_types(SELinuxPolicy& policy, const std::string& source_type,
                                     const std::string& tclass,
                                     const std::vector<std::string>& permissions,
                                     const std::string& attribute);

/// Whether every layer would allow the access once the policy held exactly
/// its allow rule; false when it cannot be asked.
bool allowed_with_rule(SELinuxPolicy& policy, const AccessQuery& query);

/// Whether the loaded policy allows the access as it stands.
bool allows(SELinuxPolicy& policy, const AccessQuery& query);

}  // namespace kavrel
