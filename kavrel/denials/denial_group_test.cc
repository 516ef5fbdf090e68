/*
 * Feeds denial lines to DenialGrouper and checks the groups that ranked() returns: how lines
 * unite, which samples stay, how counts order the groups. Lines go in through add, or through a
 * DenialCounter and group_denials, which takes the path of counted keys and remembered tails; one
 * test requires both ways to give equal groups. ranked() returns copies, so a result taken earlier
 * does not follow later additions. The last test builds a group by hand and checks only its
 * dictionary form.
 */
#include "kavrel/denials/denial_group.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/denials.h"

namespace kavrel {
namespace {

// Builds a kernel-style line whose extra fields stand between the permission set and the contexts,
// where read_head_fields looks for them. Several permissions go in one string, separated by
// spaces. The source and target are bare types; the rest of each context is fixed.
std::string denial(const std::string& perms, const std::string& source, const std::string& target,
                   const std::string& tclass, const std::string& more = "") {
  return "avc:  denied  { " + perms + " } for  pid=1 " + more +
         " scontext=system_u:system_r:" + source + ":s0 tcontext=system_u:object_r:" + target +
         ":s0 tclass=" + tclass + " permissive=1";
}

TEST(DenialGrouper, UnitesByTypesAndClass) {
  DenialGrouper grouper;
  EXPECT_TRUE(
      grouper.add(denial("read", "httpd_t", "shadow_t", "file", "comm=\"cat\" name=\"shadow\"")));
  EXPECT_TRUE(grouper.add(denial("search", "httpd_t", "shadow_t", "dir", "comm=\"ls\"")));
  EXPECT_TRUE(grouper.add(
      denial("open getattr", "httpd_t", "shadow_t", "file", "comm=\"cat\" path=\"/etc/shadow\"")));
  EXPECT_TRUE(grouper.add(denial("read", "sshd_t", "shadow_t", "file", "comm=\"sshd\""), 2));
  EXPECT_FALSE(grouper.add("avc:  granted  { read } for scontext=a tcontext=b tclass=file"));
  // The same permission again adds to the count only.
  EXPECT_TRUE(grouper.add(denial("read", "httpd_t", "shadow_t", "file", "comm=\"cat\"")));

  std::vector<AVCDenialGroup> groups = grouper.ranked();
  ASSERT_EQ(groups.size(), 3u);
  // Three lines, then two (a counted key of two lines) before one seen earlier.
  EXPECT_EQ(groups[0].source_type, "httpd_t");
  EXPECT_EQ(groups[0].tclass, "file");
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].permissions, (std::vector<std::string>{"getattr", "open", "read"}));
  EXPECT_EQ(groups[0].commands, (std::vector<std::string>{"cat"}));
  // Each line offers one name, its path= if it has one and otherwise its name=. The first line
  // gives "shadow", the second "/etc/shadow", and the last has neither and adds nothing.
  EXPECT_EQ(groups[0].names, (std::vector<std::string>{"shadow", "/etc/shadow"}));
  EXPECT_EQ(groups[0].scontext, "system_u:system_r:httpd_t:s0");
  EXPECT_EQ(groups[0].verdict, DenialVerdict::not_explained);
  EXPECT_EQ(groups[1].source_type, "sshd_t");
  EXPECT_EQ(groups[1].count, 2);
  EXPECT_EQ(groups[2].tclass, "dir");
  EXPECT_EQ(groups[2].names, std::vector<std::string>{});
}

TEST(DenialGrouper, KeepsTheFirstFewDistinctCommandsAndNames) {
  DenialGrouper grouper;
  // Nine lines carry seven distinct values, 0 to 6 and then 0 and 1 again. The lists are full
  // after the fifth line, so 5 and 6 are dropped, yet all nine lines count.
  for (int i = 0; i < 9; ++i) {
    std::string n = std::to_string(i % 7);
    grouper.add(denial("read", "a_t", "b_t", "file", "comm=\"c" + n + "\" name=\"n" + n + "\""));
  }
  AVCDenialGroup g = grouper.ranked().front();
  EXPECT_EQ(g.count, 9);
  EXPECT_EQ(g.commands, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4"}));
  EXPECT_EQ(g.names, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));
}

// The commands of ioctl denials are read even once the samples are full:
// every distinct one counts, in numeric order; a line without ioctl, or with a
// command that is no 16-bit hexadecimal number, adds none.
TEST(DenialGrouper, KeepsTheIoctlCommandsOfIoctlDenials) {
  DenialGrouper grouper;
  for (int i = 0; i < 7; ++i) {
    grouper.add(denial("read", "a_t", "tty_t", "chr_file", "comm=\"c" + std::to_string(i) + "\""));
  }
  // Only 0x5413 and 0x5401 are kept, the repeat being dropped. 5401 lacks the 0x prefix, 0x12345
  // is longer than four digits, and 0xzz has no hexadecimal digits; such a line still counts as a
  // denial.
  for (const char* more : {"ioctlcmd=0x5413", "ioctlcmd=0x5401", "comm=\"x\" ioctlcmd=0x5413",
                           "ioctlcmd=5401", "ioctlcmd=0x12345", "ioctlcmd=0xzz"}) {
    grouper.add(denial("ioctl", "a_t", "tty_t", "chr_file", more));
  }
  // The command is well formed, but the line's permission set does not name ioctl, so 0x1 must not
  // appear below.
  grouper.add(denial("getattr", "a_t", "tty_t", "chr_file", "ioctlcmd=0x1"));
  grouper.add(denial("ioctl", "b_t", "tty_t", "chr_file", "ioctlcmd=0xAB01"));
  std::vector<AVCDenialGroup> groups = grouper.ranked();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].ioctl_commands, (std::vector<unsigned>{0x5401, 0x5413}));
  EXPECT_EQ(groups[1].ioctl_commands, (std::vector<unsigned>{0xab01}));

  // Appended, the later grouper's commands join.
  DenialGrouper later;
  // append inserts 0x5402 between the two commands already kept, not at the end, since the list
  // stays sorted.
  later.add(denial("ioctl read", "a_t", "tty_t", "chr_file", "ioctlcmd=0x5402"));
  grouper.append(later);
  EXPECT_EQ(grouper.ranked()[0].ioctl_commands, (std::vector<unsigned>{0x5401, 0x5402, 0x5413}));
}

TEST(DenialGrouper, TheCapturedDenials) {
  DenialGrouper grouper;
  std::string log = test_support::fixture("real-selinux/explain/denials.log");
  for (std::string_view line : text::split_lf(log)) grouper.add(line);
  std::vector<AVCDenialGroup> groups = grouper.ranked();
  ASSERT_EQ(groups.size(), 23u);
  std::int64_t total = 0;
  for (const AVCDenialGroup& g : groups) total += g.count;
  // The counts over all groups add up to the denials in the log, so none is lost or counted twice.
  EXPECT_EQ(total, 36);
  // Four lines of one file with four permissions lead; equal counts stay in
  // the order first seen.
  EXPECT_EQ(groups[0].to_dict(), Dict::parse(R"({
    "source_type": "udev_t", "target_type": "sysctl_fs_t", "class": "file",
    "permissions": ["getattr", "ioctl", "open", "read"], "count": 4,
    "commands": ["systemd-udevd"], "names": ["nr_open", "/proc/sys/fs/nr_open"],
    "verdict": "not_explained", "booleans": [], "fix": null, "constraint": null,
    "permissive_domain": false, "unknown_permissions": [], "remedies": []})"));
  std::vector<std::string> threes;
  for (const AVCDenialGroup& g : groups) {
    if (g.count == 3) threes.push_back(g.source_type + " " + g.target_type);
  }
  EXPECT_EQ(threes, (std::vector<std::string>{"systemd_generator_t user_tty_device_t",
                                              "httpd_t user_home_t", "httpd_t shadow_t"}));
}

TEST(DenialGrouper, CountedKeysGroupAsTheirLines) {
  // The collector groups the counter's keys, which share their tails (the
  // contexts on) far more often than their heads; lines seen twice count
  // twice either way.
  std::string log = test_support::fixture("real-selinux/explain/denials.log") +
                    test_support::fixture("real-selinux/commands/dmesg-avc.stdout") +
                    test_support::fixture("real-selinux/commands/dmesg-avc.stdout") +
                    "type=USER_AVC msg=audit(1.2:3): pid=1 msg='avc:  denied  { start } for "
                    "auid=0 scontext=u:r:a_t:s0 tcontext=u:object_r:b_t:s0 tclass=service "
                    "exe=\"/usr/bin/systemctl\" sauid=0'\n";
  // More tails than the grouper keeps, each seen a few times in between
  // others, some alike but for a few bytes in the middle.
  for (int i = 0; i < 15000; ++i) {
    // 7919 shares no factor with 5000, so the lines step through all 5000 values before repeating,
    // and each occurs three times, 5000 lines apart. For i = 1 the tail is 2919, which gives the
    // types s219_t and t9_t. Each value has its own pair of types. As kTailsKept is 4096, at least
    // 904 tails are never remembered and must be parsed again each time.
    const int tail = (i * 7919) % 5000;
    log += "audit(1.2:" + std::to_string(i) +
           "): avc:  denied  { read } for  pid=" + std::to_string(i) +
           " comm=\"c\" scontext=u:r:s" + std::to_string(tail % 300) +
           "_t:s0 tcontext=u:object_r:t" + std::to_string(tail / 300) +
           "_t:s0 tclass=file permissive=0\n";
  }
  DenialCounter counter;
  DenialGrouper lines;
  for (std::string_view line : text::split_lf(log)) {
    counter.add_line(line);
    lines.add(line);
  }
  std::vector<AVCDenialGroup> groups = group_denials(counter);
  // Equality covers contexts, samples and the order of equal counts, so it also depends on the
  // order in which the counter hands out its keys.
  EXPECT_EQ(groups, lines.ranked());
  // The user-space denial counts once and comes after the fixtures, while the generated groups
  // count three each, so it ranks last. It has no comm=, so its command is the exe= after the
  // contexts.
  EXPECT_EQ(groups.back().commands, std::vector<std::string>{"/usr/bin/systemctl"});
}

TEST(DenialGroup, DictionaryFormKeysInOrder) {
  // scontext and ports are filled to show that to_dict leaves them out. constraint is left unset
  // and must appear as null, not vanish; the empty names must appear as an empty list.
  AVCDenialGroup g{
      .source_type = "httpd_t",
      .target_type = "postgresql_port_t",
      .tclass = "tcp_socket",
      .permissions = {"name_connect"},
      .count = 1,
      .commands = {"bash"},
      .names = {},
      .verdict = DenialVerdict::boolean,
      .booleans = {{"httpd_can_network_connect_db", false}},
      .fix = "setsebool -P httpd_can_network_connect_db on",
      .permissive_domain = true,
      .remedies = {{RemedyKind::setsebool, "setsebool -P httpd_can_network_connect_db on",
                    "the narrowest boolean"},
                   {RemedyKind::none, std::nullopt, "why"}},
      .scontext = "not in the dictionary",
      .ports = {"5432"}};
  // Comparing the encoded text also fixes the order of the keys.
  EXPECT_EQ(encode_json(g.to_dict()), R"({
  "source_type": "httpd_t",
  "target_type": "postgresql_port_t",
  "class": "tcp_socket",
  "permissions": [
    "name_connect"
  ],
  "count": 1,
  "commands": [
    "bash"
  ],
  "names": [],
  "verdict": "boolean",
  "booleans": [
    {
      "name": "httpd_can_network_connect_db",
      "current": false
    }
  ],
  "fix": "setsebool -P httpd_can_network_connect_db on",
  "constraint": null,
  "permissive_domain": true,
  "unknown_permissions": [],
  "remedies": [
    {
      "kind": "setsebool",
      "command": "setsebool -P httpd_can_network_connect_db on",
      "reason": "the narrowest boolean"
    },
    {
      "kind": "none",
      "command": null,
      "reason": "why"
    }
  ]
})");
}

}  // namespace
}  // namespace kavrel
