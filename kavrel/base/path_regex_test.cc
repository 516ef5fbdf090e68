/*
 * Runs patterns through compile and matches and compares the answers with fixed tables. One test
 * pairs accepted patterns with matching and near-miss texts, one lists patterns that compile must
 * refuse, and one covers ambiguous repetitions on a long text.
 */
#include "kavrel/base/path_regex.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrel {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(PathRegex, MatchesTheWholePath) {
  const Case cases[] = {
      {"/var/www(/.*)?", "/var/www", true},
      {"/var/www(/.*)?", "/var/www/html/a.html", true},
      {"/var/www(/.*)?", "/var/wwwx", false},
      {"/var/www(/.*)?", "/var/ww", false},
      {"/srv/([^/]*/)?www(/.*)?", "/srv/site/www/index.html", true},
      {"/srv/([^/]*/)?www(/.*)?", "/srv/a/b/www", false},
      {"/home/[^/]+/.+", "/home/tester/public.txt", true},
      {"/home/[^/]+/.+", "/home/tester/", false},
      {"/home/[^/]+/.+", "/home//x", false},
      {"/etc/shadow.*", "/etc/shadow-", true},
      {"/etc/shadow\\.bak", "/etc/shadowxbak", false},
      {"/etc/shadow\\.bak", "/etc/shadow.bak", true},
      {"HOME/((www)|(web)|(public_html))(/.+)?", "HOME/web/x", true},
      {"HOME/((www)|(web)|(public_html))(/.+)?", "HOME/public_html", true},
      {"HOME/((www)|(web)|(public_html))(/.+)?", "HOME/pub", false},
      {"/usr/lib/[^/]*\\.so(\\.[0-9]+)*", "/usr/lib/libc.so.6.1", true},
      {"/usr/lib/[^/]*\\.so(\\.[0-9]+)*", "/usr/lib/libc.so.x", false},
      {"/dev/[pt]ty[abcdepqrstuvwxyz][0-9a-f]", "/dev/ttyp9", true},
      {"/dev/[pt]ty[abcdepqrstuvwxyz][0-9a-f]", "/dev/ttyfz", false},
      {"/a|/b", "/b", true},
      {"/a|/b|/cc", "/cc", true},
      {"/a|/b|/cc", "/c", false},
      {"/lost\\+found/.*", "/lost+found/x", true},
      {"^/x(/.*)?$", "/x/y", true},
      {"/x.*", "/x\ny", false},
      {"/[^/]*", "/a\nb", false},
      {"(a*)*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
      {"[]a]+", "]a]", true},
      {"/a-b[-x]", "/a-b-", true},
  };
  for (const Case& c : cases) {
    std::optional<PathRegex> re = PathRegex::compile(c.pattern);
    // Asserted, not expected: a pattern that fails to compile leaves no value for the next line.
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->matches(c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

// "/a)b" fails on the text left over after the first branch, "/a**" on the second repetition,
// "[z-a]" on its reversed range.
TEST(PathRegex, RefusesWhatItCannotMatchExactly) {
  for (const char* pattern : {"/a(b", "/a)b", "/a[b", "*a", "/a{2}", "/a\\d", "[[:alpha:]]", "/a^b",
                              "/a$b", "/a**", "[z-a]"}) {
    EXPECT_FALSE(PathRegex::compile(pattern)) << pattern;
  }
}

TEST(PathRegex, StaysLinearOnNestedRepetitions) {
  // These repetitions can divide 20000 equal bytes in a vast number of ways. No time is measured;
  // a matcher that tried them all would simply not finish.
  std::string text(20000, 'a');
  std::optional<PathRegex> re = PathRegex::compile("(a|aa)*(a*)*c");
  ASSERT_TRUE(re);
  EXPECT_FALSE(re->matches(text));
  EXPECT_TRUE(PathRegex::compile("(a|aa)*(a*)*")->matches(text));
}

}  // namespace
}  // namespace kavrel
