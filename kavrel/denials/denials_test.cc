/*
 * Pins down how one log line becomes a denial key, how a key becomes the message shown, and how
 * denials are counted and ranked over a whole log. denial_key starts at the denial marker and
 * drops what stands before it, so the same denial logged at two times has one key; denial_message
 * then trims and shortens a key. count_denials takes the full text and a limit, and the tests
 * compare its list of counts and messages with the order included. The later tests use captured
 * logs and very long lines.
 */
#include "kavrel/denials/denials.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"

namespace kavrel {
namespace {

using test_support::fixture;

using Denials = std::vector<AVCDenial>;

TEST(DenialKey, Table) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> want;
  };
  // A key needs "avc:", two spaces, the word wholly in lower or wholly in upper case, a space, at
  // least one character, and then " scontext=" with its space.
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
    // The key is copied into a string so that both sides have the type of want, and a missing key
    // equals only nullopt.
    EXPECT_EQ(key ? std::optional<std::string>(std::string(*key)) : std::nullopt, c.want) << c.name;
  }
}

TEST(DenialKey, TailIsCutTwoThousandCodePointsAfterTheMatch) {
  std::string head = "[ 1.0] avc:  denied  { read } for pid=7 scontext=";
  std::string tail;
  for (int i = 0; i < 2500; ++i) tail += "\u00e9";  // two bytes each
  const std::string line = head + tail;
  auto key = denial_key(line);
  ASSERT_TRUE(key);
  // The prefix "[ 1.0] " is seven characters long, so the rest runs from "avc:" to "scontext=".
  std::string match = head.substr(7);
  // The limit counts code points: 2000 of the 2500 characters stay, where a cut after 2000 bytes
  // would keep 1000.
  EXPECT_EQ(text::length(*key), text::length(match) + 2000);
  EXPECT_TRUE(key->starts_with(match));
  std::string message = denial_message(*key);
  // This limit counts from the start of the key, so the 42 characters of the match leave room for
  // 1958 of the tail.
  EXPECT_EQ(text::length(message), 2000u);
  EXPECT_TRUE(message.starts_with(match));
}

TEST(DenialMessage, TrimmedThenCut) {
  EXPECT_EQ(denial_message("avc:  denied x scontext=y \t "), "avc:  denied x scontext=y");
  std::string long_key = "avc:  denied x scontext=" + std::string(3000, 'z');
  // The key is plain ASCII, so a cut by bytes and one by code points agree.
  EXPECT_EQ(denial_message(long_key), long_key.substr(0, 2000));
}

TEST(CountDenials, RankingAndTies) {
  const std::string a = "avc:  denied { a } for pid=1 scontext=s";
  const std::string b = "avc:  denied { b } for pid=1 scontext=s";
  const std::string c = "avc:  denied { c } for pid=1 scontext=s";
  // The message a occurs three times, b and c twice each, with b seen before c.
  std::string log = "[1] " + b + "\n[2] " + c + "\n[3] " + a + "\n[4] " + a + "\n[5] " + c + "\n" +
                    "[6] " + a + "\n[7] " + b + "\n";
  // The limit falls inside the tie, so b is kept and c is dropped.
  EXPECT_EQ(count_denials(log, 2), (Denials{{3, a}, {2, b}}));
  EXPECT_EQ(count_denials(log, 10), (Denials{{3, a}, {2, b}, {2, c}}));
  EXPECT_EQ(count_denials(log, 0), Denials{});
  // A limit of -1 leaves off the last of the three entries; it does not mean "no limit".
  EXPECT_EQ(count_denials(log, -1), (Denials{{3, a}, {2, b}}));
}

TEST(CountDenials, TrailingSpacesMakeTwoKeysWithOneMessage) {
  const std::string d = "avc:  denied { a } scontext=s";
  // The trailing spaces keep the keys apart while counting, but the message is trimmed, so the
  // same text is listed twice.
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
  // The list is ranked by count, so a one in first place means one for every entry.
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
  // The match runs to the last "scontext=", which 3000 characters follow. Of these 2000 are kept,
  // so the key is 1000 bytes shorter than the line.
  EXPECT_EQ(key->size(), line.size() - 1000);
  std::string no_context = "avc:  denied " + std::string(10'000'000, ' ');
  EXPECT_FALSE(denial_key(no_context));
  std::string many_markers;
  // A million markers that break off after "d": a search that read the rest of the line again from
  // each of them would take quadratic time.
  for (int i = 0; i < 1'000'000; ++i) many_markers += "avc:  d";
  EXPECT_FALSE(denial_key(many_markers + " scontext="));
}

}  // namespace
}  // namespace kavrel
