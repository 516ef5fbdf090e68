/*
 * Streams a report as one JSON object through a single JsonWriter, which gathers text and passes
 * it on to the sink. Processes, overview entries and denials are written field by field, and other
 * streamed lists through one small dictionary per record. Member names and their order repeat the
 * to_dict forms by hand, so the two must change together or the bytes differ.
 */
#include "kavrel/output/json_document.h"

#include "kavrel/base/version.h"
#include "kavrel/output/json_writer.h"

namespace kavrel {

namespace {

void write_process(JsonWriter& w, const ProcessInfo& p) {
  w.begin_object();
  w.member("pid", p.pid);
  w.member("name", p.name);
  w.member("limits", p.limits);
  w.member("cgroup", p.cgroup);
  w.member("selinux_context", p.selinux_context);
  w.end_object();
}

void write_overview_entry(JsonWriter& w, const ProcessOverviewEntry& e) {
  w.begin_object();
  w.member("pid", e.pid);
  w.member("selinux_context", e.selinux_context);
  w.member("user", e.user);
  w.member("vsz", e.vsz);
  w.member("rss", e.rss);
  w.member("stat", e.stat);
  w.member("command", e.command);
  w.end_object();
}

void write_denial(JsonWriter& w, const AVCDenial& d) {
  w.begin_object();
  w.member("count", d.count);
  w.member("message", d.message);
  w.end_object();
}

// A short list: each record from its dictionary form, each text as it is.
template <typename T>
void write_list(JsonWriter& w, const std::vector<T>& items) {
  // The branch is chosen at compile time: booleans have a to_dict and go through it, while
  // warnings are plain strings. With an ordinary if, the to_dict call would not compile for
  // strings.
  w.array(items, [&w](const T& item) {
    if constexpr (requires { item.to_dict(); }) {
      w.value(item.to_dict());
    } else {
      w.value(item);
    }
  });
}

// linux_os_info must hold a value, as it is dereferenced here without a test; write_json_document
// tests it first.
void write_linux_state(JsonWriter& w, const SELinuxReport& r) {
  w.begin_object();
  w.member("os_info", r.linux_os_info->to_dict());
  w.key("processes");
  w.array(r.processes, [&w](const ProcessInfo& p) { write_process(w, p); });
  w.key("ps_overview");
  w.array(r.ps_overview, [&w](const ProcessOverviewEntry& e) { write_overview_entry(w, e); });
  w.end_object();
}

void write_status(JsonWriter& w, const SELinuxStatus& s) {
  w.begin_object();
  w.member("avc_stats", optional_value(s.avc_stats));
  w.key("loaded_modules");
  write_list(w, s.loaded_modules);
  w.member("policy_enforcement", s.policy_enforcement);
  w.key("alternative_policies");
  write_list(w, s.alternative_policies);
  w.member("policy_version", s.policy_version);
  w.member("policy_type", s.policy_type);
  w.key("avc_denials");
  w.array(s.avc_denials, [&w](const AVCDenial& d) { write_denial(w, d); });
  w.key("relabel_paths");
  write_list(w, s.relabel_paths);
  w.end_object();
}

}  // namespace

void write_json_document(const SELinuxReport& r, OutputSink& out) {
  JsonWriter w(out);
  w.begin_object();
  w.member("present", r.present);
  w.member("current_mode", r.current_mode);
  w.member("configured_mode", r.configured_mode);
  w.member("policy_type", r.policy_type);
  w.member("policy_version", r.policy_version);
  w.key("booleans");
  write_list(w, r.booleans);
  w.key("warnings");
  write_list(w, r.warnings);
  // Processes and the overview are written only inside this section: a report with one process but
  // no linux_os_info shows neither the key nor the process.
  if (r.linux_os_info) {
    w.key("linux_system_state");
    write_linux_state(w, r);
  }
  // An absent status leaves out the key itself, unlike an absent configured_mode, which is written
  // as null.
  if (r.selinux_status) {
    w.key("selinux_status");
    write_status(w, *r.selinux_status);
  }
  // Members after these are small: each is written from its dictionary form,
  // w.member("key", its Dict), in the order SELinuxReport::to_dict gives them.
  w.member("avc_denial_groups", list_of(r.avc_denial_groups));
  w.member("avc_policy_source", optional_value(r.avc_policy_source));
  w.member("avc_explain_error", optional_value(r.avc_explain_error));
  w.member("findings", list_of(r.findings));
  w.member("unread_sources", list_of(r.unread_sources));
  w.member("host_name", r.host_name);
  w.member("generated_at", r.generated_at);
  // Which kavrel wrote the document is not the machine's: it comes last.
  w.member("kavrel_version", std::string(VERSION));
  // Closing the outermost object empties the writer's levels, so end_value sends the pending text
  // to the sink even when it is shorter than 4096 bytes.
  w.end_object();
}

}  // namespace kavrel
