#include "kavrel/selinux_status/records.h"

#include "kavrel/base/version.h"

namespace kavrel {

Dict BooleanState::to_dict() const {
  return Dict{{"name", name}, {"current", current}, {"pending", pending}};
}

Dict AVCStats::to_dict() const {
  return Dict{{"hits", optional_value(hits)},
              {"misses", optional_value(misses)},
              {"allocations", optional_value(allocations)},
              {"reclaims", optional_value(reclaims)},
              {"frees", optional_value(frees)}};
}

Dict SELinuxModule::to_dict() const { return Dict{{"name", name}}; }

Dict AVCDenial::to_dict() const { return Dict{{"count", count}, {"message", message}}; }

Dict RelabelPath::to_dict() const {
  return Dict{{"path", path}, {"file_count", optional_value(file_count)}};
}

Dict SELinuxStatus::to_dict() const {
  return Dict{{"avc_stats", optional_value(avc_stats)},
              {"loaded_modules", list_of(loaded_modules)},
              {"policy_enforcement", optional_value(policy_enforcement)},
              {"alternative_policies", list_of(alternative_policies)},
              {"policy_version", optional_value(policy_version)},
              {"policy_type", optional_value(policy_type)},
              {"avc_denials", list_of(avc_denials)},
              {"relabel_paths", list_of(relabel_paths)}};
}

Dict SELinuxReport::to_dict() const {
  Dict d{{"present", present},
         {"current_mode", current_mode},
         {"configured_mode", optional_value(configured_mode)},
         {"policy_type", optional_value(policy_type)},
         {"policy_version", optional_value(policy_version)},
         {"booleans", list_of(booleans)},
         {"warnings", list_of(warnings)}};
  if (linux_os_info) {
    d["linux_system_state"] = linux_state_dict(*linux_os_info, processes, ps_overview);
  }
  if (selinux_status) d["selinux_status"] = selinux_status->to_dict();
  d["avc_denial_groups"] = list_of(avc_denial_groups);
  d["avc_policy_source"] = optional_value(avc_policy_source);
  d["avc_explain_error"] = optional_value(avc_explain_error);
  d["findings"] = list_of(findings);
  d["unread_sources"] = list_of(unread_sources);
  return d;
}

std::string encode_json(const Dict& dict) {
  // Indent 2 with ASCII escaping gives exactly the document's encoding; texts
  // are valid UTF-8 by construction, and replacement keeps a stray byte from
  // ever aborting an output.
  return dict.dump(2, ' ', true, Dict::error_handler_t::replace);
}

std::string to_json_document(const SELinuxReport& report) {
  // Which kavrel wrote the document belongs to the document, not to the
  // machine's report: it stands after every key of the report's own.
  Dict document = report.to_dict();
  document["kavrel_version"] = VERSION;
  return encode_json(document);
}

}  // namespace kavrel
