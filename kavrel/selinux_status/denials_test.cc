/*
 * Checks how SELinux denials are taken out of log text, counted and ranked. Each line goes through
 * denial_key, which gives the part that identifies the denial; lines are tallied by that key, and
 * denial_message makes the shown text from it. The later tests feed a kernel log and an audit log
 * into one DenialMerge, where the record text from audit_record_text tells whether both logs hold
 * the same record, which then counts once.
 */
#include "kavrel/selinux_status/denials.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"

namespace kavrel {
namespace {

using test_support::fixture;

using Denials = std::vector<AVCDenial>;

// A key needs two spaces after the colon, "denied" in all lower or all upper case, at least one
// character, then a space and scontext=. It starts at the leftmost marker that fits, and its match
// ends at the last scontext=. What stands before the marker, such as the time stamp, is left out,
// so repeats of a message share a key.
TEST(DenialKey, Table) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"time stamp left out",
       "[   18.3] audit: type=1400 avc:  denied  { read } for pid=1 scontext=u:r:a tcontext=x",
       "avc:  denied  { read } for pid=1 scontext=u:r:a tcontext=x"},
      {"upper case form", "avc:  DENIED { x } scontext=s", "avc:  DENIED { x } scontext=s"},
      {"capital D only", "avc:  Denied { x } scontext=s", std::nullopt},
      {"one space after the colon", "avc: denied { x } scontext=s", std::nullopt},
      {"no scontext", "avc:  denied { x } tcontext=s", std::nullopt},
      {"nothing between denied and scontext", "avc:  denied  scontext=s", std::nullopt},
      {"one character between", "avc:  denied x scontext=", "avc:  denied x scontext="},
      {"scontext only before the denial", "x scontext=1 avc:  denied y", std::nullopt},
      {"no space before scontext", "avc:  denied x,scontext=1", std::nullopt},
      {"last scontext ends the match, rest kept", "avc:  denied a scontext=b scontext=c tail",
       "avc:  denied a scontext=b scontext=c tail"},
      {"leftmost denial starts the key", "p avc:  denied a avc:  DENIED b scontext=c",
       "avc:  denied a avc:  DENIED b scontext=c"},
      {"a false marker before the real one", "avc:  granted avc:  denied q scontext=r",
       "avc:  denied q scontext=r"},
      {"trailing spaces stay in the key", "avc:  denied q scontext=r  ",
       "avc:  denied q scontext=r  "},
      {"any character in between, CR and U+2028 too", "avc:  denied \r\u2028\u00e9 scontext=r",
       "avc:  denied \r\u2028\u00e9 scontext=r"},
      {"empty line", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto key = denial_key(c.line);
    EXPECT_EQ(key ? std::optional<std::string>(std::string(*key)) : std::nullopt, c.want) << c.name;
  }
}

// The tail limit counts code points, not bytes: 2000 of the 2500 two-byte letters stay, where a
// byte limit would keep 1000. It starts after the match, so the key exceeds 2000 by the match's
// length, while denial_message cuts to 2000 with the match included.
TEST(DenialKey, TailIsCutTwoThousandCodePointsAfterTheMatch) {
  std::string head = "[ 1.0] avc:  denied  { read } for pid=7 scontext=";
  std::string tail;
  for (int i = 0; i < 2500; ++i) tail += "\u00e9";  // two bytes each
  const std::string line = head + tail;
  auto key = denial_key(line);
  ASSERT_TRUE(key);
  std::string match = head.substr(7);
  EXPECT_EQ(text::length(*key), text::length(match) + 2000);
  EXPECT_TRUE(key->starts_with(match));
  std::string message = denial_message(*key);
  EXPECT_EQ(text::length(message), 2000u);
  EXPECT_TRUE(message.starts_with(match));
}

TEST(DenialMessage, TrimmedThenCut) {
  EXPECT_EQ(denial_message("avc:  denied x scontext=y \t "), "avc:  denied x scontext=y");
  std::string long_key = "avc:  denied x scontext=" + std::string(3000, 'z');
  EXPECT_EQ(denial_message(long_key), long_key.substr(0, 2000));
}

