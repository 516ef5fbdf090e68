#include "kavrel/selinux_status/records.h"

namespace kavrel {

Dict BooleanState::to_dict() const {
  Dict d = Dict::object();
  d["name"] = name;
  d["current"] = current;
  d["pending"] = pending;
  return d;
}

Dict AVCStats::to_dict() const {
  Dict d = Dict::object();
  d["hits"] = optional_value(hits);
  d["misses"] = optional_value(misses);
  d["allocations"] = optional_value(allocations);
  d["reclaims"] = optional_value(reclaims);
  d["frees"] = optional_value(frees);
  return d;
}

Dict SELinuxModule::to_dict() const {
  Dict d = Dict::object();
  d["name"] = name;
  return d;
}

Dict AVCDenial::to_dict() const {
  Dict d = Dict::object();
  d["count"] = count;
  d["message"] = message;
  return d;
}

Dict RelabelPath::to_dict() const {
  Dict d = Dict::object();
  d["path"] = path;
  d["file_count"] = optional_value(file_count);
  return d;
}

Dict SELinuxStatus::to_dict() const {
  Dict d = Dict::object();
  d["avc_stats"] = avc_stats ? avc_stats->to_dict() : Dict(nullptr);
  d["loaded_modules"] = list_of(loaded_modules);
  d["policy_enforcement"] = optional_value(policy_enforcement);
  Dict policies = Dict::array();
  for (const auto& p : alternative_policies) policies.push_back(p);
  d["alternative_policies"] = std::move(policies);
  d["policy_version"] = optional_value(policy_version);
  d["policy_type"] = optional_value(policy_type);
  d["avc_denials"] = list_of(avc_denials);
  d["relabel_paths"] = list_of(relabel_paths);
  return d;
}

Dict SELinuxReport::to_dict() const {
  Dict d = Dict::object();
  d["present"] = present;
  d["current_mode"] = current_mode;
  d["configured_mode"] = optional_value(configured_mode);
  d["policy_type"] = optional_value(policy_type);
  d["policy_version"] = optional_value(policy_version);
  d["booleans"] = list_of(booleans);
  Dict warns = Dict::array();
  for (const auto& w : warnings) warns.push_back(w);
  d["warnings"] = std::move(warns);
  if (linux_os_info) {
    Dict state = Dict::object();
    state["os_info"] = linux_os_info->to_dict();
    state["processes"] = list_of(processes);
    state["ps_overview"] = list_of(ps_overview);
    d["linux_system_state"] = std::move(state);
  }
  if (selinux_status) d["selinux_status"] = selinux_status->to_dict();
  return d;
}

std::string encode_json(const Dict& dict) {
  // Indent 2 with ASCII escaping gives exactly the document's encoding; texts
  // are valid UTF-8 by construction, and replacement keeps a stray byte from
  // ever aborting an output.
  return dict.dump(2, ' ', true, Dict::error_handler_t::replace);
}

std::string to_json_document(const SELinuxReport& report) { return encode_json(report.to_dict()); }

}  // namespace kavrel
