/*
 * Checks that the streamed JSON has the same bytes as the encoded dictionary form. Hand-made
 * reports cover absent, empty and extreme values, and lower tests put append_json_string and
 * JsonWriter beside encode_json on single texts and nested dictionaries. The last test goes the
 * other way: ReportReader turns each golden JSON document back into a report, which both encoders
 * must then reproduce exactly.
 */
#include "kavrel/output/json_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"
#include "kavrel/output/json_writer.h"

namespace kavrel {
namespace {

using namespace std::string_literals;

// Collects the streamed document in memory, so that it can be compared as one string.
std::string streamed(const SELinuxReport& report) {
  StringSink out;
  write_json_document(report, out);
  return out.take();
}

// Texts with every kind of character the encoding treats apart.
const std::string kOdd =
    "caf\u00e9 \U0001F600 \U0010FFFF \uFFFD \u2028 \x01\x1f\x7f \b\f\n\r\t \"\\/"s;

// One text fills all four optional fields, so a single call covers them all being null, empty or
// odd.
ProcessInfo process(std::int64_t pid, std::optional<std::string> text) {
  return ProcessInfo{
      .pid = pid, .name = text, .limits = text, .cgroup = text, .selinux_context = text};
}

TEST(JsonDocument, StreamedIsTheEncodedDictionaryForm) {
  // The two ends of the range give the longest numbers: the least one takes 20 characters with its
  // sign, which must fit the writer's 24-byte digit buffer.
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  const std::int64_t least = std::numeric_limits<std::int64_t>::min();
  // Gives every list at least one record. The frees counter and the second path's file_count are
  // not set here, so members left at their defaults are compared as well.
  const SELinuxStatus full_status{
      .avc_stats = AVCStats{.hits = 0, .misses = least, .allocations = most, .reclaims = 7},
      .loaded_modules = {{"base"}, {kOdd}, {""}},
      .policy_enforcement = "enforcing",
      .alternative_policies = {"minimum", kOdd},
      .policy_version = "33",
      .policy_type = "",
      .avc_denials = {{.count = 3, .message = kOdd}, {.count = 1, .message = ""}},
      .relabel_paths = {{.path = "/srv/\u00e9", .file_count = 12}, {.path = "/x"}}};
  struct Case {
    const char* what;
    SELinuxReport report;
  };
  // The cases differ in which parts are present, since the streaming code and the dictionary form
  // each decide on their own whether to write a section, a null or an empty list. An empty text
  // and an absent one are both tried because they must not be encoded alike: one gives "" and the
  // other null.
  const Case cases[] = {
      {"every optional absent, every list empty",
       {.present = false,
        .current_mode = "disabled",
        .configured_mode = std::nullopt,
        .policy_type = std::nullopt,
        .policy_version = std::nullopt,
        .booleans = {},
        .warnings = {}}},
      {"processes without a Linux state are not written",
       {.present = true,
        .current_mode = "unknown",
        .configured_mode = "",
        .policy_type = std::nullopt,
        .policy_version = "",
        .booleans = {},
        .warnings = {"one"},
        .processes = {process(1, "init")},
        .ps_overview = {{.pid = 1,
                         .selinux_context = "-",
                         .user = "root",
                         .vsz = 1,
                         .rss = 2,
                         .stat = "S",
                         .command = "init"}}}},
      {"empty Linux state and default status",
       {.present = true,
        .current_mode = "permissive",
        .configured_mode = "permissive",
        .policy_type = "targeted",
        .policy_version = "33",
        .booleans = {{"a", true, false}},
        .warnings = {},
        .linux_os_info = LinuxOSInfo{},
        .selinux_status = SELinuxStatus{}}},
      {"everything present, odd texts and extreme numbers",
       {.present = true,
        .current_mode = kOdd,
        .configured_mode = kOdd,
        .policy_type = "targeted",
        .policy_version = "33",
        .booleans = {{"a", true, false}, {kOdd, false, true}, {"c", true, true}},
        .warnings = {kOdd, ""},
        .linux_os_info = LinuxOSInfo{.linux_type = kOdd, .kernel_version = ""},
        .processes = {process(1, "/sbin/init"), process(2, std::nullopt), process(most, kOdd),
                      process(least, "")},
        .ps_overview = {{.pid = 1,
                         .selinux_context = "system_u:system_r:init_t:s0",
                         .user = "root",
                         .vsz = 940,
                         .rss = 120,
                         .stat = "Ss",
                         .command = "/sbin/init  --x  "},
                        {.pid = -5,
                         .selinux_context = kOdd,
                         .user = kOdd,
                         .vsz = least,
                         .rss = most,
                         .stat = "",
                         .command = ""}},
        .selinux_status = full_status}},
      {"status only",
       {.present = true,
        .current_mode = "enforcing",
        .configured_mode = std::nullopt,
        .policy_type = std::nullopt,
        .policy_version = std::nullopt,
        .booleans = {},
        .warnings = {},
        .selinux_status = SELinuxStatus{.avc_stats = AVCStats{}, .policy_enforcement = kOdd}}},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the label tells which report
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(streamed(c.report), to_json_document(c.report)) << c.what;
  }
}

TEST(JsonDocument, EveryCharacterAtEveryPlaceOfAWord) {
  // Texts are scanned a word of eight bytes at a time: each ASCII character,
  // and characters of two to four bytes, at every place of two words.
  std::vector<std::string> characters = {"\u00e9", "\u20ac", "\U0001F600"};
  // Built from a count and a character, so that the zero byte becomes a text of length one; made
  // from a C string it would be empty.
  for (int c = 0; c < 0x80; ++c) characters.emplace_back(1, static_cast<char>(c));
  for (const std::string& character : characters) {
    // Seventeen places, from before the first letter to after the last. With a two-byte character
    // at 7, its bytes fall on both sides of the word boundary: the first word is refused for its
    // high bit, the byte loop walks to 7, and the scan resumes at 9. At 16 the character lies past
    // both full words, and the byte loop alone meets it.
    for (std::size_t at = 0; at <= 16; ++at) {
      // The parentheses matter: with braces this would be a text of two characters, not sixteen
      // letters.
      std::string text(16, 'a');
      text.insert(at, character);
      std::string out;
      append_json_string(out, text);
      // Stops at the first mismatch, as one mistake in the scan could otherwise be reported for
      // many of the 131 characters at 17 places each.
      ASSERT_EQ(out, encode_json(Dict(text))) << "character " << character << " at " << at;
    }
  }
}

TEST(JsonDocument, TextsThatAreNotUtf8AreEncodedAsTheEncoderDoes) {
  // The readers never make such a text; should one come, its bytes are
  // still those of the encoder, replacement and all.
  for (const std::string& text :
       {"a\xff"s, "\xe2\x82"s, "\xed\xa0\x80 x"s, "\xc0\xaf"s, "ok \xf4\x90\x80\x80"s}) {
    // Appended after what is there.
    std::string out = "x";
    append_json_string(out, text);
    // The fallback for invalid text must append too, not replace what the caller has already
    // gathered.
    EXPECT_EQ(out.substr(0, 1), "x");
    EXPECT_EQ(out.substr(1), encode_json(Dict(text))) << text;
  }
}

TEST(JsonWriter, DictionaryFormsAtTheirPlace) {
  // Members written from their dictionary form, nested and empty ones too,
  // take the indentation of their place.
  const Dict tail = Dict{{"list", Dict::array({Dict{{"a", 1}}, Dict::array(), "x"})},
                         {"empty", Dict::object()},
                         {"text", kOdd}};
  StringSink out;
  JsonWriter w(out);
  w.begin_object();
  w.key("outer");
  w.begin_array();
  // Two levels are open here, so each further line of the dictionary gets four extra spaces.
  // Written again below as a member of the outer object, it gets only two.
  w.value(tail);
  // Wrapped in a Dict to go through the dictionary overload; a bare nullptr would pick the
  // overload that writes null directly.
  w.value(Dict(nullptr));
  w.end_array();
  w.member("tail", tail);
  // Must come before the text is compared, since closing the last level is what sends the gathered
  // output to the sink.
  w.end_object();
  EXPECT_EQ(out.text(), encode_json(Dict{{"outer", Dict::array({tail, nullptr})}, {"tail", tail}}));
}

// The report a document describes, read back key by key; a key it does not
// know fails the test, so that a member added to the document is added here
// too.
class ReportReader {
 public:
  // Rebuilds the report from the whole document. The kavrel_version key is accepted but has no
  // field to go to: encoding writes the built-in VERSION again, so a golden document must carry
  // that same version to compare equal.
  SELinuxReport read(const Dict& d) {
    expect_keys(d, {"present", "current_mode", "configured_mode", "policy_type", "policy_version",
                    "booleans", "warnings", "linux_system_state", "selinux_status",
                    "avc_denial_groups", "avc_policy_source", "avc_explain_error", "findings",
                    "unread_sources", "host_name", "generated_at", "kavrel_version"});
    SELinuxReport r{.present = d.at("present").get<bool>(),
                    .current_mode = d.at("current_mode").get<std::string>(),
                    .configured_mode = text(d.at("configured_mode")),
                    .policy_type = text(d.at("policy_type")),
                    .policy_version = text(d.at("policy_version")),
                    .booleans = {},
                    .warnings = d.at("warnings").get<std::vector<std::string>>()};
    for (const Dict& b : d.at("booleans")) {
      expect_keys(b, {"name", "current", "pending"});
      r.booleans.push_back({.name = str(b.at("name")),
                            .current = b.at("current").get<bool>(),
                            .pending = b.at("pending").get<bool>()});
    }
    // These two sections are the only top-level keys that may be missing, so they alone are looked
    // for first. A missing one leaves its optional empty, and encoding then leaves the key out
    // again.
    if (d.contains("linux_system_state")) read_linux_state(d.at("linux_system_state"), r);
    if (d.contains("selinux_status")) r.selinux_status = read_status(d.at("selinux_status"));
    for (const Dict& g : d.at("avc_denial_groups")) r.avc_denial_groups.push_back(read_group(g));
    r.avc_policy_source = text(d.at("avc_policy_source"));
    r.avc_explain_error = text(d.at("avc_explain_error"));
    for (const Dict& f : d.at("findings")) r.findings.push_back(read_finding(f));
    for (const Dict& u : d.at("unread_sources")) {
      expect_keys(u, {"source", "reason"});
      r.unread_sources.push_back({.source = str(u.at("source")), .reason = str(u.at("reason"))});
    }
    r.host_name = str(d.at("host_name"));
    r.generated_at = str(d.at("generated_at"));
    return r;
  }