TEST(CountDenials, RankingAndTies) {
  const std::string a = "avc:  denied { a } for pid=1 scontext=s";
  const std::string b = "avc:  denied { b } for pid=1 scontext=s";
  const std::string c = "avc:  denied { c } for pid=1 scontext=s";
  std::string log = "[1] " + b + "\n[2] " + c + "\n[3] " + a + "\n[4] " + a + "\n[5] " + c + "\n" +
                    "[6] " + a + "\n[7] " + b + "\n";
  EXPECT_EQ(count_denials(log, 2), (Denials{{3, a}, {2, b}}));
  EXPECT_EQ(count_denials(log, 10), (Denials{{3, a}, {2, b}, {2, c}}));
  EXPECT_EQ(count_denials(log, 0), Denials{});
  // A negative limit works like a slice end: -1 drops the last of the three entries.
  EXPECT_EQ(count_denials(log, -1), (Denials{{3, a}, {2, b}}));
}

// Counting goes by key, and a key keeps its trailing spaces, so the middle line gets an entry of
// its own. Trimming comes later, so the list shows one text twice, with counts 2 and 1.
TEST(CountDenials, TrailingSpacesMakeTwoKeysWithOneMessage) {
  const std::string d = "avc:  denied { a } scontext=s";
  EXPECT_EQ(count_denials(d + "\n" + d + "  \n" + d + "\n", 10), (Denials{{2, d}, {1, d}}));
}

TEST(CountDenials, DifferentProcessIdsAreDifferentMessages) {
  auto denials = count_denials(
      "avc:  denied { a } for pid=1 scontext=s\navc:  denied { a } for pid=2 scontext=s\n", 10);
  ASSERT_EQ(denials.size(), 2u);
  EXPECT_EQ(denials[0].count, 1);
  EXPECT_EQ(denials[1].count, 1);
}

TEST(CountDenials, RealDenialLines) {
  auto denials = count_denials(fixture("real-selinux/commands/dmesg-avc.stdout"), 100);
  ASSERT_EQ(denials.size(), 20u);  // all distinct
  // The list is sorted by count, so a top count of 1 means all are 1 and the order is first sight
  // alone.
  EXPECT_EQ(denials[0].count, 1);
  EXPECT_EQ(
      denials[0].message,
      "avc:  denied  { search } for  pid=235 comm=\"systemd-udevd\" name=\"fs\" dev=\"proc\" "
      "ino=7672 scontext=system_u:system_r:udev_t:s0 tcontext=system_u:object_r:sysctl_fs_t:s0 "
      "tclass=dir permissive=1");
  EXPECT_EQ(count_denials(fixture("real-selinux/commands/dmesg-avc.stdout"), 10).size(), 10u);
}

TEST(CountDenials, LogOfAMachineWithoutSELinuxHasNone) {
  EXPECT_EQ(count_denials(fixture("this-machine/dmesg.stdout"), 10), Denials{});
  EXPECT_EQ(count_denials("", 10), Denials{});
}

TEST(CountDenials, EnormousLine) {
  std::string line =
      "avc:  denied " + std::string(10'000'000, 'x') + " scontext=" + std::string(5'000'000, 'y');
  line += " scontext=" + std::string(3000, 'z');
  auto key = denial_key(line);
  ASSERT_TRUE(key);
  // The match reaches the last scontext=, past the five million y's, and 2000 of the 3000 z's
  // follow it, so 1000 bytes are missing. Ending at the first scontext= would lose five million
  // more.
  EXPECT_EQ(key->size(), line.size() - 1000);
  std::string no_context = "avc:  denied " + std::string(10'000'000, ' ');
  EXPECT_FALSE(denial_key(no_context));
  std::string many_markers;
  for (int i = 0; i < 1'000'000; ++i) many_markers += "avc:  d";
  EXPECT_FALSE(denial_key(many_markers + " scontext="));
}

// --- the kernel log and the audit log together ----------------------------

TEST(AuditRecordText, FromTheFirstAuditStampToTheEnd) {
  // The record text starts at the first audit( with no space before the bracket. The "audit:"
  // earlier in a kernel line does not start it, and a second stamp stays inside it. One record
  // thus starts alike in both logs, whatever prefix each adds.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[ 27.9] audit: type=1400 audit(1.2:3): avc:  denied x", "audit(1.2:3): avc:  denied x"},
      {"type=AVC msg=audit(1.2:3): a audit(4.5:6): b", "audit(1.2:3): a audit(4.5:6): b"},
      {"audit(", "audit("},
      {"avc:  denied x scontext=y", std::nullopt},
      {"audit (1.2:3)", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    auto got = audit_record_text(line);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want) << line;
  }
}

// Denials of a kernel log and an audit log, all of them.
Denials merged(std::string_view kernel, std::string_view audit) {
  // Kernel lines go in before audit lines; the orders expected below, with kernel messages first
  // on ties, rest on that.
  DenialMerge merge;
  for (std::string_view line : text::split_lf(kernel)) merge.add_kernel_line(line);
  for (std::string_view line : text::split_lf(audit)) merge.add_audit_line(line);
  return merge.most_frequent(100);
}

// Copies the lines into strings, because the split gives views into text and the fixture class
// below passes a temporary. Empty lines are dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : text::split_lf(text)) {
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// A kernel-log record as the audit daemon hands it to ausearch --raw: the
// record type, the record text and U+001D with the daemon's additions
// (nothing for an AVC record), as in the capture.
std::string daemon_form(const std::string& kernel_line, std::string_view type = "AVC",
                        std::string_view additions = "") {
  // kernel_line must contain audit(, since the optional result is dereferenced directly. A line
  // ending in "audit(1.2:3): x" becomes "type=AVC msg=audit(1.2:3): x" and U+001D.
  return "type=" + std::string(type) + " msg=" + std::string(*audit_record_text(kernel_line)) +
         "\x1d" + std::string(additions);
}

// The same message under another stamp.
std::string restamped(std::string line, std::string_view from, std::string_view to) {
  // Replaces the first occurrence. The text in from must occur in line: otherwise find gives npos
  // and replace throws std::out_of_range.
  return line.replace(line.find(from), from.size(), to);
}

// The members depend on their order: kernel_ is filled first, k0_ and k1_ are its first two lines,
// and m0_ and m1_ are the keys of those. The capture must therefore begin with two denials, and
// their keys must need no trimming or cutting to serve as expected messages.
class DenialMergeTest : public testing::Test {
 protected:
  const std::vector<std::string> kernel_ =
      lines_of(fixture("real-selinux/commands/dmesg-avc-with-auditd.stdout"));
  const std::string audit_ = fixture("real-selinux/commands/ausearch-m-avc-raw-ts-boot.stdout");
  const std::string k0_ = kernel_.at(0), k1_ = kernel_.at(1);
  const std::string m0_ = std::string(*denial_key(k0_)), m1_ = std::string(*denial_key(k1_));
};

TEST_F(DenialMergeTest, RealLogsOfAMachineWhoseDaemonHoldsTheNewDenials) {
  // The audit log holds seven AVC records among whole events; the kernel log
  // sixteen older ones. All differ: kernel ones first, then the audit log's.
  Denials both = merged(text::join(kernel_, "\n"), audit_);
  ASSERT_EQ(both.size(), 16u + 7u);
  for (const AVCDenial& d : both) EXPECT_EQ(d.count, 1) << d.message;
  EXPECT_EQ(both[0].message, m0_);
  EXPECT_EQ(both[16].message,
            "avc:  denied  { transition } for  pid=612 comm=\"runcon\" path=\"/usr/bin/cat\" "
            "dev=\"vda\" ino=737 scontext=unconfined_u:unconfined_r:unconfined_t:s0-s0:c0.c1023 "
            "tcontext=system_u:system_r:httpd_t:s0 tclass=process permissive=1");
  EXPECT_TRUE(both[22].message.starts_with("avc:  denied  { read } for  pid=614 comm=\"ls\""));

  // With the kernel log gone from the ring buffer, the audit log alone.
  Denials audit_only = merged("", audit_);
  EXPECT_EQ(audit_only, Denials(both.begin() + 16, both.end()));
}

