/*
 * Checks that a record held by both a kernel log and an audit log counts once, and that groups
 * built as lines arrive agree with the counts. Two tests try the line cutters on short strings;
 * the rest drive DenialMerge in the order it needs: kernel lines, end_kernel_log, audit lines,
 * end_audit_log, then the results. To make the logs overlap, daemon_form turns a kernel line into
 * its audit-log form with the same record text, and restamped changes the stamp to make a separate
 * occurrence. DenialMergeTest loads the captured logs anew for each test, so no state passes
 * between tests.
 */
#include "kavrel/denials/denial_merge.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/denial_group.h"

namespace kavrel {
namespace {

using test_support::fixture;

using Denials = std::vector<AVCDenial>;

// Gives an owned copy of the same type as the expected values; an absent view stays absent rather
// than becoming empty text.
std::optional<std::string> copy(std::optional<std::string_view> view) {
  return view ? std::optional<std::string>(std::string(*view)) : std::nullopt;
}

TEST(AuditRecordText, FromTheFirstAuditStampToTheEnd) {
  // The search for "(" begins at offset 5, the first place with room for "audit" before it. So
  // "audit(" matches at offset 0, "udit(1.2:3)" has its "(" at 4 and is passed over, and in "(x)
  // naudit(" the "(" at 10 gives a record starting at 5, in the middle of a word.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[ 27.9] audit: type=1400 audit(1.2:3): avc:  denied x", "audit(1.2:3): avc:  denied x"},
      {"type=AVC msg=audit(1.2:3): a audit(4.5:6): b", "audit(1.2:3): a audit(4.5:6): b"},
      {"audit(", "audit("},
      {"avc:  denied x scontext=y", std::nullopt},
      {"audit (1.2:3)", std::nullopt},
      {"(x) naudit(1.2:3) (y) audit(4.5:6)", "audit(1.2:3) (y) audit(4.5:6)"},
      {"udit(1.2:3)", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(copy(audit_record_text(line)), want) << line;
}

TEST(WithoutDaemonAdditions, UpToTheFirstGroupSeparator) {
  EXPECT_EQ(without_daemon_additions("type=AVC msg=audit(1.2:3): x=1\x1d"),
            "type=AVC msg=audit(1.2:3): x=1");
  // The literal is split after \x1d because a hex escape takes in all hex digits that follow:
  // joined to "ARCH", the "A" would become part of the escape.
  EXPECT_EQ(without_daemon_additions("type=SYSCALL a=1\x1d"
                                     "ARCH=x86_64\x1d"
                                     "B=2"),
            "type=SYSCALL a=1");
  EXPECT_EQ(without_daemon_additions("no separator"), "no separator");
  // The separator at offset 0 leaves an empty text, not the whole line.
  EXPECT_EQ(without_daemon_additions("\x1d"), "");
}

// Denials of a kernel log and an audit log, both delivered.
Denials merged(std::string_view kernel, std::string_view audit) {
  DenialMerge merge;
  // An empty log needs no special case: a line without a denial key leaves the merge unchanged.
  for (std::string_view line : text::split_lf(kernel)) merge.add_kernel_line(line);
  merge.end_kernel_log(true);
  for (std::string_view line : text::split_lf(audit)) merge.add_audit_line(line);
  merge.end_audit_log(true);
  // The limit must stay above the number of distinct messages in a case, or the comparison would
  // miss the ones cut off; the largest here has 23.
  return merge.most_frequent(100);
}

// Empty lines are dropped so that indexes into the result name real log lines. The result owns its
// strings, so the text passed in may be a temporary.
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
  // The line must hold "audit(", as the optional is dereferenced unchecked. What stands before the
  // stamp is replaced by the type and "msg=", which the merge does not compare.
  return "type=" + std::string(type) + " msg=" + std::string(*audit_record_text(kernel_line)) +
         "\x1d" + std::string(additions);
}

// The same message under another stamp.
std::string restamped(std::string line, std::string_view from, std::string_view to) {
  // Replaces the first `from`, which must occur in the line: otherwise find gives npos and replace
  // throws. With ":3)" and ":30)" the serial in the stamp changes and the message stays the same.
  return line.replace(line.find(from), from.size(), to);
}

class DenialMergeTest : public testing::Test {
 protected:
  const std::vector<std::string> kernel_ =
      lines_of(fixture("real-selinux/commands/dmesg-avc-with-auditd.stdout"));
  const std::string audit_ = fixture("real-selinux/commands/ausearch-m-avc-raw-ts-boot.stdout");
  // Members are initialized in the order they are declared, so kernel_ must come before the lines
  // taken from it, and those before their keys m0_ and m1_. A capture with fewer than two lines
  // makes at() throw.
  const std::string k0_ = kernel_.at(0), k1_ = kernel_.at(1);
  const std::string m0_ = std::string(*denial_key(k0_)), m1_ = std::string(*denial_key(k1_));
};

TEST_F(DenialMergeTest, RealLogsOfAMachineWhoseDaemonHoldsTheNewDenials) {
  // The audit log holds seven AVC records among whole events; the kernel log
  // sixteen older ones. All differ: kernel ones first, then the audit log's.
  Denials both = merged(text::join(kernel_, "\n"), audit_);
  // Stops the test on a wrong size, since the fixed indexes below reach up to 22, the last of 23.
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
  // Equal counts keep first-seen order, so the audit log's denials are the tail from index 16 and
  // must come out the same without a kernel log.
  EXPECT_EQ(audit_only, Denials(both.begin() + 16, both.end()));
}

TEST_F(DenialMergeTest, WhatCountsOnceAndWhatTwice) {
  struct Case {
    const char* name;
    std::vector<std::string> kernel, audit;
    Denials want;
  };
  // Has no "audit(" and so no record to compare: the audit line is counted even though the kernel
  // line is identical.
  const std::string plain = "avc:  denied  { x } for  pid=1 scontext=s tcontext=t tclass=file";
  // Put before a stamped line, this makes the line's key begin ahead of its "audit(". split_record
  // must then search the record text for a key of its own, or the two forms of k0_ would not
  // compare equal.
  const std::string early = "avc:  denied  { early } scontext=e ";
  // In the " extra" case both records hash alike, as hash_of leaves the key out and the added text
  // falls within the key; the key comparison in kernel_holds tells them apart.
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
      {"a kernel line with a denial before its stamp",
       {early + k0_},
       {daemon_form(k0_)},
       {{1, early + k0_}}},
      {"an audit line with a denial before its stamp",
       {k0_},
       {early + daemon_form(k0_)},
       {{1, m0_}}},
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
  // The key goes on past " scontext=" to the end of the line, so the closing fields of the
  // user-space message belong to it.
  EXPECT_TRUE(message.ends_with("terminal=?'"));
  EXPECT_EQ(merged(kernel, audit), (Denials{{1, message}}));
  // Audit lines are compared with kernel records, not with each other, so the same line given
  // twice counts twice even under one stamp.
  EXPECT_EQ(merged("", audit + "\n" + audit), (Denials{{2, message}}));
}

TEST_F(DenialMergeTest, ASourceThatDidNotDeliverCountsNothing) {
  DenialMerge merge;
  merge.add_kernel_line(k0_);
  merge.end_kernel_log(false);  // its records are forgotten with its counts
  merge.add_audit_line(daemon_form(k0_));
  merge.add_audit_line(daemon_form(k1_));
  merge.end_audit_log(true);
  // Had the record of k0_ outlived its dropped count, the audit copy would be skipped and the
  // denial lost from the result.
  EXPECT_EQ(merge.most_frequent(10), (Denials{{1, m0_}, {1, m1_}}));

  DenialMerge kernel_kept;
  kernel_kept.add_kernel_line(k1_);
  kernel_kept.end_kernel_log(true);
  kernel_kept.add_audit_line(daemon_form(k0_));
  EXPECT_EQ(kernel_kept.most_frequent(10), (Denials{{1, m1_}}));  // not ended: not yet counted
  kernel_kept.end_audit_log(false);
  EXPECT_EQ(kernel_kept.most_frequent(10), (Denials{{1, m1_}}));
}

// A denial of `source` reading shadow_t, stamped `head` SERIAL "): " as a
// kernel-log line or an audit-log one is (whose line ends with U+001D).
struct Denial {
  // Used for both the stamp and the pid, so denials with different serials differ in key as well
  // as in record.
  int serial;
  std::string comm, perm, source = "httpd_t";
  std::string line(std::string_view head, std::string_view end = "") const {
    const std::string pid = std::to_string(serial);
    std::string text(head);
    // Some views in this list point into `pid`, which therefore has to be a named string that
    // outlives the loop.
    for (std::string_view part :
         {std::string_view(pid), std::string_view("): avc:  denied  { "), std::string_view(perm),
          std::string_view(" } for  pid="), std::string_view(pid), std::string_view(" comm=\""),
          std::string_view(comm), std::string_view("\" scontext=system_u:system_r:"),
          std::string_view(source),
          std::string_view(":s0 tcontext=system_u:object_r:shadow_t:s0 tclass=file permissive=0"),
          end}) {
      text += part;
    }
    return text;
  }
};
// The stamps here begin with 1.1 and those of audit_denial with 2.2, so no line of one is taken
// for a record of the other, even with equal serials.
std::string kernel_denial(const Denial& d) {
  return d.line("[    1.0] audit: type=1400 audit(1.1:");
}
std::string audit_denial(const Denial& d) { return d.line("type=AVC msg=audit(2.2:", "\x1d"); }

TEST_F(DenialMergeTest, GroupsAsItsLinesCountedWouldGroup) {
  // Grouped as the lines come, each source apart until it ends: the groups
  // must be those of every counted key, whatever a source delivered.
  struct Case {
    const char* name;
    std::vector<std::string> kernel;
    bool kernel_delivered;
    std::vector<std::string> audit;
    bool audit_delivered;
  };
  std::vector<std::string> kernel_mix, audit_mix;
  const std::string kernel_comms[] = {"k0", "k1", "k2", "k3"}, audit_comms[] = {"a0", "a1", "a2"};
  for (int i = 0; i < 4; ++i) kernel_mix.push_back(kernel_denial({i, kernel_comms[i], "read"}));
  // The key is the counter's same copy as last time, so Grouping::add takes the add_last_again
  // path. The next line repeats serial 1 after serial 3, which goes through add_key with a key
  // already known.
  kernel_mix.push_back(kernel_mix[3]);  // the same line again, at once
  kernel_mix.push_back(kernel_mix[1]);  // and later
  kernel_mix.push_back(kernel_denial({9, "k0", "getattr", "sshd_t"}));
  // Five keys from three commands: a0 and a1 come twice under new pids, so they are distinct
  // messages that fall into one group.
  for (int i = 0; i < 5; ++i) audit_mix.push_back(audit_denial({i, audit_comms[i % 3], "write"}));
  audit_mix.push_back(audit_denial({7, "k2", "open read"}));
  audit_mix.push_back(audit_denial({8, "a8", "read", "crond_t"}));
  std::vector<std::string> audit_real = lines_of(audit_);
  // The first two are skipped as records of kernel_; the third has a stamp of its own and counts.
  std::vector<std::string> overlapping = {daemon_form(k0_), daemon_form(k1_), audit_mix[0]};
  const Case cases[] = {
      {"both real logs", kernel_, true, audit_real, true},
      {"samples, permissions and new groups across the sources", kernel_mix, true, audit_mix, true},
      {"records in both count once", kernel_, true, overlapping, true},
      {"a kernel log that did not deliver", kernel_mix, false, audit_mix, true},
      {"an audit log that did not deliver", kernel_mix, true, audit_mix, false},
      {"the audit log alone", {}, true, audit_mix, true},
      {"no denial at all", {"[ 1.0] eth0: link up"}, true, {}, true},
  };
  for (const Case& c : cases) {
    DenialMerge merge(true);
    for (const std::string& line : c.kernel) merge.add_kernel_line(line);
    merge.end_kernel_log(c.kernel_delivered);
    for (const std::string& line : c.audit) merge.add_audit_line(line);
    merge.end_audit_log(c.audit_delivered);
    // Grouping the final tally in one go gives the expected value, so splitting the work between
    // two groupers and appending must not change order, counts or samples.
    EXPECT_EQ(merge.groups(), group_denials(merge.counted())) << c.name;
  }

  DenialMerge merge(true);
  for (const std::string& line : kernel_mix) merge.add_kernel_line(line);
  merge.end_kernel_log(true);
  for (const std::string& line : audit_mix) merge.add_audit_line(line);
  merge.end_audit_log(true);
  const std::vector<AVCDenialGroup> groups = merge.groups();
  ASSERT_EQ(groups.size(), 3u);
  // Six httpd_t lines from the kernel log, its two repeats included, and six from the audit log.
  // The sshd_t and crond_t lines make the other two groups.
  EXPECT_EQ(groups[0].count, 12);
  EXPECT_EQ(groups[0].permissions, (std::vector<std::string>{"open", "read", "write"}));
  // Commands stand in first-seen order across both logs and end at five, so a1 and a2 are not
  // listed; the permissions above are in alphabetical order instead.
  EXPECT_EQ(groups[0].commands, (std::vector<std::string>{"k0", "k1", "k2", "k3", "a0"}));
  EXPECT_EQ(groups[2].source_type, "crond_t");

  // Without grouping, nothing is grouped.
  DenialMerge plain;
  plain.add_kernel_line(k0_);
  plain.end_kernel_log(true);
  // Ending the logs must also work with no groupers made, while the counts are still kept.
  plain.end_audit_log(true);
  EXPECT_TRUE(plain.groups().empty());
  EXPECT_EQ(plain.most_frequent(10).size(), 1u);
}

}  // namespace
}  // namespace kavrel