 private:
  static std::string str(const Dict& v) { return v.get<std::string>(); }
  // Keeps null apart from an empty text: null gives nullopt and "" gives a present, empty string,
  // so each is encoded again as it was read.
  static std::optional<std::string> text(const Dict& v) {
    return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
  }
  static std::optional<std::int64_t> number(const Dict& v) {
    return v.is_null() ? std::nullopt : std::optional<std::int64_t>(v.get<std::int64_t>());
  }
  // Reports unknown keys only, not missing ones. The expectation does not stop the test, so
  // several unknown keys show up in one run.
  static void expect_keys(const Dict& d, const std::set<std::string>& known) {
    for (const auto& [key, value] : d.items()) {
      EXPECT_TRUE(known.contains(key))
          << "the document holds \"" << key << "\", which this reader does not know";
    }
  }

  // The key "class" goes into tclass, because class is a reserved word in C++. The verdict and the
  // remedy kinds are stored as names and are turned back into enumerators by search.
  static AVCDenialGroup read_group(const Dict& g) {
    expect_keys(g, {"source_type", "target_type", "class", "permissions", "count", "commands",
                    "names", "verdict", "booleans", "fix", "constraint", "permissive_domain",
                    "unknown_permissions", "remedies"});
    AVCDenialGroup group{
        .source_type = str(g.at("source_type")),
        .target_type = str(g.at("target_type")),
        .tclass = str(g.at("class")),
        .permissions = g.at("permissions").get<std::vector<std::string>>(),
        .count = g.at("count").get<std::int64_t>(),
        .commands = g.at("commands").get<std::vector<std::string>>(),
        .names = g.at("names").get<std::vector<std::string>>(),
        .fix = text(g.at("fix")),
        .constraint = text(g.at("constraint")),
        .permissive_domain = g.at("permissive_domain").get<bool>(),
        .unknown_permissions = g.at("unknown_permissions").get<std::vector<std::string>>()};
    // Finds the enumerator by comparing the name of each value from 0 to not_explained. This needs
    // the values to be contiguous and not_explained to be the last; a verdict added after it would
    // not be found.
    for (int v = 0; v <= static_cast<int>(DenialVerdict::not_explained); ++v) {
      if (verdict_name(static_cast<DenialVerdict>(v)) == str(g.at("verdict"))) {
        group.verdict = static_cast<DenialVerdict>(v);
      }
    }
    // If no name matched, the group still has its initial verdict, and this comparison makes that
    // visible.
    EXPECT_EQ(verdict_name(group.verdict), str(g.at("verdict")));
    for (const Dict& b : g.at("booleans")) {
      group.booleans.push_back({.name = str(b.at("name")), .current = b.at("current").get<bool>()});
    }
    for (const Dict& r : g.at("remedies")) {
      expect_keys(r, {"kind", "command", "reason"});
      // Starts as none and is replaced once the name is found; the loop below relies on none being
      // the last kind.
      Remedy remedy{RemedyKind::none, text(r.at("command")), str(r.at("reason"))};
      for (int k = 0; k <= static_cast<int>(RemedyKind::none); ++k) {
        if (remedy_kind_name(static_cast<RemedyKind>(k)) == str(r.at("kind"))) {
          remedy.kind = static_cast<RemedyKind>(k);
        }
      }
      EXPECT_EQ(remedy_kind_name(remedy.kind), str(r.at("kind")));
      group.remedies.push_back(std::move(remedy));
    }
    return group;
  }
  static Finding read_finding(const Dict& f) {
    expect_keys(f, {"id", "severity", "title", "evidence", "fix"});
    std::optional<Severity> severity = parse_severity(str(f.at("severity")));
    // An unknown severity fails the test here, while value_or below lets the rest of the finding
    // still be read.
    EXPECT_TRUE(severity.has_value()) << f.at("severity");
    Finding finding{.id = str(f.at("id")),
                    .severity = severity.value_or(Severity::info),
                    .title = str(f.at("title")),
                    .evidence = f.at("evidence").get<std::vector<std::string>>(),
                    .fix = {}};
    // The document holds the fix as one text or null, the record as a list of lines. Null leaves
    // the list empty, and "a\nb" becomes the two lines a and b.
    if (!f.at("fix").is_null()) {
      // Needs a name of its own: the lines are taken as views, and a temporary text would be gone
      // before the loop used them.
      const std::string fix = str(f.at("fix"));
      // Before the two colons, text means the namespace: lookup there passes over functions, so
      // the class's own text() does not get in the way.
      for (std::string_view line : text::split_lf(fix)) finding.fix.emplace_back(line);
    }
    return finding;
  }

