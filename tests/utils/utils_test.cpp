/*
 * Checks the hasher and the UTF-8 repair against fixed expected values. The hash tests cover known
 * vectors, streaming in pieces and the framing of texts, together with the hexadecimal form of
 * keys.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "utils/siphash.hpp"
#include "utils/utf8.hpp"

namespace qv {
namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t(0));
  return v;
}

TEST(SipHash, ReferenceVectorsOfTheTwoFourVariant) {
  // The key is the bytes 00 to 0f, read as two little-endian words.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const auto& c : cases) {
    SipHasher h(2, 4, k0, k1);
    auto msg = counting(c.length);
    h.write(msg.data(), msg.size());
    EXPECT_EQ(h.finish(), c.hash) << c.length;
  }
}

TEST(SipHash, StreamingIsIndependentOfChunkingAndFinishKeepsTheState) {
  // 37 bytes are four full eight-byte words and five left over, so both the block path and the
  // tail are exercised.
  auto msg = counting(37);
  SipHasher whole = SipHasher::sip13(), bytes = SipHasher::sip13();
  whole.write(msg.data(), msg.size());
  for (auto b : msg) bytes.write_u8(b);
  EXPECT_EQ(whole.finish(), bytes.finish());
  std::uint64_t first = whole.finish();
  EXPECT_EQ(whole.finish(), first);
  // A copy carries its own state: writing to it must leave the original's hash unchanged.
  SipHasher copy = whole;
  copy.write_u8(1);
  EXPECT_NE(copy.finish(), first);
  EXPECT_EQ(whole.finish(), first);
}

TEST(SipHash, TextsCarryATerminatorAndKeysDropLeadingZeros) {
  SipHasher absent = SipHasher::sip13(), empty = SipHasher::sip13();
  empty.write_text("");
  EXPECT_NE(absent.finish(), empty.finish());
  SipHasher ab = SipHasher::sip13(), a_b = SipHasher::sip13();
  // Without a terminator "ab" and "a" followed by "b" would feed the same bytes and collide.
  ab.write_text("ab");
  a_b.write_text("a");
  a_b.write_text("b");
  EXPECT_NE(ab.finish(), a_b.finish());
  EXPECT_EQ(hex_key(15), "f");
  EXPECT_EQ(hex_key(0), "0");
  EXPECT_EQ(hex_key(0x00ab00cdULL), "ab00cd");
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  // In these cases each rejected byte gets a replacement of its own: the cut-off E2 82 becomes
  // two, the surrogate three.
  struct Case {
    std::string in, out;
  } cases[] = {{"plain", "plain"},
               {"caf\xC3\xA9", "caf\xC3\xA9"},
               {"bad\xFF!", "bad\xEF\xBF\xBD!"},
               {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
               {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
               {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"}};
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
