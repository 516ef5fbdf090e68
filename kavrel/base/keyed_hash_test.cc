#include "kavrel/base/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrel::keyed_hash {
namespace {

// The reference outputs of SipHash-2-4 with the key 00 01 .. 0f over the
// messages 00 01 .. n-1: empty, one byte, one whole word, and the paper's
// worked example of 15 bytes.
TEST(KeyedHash, SipHashReferenceVectors) {
  const Key key{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
  struct Case {
    int size;
    std::uint64_t want;
  };
  for (Case c : {Case{0, 0x726fdb47dd0e0e31u}, Case{1, 0x74f839c593dc67fdu},
                 Case{8, 0x93f5f5799a932462u}, Case{15, 0xa129ca6149be45e5u}}) {
    std::string message;
    for (int i = 0; i < c.size; ++i) message += static_cast<char>(i);
    EXPECT_EQ((siphash<2, 4>(key, message)), c.want) << c.size;
  }
}

// Within a run a text keeps its value; each key drawn is another.
TEST(KeyedHash, KeysAreDrawnAtRandom) {
  const std::string text = "avc:  denied  { read } for  pid=1 comm=\"x\" name=\"y\"";
  EXPECT_EQ(hash(text), hash(std::string(text)));
  EXPECT_NE(hash(text), hash(text + " "));
  Key a = random_key(), b = random_key();
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  EXPECT_NE((siphash<1, 3>(a, text)), (siphash<1, 3>(b, text)));
}

}  // namespace
}  // namespace kavrel::keyed_hash
