/*
 * Pins which remedies a denial group gets, in which order and with which command text, by running
 * audit lines against a captured policy and its file contexts. Most tests build a line with
 * denial() and hand it to explained(), which groups, ranks and explains it, then read the remedies
 * off the resulting group. The other tests call the path, port and module helpers directly with
 * small tables, so a broken rule shows up apart from the policy queries.
 */
#include "kavrel/denials/remedies.h"

#include <gtest/gtest.h>

#include <map>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/explain.h"

namespace kavrel {
namespace {

using K = RemedyKind;

// The image stays in a static, while every call loads a policy of its own from it and moves it out
// of the temporary load result. A test therefore owns its policy and shares no policy object with
// another test.
SELinuxPolicy fixture_policy() {
  static const std::string image = test_support::fixture("real-selinux/explain/policy.33");
  return std::move(*SELinuxPolicy::load(image).policy);
}

// Read on the first call and kept until the program ends, so the pointer that explained() passes
// on stays valid however long the groups live.
const FileContexts& fixture_contexts() {
  static const FileContexts contexts = read_file_contexts(
      std::string(KAVREL_SOURCE_DIR) + "/tests/fixtures/policy-file-contexts/etc/selinux",
      "default");
  return contexts;
}

// Takes one or more audit lines separated by "\n" and runs the whole path from text to remedies.
// explain_groups() works on the groups in place, after ranked() has fixed their order; the policy
// is a local that ends here, while the groups go on to the caller.
std::vector<AVCDenialGroup> explained(const std::string& log) {
  DenialGrouper grouper;
  for (std::string_view line : text::split_lf(log)) grouper.add(line);
  std::vector<AVCDenialGroup> groups = grouper.ranked();
  SELinuxPolicy policy = fixture_policy();
  explain_groups(groups, policy, &fixture_contexts());
  return groups;
}

// A denial line as the audit log holds it.
std::string denial(const std::string& perms, const std::string& fields, const std::string& source,
                   const std::string& target, const std::string& tclass) {
  // Time stamp, pid, device and inode are the same in every line, so two lines differ only in what
  // the caller passes. Several permissions go in one string parted by spaces, such as "getattr
  // open"; `fields` carries the path, name or port, and is empty for a process denial.
  return "type=AVC msg=audit(1798628895.980:50): avc:  denied  { " + perms +
         " } for  pid=747 comm=\"cat\" " + fields + " dev=\"vda\" ino=9879 scontext=" + source +
         " tcontext=" + target + " tclass=" + tclass + " permissive=1";
}

const std::string kHttpd = "system_u:system_r:httpd_t:s0";

// Keeps order and repeats, so a group with two booleans yields setsebool twice, as the row for a
// share at a custom path expects.
std::vector<K> kinds(const AVCDenialGroup& g) {
  std::vector<K> out;
  for (const Remedy& r : g.remedies) out.push_back(r.kind);
  return out;
}

// Everyday mistakes, each as the kernel logs it, and the remedies the
// captured policy proves for it, best first.
TEST(Remedies, EverydayMistakesNarrowestFirst) {
  struct Row {
    const char* what;
    std::string log;
    std::vector<K> kinds;
    // Exact command of the best remedy. Empty means the row leaves the text unchecked, as it does
    // for a module or for no remedy at all.
    std::string first;
  };
  // A target type that differs from the path's default leads to restorecon: with -Rv for a
  // directory, and with -F for a customizable type, which a plain restorecon would keep. Where
  // both agree, as var_t does under /srv, a custom tree is tried instead: /srv/site/index.html
  // gives the root /srv/site, because /srv has an entry of its own. For ports, the stem "ssh" of
  // ssh_port_t is a prefix of "sshd", which makes it the domain's own type.
  const std::vector<Row> rows = {
      {"a page moved from /root into the web root",
       denial("read", "path=\"/var/www/html/about.html\"", kHttpd,
              "unconfined_u:object_r:user_home_t:s0", "file"),
       {K::restorecon, K::setsebool, K::allow_module},
       "restorecon -v /var/www/html/about.html"},
      {"a directory of pages moved the same way",
       denial("read", "path=\"/var/www/html/blog\"", kHttpd, "unconfined_u:object_r:user_home_t:s0",
              "dir"),
       {K::restorecon, K::allow_module},
       "restorecon -Rv /var/www/html/blog"},
      {"a web root at a custom path",
       denial("read", "path=\"/srv/site/index.html\"", kHttpd, "system_u:object_r:var_t:s0",
              "file"),
       {K::semanage_fcontext, K::allow_module},
       "semanage fcontext -a -t httpd_sys_content_t '/srv/site(/.*)?' && restorecon -Rv "
       "/srv/site"},
      {"a share at a custom path",
       denial("read", "path=\"/srv/share/a b.txt\"", "system_u:system_r:smbd_t:s0",
              "system_u:object_r:var_t:s0", "file"),
       {K::semanage_fcontext, K::setsebool, K::setsebool, K::allow_module},
       "semanage fcontext -a -t samba_share_t '/srv/share(/.*)?' && restorecon -Rv /srv/share"},
      {"a configuration file edited in /tmp and moved back",
       denial("read", "path=\"/etc/fstab\"", "system_u:system_r:mount_t:s0",
              "unconfined_u:object_r:user_tmp_t:s0", "file"),
       {K::restorecon, K::setsebool, K::allow_module},
       "restorecon -v /etc/fstab"},
      {"a customizable type: restorecon must force it",
       denial("read", "path=\"/root/.ssh/authorized_keys\"", "system_u:system_r:sshd_t:s0",
              "system_u:object_r:public_content_t:s0", "file"),
       {K::restorecon, K::allow_module},
       "restorecon -F -v /root/.ssh/authorized_keys"},
      {"sshd on port 2222",
       denial("name_bind", "src=2222", "system_u:system_r:sshd_t:s0",
              "system_u:object_r:unreserved_port_t:s0", "tcp_socket"),
       {K::semanage_port, K::setsebool, K::allow_module},
       "semanage port -a -t ssh_port_t -p tcp 2222"},
      {"a log forwarder on a new port",
       denial("name_connect", "dest=10514", "system_u:system_r:syslogd_t:s0",
              "system_u:object_r:unreserved_port_t:s0", "tcp_socket"),
       {K::semanage_port, K::setsebool, K::allow_module},
       "semanage port -a -t syslogd_port_t -p tcp 10514"},
      {"a proxy to a port no type of its own covers: the boolean",
       denial("name_connect", "dest=12345", kHttpd, "system_u:object_r:unreserved_port_t:s0",
              "tcp_socket"),
       {K::setsebool, K::setsebool, K::allow_module},
       "setsebool -P httpd_can_network_connect on"},
      {"a genuine missing rule",
       denial("read", "path=\"/etc/shadow\"", kHttpd, "system_u:object_r:shadow_t:s0", "file"),
       {K::allow_module},
       ""},
      {"the process itself is never relabelled",
       denial("setrlimit", "", "system_u:system_r:udev_t:s0", "system_u:system_r:udev_t:s0",
              "process"),
       {K::allow_module},
       ""},
      {"a bare name with no path: no relabel",
       denial("read", "name=\"about.html\"", kHttpd, "unconfined_u:object_r:user_home_t:s0",
              "file"),
       {K::setsebool, K::allow_module},
       "setsebool -P httpd_read_user_content on"},
      {"a constraint no relabel lifts",
       denial("read", "path=\"/home/tester/ubac.txt\"", "staff_u:staff_r:staff_t:s0",
              "user_u:object_r:user_home_t:s0", "file"),
       {K::none},
       ""},
  };
  for (const Row& row : rows) {
    std::vector<AVCDenialGroup> groups = explained(row.log);
    // Stops the test here on a wrong count, since front() below needs a group to exist.
    ASSERT_EQ(groups.size(), 1u) << row.what;
    const AVCDenialGroup& g = groups.front();
    // Compares whole vectors, so an extra remedy, a missing one or a changed order fails the row.
    EXPECT_EQ(kinds(g), row.kinds) << row.what;
    if (!row.first.empty()) {
      EXPECT_EQ(g.fix, row.first) << row.what;
    }
    // The group's fix must mirror its first remedy even where the row gives no text. A row of kind
    // none passes only if the fix is as absent as that remedy's command.
    EXPECT_EQ(g.fix, g.remedies.front().command) << row.what;
    for (const Remedy& r : g.remedies) EXPECT_FALSE(r.reason.empty()) << row.what;
  }
}

// Two binds that differ only in their port fall into one group, and one remedy labels 2222 and
// then 2223. The steps are joined by &&, so the second runs only when the first succeeds.
TEST(Remedies, PortLabelsTheDomainsOwnTypeFirstForEveryPort) {
  std::vector<AVCDenialGroup> groups =
      explained(denial("name_bind", "src=2222", "system_u:system_r:sshd_t:s0",
                       "system_u:object_r:unreserved_port_t:s0", "tcp_socket") +
                "\n" +
                denial("name_bind", "src=2223", "system_u:system_r:sshd_t:s0",
                       "system_u:object_r:unreserved_port_t:s0", "tcp_socket"));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].remedies[0].command,
            "semanage port -a -t ssh_port_t -p tcp 2222 && semanage port -a -t ssh_port_t -p tcp "
            "2223");
  // Not the X forwarding port's type, which sshd_t may bind as well.
  EXPECT_EQ(groups[0].remedies[1].kind, RemedyKind::setsebool);
}

// The permissions of both lines merge into one rule: "read" and "getattr open" become { getattr
// open read }. The type and class names also make up the module name, which has to agree between
// the .te, .mod and .pp steps.
TEST(Remedies, TheModuleHoldsExactlyTheGroupsRule) {
  std::vector<AVCDenialGroup> groups = explained(
      denial("read", "path=\"/etc/shadow\"", kHttpd, "system_u:object_r:shadow_t:s0", "file") +
      "\n" +
      denial("getattr open", "path=\"/etc/shadow\"", kHttpd, "system_u:object_r:shadow_t:s0",
             "file"));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].fix,
            "printf '%s\\n' 'module kavrel_httpd_t_shadow_t_file 1.0;' 'require { type httpd_t; "
            "type shadow_t; class file { getattr open read }; }' 'allow httpd_t "
            "shadow_t:file { getattr open read };' > kavrel_httpd_t_shadow_t_file.te\n"
            "checkmodule -M -m -o kavrel_httpd_t_shadow_t_file.mod kavrel_httpd_t_shadow_t_file.te "
            "&& semodule_package -o kavrel_httpd_t_shadow_t_file.pp -m "
            "kavrel_httpd_t_shadow_t_file.mod && semodule -i kavrel_httpd_t_shadow_t_file.pp");
  // Built by hand, without a log line, to reach the case where source and target type are equal.
  // The rule then says `self`, the type is required only once, and a single permission stands
  // without braces.
  AVCDenialGroup self{.source_type = "udev_t",
                      .target_type = "udev_t",
                      .tclass = "process",
                      .permissions = {"setrlimit"}};
  // Passing false leaves -M, the MLS switch of checkmodule, out of the command; the group above,
  // explained from the policy, has it.
  EXPECT_EQ(module_command(self, false),
            "printf '%s\\n' 'module kavrel_udev_t_self_process 1.0;' 'require { type udev_t; class "
            "process setrlimit; }' 'allow udev_t self:process setrlimit;' > "
            "kavrel_udev_t_self_process.te\ncheckmodule -m -o kavrel_udev_t_self_process.mod "
            "kavrel_udev_t_self_process.te && semodule_package -o kavrel_udev_t_self_process.pp "
            "-m kavrel_udev_t_self_process.mod && semodule -i kavrel_udev_t_self_process.pp");
}

// Uses the same denial as the first row of the everyday mistakes. Without file contexts no default
// label is known, so restorecon drops out, while the boolean and the module, which rest on the
// policy alone, remain in the same order.
TEST(Remedies, WithoutFileContextsNoRelabel) {
  DenialGrouper grouper;
  grouper.add(denial("read", "path=\"/var/www/html/about.html\"", kHttpd,
                     "unconfined_u:object_r:user_home_t:s0", "file"));
  std::vector<AVCDenialGroup> groups = grouper.ranked();
  SELinuxPolicy policy = fixture_policy();
  explain_groups(groups, policy);
  EXPECT_EQ(kinds(groups[0]), (std::vector<K>{K::setsebool, K::allow_module}));
}

TEST(RemedyRules, Ports) {
  // An empty protocol means the class has no port to label, and port_label_remedies() then offers
  // nothing. "tcp_sockets" shows that the whole class name has to match, not just its beginning.
  const std::pair<const char*, const char*> protocols[] = {
      {"tcp_socket", "tcp"},   {"udp_socket", "udp"}, {"sctp_socket", "sctp"},
      {"dccp_socket", "dccp"}, {"rawip_socket", ""},  {"unix_stream_socket", ""},
      {"tcp_sockets", ""},     {"file", ""}};
  for (auto [tclass, protocol] : protocols) EXPECT_EQ(port_protocol(tclass), protocol) << tclass;
  for (const char* t : {"unreserved_port_t", "reserved_port_t", "hi_reserved_port_t", "port_t"}) {
    EXPECT_TRUE(generic_port_type(t)) << t;
  }
  // Near misses: "unreserved_port" lacks the ending and "xport_t" merely ends like port_t, so
  // neither a prefix nor a suffix is enough.
  for (const char* t : {"ssh_port_t", "http_port_t", "unreserved_port", "xport_t"}) {
    EXPECT_FALSE(generic_port_type(t)) << t;
  }
}

