#include "kavrel/process/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/text.h"

namespace kavrel {
namespace {

// The lines the splitter should give for a complete output text.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view piece : text::split_lf(text)) lines.emplace_back(piece);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(LineSplitter, GivesTheSameLinesForAnyChunking) {
  const std::string inputs[] = {
      "",
      "a",
      "a\n",
      "\n\n",
      "a\r\nb\rc",
      "a\r\r\nb\r",
      "x\r\n\r\ny",
      "caf\xC3\xA9\nbad\xE2\x82\n\xF0\x9F\x98\x80 end",
      "one\ntwo\nthree\rfour\n\rfive\r\n",
      "\r",
      "\r\n",
  };
  for (const std::string& input : inputs) {
    std::vector<std::string> expected =
        lines_of(text::normalize_newlines(text::decode_utf8_lossy(input)));
    for (std::size_t size = 1; size <= input.size() + 1; ++size) {
      SCOPED_TRACE(testing::Message()
                   << "input " << testing::PrintToString(input) << " chunk " << size);
      std::vector<std::string> lines;
      LineSplitter splitter([&](std::string_view l) { lines.emplace_back(l); });
      for (std::size_t pos = 0; pos < input.size(); pos += size) {
        splitter.feed(std::string_view(input).substr(pos, size));
        splitter.feed({});  // a read that gave nothing changes nothing
      }
      splitter.finish();
      EXPECT_EQ(lines, expected);
    }
  }
}

// A filtered splitter gives exactly the lines of the unfiltered one that hold
// the needle, for any chunking: lines whose needle straddles a chunk boundary,
// lines begun in an earlier chunk, CRs in the chunk, invalid bytes beside the
// needle (left undecoded when the line is dropped) and a last line without LF.
TEST(LineSplitter, FilterKeepsExactlyTheLinesHoldingTheNeedle) {
  const LineFilter filter{"ab:", 1};
  const std::string inputs[] = {
      "ab:\nxx\nab:",
      "no\nb:b\nab\n:ab:\nzab:z\n",
      "1 ab:\r\nab\r:\rq ab:\r",
      "x\ry ab: z\r\n\rab:\rw\nab:\r\nq\r",
      "\xFF"
      "ab:\xE2\x82\n\xFF"
      "a\xFF"
      "b:\nbbb:ab:\n\xE2\n",
      "a\nab:ab:ab:\n\n\nlong line without it at all\nab:\n",
  };
  for (const std::string& input : inputs) {
    std::vector<std::string> expected;
    for (std::string& line : lines_of(text::normalize_newlines(text::decode_utf8_lossy(input)))) {
      if (line.find(filter.needle) != std::string::npos) expected.push_back(line);
    }
    for (std::size_t size = 1; size <= input.size() + 1; ++size) {
      SCOPED_TRACE(testing::Message()
                   << "input " << testing::PrintToString(input) << " chunk " << size);
      std::vector<std::string> lines;
      LineSplitter splitter([&](std::string_view l) { lines.emplace_back(l); }, filter);
      for (std::size_t pos = 0; pos < input.size(); pos += size) {
        splitter.feed(std::string_view(input).substr(pos, size));
        splitter.feed({});  // a read that gave nothing changes nothing
      }
      splitter.finish();
      EXPECT_EQ(lines, expected);
    }
  }
}

// Lines longer than the limit are skipped and counted, and what is held of
// a line never passes the limit, for any chunking and either line break;
// the filter sees only the lines within it.
TEST(LineSplitter, SkipsAndCountsLinesBeyondTheLimit) {
  constexpr std::size_t kMax = 4;
  const std::string inputs[] = {
      "abcd\nabcde\nab\n",
      "abcdefghij\r\nx\rlong-long-long\ryz",
      "\n12345\r\n\r\n1234",
      "no-end-at-all-here",
  };
  for (const std::string& input : inputs) {
    std::vector<std::string> expected;
    std::size_t expected_skipped = 0;
    for (std::string& line : lines_of(text::normalize_newlines(input))) {
      if (line.size() <= kMax) {
        expected.push_back(line);
      } else {
        ++expected_skipped;
      }
    }
    for (std::size_t size = 1; size <= input.size() + 1; ++size) {
      SCOPED_TRACE(testing::Message()
                   << "input " << testing::PrintToString(input) << " chunk " << size);
      for (bool filtered : {false, true}) {
        std::vector<std::string> lines;
        LineSplitter splitter([&](std::string_view l) { lines.emplace_back(l); },
                              filtered ? LineFilter{"b", 0} : LineFilter{}, kMax);
        for (std::size_t pos = 0; pos < input.size(); pos += size) {
          splitter.feed(std::string_view(input).substr(pos, size));
        }
        splitter.finish();
        std::vector<std::string> want;
        for (const std::string& line : expected) {
          if (!filtered || line.find('b') != std::string::npos) want.push_back(line);
        }
        EXPECT_EQ(lines, want) << (filtered ? "filtered" : "unfiltered");
        if (!filtered) {
          EXPECT_EQ(splitter.skipped(), expected_skipped);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavrel
