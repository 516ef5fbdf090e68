/*
 * Checks SELinuxPolicy against captured binary policies: which images it loads or refuses, what it
 * reports of them, and which AccessDecision it gives for a query. Each test loads an image, plain
 * through fixture_policy or unpacked by xz_fixture, then asks decide, in some tests before and
 * after set_boolean or set_permissive. The expected names, counts and verdicts are facts of those
 * fixtures, so replacing a fixture means working them out again. Tests that need a policy version
 * newer than the linked libsepol reads skip that part instead of failing.
 */
#include "kavrel/policy/policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kavrel/base/test_support.h"

namespace kavrel {
namespace {

using Kind = AccessDecision::Kind;

// Read on the first call and kept until the program ends, so the reference, and any string_view
// cut from it, stays valid in every test.
const std::string& fixture_image() {
  static const std::string image = test_support::fixture("real-selinux/explain/policy.33");
  return image;
}

// Parses the image anew on each call, so a test that sets a boolean or a permissive type changes
// its own policy and not another test's. The check is an EXPECT because gtest's ASSERT macros need
// a function that returns void.
SELinuxPolicy fixture_policy() {
  PolicyLoad load = SELinuxPolicy::load(fixture_image());
  EXPECT_TRUE(load.policy) << load.error;
  return std::move(*load.policy);
}

// The bytes of an xz-compressed fixture.
std::string xz_fixture(const std::string& rel) {
  // -d unpacks and -c writes to standard output, so the fixture itself stays as it is. The single
  // quotes carry spaces in the path through the shell.
  std::string command = "xz -dc '" + test_support::fixture_path(rel) + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[65536];
    // Appending by count keeps the zero bytes a binary policy holds. fread gives 0 at the end of
    // the output as well as on an error, so the loop cannot tell them apart; the exit status below
    // helps to.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // pclose returns the shell's wait status: a missing xz or an unreadable fixture shows here as
    // a value other than 0.
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  // Also catches a popen that failed, since the block above is then passed over and nothing is
  // read.
  EXPECT_FALSE(out.empty()) << command;
  return out;
}

const std::string kHttpd = "system_u:system_r:httpd_t:s0";

TEST(SELinuxPolicy, ReadsTheFixturePolicy) {
  SELinuxPolicy policy = fixture_policy();
  EXPECT_EQ(policy.version(), 33u);
  EXPECT_TRUE(policy.mls());
  // No type is permissive in the fixture; RunTimeChangesShowInTheImage relies on this when it
  // expects just the two types it sets.
  EXPECT_EQ(policy.permissive_types(), std::vector<std::string>{});

  std::vector<PolicyBoolean> booleans = policy.booleans();
  ASSERT_EQ(booleans.size(), 291u);
  EXPECT_TRUE(std::is_sorted(booleans.begin(), booleans.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  // Dereferences what find_if returns without comparing it with end, so it may be asked only for
  // booleans the fixture has.
  auto find = [&](const std::string& name) {
    return *std::find_if(booleans.begin(), booleans.end(),
                         [&](const PolicyBoolean& b) { return b.name == name; });
  };
  EXPECT_EQ(find("httpd_can_network_connect"), (PolicyBoolean{"httpd_can_network_connect", false}));
  EXPECT_EQ(find("ssh_sysadm_login"), (PolicyBoolean{"ssh_sysadm_login", true}));
}

// The captured policy written again as versions 34 and 35 with the same rules
// decides as version 33 does, where the linked libsepol reads that version.
TEST(SELinuxPolicy, ReadsTheNewerVersionsOfTheSamePolicy) {
  // The reference for the loop: its booleans and decisions are what each newer version must
  // reproduce.
  SELinuxPolicy v33 = fixture_policy();
  const std::vector<AccessQuery> queries = {
      {kHttpd, "unconfined_u:object_r:user_home_t:s0", "file", {"read", "open", "getattr"}},
      {kHttpd, "system_u:object_r:shadow_t:s0", "file", {"read"}},
      {"staff_u:staff_r:staff_t:s0", "user_u:object_r:user_home_t:s0", "file", {"read"}},
      {"system_u:system_r:udev_t:s0", "system_u:system_r:udev_t:s0", "process", {"fork"}},
  };
  // Versions are gathered here, not skipped on the spot, because GTEST_SKIP returns from the whole
  // test. With a libsepol that reads up to 34, version 34 is still compared and only 35 is
  // reported.
  std::vector<unsigned> unread;
  for (unsigned version : {34u, 35u}) {
    SCOPED_TRACE(version);
    if (SELinuxPolicy::newest_version() < version) {
      unread.push_back(version);
      continue;
    }
    PolicyLoad load = SELinuxPolicy::load(
        xz_fixture("real-selinux/policy-versions/policy." + std::to_string(version) + ".xz"));
    ASSERT_TRUE(load.policy) << load.error;
    EXPECT_EQ(load.policy->version(), version);
    EXPECT_EQ(load.policy->booleans(), v33.booleans());
    for (const AccessQuery& q : queries) {
      // Compares the whole decision, not only its kind, so a difference in the booleans, the
      // constraint text or the other compared fields fails too.
      EXPECT_EQ(load.policy->decide(q), v33.decide(q)) << q.tcontext;
    }
  }
  if (!unread.empty()) {
    // The loop goes upwards, so the front is the lowest version that could not be read.
    GTEST_SKIP() << "version " << unread.front() << " and later: the linked libsepol reads up to "
                 << SELinuxPolicy::newest_version();
  }
}

// An ioctl command passes only where an allowxperm rule lets it through, once
// any such rule names the types and class; the ioctl permission alone decides
// where none does.
TEST(SELinuxPolicy, JudgesIoctlCommandsByTheAllowxpermRules) {
  PolicyLoad load = SELinuxPolicy::load(xz_fixture("policies/policy-xperm.33.xz"));
  ASSERT_TRUE(load.policy) << load.error;
  SELinuxPolicy& policy = *load.policy;
  const std::string getty = "system_u:system_r:systemd_generator_t:s0";
  const std::string tty = "unconfined_u:object_r:user_tty_device_t:s0";
  const std::string udev = "system_u:system_r:udev_t:s0";
  const std::string sysctl = "system_u:object_r:sysctl_fs_t:s0";
  // `refused` is the part of the query's commands that no rule lets through. Asking 0x5413 and
  // 0x5401 together gives only 0x5401, and that one refusal decides the kind for the whole query.
  struct Case {
    AccessQuery query;
    Kind kind;
    std::vector<unsigned> refused;
  } cases[] = {
      {{getty, tty, "chr_file", {"ioctl", "read"}, {0x5401}}, Kind::allowxperm_missing, {0x5401}},
      {{getty, tty, "chr_file", {"ioctl"}, {0x5413}}, Kind::allowed, {}},
      {{getty, tty, "chr_file", {"ioctl"}, {0x5413, 0x5401}}, Kind::allowxperm_missing, {0x5401}},
      // Without its command, the permission alone.
      {{getty, tty, "chr_file", {"ioctl"}}, Kind::allowed, {}},
      // Without the permission, the commands are not asked.
      {{getty, tty, "chr_file", {"read"}, {0x5401}}, Kind::allowed, {}},
      // No allow rule either: the allow rule alone would not do.
      {{udev, sysctl, "file", {"ioctl"}, {0x5401}}, Kind::allow_rule_missing, {0x5401}},
      // No allowxperm rule names these types: the permission alone decides.
      {{udev, "system_u:object_r:device_t:s0", "chr_file", {"ioctl"}, {0x5401}}, Kind::allowed, {}},
  };
  for (const Case& c : cases) {
    AccessDecision d = policy.decide(c.query);
    EXPECT_EQ(d.kind, c.kind) << c.query.tcontext << " " << c.query.ioctl_commands.size();
    EXPECT_EQ(d.refused_ioctls, c.refused) << c.query.tcontext;
  }
}

// A conditional allowxperm rule (version 34) counts while its boolean holds,
// and the boolean that turns it on with its allow rule is the verdict.
TEST(SELinuxPolicy, ConditionalAllowxpermRules) {
  if (SELinuxPolicy::newest_version() < 34) {
    GTEST_SKIP() << "the linked libsepol reads policy versions up to "
                 << SELinuxPolicy::newest_version();
  }
  PolicyLoad load =
      SELinuxPolicy::load(xz_fixture("real-selinux/policy-versions/policy.34-condxperm.xz"));
  ASSERT_TRUE(load.policy) << load.error;
  SELinuxPolicy& policy = *load.policy;
  // In order: source context, target context, class, permissions, ioctl commands. Only the
  // commands change below, so each new verdict comes from them or from the boolean.
  AccessQuery query{"system_u:system_r:udev_t:s0",
                    "system_u:object_r:sysctl_fs_t:s0",
                    "file",
                    {"ioctl", "read"},
                    {0x5401}};
  AccessDecision off = policy.decide(query);
  EXPECT_EQ(off.kind, Kind::boolean);
  ASSERT_EQ(off.booleans.size(), 1u);
  EXPECT_EQ(off.booleans[0].name, "kavrel_condxperm");
  // A command the rule does not name: the boolean would not do.
  query.ioctl_commands = {0x5402};
  EXPECT_EQ(policy.decide(query).kind, Kind::allow_rule_missing);

  // With the boolean on, its allow rule holds, so the query for 0x5402 moves from
  // allow_rule_missing to allowxperm_missing: now only the command is refused.
  ASSERT_TRUE(policy.set_boolean("kavrel_condxperm", true));
  EXPECT_EQ(policy.decide(query).kind, Kind::allowxperm_missing);
  EXPECT_EQ(policy.decide(query).refused_ioctls, std::vector<unsigned>{0x5402});
  query.ioctl_commands = {0x5401};
  EXPECT_EQ(policy.decide(query).kind, Kind::allowed);
}

// The types are set as dhcpc_t, then acct_t, and come back sorted by name, not in the order of the
// calls. A name the policy lacks makes either setter return false.
TEST(SELinuxPolicy, RunTimeChangesShowInTheImage) {
  SELinuxPolicy policy = fixture_policy();
  ASSERT_TRUE(policy.set_permissive("dhcpc_t", true));
  ASSERT_TRUE(policy.set_permissive("acct_t", true));
  EXPECT_EQ(policy.permissive_types(), (std::vector<std::string>{"acct_t", "dhcpc_t"}));
  ASSERT_TRUE(policy.set_boolean("httpd_can_network_connect", true));
  for (const PolicyBoolean& b : policy.booleans()) {
    if (b.name == "httpd_can_network_connect") {
      EXPECT_TRUE(b.value);
    }
  }
  EXPECT_FALSE(policy.set_permissive("no_such_t", true));
  EXPECT_FALSE(policy.set_boolean("no_such_boolean", true));
}

TEST(SELinuxPolicy, RefusesWhatIsNoKernelPolicy) {
  // Takes the image by value, so the shared fixture is not altered. The value is written lowest
  // byte first, whatever the host's byte order: 0xf97cff8d becomes 8d ff 7c f9.
  auto with_u32 = [](std::string image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
    return image;
  };
  const std::string& good = fixture_image();
  // Taken from the linked libsepol, so newest + 1 stays just out of range whichever release the
  // test is built with.
  const unsigned newest = SELinuxPolicy::newest_version();
  struct Case {
    const char* what;
    std::string image;
    std::string error;
  } cases[] = {
      {"empty", "", "it is not a binary SELinux policy"},
      {"text", "SELINUX=enforcing\nSELINUXTYPE=default\n", "it is not a binary SELinux policy"},
      {"the version after the newest known", with_u32(good, 16, newest + 1),
       "it is a version " + std::to_string(newest + 1) +
           " policy, and kavrel reads versions 15 to " + std::to_string(newest)},
      {"a module", with_u32(good, 0, 0xf97cff8d), "it is a policy module, not a kernel policy"},
  };
  for (const Case& c : cases) {
    PolicyLoad load = SELinuxPolicy::load(c.image);
    EXPECT_FALSE(load.policy) << c.what;
    EXPECT_EQ(load.error, c.error) << c.what;
  }
  // Cut short, the header is fine and libsepol says what it missed.
  PolicyLoad cut = SELinuxPolicy::load(std::string_view(good).substr(0, good.size() / 2));
  EXPECT_FALSE(cut.policy);
  // rfind with position 0 can match only at the start, which makes this a prefix test. What
  // follows the prefix is libsepol's own wording and is left open.
  EXPECT_EQ(cut.error.rfind("it is damaged", 0), 0u) << cut.error;
}

TEST(SELinuxPolicy, DecidesTheCapturedDenials) {
  SELinuxPolicy policy = fixture_policy();
  struct Case {
    AccessQuery query;
    Kind kind;
    std::vector<std::string> booleans;  // narrowest first
  } cases[] = {
      {{kHttpd, "unconfined_u:object_r:user_home_t:s0", "file", {"read", "open", "getattr"}},
       Kind::boolean,
       {"httpd_read_user_content"}},
      // Two booleans would each do; the one that opens least comes first.
      {{kHttpd, "system_u:object_r:postgresql_port_t:s0", "tcp_socket", {"name_connect"}},
       Kind::boolean,
       {"httpd_can_network_connect_db", "httpd_can_network_connect"}},
      {{kHttpd, "system_u:object_r:unreserved_port_t:s0", "tcp_socket", {"name_connect"}},
       Kind::boolean,
       {"httpd_can_network_connect", "allow_ypbind"}},
      {{kHttpd, "system_u:object_r:shadow_t:s0", "file", {"read", "open", "getattr"}},
       Kind::allow_rule_missing,
       {}},
      {{"system_u:system_r:udev_t:s0", "system_u:system_r:udev_t:s0", "process", {"fork"}},
       Kind::allowed,
       {}},
  };
  for (const Case& c : cases) {
    AccessDecision d = policy.decide(c.query);
    EXPECT_EQ(d.kind, c.kind) << c.query.tcontext;
    std::vector<std::string> names;
    for (const BooleanFix& b : d.booleans) {
      names.push_back(b.name);
      // Every boolean offered is off at present, so the remedy in these cases is to turn it on.
      EXPECT_FALSE(b.current) << b.name;
    }
    EXPECT_EQ(names, c.booleans) << c.query.tcontext;
    EXPECT_FALSE(d.permissive_domain);
  }
}

TEST(SELinuxPolicy, NamesTheConstraintThatForbids) {
  SELinuxPolicy policy = fixture_policy();
  // The users differ, staff_u against user_u, so the constraint's u1 == u2 is the term marked as
  // failing.
  AccessDecision user = policy.decide(
      {"staff_u:staff_r:staff_t:s0", "user_u:object_r:user_home_t:s0", "file", {"read", "open"}});
  EXPECT_EQ(user.kind, Kind::constraint);
  EXPECT_NE(user.constraint.find("(u1 == u2 -Fail-)"), std::string::npos) << user.constraint;
  EXPECT_EQ(user.constraint.rfind("constrain file {", 0), 0u) << user.constraint;

  // Both users are system_u here, so the levels decide. s0:c1 dominates s0:c2 only if its
  // categories include c2, which they do not.
  AccessDecision level = policy.decide({"system_u:system_r:svirt_t:s0:c1",
                                        "system_u:object_r:svirt_image_t:s0:c2",
                                        "file",
                                        {"read", "open"}});
  EXPECT_EQ(level.kind, Kind::constraint);
  EXPECT_NE(level.constraint.find("(h1 dom h2 -Fail-)"), std::string::npos) << level.constraint;
  EXPECT_EQ(level.constraint.rfind("mlsconstrain file {", 0), 0u) << level.constraint;
}

// Type enforcement and the constraints judged together: no allow rule, and a
// constraint that would forbid it too once one were added. Asking leaves the
// policy as it was.
TEST(SELinuxPolicy, NamesTheConstraintBeyondAMissingAllowRule) {
  SELinuxPolicy policy = fixture_policy();
  AccessQuery relabel{"system_u:system_r:systemd_tmpfiles_t:s0",
                      "unconfined_u:object_r:user_home_dir_t:s0",
                      "dir",
                      {"relabelfrom", "relabelto"}};
  // Asked twice because the first call must leave no trace: a rule left behind by it would change
  // the second verdict.
  for (int i = 0; i < 2; ++i) {
    AccessDecision d = policy.decide(relabel);
    EXPECT_EQ(d.kind, Kind::allow_rule_missing);
    EXPECT_NE(d.constraint.find("(u1 == u2 -Fail-)"), std::string::npos) << d.constraint;
  }
  // The same users: no constraint stands in the way, and a boolean that the
  // constraint made useless before would do.
  relabel.tcontext = "system_u:object_r:user_home_dir_t:s0";
  // Only the target's user has changed, to the source's system_u, so the different verdict comes
  // from the constraint alone.
  AccessDecision same = policy.decide(relabel);
  EXPECT_EQ(same.kind, Kind::boolean);
  EXPECT_EQ(same.constraint, "");
  // A type pair with no rule at all before: still none after.
  AccessQuery shadow{kHttpd, "system_u:object_r:shadow_t:s0", "file", {"read"}};
  EXPECT_EQ(policy.decide(shadow).kind, Kind::allow_rule_missing);
  EXPECT_EQ(policy.decide(shadow).kind, Kind::allow_rule_missing);
}

TEST(SELinuxPolicy, SaysWhatThePolicyDoesNotKnow) {
  SELinuxPolicy policy = fixture_policy();
  const std::string udev = "system_u:system_r:udev_t:s0";
  const std::string shadow = "system_u:object_r:shadow_t:s0";
  // `unknown` names what stopped the decision, the first one if there are several: teleport, not
  // vanish. `unknown_permissions` is filled when known permissions remain to be judged, and stays
  // empty when none does.
  struct Case {
    AccessQuery query;
    Kind kind;
    std::string unknown;
    std::vector<std::string> unknown_permissions = {};
  } cases[] = {
      {{"system_u:system_r:gone_t:s0", udev, "process", {"fork"}}, Kind::unknown_type, "gone_t"},
      {{udev, "system_u:object_r:new_t:s0", "file", {"read"}}, Kind::unknown_type, "new_t"},
      {{udev, udev, "io_uring_future", {"fork"}}, Kind::unknown_class, "io_uring_future"},
      {{udev, udev, "process", {"teleport", "vanish"}}, Kind::unknown_permission, "teleport"},
      // One unknown permission spoils nothing: the others decide.
      {{udev, udev, "process", {"fork", "teleport"}}, Kind::allowed, "", {"teleport"}},
      {{kHttpd, shadow, "file", {"teleport", "read"}}, Kind::allow_rule_missing, "", {"teleport"}},
      // Known types, but a user the policy does not have.
      {{"nobody_u:system_r:udev_t:s0", udev, "process", {"fork"}}, Kind::invalid_context, ""},
  };
  for (const Case& c : cases) {
    AccessDecision d = policy.decide(c.query);
    EXPECT_EQ(d.kind, c.kind) << c.unknown;
    EXPECT_EQ(d.unknown, c.unknown);
    EXPECT_EQ(d.unknown_permissions, c.unknown_permissions) << c.query.tcontext;
  }
}

TEST(SELinuxPolicy, FollowsTheImageAsItChanges) {
  SELinuxPolicy policy = fixture_policy();
  AccessQuery home{kHttpd, "unconfined_u:object_r:user_home_t:s0", "file", {"read", "open"}};
  ASSERT_TRUE(policy.set_boolean("httpd_read_user_content", true));
  EXPECT_EQ(policy.decide(home).kind, Kind::allowed);
  ASSERT_TRUE(policy.set_boolean("httpd_read_user_content", false));
  // Turning the boolean off again must bring back the earlier verdict; an answer kept from the
  // call before would still say allowed.
  EXPECT_EQ(policy.decide(home).kind, Kind::boolean);

  AccessQuery shadow{
      "system_u:system_r:dhcpc_t:s0", "system_u:object_r:shadow_t:s0", "file", {"read"}};
  EXPECT_FALSE(policy.decide(shadow).permissive_domain);
  ASSERT_TRUE(policy.set_permissive("dhcpc_t", true));
  AccessDecision permissive = policy.decide(shadow);
  EXPECT_TRUE(permissive.permissive_domain);
  // A permissive domain sets only the flag. The kind still tells what the rules say, so a caller
  // must read both.
  EXPECT_EQ(permissive.kind, Kind::allow_rule_missing);
}

// Two policies from the same image differ in one boolean and are asked in turn, so state shared
// between them would show as the wrong verdict. The move must carry the answers along; `before` is
// not used after it.
TEST(SELinuxPolicy, ManyPoliciesAtOnceEachAnswerForItself) {
  SELinuxPolicy before = fixture_policy();
  SELinuxPolicy after = fixture_policy();
  ASSERT_TRUE(after.set_boolean("httpd_can_network_connect_db", true));
  AccessQuery db{kHttpd, "system_u:object_r:postgresql_port_t:s0", "tcp_socket", {"name_connect"}};
  EXPECT_EQ(after.decide(db).kind, Kind::allowed);
  EXPECT_EQ(before.decide(db).kind, Kind::boolean);
  EXPECT_EQ(after.decide(db).kind, Kind::allowed);
  SELinuxPolicy moved = std::move(before);
  EXPECT_EQ(moved.decide(db).kind, Kind::boolean);
}

}  // namespace
}  // namespace kavrel
