/*
 * Turns a remedy into its dictionary form: the kind as a fixed name, then the command and the
 * reason.
 */
#include "kavrel/denials/remedy.h"

namespace kavrel {

const char* remedy_kind_name(RemedyKind kind) {
  // Without a default label, a compiler that checks enum switches can point out a kind added here
  // without a name.
  switch (kind) {
    case RemedyKind::restorecon:
      return "restorecon";
    case RemedyKind::semanage_fcontext:
      return "semanage_fcontext";
    case RemedyKind::semanage_port:
      return "semanage_port";
    case RemedyKind::setsebool:
      return "setsebool";
    case RemedyKind::allow_module:
      return "allow_module";
    case RemedyKind::role_allow:
      return "role_allow";
    case RemedyKind::none:
      break;
  }
  return "none";
}

[[gnu::cold]] Dict Remedy::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "kind", remedy_kind_name(kind));
  add_member(d, "command", optional_value(command));
  add_member(d, "reason", reason);
  return d;
}

}  // namespace kavrel
