#include "kavrel/base/text.h"

#include <gtest/gtest.h>

namespace kavrel::text {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Text, WhitespaceSet) {
  for (char32_t c :
       {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,  0x85,
        0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1B, 0x21, 0x84, 0x200B, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Text, AsciiWhitespaceIsTheAsciiPartOfTheSet) {
  for (unsigned b = 0; b < 0x80; ++b) {
    EXPECT_EQ(is_ascii_space(static_cast<unsigned char>(b)), is_space(b)) << std::hex << b;
  }
  EXPECT_FALSE(is_ascii_space(0x85));  // a byte of a longer sequence, not U+0085
}

TEST(Text, TrimRemovesUnicodeWhitespaceButNotNul) {
  EXPECT_EQ(trim(" \t\n a b \r\n"), "a b");
  EXPECT_EQ(trim("\u00a0\u3000x\u2029"), "x");
  EXPECT_EQ(trim(std::string_view("\0x\0", 3)), std::string_view("\0x\0", 3));
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\u00e9"), "\u00e9");
  // ASCII and other white space mixed at either end, and a lone lead byte.
  EXPECT_EQ(trim(" \u00a0 x \u3000 "), "x");
  EXPECT_EQ(trim("x\u00a0"), "x");
  EXPECT_EQ(trim("\u2000 x"), "x");
  EXPECT_EQ(trim("\xc3 "), "\xc3");
}

TEST(Text, SplitWhitespace) {
  EXPECT_EQ(split_whitespace("  a\tbb \u2003 c  "), (Pieces{"a", "bb", "c"}));
  EXPECT_EQ(split_whitespace(""), Pieces{});
  EXPECT_EQ(split_whitespace(" \n "), Pieces{});
}

TEST(Text, SplitLinesKnowsEveryConvention) {
  EXPECT_EQ(split_lines("a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\u0085j\u2028k\u2029l"),
            (Pieces{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}));
  EXPECT_EQ(split_lines("a\n"), Pieces{"a"});
  EXPECT_EQ(split_lines("a\n\n"), (Pieces{"a", ""}));
  EXPECT_EQ(split_lines("\r\n"), Pieces{""});
  EXPECT_EQ(split_lines(""), Pieces{});
  EXPECT_EQ(split_lines("a\x1f"
                        "b"),
            Pieces{"a\x1f"
                   "b"});  // U+001F ends no line
}

TEST(Text, SplitLfKeepsEmptyPieces) {
  EXPECT_EQ(split_lf("a\n\nb\n"), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(split_lf("a\rb"), Pieces{"a\rb"});
  EXPECT_EQ(split_lf(""), Pieces{""});
}

TEST(Text, ParseInt) {
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> out;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {" -7 ", -7},
      {"+3", 3},
      {"1_000", 1000},
      {"1_0_0", 100},
      {"007", 7},
      {"\t9\n", 9},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"1.5", std::nullopt},
      {"12k", std::nullopt},
      {"0x10", std::nullopt},
      {"- 1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int(c.in), c.out) << "input: '" << c.in << "'";
}

TEST(Text, DecodeReplacesMaximalInvalidSubparts) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(decode_utf8_lossy("plain"), "plain");
  EXPECT_EQ(decode_utf8_lossy("caf\xC3\xA9"), "caf\u00e9");
  EXPECT_EQ(decode_utf8_lossy("a\xFF"
                              "b"),
            "a" + fffd + "b");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82"), fffd);  // truncated sequence: one mark
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82x"), fffd + "x");
  EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), fffd + fffd);             // overlong: each byte
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);  // surrogate
  EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x98\x80"), "\U0001F600");
  EXPECT_TRUE(is_valid_utf8("\U0001F600\u00e9"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

TEST(Text, DecodeSequenceGivesCodePointOrInvalidSubpart) {
  struct Case {
    std::string_view bytes;
    std::size_t length, invalid;
    char32_t code_point;
  };
  const Case cases[] = {
      {"a", 1, 0, 'a'},
      {"\xC3\xA9", 2, 0, 0xE9},
      {"\xE2\x80\xA8", 3, 0, 0x2028},
      {"\xF4\x8F\xBF\xBF", 4, 0, 0x10FFFF},
      {"\xC3", 0, 1, 0},              // cut short at the end
      {"\xE2\x82x", 0, 2, 0},         // two bytes of a three-byte form
      {"\xF0\x9F\x98", 0, 3, 0},      // three of four
      {"\xE0\x80\x80", 0, 1, 0},      // overlong: the lead byte alone
      {"\xF4\x90\x80\x80", 0, 1, 0},  // beyond U+10FFFF
      {"\x80", 0, 1, 0},
      {"\xFF", 0, 1, 0},
  };
  for (const Case& c : cases) {
    Utf8Sequence seq = decode_sequence(c.bytes, 0);
    EXPECT_EQ(seq.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(seq.invalid, c.invalid) << testing::PrintToString(c.bytes);
    if (c.length) {
      EXPECT_EQ(seq.code_point, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Text, NextCodePointStepsOverAnInvalidSubpartAsOneCharacter) {
  std::string_view s = "\xE2\x82\u00e9";
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(next_code_point(s, pos), U'\u00e9');
  EXPECT_EQ(pos, s.size());
}

// Long ASCII runs are taken a word at a time: a sequence at any offset of a
// run, across a word boundary or in the byte-wise tail, must still be judged.
TEST(Text, DecodeFindsSequencesAtEveryOffsetOfALongRun) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> sequences[] = {
      {"\xC3\xA9", "\u00e9"},              // valid, two bytes
      {"\xF0\x9F\x98\x80", "\U0001F600"},  // valid, four bytes
      {"\xFF", fffd},                      // never valid
      {"\xE2\x82", fffd},                  // cut short by the ASCII after it
      {"\x80", fffd},                      // a lone continuation byte
  };
  for (const auto& [bytes, decoded] : sequences) {
    for (std::size_t at = 0; at <= 140; ++at) {
      std::string ascii(140, 'a');
      std::string input = ascii.substr(0, at) + bytes + ascii.substr(at);
      std::string want = ascii.substr(0, at) + decoded + ascii.substr(at);
      SCOPED_TRACE(testing::Message() << testing::PrintToString(bytes) << " at " << at);
      EXPECT_EQ(decode_utf8_lossy(input), want);
      EXPECT_EQ(is_valid_utf8(input), decoded != fffd);
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(100, 'x')));
  EXPECT_TRUE(is_valid_utf8(std::string(33, '\x7F')));
}

TEST(Text, LengthsAndCutsCountCodePoints) {
  EXPECT_EQ(length("a\u00e9\U0001F600"), 3u);
  EXPECT_EQ(prefix("a\u00e9\U0001F600z", 3), "a\u00e9\U0001F600");
  EXPECT_EQ(prefix("ab", 5), "ab");
  EXPECT_EQ(prefix("ab", 0), "");
}

TEST(Text, NormalizeNewlines) { EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r"), "a\nb\nc\n\n"); }

TEST(Text, CodePointOrder) {
  EXPECT_TRUE(code_point_less("Zeta", "a_b"));
  EXPECT_TRUE(code_point_less("a_b", "ab"));
  EXPECT_TRUE(code_point_less("z", "\u00e9"));
  EXPECT_TRUE(code_point_less("\uffff", "\U00010000"));
}

}  // namespace
}  // namespace kavrel::text