  // Fills the report in place because it holds the three parts as separate members. Setting
  // linux_os_info, even with both texts null, is what makes the encoders write the section again.
  // Keys inside the records are not checked here; an unknown one is dropped and shows up as a
  // difference in the golden comparison.
  void read_linux_state(const Dict& s, SELinuxReport& r) {
    expect_keys(s, {"os_info", "processes", "ps_overview"});
    const Dict& os = s.at("os_info");
    r.linux_os_info = LinuxOSInfo{.linux_type = text(os.at("linux_type")),
                                  .kernel_version = text(os.at("kernel_version"))};
    for (const Dict& p : s.at("processes")) {
      r.processes.push_back({.pid = p.at("pid").get<std::int64_t>(),
                             .name = text(p.at("name")),
                             .limits = text(p.at("limits")),
                             .cgroup = text(p.at("cgroup")),
                             .selinux_context = text(p.at("selinux_context"))});
    }
    for (const Dict& e : s.at("ps_overview")) {
      r.ps_overview.push_back({.pid = e.at("pid").get<std::int64_t>(),
                               .selinux_context = str(e.at("selinux_context")),
                               .user = str(e.at("user")),
                               .vsz = e.at("vsz").get<std::int64_t>(),
                               .rss = e.at("rss").get<std::int64_t>(),
                               .stat = str(e.at("stat")),
                               .command = str(e.at("command"))});
    }
  }

  SELinuxStatus read_status(const Dict& s) {
    expect_keys(s, {"avc_stats", "loaded_modules", "policy_enforcement", "alternative_policies",
                    "policy_version", "policy_type", "avc_denials", "relabel_paths"});
    // Designated initializers must follow the order of declaration; the members skipped here are
    // filled below.
    SELinuxStatus status{
        .policy_enforcement = text(s.at("policy_enforcement")),
        .alternative_policies = s.at("alternative_policies").get<std::vector<std::string>>(),
        .policy_version = text(s.at("policy_version")),
        .policy_type = text(s.at("policy_type"))};
    // Null means there were no statistics at all and leaves the optional empty. An object whose
    // counters are all null is something else: it gives a present AVCStats with empty counters.
    if (const Dict& a = s.at("avc_stats"); !a.is_null()) {
      status.avc_stats = AVCStats{.hits = number(a.at("hits")),
                                  .misses = number(a.at("misses")),
                                  .allocations = number(a.at("allocations")),
                                  .reclaims = number(a.at("reclaims")),
                                  .frees = number(a.at("frees"))};
    }
    for (const Dict& m : s.at("loaded_modules"))
      status.loaded_modules.push_back({.name = str(m.at("name"))});
    for (const Dict& d : s.at("avc_denials")) {
      status.avc_denials.push_back(
          {.count = d.at("count").get<std::int64_t>(), .message = str(d.at("message"))});
    }
    for (const Dict& p : s.at("relabel_paths")) {
      status.relabel_paths.push_back(
          {.path = str(p.at("path")), .file_count = number(p.at("file_count"))});
    }
    return status;
  }
};

// Runs over real outputs, so it also covers the members the hand-made reports leave at their
// defaults, as far as the golden documents hold them.
TEST(JsonDocument, EveryGoldenDocument) {
  const std::filesystem::path golden = std::string(KAVREL_SOURCE_DIR) + "/tests/e2e/golden";
  int documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(golden)) {
    const std::string content = test_support::read_file(entry.path().string());
    // A JSON output is the document and its final line feed, nothing else.
    if (!content.starts_with("{\n") || !content.ends_with("}\n")) continue;
    // Drops the final line feed, which write_json_document does not write.
    const std::string document = content.substr(0, content.size() - 1);
    const SELinuxReport report = ReportReader().read(Dict::parse(document));
    // Tests the reader first: had it lost a member, the dictionary form would already differ from
    // the file. Once this holds, a failure of the next line points to the streaming code.
    EXPECT_EQ(to_json_document(report), document) << entry.path() << " read back whole";
    EXPECT_EQ(streamed(report), document) << entry.path();
    ++documents;
  }
  // Without this count the test would pass with nothing compared, for instance if the start or end
  // of the outputs changed and every file were skipped.
  EXPECT_GT(documents, 0) << "no JSON output among " << golden;
}

}  // namespace
}  // namespace kavrel
