/*
 * Turns the report and its nested records into dictionaries, and the whole report into JSON text.
 * Each to_dict appends its members one at a time, and the order of those calls is the key order a
 * reader of the document sees. SELinuxReport::to_dict pulls in the nested records, and
 * to_json_document adds the program version to its result before encoding it.
 */
#include "kavrel/report/records.h"

#include "kavrel/base/version.h"

namespace kavrel {

Dict BooleanState::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "name", name);
  add_member(d, "current", current);
  add_member(d, "pending", pending);
  return d;
}

Dict AVCStats::to_dict() const {
  Dict d = Dict::object();
  // A counter that was not read is written as null, which keeps it distinct from a counter that is
  // 0.
  add_member(d, "hits", optional_value(hits));
  add_member(d, "misses", optional_value(misses));
  add_member(d, "allocations", optional_value(allocations));
  add_member(d, "reclaims", optional_value(reclaims));
  add_member(d, "frees", optional_value(frees));
  return d;
}

Dict SELinuxModule::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "name", name);
  return d;
}

Dict RelabelPath::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "path", path);
  add_member(d, "file_count", optional_value(file_count));
  return d;
}

Dict SELinuxStatus::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "avc_stats", optional_value(avc_stats));
  add_member(d, "loaded_modules", list_of(loaded_modules));
  add_member(d, "policy_enforcement", optional_value(policy_enforcement));
  add_member(d, "alternative_policies", list_of(alternative_policies));
  add_member(d, "policy_version", optional_value(policy_version));
  add_member(d, "policy_type", optional_value(policy_type));
  add_member(d, "avc_denials", list_of(avc_denials));
  add_member(d, "relabel_paths", list_of(relabel_paths));
  return d;
}

Dict SELinuxReport::to_dict() const {
  Dict d = Dict::object();
  add_member(d, "present", present);
  add_member(d, "current_mode", current_mode);
  add_member(d, "configured_mode", optional_value(configured_mode));
  add_member(d, "policy_type", optional_value(policy_type));
  add_member(d, "policy_version", optional_value(policy_version));
  add_member(d, "booleans", list_of(booleans));
  add_member(d, "warnings", list_of(warnings));
  // The process lists are written only inside this member, so without linux_os_info they are left
  // out even when they hold entries.
  if (linux_os_info) {
    add_member(d, "linux_system_state", linux_state_dict(*linux_os_info, processes, ps_overview));
  }
  // The key is left out when no status was collected; a status that was collected but is empty
  // still gives an object with nulls and empty lists.
  if (selinux_status) add_member(d, "selinux_status", selinux_status->to_dict());
  add_member(d, "avc_denial_groups", list_of(avc_denial_groups));
  add_member(d, "avc_policy_source", optional_value(avc_policy_source));
  add_member(d, "avc_explain_error", optional_value(avc_explain_error));
  add_member(d, "findings", list_of(findings));
  add_member(d, "unread_sources", list_of(unread_sources));
  add_member(d, "host_name", host_name);
  add_member(d, "generated_at", generated_at);
  return d;
}

std::string to_json_document(const SELinuxReport& report) {
  // Which kavrel wrote the document belongs to the document, not to the
  // machine's report: it stands after every key of the report's own.
  Dict document = report.to_dict();
  // Added to the document here and not in to_dict, so the dictionary of a report does not depend
  // on the version that made it.
  add_member(document, "kavrel_version", VERSION);
  return encode_json(document);
}

}  // namespace kavrel
