/*
 * Builds render cache keys from small JSON stack items and compares them: what alters the picture
 * has to alter the key, and a new name or lock must not.
 */
#include <gtest/gtest.h>

#include "render/cache_key.hpp"

namespace qv {
namespace {

// The defaults are the baseline, so a test can vary one input. A new hasher for each call keeps
// keys independent of earlier ones.
std::string key_of(const std::string& item_json, std::uint64_t generation = 1, std::int32_t w = 64, std::int32_t h = 32,
                   std::uint64_t context = 0, float scale = 1) {
  auto items = document::read_stack_items("[" + item_json + "]");
  EXPECT_TRUE(items.ok()) << (items.ok() ? "" : items.error().display());
  SipHasher hasher = SipHasher::sip13();
  for (const auto& item : *items) hash_stack_item(item, hasher);
  return finish_render_cache_key(hasher, generation, w, h, context, scale);
}

std::string effect(std::string fields) {
  // Extra fields are pasted after the parameters, so they have to bring their own leading comma.
  return R"({"kind":"effect","id":"e1","type":"bit_plane","enabled":true,"order":0,"parameters":{"plane":3})" + fields +
         "}";
}

TEST(RenderCacheKeys, OnlyWhatChangesThePictureChangesTheKey) {
  std::string base = key_of(effect(""));
  EXPECT_EQ(key_of(effect(R"(,"name":"Renamed","locked":true)")), base);
  for (const std::string& changed :
       {R"({"kind":"effect","id":"e1","type":"bit_plane","enabled":false,"order":0,"parameters":{"plane":3}})",
        R"({"kind":"effect","id":"e1","type":"bit_plane","enabled":true,"order":1,"parameters":{"plane":3}})",
        R"({"kind":"effect","id":"e1","type":"bit_plane","enabled":true,"order":0,"parameters":{"plane":4}})"})
    EXPECT_NE(key_of(changed), base) << changed;
  // A present but empty blend mode has to hash differently from an absent one.
  EXPECT_NE(key_of(effect(R"(,"blendMode":"")")), base);  // an empty text still counts
  EXPECT_NE(key_of(effect("")), key_of(effect(""), 2));
  EXPECT_NE(key_of(effect("")), key_of(effect(""), 1, 65));
  EXPECT_NE(key_of(effect("")), key_of(effect(""), 1, 64, 32, 9));
  EXPECT_NE(key_of(effect("")), key_of(effect(""), 1, 64, 32, 0, 0.5f));
}

TEST(RenderCacheKeys, KeysArePlainLowerCaseHex) {
  std::string key = key_of(effect(""));
  EXPECT_FALSE(key.empty());
  // A 64-bit value fills at most 16 hex digits; leading zeros are dropped, so shorter keys are
  // valid.
  EXPECT_LE(key.size(), 16u);
  EXPECT_NE(key[0], '0');
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace qv
