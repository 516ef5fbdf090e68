// One way to mend a denial group, as an administrator would type it: the
// kind of remedy, the command (absent for "none") and why it is offered.
#pragma once

#include <optional>
#include <string>

#include "kavrel/base/dict.h"

namespace kavrel {

enum class RemedyKind {
  restorecon,         // the object carries another label than its default
  semanage_fcontext,  // a custom tree: a file-context rule, then a relabel
  semanage_port,      // a port with a generic label: the domain's own port type
  setsebool,          // a boolean that alone allows it
  allow_module,       // a local module with exactly the group's allow rule
  role_allow,         // the role rule the policy lacks
  none,               // nothing kavrel can prove would allow it
};

/// The kind's name in the dictionary form ("restorecon", "semanage_fcontext", ...).
const char* remedy_kind_name(RemedyKind kind);

struct Remedy {
  RemedyKind kind;
  std::optional<std::string> command;  // lines joined by "\n"
  std::string reason;
  Dict to_dict() const;
  bool operator==(const Remedy&) const = default;
};

}  // namespace kavrel