// An audit line is skipped when its record text, from audit( up to U+001D, equals that of a kernel
// line; an equal message is not enough. With stamp number 3 changed to 30 the message is the same
// but the record is not, so m0_ counts 2. In the last row the stamp is the same but the text runs
// on, so it is a separate record with its own message.
TEST_F(DenialMergeTest, WhatCountsOnceAndWhatTwice) {
  struct Case {
    const char* name;
    std::vector<std::string> kernel, audit;
    Denials want;
  };
  const std::string plain = "avc:  denied  { x } for  pid=1 scontext=s tcontext=t tclass=file";
  const Case cases[] = {
      {"a record in both counts once",
       {k0_, k1_},
       {daemon_form(k0_), daemon_form(k1_)},
       {{1, m0_}, {1, m1_}}},
      {"the same message under another stamp counts twice",
       {k0_},
       {restamped(daemon_form(k0_), ":3)", ":30)")},
       {{2, m0_}}},
      {"two stamps in the audit log alone",
       {},
       {daemon_form(k1_), restamped(daemon_form(k1_), ":4)", ":40)"), daemon_form(k0_)},
       {{2, m1_}, {1, m0_}}},
      {"the kernel log ranks first on ties",
       {k1_},
       {daemon_form(k0_), daemon_form(k1_)},
       {{1, m1_}, {1, m0_}}},
      {"lines without audit( are never skipped", {plain}, {plain}, {{2, plain}}},
      {"the record text must match to its end",
       {k0_},
       {daemon_form(k0_ + " extra")},
       {{1, m0_}, {1, m0_ + " extra"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merged(text::join(c.kernel, "\n"), text::join(c.audit, "\n")), c.want) << c.name;
  }
}

TEST_F(DenialMergeTest, UserAvcInBothCountsOnce) {
  // A denial of the user-space object manager (systemd), as the kernel log
  // writes it without a daemon, and the daemon's copy with its readings of
  // the ids after U+001D.
  const std::string kernel =
      "[   41.730012] audit: type=1107 audit(1798611281.532:14): pid=1 uid=0 auid=4294967295 "
      "ses=4294967295 subj=system_u:system_r:init_t:s0 msg='avc:  denied  { status } for "
      "auid=n/a uid=0 gid=0 cmdline=\"systemctl status\" scontext=system_u:system_r:httpd_t:s0 "
      "tcontext=system_u:system_r:init_t:s0 tclass=system permissive=1  "
      "exe=\"/usr/lib/systemd/systemd\" sauid=0 hostname=? addr=? terminal=?'";
  const std::string audit =
      daemon_form(kernel, "USER_AVC", "UID=\"root\" AUID=\"unset\" SAUID=\"root\"");
  const std::string message = std::string(*denial_key(kernel));
  // The key runs past scontext= to the end of the line, so the audit copy must lose U+001D and
  // what follows before its message can equal this one.
  EXPECT_TRUE(message.ends_with("terminal=?'"));
  EXPECT_EQ(merged(kernel, audit), (Denials{{1, message}}));
  // Records are matched across the two logs, not within one: the same audit line given twice
  // without a kernel copy counts 2.
  EXPECT_EQ(merged("", audit + "\n" + audit), (Denials{{2, message}}));
}

TEST_F(DenialMergeTest, ASourceDroppedCountsNothing) {
  DenialMerge merge;
  merge.add_kernel_line(k0_);
  merge.drop_kernel_lines();  // its records are forgotten with its counts
  // Were the record still known from the kernel log, this line would be skipped and m0_ would be
  // missing from the result.
  merge.add_audit_line(daemon_form(k0_));
  merge.add_audit_line(daemon_form(k1_));
  EXPECT_EQ(merge.most_frequent(10), (Denials{{1, m0_}, {1, m1_}}));
  merge.drop_audit_lines();
  EXPECT_EQ(merge.most_frequent(10), Denials{});

  // The other direction: dropping the audit side removes m0_ and leaves the kernel's count of m1_
  // untouched.
  DenialMerge kernel_kept;
  kernel_kept.add_kernel_line(k1_);
  kernel_kept.add_audit_line(daemon_form(k0_));
  kernel_kept.drop_audit_lines();
  EXPECT_EQ(kernel_kept.most_frequent(10), (Denials{{1, m1_}}));
}

}  // namespace
}  // namespace kavrel
