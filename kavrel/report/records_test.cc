/*
 * Pins the JSON form of the report records: key order, null against empty, the members that may be
 * absent, and escaping. Whole documents are compared as literal text, so a moved key or a changed
 * indent fails here. Smaller cases look at single keys or at the compact form that dump() gives.
 */
#include "kavrel/report/records.h"

#include <gtest/gtest.h>

#include <string>

#include "kavrel/base/version.h"

namespace kavrel {
namespace {

TEST(Records, DocumentOfAMachineWithoutSELinux) {
  // Both optional parts are set but hold only defaults, so their keys must appear with nulls and
  // empty lists inside. The fields not named here, such as the findings and the host name, take
  // their defaults from the record.
  SELinuxReport report{
      .present = false,
      .current_mode = "disabled",
      .configured_mode = std::nullopt,
      .policy_type = std::nullopt,
      .policy_version = std::nullopt,
      .booleans = {},
      .warnings = {"SELinux is not active on this system (selinuxfs is not mounted)."},
      .linux_os_info = LinuxOSInfo{},
      .selinux_status = SELinuxStatus{},
  };
  // The raw string stops just before the version value, which is joined on from VERSION, so a new
  // version needs no edit here.
  EXPECT_EQ(to_json_document(report), R"({
  "present": false,
  "current_mode": "disabled",
  "configured_mode": null,
  "policy_type": null,
  "policy_version": null,
  "booleans": [],
  "warnings": [
    "SELinux is not active on this system (selinuxfs is not mounted)."
  ],
  "linux_system_state": {
    "os_info": {
      "linux_type": null,
      "kernel_version": null
    },
    "processes": [],
    "ps_overview": []
  },
  "selinux_status": {
    "avc_stats": null,
    "loaded_modules": [],
    "policy_enforcement": null,
    "alternative_policies": [],
    "policy_version": null,
    "policy_type": null,
    "avc_denials": [],
    "relabel_paths": []
  },
  "avc_denial_groups": [],
  "avc_policy_source": null,
  "avc_explain_error": null,
  "findings": [],
  "unread_sources": [],
  "host_name": "",
  "generated_at": "",
  "kavrel_version": ")" + std::string(VERSION) +
                                          "\"\n}");
}

TEST(Records, ProcessesAppearOnlyWithLinuxState) {
  // A process is given but linux_os_info is not, so the process must not reach the dictionary.
  SELinuxReport report{
      .present = true,
      .current_mode = "permissive",
      .configured_mode = "",
      .policy_type = std::nullopt,
      .policy_version = std::nullopt,
      .booleans = {},
      .warnings = {},
      .processes = {ProcessInfo{.pid = 1, .name = "init", .limits = {}, .cgroup = {}}}};
  Dict d = report.to_dict();
  EXPECT_FALSE(d.contains("linux_system_state"));
  EXPECT_FALSE(d.contains("selinux_status"));
  // An empty text stays an empty text; only an absent value becomes null, as policy_type shows.
  EXPECT_EQ(d["configured_mode"], "");
  EXPECT_TRUE(d["policy_type"].is_null());
  // The version belongs to the document alone, and stays its last key.
  EXPECT_FALSE(d.contains("kavrel_version"));
  // The text is parsed back, so the check on the last key covers the encoded document and not just
  // the dictionary it came from.
  Dict document = Dict::parse(to_json_document(report));
  EXPECT_EQ(document.back(), VERSION);
  EXPECT_EQ((--document.end()).key(), "kavrel_version");
}

TEST(Records, EscapingIsPureAscii) {
  // Covers two-, four- and one-byte UTF-8 characters, the short escapes, and control bytes without
  // one. U+1F600 lies above U+FFFF and needs a surrogate pair: less 0x10000 it is 0xF600, whose
  // upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00. The slash and the byte 0x7f
  // are escaped too.
  AVCDenial denial{.count = 2, .message = "caf\u00e9 \U0001F600\t\x7f\n\"\\/\b\f\r\x01"};
  EXPECT_EQ(encode_json(denial.to_dict()),
            "{\n  \"count\": 2,\n  \"message\": "
            "\"caf\\u00e9 \\ud83d\\ude00\\t\\u007f\\n\\\"\\\\/\\b\\f\\r\\u0001\"\n}");
}

TEST(Records, NestedListsAndEmptyContainers) {
  SELinuxReport report{.present = true,
                       .current_mode = "enforcing",
                       .configured_mode = "enforcing",
                       .policy_type = "targeted",
                       .policy_version = "33",
                       .booleans = {{"a", true, false}, {"b", false, false}},
                       .warnings = {}};
  // One finding has two fix commands and the other none, to show both forms: the commands are
  // joined by a line feed into a single string, and an empty list becomes null. Evidence stays a
  // list in both cases, empty or not.
  report.findings = {Finding{.id = "mode-permissive",
                             .severity = Severity::high,
                             .title = "t",
                             .evidence = {"e"},
                             .fix = {"setenforce 1", "sed -i x"}},
                     Finding{.id = "unconfined-daemons",
                             .severity = Severity::medium,
                             .title = "u",
                             .evidence = {},
                             .fix = {}}};
  report.unread_sources = {{"sudo dmesg", "timed out"}};
  report.host_name = "web-1";
  report.generated_at = "2027-01-05T00:06:00Z";
  // Neither linux_os_info nor selinux_status is set, so "avc_denial_groups" follows "warnings"
  // directly.
  EXPECT_EQ(encode_json(report.to_dict()), R"({
  "present": true,
  "current_mode": "enforcing",
  "configured_mode": "enforcing",
  "policy_type": "targeted",
  "policy_version": "33",
  "booleans": [
    {
      "name": "a",
      "current": true,
      "pending": false
    },
    {
      "name": "b",
      "current": false,
      "pending": false
    }
  ],
  "warnings": [],
  "avc_denial_groups": [],
  "avc_policy_source": null,
  "avc_explain_error": null,
  "findings": [
    {
      "id": "mode-permissive",
      "severity": "high",
      "title": "t",
      "evidence": [
        "e"
      ],
      "fix": "setenforce 1\nsed -i x"
    },
    {
      "id": "unconfined-daemons",
      "severity": "medium",
      "title": "u",
      "evidence": [],
      "fix": null
    }
  ],
  "unread_sources": [
    {
      "source": "sudo dmesg",
      "reason": "timed out"
    }
  ],
  "host_name": "web-1",
  "generated_at": "2027-01-05T00:06:00Z"
})");
  // Empty containers take no inner line break, at the top level as well as inside a report.
  EXPECT_EQ(encode_json(Dict::object()), "{}");
  EXPECT_EQ(encode_json(Dict::array()), "[]");
}

TEST(Records, PartialCountersAndMissingFileCount) {
  // Only one counter is set; the other four must still appear, as null, in field order.
  EXPECT_EQ(AVCStats{.hits = 5}.to_dict().dump(),
            R"({"hits":5,"misses":null,"allocations":null,"reclaims":null,"frees":null})");
  EXPECT_EQ(RelabelPath{.path = "/srv"}.to_dict().dump(), R"({"path":"/srv","file_count":null})");
  // The values at the edge, a pid of -1, a size of 0 and an empty command, are written as they are
  // and not turned into null.
  EXPECT_EQ(
      ProcessOverviewEntry({.pid = -1,
                            .selinux_context = "-",
                            .user = "u",
                            .vsz = 0,
                            .rss = 3,
                            .stat = "S",
                            .command = ""})
          .to_dict()
          .dump(),
      R"({"pid":-1,"selinux_context":"-","user":"u","vsz":0,"rss":3,"stat":"S","command":""})");
}

}  // namespace
}  // namespace kavrel
