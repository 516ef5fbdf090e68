/*
 * Checks the explanations against a policy image and captured logs, and the rule writers and
 * constraint_cause on their own with small tables. groups_of feeds a log line by line to a
 * DenialGrouper and takes the ranked groups. A test passes these to explain_groups or
 * explain_denials, which fill them in place, and then picks one with find or by its rank. Since
 * groups and policy can both change during a test, the helpers build new ones on each call and
 * share only the image bytes.
 */
#include "kavrel/denials/explain.h"

#include <gtest/gtest.h>

#include <map>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"

namespace kavrel {
namespace {

// The image is read on the first call and kept until the program ends, so the returned reference
// stays valid for every test.
const std::string& fixture_image() {
  static const std::string image = test_support::fixture("real-selinux/explain/policy.33");
  return image;
}

// Each call loads a policy of its own, so a test can switch booleans or permissive types without
// affecting the others. The policy is moved out of the temporary load result, which must hold one:
// the fixture has to be loadable.
SELinuxPolicy fixture_policy() { return std::move(*SELinuxPolicy::load(fixture_image()).policy); }

// The groups come back in ranked order, which the tests that use an index depend on.
std::vector<AVCDenialGroup> groups_of(const std::string& log) {
  DenialGrouper grouper;
  for (std::string_view line : text::split_lf(log)) grouper.add(line);
  return grouper.ranked();
}

std::vector<AVCDenialGroup> captured() {
  return groups_of(test_support::fixture("real-selinux/explain/denials.log"));
}

// Returns a reference into the caller's vector, so the vector must outlive it and must not be
// resized meanwhile. The three names together identify a group, and the class defaults to "file"
// because most lookups are for files.
const AVCDenialGroup& find(const std::vector<AVCDenialGroup>& groups, const std::string& source,
                           const std::string& target, const std::string& tclass = "file") {
  for (const AVCDenialGroup& g : groups) {
    if (g.source_type == source && g.target_type == target && g.tclass == tclass) return g;
  }
  // The static group gives a failed lookup something to refer to. ADD_FAILURE marks the test as
  // failed and goes on, whereas an ASSERT macro cannot be used in a function that returns a value.
  static const AVCDenialGroup none{};
  ADD_FAILURE() << "no group " << source << " " << target << " " << tclass;
  return none;
}

TEST(Explain, EveryCapturedDenialFromTheLoadedPolicy) {
  std::vector<AVCDenialGroup> groups = captured();
  SELinuxPolicy policy = fixture_policy();
  explain_groups(groups, policy);

  const AVCDenialGroup& home = find(groups, "httpd_t", "user_home_t");
  EXPECT_EQ(home.verdict, DenialVerdict::boolean);
  // The false is the value in the policy, not the one wanted, so the fix in the next check turns
  // the boolean on.
  EXPECT_EQ(home.booleans, (std::vector<GroupBoolean>{{"httpd_read_user_content", false}}));
  EXPECT_EQ(home.fix, "setsebool -P httpd_read_user_content on");

  // Either of two booleans would do: the one that opens least comes first.
  const AVCDenialGroup& db = find(groups, "httpd_t", "postgresql_port_t", "tcp_socket");
  EXPECT_EQ(db.verdict, DenialVerdict::boolean);
  EXPECT_EQ(db.booleans, (std::vector<GroupBoolean>{{"httpd_can_network_connect_db", false},
                                                    {"httpd_can_network_connect", false}}));
  // Only the first boolean reaches the fix, although both are listed in the group.
  EXPECT_EQ(db.fix, "setsebool -P httpd_can_network_connect_db on");
  EXPECT_EQ(
      find(groups, "httpd_t", "unreserved_port_t", "tcp_socket").booleans,
      (std::vector<GroupBoolean>{{"httpd_can_network_connect", false}, {"allow_ypbind", false}}));

  const AVCDenialGroup& shadow = find(groups, "httpd_t", "shadow_t");
  EXPECT_EQ(shadow.verdict, DenialVerdict::allow_rule_missing);
  // Only a local module with the rule would allow it.
  EXPECT_EQ(shadow.remedies.size(), 1u);
  EXPECT_EQ(shadow.remedies.front().kind, RemedyKind::allow_module);
  // The rule stands in single quotes inside a longer command, so the test searches for it instead
  // of comparing the whole fix.
  EXPECT_NE(shadow.fix->find("'allow httpd_t shadow_t:file { getattr open read };'"),
            std::string::npos);
  EXPECT_EQ(shadow.constraint, std::nullopt);
  // Source and target type are equal here, so the rule must say "self", and its single permission
  // has no braces.
  EXPECT_NE(find(groups, "udev_t", "udev_t", "process")
                .fix->find("'allow udev_t self:process setrlimit;'"),
            std::string::npos);
  // systemd_tmpfiles_manage_all would pass type enforcement, but the
  // constraint on relabelling another user's file still forbids it: no fix.
  const AVCDenialGroup& relabel = find(groups, "systemd_tmpfiles_t", "user_home_dir_t", "dir");
  EXPECT_EQ(relabel.verdict, DenialVerdict::allow_rule_missing);
  // The booleans are filled only for the boolean verdict, so an empty list shows that none is
  // offered as a way out.
  EXPECT_TRUE(relabel.booleans.empty());

  const AVCDenialGroup& user = find(groups, "staff_t", "user_home_t");
  EXPECT_EQ(user.verdict, DenialVerdict::constraint);
  // A constraint leaves the group without a command to type, so only its text and likely cause
  // explain it.
  EXPECT_EQ(user.fix, std::nullopt);
  ASSERT_TRUE(user.constraint);
  // rfind with position 0 tests for a prefix. The cause comes first, then a colon and the
  // constraint as the policy gave it, of which only the beginning is compared.
  EXPECT_EQ(user.constraint->rfind("the source user (staff_u) and target user (user_u) are "
                                   "different: constrain file { ",
                                   0),
            0u)
      << *user.constraint;

  const AVCDenialGroup& level = find(groups, "svirt_t", "svirt_image_t");
  EXPECT_EQ(level.verdict, DenialVerdict::constraint);
  ASSERT_TRUE(level.constraint);
  // The level holds a colon itself, so this also shows that "s0:c1" is not cut down to "s0".
  EXPECT_EQ(level.constraint->rfind("the source level (s0:c1) and target level (s0:c2) are "
                                    "different: mlsconstrain file { ",
                                    0),
            0u)
      << *level.constraint;

  std::map<std::string, int> verdicts;
  for (const AVCDenialGroup& g : groups) {
    // A verdict not seen before starts at zero in the map. The counts add up to 23 groups: the
    // three boolean ones and the two constraints are those looked up above, and all the others
    // lack an allow rule.
    ++verdicts[verdict_name(g.verdict)];
    EXPECT_FALSE(g.permissive_domain) << g.source_type;
  }
  EXPECT_EQ(verdicts, (std::map<std::string, int>{
                          {"allow_rule_missing", 18}, {"boolean", 3}, {"constraint", 2}}));
}

TEST(Explain, APermissiveDomainAndABooleanChangedSince) {
  // The loaded policy as it was after `semanage permissive -a dhcpc_t` and,
  // later, `setsebool httpd_read_user_content on`.
  SELinuxPolicy policy = fixture_policy();
  // Both setters report whether the policy knows the name. The test stops here if one does not,
  // since the checks below would then say nothing about the change.
  ASSERT_TRUE(policy.set_permissive("dhcpc_t", true));
  ASSERT_TRUE(policy.set_boolean("httpd_read_user_content", true));
  std::vector<AVCDenialGroup> groups =
      groups_of(test_support::fixture("real-selinux/explain/permissive-domain.log") +
                test_support::fixture("real-selinux/explain/denials.log"));
  explain_groups(groups, policy);

  const AVCDenialGroup& shadow = find(groups, "dhcpc_t", "shadow_t");
  EXPECT_TRUE(shadow.permissive_domain);
  // A permissive domain does not alter the verdict: the rule is still missing and still offered,
  // and the mark is carried beside it.
  EXPECT_EQ(shadow.verdict, DenialVerdict::allow_rule_missing);
  EXPECT_NE(shadow.fix->find("'allow dhcpc_t shadow_t:file { getattr open read };'"),
            std::string::npos);

  const AVCDenialGroup& home = find(groups, "httpd_t", "user_home_t");
  // The log still holds the denial, but the verdict follows the policy as it is now, where the
  // boolean allows the access. That leaves nothing to fix.
  EXPECT_EQ(home.verdict, DenialVerdict::allowed_now);
  EXPECT_EQ(home.fix, std::nullopt);
  EXPECT_FALSE(home.permissive_domain);
}

// The file on disk holds the booleans' stored defaults: those in force are
// set in it first, and its source says so. The loaded policy has its own.
TEST(Explain, APolicyOnDiskTakesTheBooleansInForce) {
  // The policy does not know "gone_boolean", which must neither stop the other value from being
  // set nor count as applied.
  const RunningBooleans running{"/sys/fs/selinux/booleans",
                                {{"httpd_read_user_content", true}, {"gone_boolean", true}}};
  const std::string disk = "/etc/selinux/default/policy/policy.33";
  // The same image is used in all three cases. Only the one that is marked as on disk and also
  // gets running values changes its verdict and its source. The kernel's image leaves the mark out
  // and keeps its own booleans, even though running values are passed.
  struct Case {
    PolicyImage image;
    const RunningBooleans* running;
    DenialVerdict home;
    std::string source;
  } cases[] = {
      {{fixture_image(), disk, true},
       &running,
       DenialVerdict::allowed_now,
       disk + ", with the booleans in force from /sys/fs/selinux/booleans"},
      {{fixture_image(), disk, true}, nullptr, DenialVerdict::boolean, disk},
      {{fixture_image(), "/sys/fs/selinux/policy"},
       &running,
       DenialVerdict::boolean,
       "/sys/fs/selinux/policy"},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, because explain_denials writes its results into the groups.
    std::vector<AVCDenialGroup> groups = captured();
    DenialExplanation e = explain_denials(groups, {c.image, ""}, c.running);
    EXPECT_EQ(e.policy_source, c.source);
    EXPECT_EQ(find(groups, "httpd_t", "user_home_t").verdict, c.home) << c.source;
  }
  // None that the policy knows: as stored.
  const RunningBooleans unknown{"/sys/fs/selinux/booleans", {{"gone_boolean", true}}};
  // The only boolean offered is refused, so the source stays the plain path, with no mention of
  // values that had no effect.
  std::vector<AVCDenialGroup> groups = captured();
  EXPECT_EQ(explain_denials(groups, {PolicyImage{fixture_image(), disk, true}, ""}, &unknown)
                .policy_source,
            disk);
}

TEST(Explain, WhatThePolicyDoesNotKnow) {
  // Builds one denial line with a fixed target, so the cases differ only in source context, class
  // and permissions.
  auto line = [](const std::string& scontext, const std::string& tclass, const std::string& perms) {
    return "avc:  denied  { " + perms + " } for  pid=1 scontext=" + scontext +
           " tcontext=system_u:object_r:etc_t:s0 tclass=" + tclass + " permissive=0\n";
  };
  // The first four lines each name one thing that the policy lacks: the type gone_t, the class
  // landlock_fs, the permission frob and the user ghost_u. The last two share source, target and
  // class.
  std::vector<AVCDenialGroup> groups =
      groups_of(line("system_u:system_r:gone_t:s0", "file", "read") +
                line("system_u:system_r:udev_t:s0", "landlock_fs", "read") +
                line("system_u:system_r:udev_t:s0", "file", "frob") +
                line("ghost_u:system_r:crond_t:s0", "file", "read") +
                line("system_u:system_r:sshd_t:s0", "file", "read frob") +
                line("system_u:system_r:sshd_t:s0", "file", "write"));
  SELinuxPolicy policy = fixture_policy();
  explain_groups(groups, policy);
  // Six lines make five groups, as the two sshd_t lines are merged. With two denials that group
  // ranks first, and the others follow in the order of the log.
  ASSERT_EQ(groups.size(), 5u);
  // A permission the class lacks spoils nothing: the others decide, and the
  // module names only them. (Two denials: the first group.)
  EXPECT_EQ(groups[0].permissions, (std::vector<std::string>{"frob", "read", "write"}));
  EXPECT_EQ(groups[0].verdict, DenialVerdict::allow_rule_missing);
  ASSERT_EQ(groups[0].remedies.back().kind, RemedyKind::allow_module);
  EXPECT_NE(groups[0].fix->find(" 'allow sshd_t etc_t:file { read write };' "), std::string::npos)
      << *groups[0].fix;
  EXPECT_EQ(groups[0].fix->find("frob"), std::string::npos) << *groups[0].fix;
  // The unknown permission stays in the group's own list, as checked above, and is named here a
  // second time so that a reader can see why the rule leaves it out.
  EXPECT_EQ(groups[0].unknown_permissions, std::vector<std::string>{"frob"});
  EXPECT_EQ(groups[0].to_dict()["unknown_permissions"], Dict::array({"frob"}));
  EXPECT_EQ(groups[1].verdict, DenialVerdict::unknown_type);
  EXPECT_EQ(groups[2].verdict, DenialVerdict::unknown_class);
  EXPECT_EQ(groups[3].verdict, DenialVerdict::unknown_permission);
  // Here frob is the only permission, so the verdict already says that it is unknown and the
  // separate list stays empty.
  EXPECT_EQ(groups[3].to_dict()["unknown_permissions"], Dict::array());
  EXPECT_EQ(groups[4].verdict, DenialVerdict::not_explained);
  // Starts at 1 because group 0 is the one that has a fix.
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(groups[i].fix, std::nullopt);
    EXPECT_TRUE(groups[i].booleans.empty());
  }
}

TEST(Explain, WithoutAUsablePolicyTheGroupsSayWhy) {
  // The two ways to end without a policy: no image at all, where the reader's reason is passed on
  // unchanged, and an image that does not load, where the error names the source and the loader's
  // complaint.
  struct Case {
    PolicyRead read;
    std::string error;
  } cases[] = {
      {{std::nullopt, "no policy could be read: /sys/fs/selinux/policy: Permission denied"},
       "no policy could be read: /sys/fs/selinux/policy: Permission denied"},
      {{PolicyImage{"SE Linux", "sudo cat /sys/fs/selinux/policy"}, ""},
       "the policy from sudo cat /sys/fs/selinux/policy cannot be read: it is not a binary "
       "SELinux policy"},
  };
  for (const Case& c : cases) {
    std::vector<AVCDenialGroup> groups = captured();
    DenialExplanation e = explain_denials(groups, c.read);
    // Compares the whole result, so a policy source or a list of permissive types set by mistake
    // would fail as well.
    EXPECT_EQ(e, (DenialExplanation{.error = c.error}));
    for (const AVCDenialGroup& g : groups) EXPECT_EQ(g.verdict, DenialVerdict::not_explained);

    // Nothing to explain: no error, and no permissive types without a policy.
    std::vector<AVCDenialGroup> none;
    EXPECT_EQ(explain_denials(none, c.read), DenialExplanation{});
  }

  std::vector<AVCDenialGroup> groups = captured();
  DenialExplanation read =
      explain_denials(groups, {PolicyImage{fixture_image(), "/sys/fs/selinux/policy"}, ""});
  // The list of permissive types is present but empty: the policy was loaded and has none. Without
  // a policy the field is absent, which means not known.
  EXPECT_EQ(read, (DenialExplanation{.policy_source = "/sys/fs/selinux/policy",
                                     .permissive_types = std::vector<std::string>{}}));
}

TEST(Explain, AllowRulesAsAudit2allowWritesThem) {
  // Sets only the four fields that allow_rule reads. The rows cover several permissions in braces,
  // one without them, and "self" for equal types.
  struct Case {
    AVCDenialGroup group;
    std::string rule;
  } cases[] = {
      {{.source_type = "httpd_t",
        .target_type = "shadow_t",
        .tclass = "file",
        .permissions = {"getattr", "open", "read"}},
       "allow httpd_t shadow_t:file { getattr open read };"},
      {{.source_type = "udev_t",
        .target_type = "sysctl_fs_t",
        .tclass = "dir",
        .permissions = {"search"}},
       "allow udev_t sysctl_fs_t:dir search;"},
      {{.source_type = "udev_t",
        .target_type = "udev_t",
        .tclass = "process",
        .permissions = {"setrlimit", "signal"}},
       "allow udev_t self:process { setrlimit signal };"},
  };
  for (const Case& c : cases) EXPECT_EQ(allow_rule(c.group), c.rule);
}

TEST(Explain, AllowxpermRulesAsAudit2allowWritesThem) {
  AVCDenialGroup tty{.source_type = "getty_t",
                     .target_type = "user_tty_device_t",
                     .tclass = "chr_file",
                     .permissions = {"ioctl"}};
  // The permissions are empty on purpose: allowxperm_rule writes the word "ioctl" itself and does
  // not take it from the group.
  AVCDenialGroup self{.source_type = "a_t",
                      .target_type = "a_t",
                      .tclass = "unix_stream_socket",
                      .permissions = {}};
  // The second row is unsorted and holds 0x5401 twice, so it needs sorting, removal of duplicates
  // and joining of runs. The third is one run of two commands, which keeps its braces. The last
  // checks that zero is written as 0x0.
  struct Case {
    // A reference, so the two groups above must live as long as the table.
    const AVCDenialGroup& group;
    std::vector<unsigned> commands;
    std::string rule;
  } cases[] = {
      {tty, {0x5401}, "allowxperm getty_t user_tty_device_t:chr_file ioctl 0x5401;"},
      {tty,
       {0x5413, 0x5401, 0x5403, 0x5402, 0x5401, 0x8901},
       "allowxperm getty_t user_tty_device_t:chr_file ioctl { 0x5401-0x5403 0x5413 0x8901 };"},
      {tty,
       {0x5401, 0x5402},
       "allowxperm getty_t user_tty_device_t:chr_file ioctl { 0x5401-0x5402 };"},
      {self, {0x0}, "allowxperm a_t self:unix_stream_socket ioctl 0x0;"},
  };
  for (const Case& c : cases) EXPECT_EQ(allowxperm_rule(c.group, c.commands), c.rule);
}

TEST(Explain, LikelyCauseOfAConstraint) {
  // All three terms failed, but only the first names both users. The second compares u1 with a
  // fixed name, so it cannot show that source and target differ.
  const std::string ubac =
      "constrain file { read } ((u1 == u2 -Fail-)  or (u1 == system_u -Fail-)  or (t1 == "
      "ubacfile -Fail-) ); Constraint DENIED";
  const std::string roles =
      "constrain process { transition } ((r1 == r2 -Fail-) ); Constraint "
      "DENIED";
  // Here "h1 dom h2" is the term that compares levels; the other failed term is about a type and
  // gives no cause.
  const std::string mcs =
      "mlsconstrain file { read } ((h1 dom h2 -Fail-)  or (t1 != mcs_constrained_type -Fail-) "
      "); Constraint DENIED";
  // In several rows the roles differ as well, for example staff_r and object_r, yet no role is
  // blamed, because no failed term compares r1 with r2.
  struct Case {
    std::string constraint, scontext, tcontext;
    std::optional<std::string> cause;
  } cases[] = {
      {ubac, "staff_u:staff_r:staff_t:s0", "user_u:object_r:user_home_t:s0",
       "the source user (staff_u) and target user (user_u) are different"},
      // The users are equal: the failed term is no cause.
      {ubac, "staff_u:staff_r:staff_t:s0", "staff_u:object_r:user_home_t:s0", std::nullopt},
      {roles, "u:staff_r:t:s0", "u:user_r:t:s0",
       "the source role (staff_r) and target role (user_r) are different"},
      {mcs, "system_u:system_r:svirt_t:s0:c1", "system_u:object_r:svirt_image_t:s0:c2",
       "the source level (s0:c1) and target level (s0:c2) are different"},
      {mcs, "u:r:svirt_t:s0-s0:c0.c1023", "u:object_r:img_t:s0-s0:c0.c1023", std::nullopt},
      // A term that passed is no cause.
      {"constrain file { read } ((u1 == u2)  and (t1 == x_t -Fail-) ); Constraint DENIED",
       "a_u:r:t:s0", "b_u:r:t:s0", std::nullopt},
  };
  for (const Case& c : cases) {
    // In the last row the users differ, but the only mark belongs to "(t1 == x_t -Fail-)". Looking
    // back from it for the nearest "(" finds that term and not "(u1 == u2)", so the result is
    // absent.
    EXPECT_EQ(constraint_cause(c.constraint, c.scontext, c.tcontext), c.cause) << c.constraint;
  }
}

}  // namespace
}  // namespace kavrel
