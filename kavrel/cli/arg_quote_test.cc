#include "kavrel/cli/arg_quote.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(QuoteArgument, EscapesLikeMessagesShowValues) {
  EXPECT_EQ(quote_argument(""), "''");
  EXPECT_EQ(quote_argument("a b"), "'a b'");
  EXPECT_EQ(quote_argument("'"), "\"'\"");
  EXPECT_EQ(quote_argument("'\""), "'\\'\"'");
  EXPECT_EQ(quote_argument("\t\r\x7f"), "'\\t\\r\\x7f'");
  EXPECT_EQ(quote_argument("\xc2\xa0\xe2\x80\x8b\xf0\x9f\x98\x80"),
            "'\\xa0\\u200b\xf0\x9f\x98\x80'");
  EXPECT_EQ(display_argument("a\xe2\x82"), "a\\udce2\\udc82");
}

TEST(QuoteArgument, FirstCharLength) {
  EXPECT_EQ(first_char_length(""), 0u);
  EXPECT_EQ(first_char_length("ab"), 1u);
  EXPECT_EQ(first_char_length("\xc3\xa9x"), 2u);
  EXPECT_EQ(first_char_length("\xc3x"), 1u);
}

}  // namespace
}  // namespace kavrel