TEST(RemedyRules, Paths) {
  using Names = std::vector<std::string>;
  // A bare name is absorbed by a full path whose last component it is, so "shadow" adds nothing
  // beside /etc/shadow.
  EXPECT_EQ(group_paths({"shadow", "/etc/shadow"}), Names{"/etc/shadow"});
  EXPECT_EQ(group_paths({"/a/b", "/a/b", "/c"}), (Names{"/a/b", "/c"}));
  // One name that no path explains empties the whole result, even though /etc/shadow is known. A
  // relabel would otherwise cover only part of the group.
  EXPECT_EQ(group_paths({"adow", "/etc/shadow"}), Names{});  // not a whole name
  EXPECT_EQ(group_paths({"root"}), Names{});
  EXPECT_EQ(group_paths({}), Names{});

  // Default directory types of a made-up tree; "" for one named on its own.
  const std::map<std::string, std::string> dirs = {{"/srv", ""},
                                                   {"/srv/site", "var_t"},
                                                   {"/srv/site/img", "var_t"},
                                                   {"/home", ""},
                                                   {"/home/tester", "user_home_dir_t"},
                                                   {"/home/tester/www", "user_home_t"},
                                                   {"/opt", "usr_t"},
                                                   {"/opt/app", "usr_t"}};
  // Plays the part of the file-context lookup. An empty answer marks a directory that may not
  // belong to a custom tree, and a directory the map leaves out counts as default_t.
  auto type_of = [&](std::string_view d) {
    auto it = dirs.find(std::string(d));
    return it == dirs.end() ? std::string("default_t") : it->second;
  };
  using Tree = std::pair<std::string, bool>;
  // The climb starts at /srv/site/img, goes on to /srv/site because both are var_t, and stops at
  // /srv, whose answer is empty. The flag true says the result is a directory to label with all it
  // holds.
  EXPECT_EQ(custom_tree("/srv/site/img/a.png", false, "var_t", type_of), Tree("/srv/site", true));
  // With the flag true the path is itself a directory and may be the root, as the next case shows
  // for /srv/site.
  EXPECT_EQ(custom_tree("/srv/site/img", true, "var_t", type_of), Tree("/srv/site", true));
  EXPECT_EQ(custom_tree("/srv/site", true, "var_t", type_of), Tree("/srv/site", true));
  // The parent is user_home_dir_t, not user_home_t, so no directory qualifies and the file stands
  // alone with the flag false.
  EXPECT_EQ(custom_tree("/home/tester/public.txt", false, "user_home_t", type_of),
            Tree("/home/tester/public.txt", false));
  EXPECT_EQ(custom_tree("/home/tester/www/i.html", false, "user_home_t", type_of),
            Tree("/home/tester/www", true));
  // The doubled slash does not hinder the climb; /opt/app and /opt are both usr_t, so the higher
  // one wins.
  EXPECT_EQ(custom_tree("/opt/app//x", false, "usr_t", type_of), Tree("/opt", true));
  // The filesystem root would answer default_t too, yet the result stops one level below it, so
  // "/" is not taken as a custom tree.
  EXPECT_EQ(custom_tree("/site/index.html", false, "default_t", type_of), Tree("/site", true));

  // For a tree the suffix makes the pattern match the directory itself as well as everything under
  // it.
  EXPECT_EQ(fcontext_expression("/srv/site", true), "/srv/site(/.*)?");
  // A path is literal text but the file-context rule is a regular expression, so characters such
  // as "." and "+" gain a backslash.
  EXPECT_EQ(fcontext_expression("/srv/a.b+c[1](x)", false), "/srv/a\\.b\\+c\\[1\\]\\(x\\)");
}

}  // namespace
}  // namespace kavrel
