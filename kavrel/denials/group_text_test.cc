/*
 * Pins the exact wording and layout of the denial group text. Most tests build group structs and
 * convert them with to_dict() or list_of(), so they exercise the conversion together with the
 * rendering. The last one parses JSON directly, to feed in values of kinds that the structs could
 * not hold.
 */
#include "kavrel/denials/group_text.h"

#include <gtest/gtest.h>

#include "kavrel/denials/denial_group.h"

namespace kavrel {
namespace {

// Gives the tests a common group in which only the count and verdict vary; each test then sets the
// extra fields it needs. The designated initializers must keep the order in which the struct
// declares its members.
AVCDenialGroup group(std::int64_t count, DenialVerdict verdict) {
  return {.source_type = "httpd_t",
          .target_type = "shadow_t",
          .tclass = "file",
          .permissions = {"getattr", "open", "read"},
          .count = count,
          .commands = {"cat", "less"},
          .names = {"shadow", "/etc/shadow"},
          .verdict = verdict};
}

Dict list(const std::vector<AVCDenialGroup>& groups) { return list_of(groups); }

TEST(GroupText, VerdictsInWords) {
  AVCDenialGroup boolean = group(1, DenialVerdict::boolean);
  boolean.booleans = {{"httpd_can_network_connect_db", false}, {"httpd_can_network_connect", true}};
  AVCDenialGroup one = boolean;
  // Leaves just the first boolean, which is off, to reach the singular wording.
  one.booleans.resize(1);
  AVCDenialGroup constraint = group(1, DenialVerdict::constraint);
  // The ": constrain " in the middle is where the renderer cuts: the verdict must repeat the part
  // before it and drop the rest.
  constraint.constraint =
      "the source user (staff_u) and target user (user_u) are different: constrain file { read "
      "} ((u1 == u2 -Fail-) ); Constraint DENIED";
  AVCDenialGroup bare = group(1, DenialVerdict::constraint);
  // Starts with the keyword itself, so there is no cause and the verdict must end without a colon.
  bare.constraint = "mlsconstrain file { read } ((t1 == x_t -Fail-) ); Constraint DENIED";
  AVCDenialGroup permissive = group(1, DenialVerdict::allow_rule_missing);
  permissive.permissive_domain = true;
  AVCDenialGroup both = group(1, DenialVerdict::allow_rule_missing);
  both.constraint = constraint.constraint;
  // Carries both additions at once, which fixes their order and the plural "permissions".
  AVCDenialGroup unknown = group(1, DenialVerdict::allowed_now);
  unknown.unknown_permissions = {"frob", "twiddle"};
  unknown.permissive_domain = true;
  struct Case {
    AVCDenialGroup group;
    bool explain_error;
    std::string words;
  } cases[] = {
      {permissive, false, "no allow rule grants it; the domain httpd_t is permissive"},
      {boolean, false,
       "any one of the booleans httpd_can_network_connect_db (off), httpd_can_network_connect "
       "(on) would allow it"},
      {one, false, "the boolean httpd_can_network_connect_db (off) would allow it"},
      {constraint, false,
       "a constraint forbids it: the source user (staff_u) and target user (user_u) are "
       "different"},
      {bare, false, "a constraint forbids it"},
      {both, false,
       "no allow rule grants it, and a constraint forbids it too: the source user (staff_u) and "
       "target user (user_u) are different"},
      {group(1, DenialVerdict::allowed_now), false,
       "the loaded policy allows it now: a boolean or module changed since"},
      {unknown, false,
       "the loaded policy allows it now: a boolean or module changed since; the loaded policy "
       "does not know the permissions frob, twiddle of the class file; the domain httpd_t is "
       "permissive"},
      {group(1, DenialVerdict::allowxperm_missing), false,
       "the ioctl permission is allowed, but no allowxperm rule lets its command through"},
      {group(1, DenialVerdict::unknown_class), false,
       "the loaded policy does not know the class file (a changed policy or a newer kernel)"},
      {group(1, DenialVerdict::not_explained), true, "not explained"},
      {group(1, DenialVerdict::not_explained), false,
       "not explained: the loaded policy does not accept its contexts"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(denial_group_verdict(c.group.to_dict(), c.explain_error), c.words);
  }
}

TEST(GroupText, SummaryBlock) {
  std::vector<AVCDenialGroup> groups;
  AVCDenialGroup first = group(3, DenialVerdict::allow_rule_missing);
  first.fix = "allow httpd_t shadow_t:file { getattr open read };";
  groups.push_back(first);
  // Makes twelve groups, two more than the summary lists, and 3 + 11 = 14 denials.
  for (int i = 0; i < 11; ++i) groups.push_back(group(1, DenialVerdict::role));
  // This fix belongs to the twelfth group, beyond the limit, so its two lines must not show up in
  // the line count.
  groups.back().fix = "allow a_r b_r;\nallow b_r c_r;";
  std::vector<std::string> lines =
      summary_denial_groups(list(groups), Dict("/sys/fs/selinux/policy"), Dict(nullptr));
  // Two lines at the top, three for the first group (heading, verdict, fix), two for each of the
  // nine others listed, and the closing line: 24. An ASSERT, because the next check takes
  // iterators up to the seventh line.
  ASSERT_EQ(lines.size(), 2u + 3u + 9u * 2u + 1u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{
                "AVC denial groups (12 groups, 14 denials):",
                "  Policy: /sys/fs/selinux/policy",
                "  [3x] httpd_t -> shadow_t file { getattr open read } (cat, less)",
                "    no allow rule grants it",
                "    fix: allow httpd_t shadow_t:file { getattr open read };",
                "  [1x] httpd_t -> shadow_t file { getattr open read } (cat, less)",
                "    the source role may not reach the target role",
            }));
  EXPECT_EQ(lines.back(), "  and 2 more groups");

  std::vector<AVCDenialGroup> alone{group(1, DenialVerdict::not_explained)};
  // Without commands the heading must lose its parentheses too, not show an empty pair.
  alone[0].commands.clear();
  // With an error given, a group that is not explained is reduced to its heading.
  EXPECT_EQ(summary_denial_groups(list(alone), Dict(nullptr), Dict("sudo asked for a password")),
            (std::vector<std::string>{"AVC denial groups (1 group, 1 denial):",
                                      "  Not explained: sudo asked for a password",
                                      "  [1x] httpd_t -> shadow_t file { getattr open read }"}));
}

TEST(GroupText, ReportBlock) {
  // One group over the limit, so that the closing line takes the singular.
  std::vector<AVCDenialGroup> groups(kReportGroups + 1, group(1, DenialVerdict::boolean));
  groups[0].booleans = {{"a_bool", false}};
  // Two commands in one fix, to check that the second is indented under the first without a label.
  groups[0].fix = "setsebool -P a_bool on\nsetsebool -P b_bool on";
  // Here the constraint goes with a boolean verdict: its line must appear although the verdict
  // does not mention it.
  groups[0].constraint = "constrain file { read } (u1 == u2); Constraint DENIED";
  std::vector<std::string> lines = report_denial_groups(list(groups), Dict(nullptr), Dict(nullptr));
  // The twelfth line is the second group's heading, which proves that the first block ends after
  // its fix.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 12),
            (std::vector<std::string>{
                "Policy Source:         N/A",
                "Denial Groups:         101 groups from 101 denials",
                "",
                "  [1x] httpd_t -> shadow_t file { getattr open read }",
                "    Commands:   cat, less",
                "    Names:      shadow, /etc/shadow",
                "    Verdict:    the boolean a_bool (off) would allow it",
                "    Booleans:   a_bool (off)",
                "    Constraint: constrain file { read } (u1 == u2); Constraint DENIED",
                "    Fix:        setsebool -P a_bool on",
                "                setsebool -P b_bool on",
                "  [1x] httpd_t -> shadow_t file { getattr open read }",
            }));
  EXPECT_EQ(lines.back(), "  and 1 more group");
}

TEST(GroupText, ValuesOfAnotherKindReadAsEmpty) {
  // The count is a string, so it shows as "?" and adds 0 to the total. The booleans are a map and
  // not a list, and the 5 is no map at all, yet it still counts as a group and gets a heading with
  // empty fields.
  Dict odd = Dict::parse(R"([{"count": "3", "source_type": 7, "permissions": ["read", 1],
                              "booleans": {"x": 1}, "verdict": null}, 5])");
  // Neither 3 nor false is a string, so both header lines are left out, and the false does not
  // count as an error: the longer "not explained" wording appears.
  std::vector<std::string> lines = summary_denial_groups(odd, Dict(3), Dict(false));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "AVC denial groups (2 groups, 0 denials):",
                       "  [?x]  ->   { read }",
                       "    not explained: the loaded policy does not accept its contexts",
                       "  [?x]  ->   {  }",
                       "    not explained: the loaded policy does not accept its contexts",
                   }));
  // A string in place of the list gives no groups, which leaves the source line, the count line
  // and the empty line.
  EXPECT_EQ(report_denial_groups(Dict("x"), Dict(nullptr), Dict(nullptr)).size(), 3u);
}

}  // namespace
}  // namespace kavrel
