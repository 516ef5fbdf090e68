/*
 * Checks the lookup of default labels in two ways: against a policy's files kept as a fixture, and
 * against a few entries written in the test, where the winner can be worked out by hand. Contexts
 * are cut down to their type field before they are compared. The counts of unreadable expressions
 * are checked after the lookups, because an expression is compiled only when a lookup reaches it.
 */
#include "kavrel/policy/file_contexts.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// Read at the first call and then shared, so compiled expressions and counts carry over from one
// lookup to the next.
const FileContexts& fixture() {
  static const FileContexts contexts = read_file_contexts(
      std::string(KAVREL_SOURCE_DIR) + "/tests/fixtures/policy-file-contexts/etc/selinux",
      "default");
  return contexts;
}

// An absent context becomes "(none)", so that a table row can expect it like a type.
std::string type_of(const std::optional<std::string>& context) {
  if (!context) return "(none)";
  // Without a level `c` is npos, and the length below is then large enough for substr to stop at
  // the end of the text.
  std::size_t a = context->find(':'), b = context->find(':', a + 1), c = context->find(':', b + 1);
  return context->substr(b + 1, c - b - 1);
}

// The default types Debian 12's policy gives these paths: an expression
// entry, an exact one, a home directory's, an alias.
TEST(FileContexts, TheDistributionsPolicy) {
  struct Row {
    const char* path;
    char kind;
    const char* type;
  };
  const Row rows[] = {
      {"/var/www/html/about.html", 'f', "httpd_sys_content_t"},
      {"/var/www/html/", 'd', "httpd_sys_content_t"},
      {"/var/www/cgi-bin/x.cgi", 'f', "httpd_sys_script_exec_t"},
      {"/srv", 'd', "var_t"},
      {"/srv/site/index.html", 'f', "var_t"},
      {"/srv/site/www/index.html", 'f', "httpd_sys_content_t"},
      {"/etc/shadow", 'f', "shadow_t"},
      {"/etc//fstab", 'f', "etc_t"},
      {"/home", 'd', "home_root_t"},
      {"/home/tester", 'd', "user_home_dir_t"},
      {"/home/tester/public.txt", 'f', "user_home_t"},
      {"/home/tester/public_html/i.html", 'f', "httpd_user_content_t"},
      {"/root", 'd', "user_home_dir_t"},
      {"/root/.ssh/authorized_keys", 'f', "ssh_home_t"},
      {"/tmp", 'd', "tmp_t"},
      {"/tmp/x", 'f', "(none)"},
      {"/site", 'd', "default_t"},
      {"/dev/ttyS0", 'c', "tty_device_t"},
      {"/home/.journal", 'f', "(none)"},
      {"/lib/systemd/systemd", 'f', "init_exec_t"},  // through /lib -> /usr/lib
      {"/var/run/sshd.pid", 'f', "sshd_runtime_t"},  // through /var/run -> /run
  };
  // Stops here when the fixture could not be read, instead of failing once for each row.
  ASSERT_FALSE(fixture().empty());
  for (const Row& r : rows) {
    EXPECT_EQ(type_of(fixture().lookup(r.path, r.kind)), r.type) << r.path;
  }
  // Speaks for the expressions the rows above have reached, not for the whole policy.
  EXPECT_EQ(fixture().unreadable(), 0u);
  EXPECT_TRUE(fixture().customizable("public_content_t"));
  EXPECT_FALSE(fixture().customizable("httpd_sys_content_t"));
  EXPECT_TRUE(fixture().match("/srv", 'd')->exact);
  EXPECT_FALSE(fixture().match("/srv/site", 'd')->exact);
  EXPECT_GT(fixture().uses("httpd_sys_content_t"), fixture().uses("httpd_user_content_t"));
}

TEST(FileContexts, WhichEntryDecides) {
  FileContexts c;
  // Six of these lines become entries: the comment, the line with the unknown flag "-x" and the
  // line of four words are dropped. "/a(/.*)?" lands in the common list and the others under "a",
  // so the lookups below also test that the two lists are merged in load order.
  c.add_entries(
      "# comment\n"
      "/a(/.*)?\tu:r:tree_t:s0\n"
      "/a/b\t\tu:r:exact_t:s0\n"
      "/a/[bc]\tu:r:later_t:s0\n"
      "/a/d(/.*)?\t-d\tu:r:dir_t:s0\n"
      "/a/e\t<<none>>\n"
      "/a/f\t-x\tu:r:bad_flag_t:s0\n"
      "/a/g(\tu:r:unreadable_t:s0\n"
      "too many words here\n");
  c.add_entries("/a/c\tu:r:local_t:s0\n");
  // "/al" is the later line and so is tried first on "/alias/b"; it is passed over because "ias/b"
  // does not start with a slash.
  c.add_aliases("/alias /a\n/al /nowhere\n");
  EXPECT_EQ(type_of(c.lookup("/a/b", 'f')), "exact_t");  // exact beats any expression
  EXPECT_EQ(type_of(c.lookup("/a/c", 'f')), "local_t");  // a later text wins
  EXPECT_EQ(type_of(c.lookup("/a/x", 'f')), "tree_t");
  EXPECT_EQ(type_of(c.lookup("/a/d", 'd')), "dir_t");
  EXPECT_EQ(type_of(c.lookup("/a/d", 'f')), "tree_t");  // the kind must fit
  EXPECT_EQ(type_of(c.lookup("/a/d", 0)), "dir_t");     // or be unknown
  EXPECT_EQ(type_of(c.lookup("/a/e", 'f')), "(none)");
  EXPECT_EQ(type_of(c.lookup("/a/f", 'f')), "tree_t");
  // The path starts with the stem "/a/g", so the broken expression is compiled here, fails, and
  // leaves the path to the tree entry. The count of 1 below comes from this lookup.
  EXPECT_EQ(type_of(c.lookup("/a/g(", 'f')), "tree_t");
  EXPECT_EQ(type_of(c.lookup("/alias/b", 'f')), "exact_t");
  EXPECT_EQ(type_of(c.lookup("/aliasx/b", 'f')), "(none)");
  EXPECT_EQ(type_of(c.lookup("/a/b/", 'f')), "exact_t");  // the trailing slash dropped
  EXPECT_EQ(c.unreadable(), 1u);
}

TEST(FileContexts, MissingOrStrangePolicyType) {
  const std::string root =
      std::string(KAVREL_SOURCE_DIR) + "/tests/fixtures/policy-file-contexts/etc/selinux";
  EXPECT_TRUE(read_file_contexts(root, "mls").empty());
  // This path leads back to the fixture's own policy, so it is the check for a slash that makes
  // the result empty.
  EXPECT_TRUE(read_file_contexts(root, "../selinux/default").empty());
  EXPECT_TRUE(read_file_contexts(root, "").empty());
  EXPECT_EQ(file_kind_of_class("lnk_file"), 'l');
  EXPECT_EQ(file_kind_of_class("tcp_socket"), 0);
}

}  // namespace
}  // namespace kavrel
