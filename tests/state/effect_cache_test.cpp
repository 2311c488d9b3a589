/*
 * Checks the cache of effect results together with the commands that control it. Images go in by
 * key and come back sharing their pixels; age, entry count and bytes held decide what is dropped,
 * with time read from a clock that the tests can move by hand. Lookup counters are kept beside the
 * entries and handed out in portions. The command tests reach the same cache through the
 * application's state, so a command's effect can be read directly from it.
 */
#include <gtest/gtest.h>

#include "../app/support.hpp"
#include "render/render_path.hpp"
#include "state/effect_cache.hpp"
#include "state/media_state.hpp"

namespace qv {
namespace {

// The returned function reads now through a pointer to this object, so the object must outlive the
// cache and stay where it is. Changing now moves the cache's time at once.
struct ManualClock {
  EffectCache::Millis now = 1'700'000'000'000;
  EffectCache::Clock clock() {
    return [this] { return now; };
  }
};

// One row of four-byte pixels: 16 bytes give a 4 × 1 image. Sizes should be multiples of 4, or the
// width is rounded down.
LayerImage image_of(std::uint64_t bytes) { return make_cpu_layer_image(Bytes(bytes, 7), std::uint32_t(bytes / 4), 1); }

TEST(LayerImageBytes, OnlyASoleOwnerOfMadeBytesTakesThem) {
  LayerImage image = image_of(16);
  const std::uint8_t* storage = std::get<std::shared_ptr<const Bytes>>(image.pixels)->data();
  // Copying the image adds a second owner of the same buffer.
  LayerImage shared = image;
  // std::move only offers the image; a refusal must leave it untouched, and that is why it is read
  // again below.
  EXPECT_FALSE(take_sole_cpu_bytes(std::move(image)).has_value());
  EXPECT_EQ(std::get<std::shared_ptr<const Bytes>>(image.pixels)->data(), storage);  // left as it was
  shared = {};
  auto taken = take_sole_cpu_bytes(std::move(image));
  ASSERT_TRUE(taken.has_value());
  // The same address as at the start: the buffer was moved out, not copied.
  EXPECT_EQ(taken->data(), storage);
  EXPECT_EQ(*taken, Bytes(16, 7));
  EXPECT_FALSE(std::get<std::shared_ptr<const Bytes>>(image.pixels));

  // Bytes made elsewhere may be a const object: never taken.
  LayerImage foreign{4, 1, std::make_shared<const Bytes>(16, 1)};
  // This image has one owner as well, so the refusal comes from where its bytes were made.
  EXPECT_FALSE(take_sole_cpu_bytes(std::move(foreign)).has_value());
  EXPECT_EQ(*std::get<std::shared_ptr<const Bytes>>(foreign.pixels), Bytes(16, 1));
}

TEST(EffectCache, EntriesExpireFiveMinutesAfterTheirLastUse) {
  ManualClock t;
  EffectCache cache(t.clock());
  cache.insert("a", image_of(16));
  cache.insert("b", image_of(16));
  // Only "a" is looked up at this moment, so "b" keeps the time of its insertion.
  t.now += 300000;
  ASSERT_TRUE(cache.get("a").has_value());  // exactly five minutes: a hit that renews it
  t.now += 1;
  EXPECT_TRUE(cache.get("a").has_value());
  EXPECT_FALSE(cache.get("b").has_value());  // 300001 ms: removed
  EXPECT_EQ(cache.entry_count(), 1u);
  // The removed entry takes its 16 bytes with it.
  EXPECT_EQ(cache.bytes_held(), 16u);
  t.now -= 10;  // the wall clock set back before the last use
  // A last use that lies in the future counts as expired, so a clock set back cannot keep an entry
  // alive for an unknown time.
  EXPECT_FALSE(cache.get("a").has_value());
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(EffectCache, InsertsEvictTheLeastRecentlyUsedBeyondTheBudgets) {
  ManualClock t;
  EffectCache cache(t.clock());
  // One step of the clock for each insert gives distinct times, so the order of eviction is
  // certain.
  for (int i = 0; i < 512; ++i) {
    cache.insert("k" + std::to_string(i), image_of(4));
    t.now += 1;
  }
  // Without this hit "k0" would be the oldest and the next insert, the 513th entry, would drop it
  // instead of "k1".
  cache.get("k0");  // now the newest
  cache.insert("new", image_of(4));
  EXPECT_EQ(cache.entry_count(), 512u);
  EXPECT_TRUE(cache.get("k0").has_value());
  EXPECT_FALSE(cache.get("k1").has_value());

  // Replacing a key subtracts the old size first: no double count, no eviction.
  cache.insert("k2", image_of(4));
  EXPECT_EQ(cache.entry_count(), 512u);
  // 512 entries of 4 bytes make 2048; counting the replaced image twice would give 2052.
  EXPECT_EQ(cache.bytes_held(), 512u * 4);

  // An image over the byte budget on its own empties the table and is stored.
  cache.insert("huge", make_cpu_layer_image(Bytes(EffectCache::kByteBudget + 4, 0), 1, 1));
  EXPECT_EQ(cache.entry_count(), 1u);
  // The image claims to be 1 × 1, so this holds only if the length of the buffer is counted and
  // not width × height.
  EXPECT_GT(cache.bytes_held(), EffectCache::kByteBudget);
}

TEST(EffectCache, DisabledCacheMissesAndDropsButKeepsItsEntries) {
  ManualClock t;
  EffectCache cache(t.clock());
  cache.insert("kept", image_of(8));
  cache.set_enabled(false);
  cache.insert("dropped", image_of(8));
  // A miss while disabled must not remove the entry, as the hit after switching back on shows.
  EXPECT_FALSE(cache.get("kept").has_value());
  cache.set_enabled(true);
  EXPECT_TRUE(cache.get("kept").has_value());
  EXPECT_FALSE(cache.get("dropped").has_value());
  // A hit shares the pixels instead of copying them.
  auto a = cache.get("kept"), b = cache.get("kept");
  EXPECT_EQ(std::get<0>(a->pixels).get(), std::get<0>(b->pixels).get());
}

TEST(EffectCache, EachReportTakesTheLookupsSinceThePreviousOne) {
  EffectCache cache;
  for (int i = 0; i < 3; ++i) cache.record_hit();
  cache.record_miss();
  // Takes what has gathered since the last call and starts a new portion; the totals behind hits()
  // and misses() are not reset.
  auto first = cache.take_unreported_counts();
  EXPECT_EQ(first.hits, 3u);
  EXPECT_EQ(first.misses, 1u);
  cache.record_miss();
  auto second = cache.take_unreported_counts();
  EXPECT_EQ(second.hits, 0u);
  EXPECT_EQ(second.misses, 1u);
  EXPECT_EQ(cache.hits(), 3u) << "the totals keep growing for other readers";
  EXPECT_EQ(cache.misses(), 2u);
}

TEST(CacheCommands, ClearSwitchAndResidency) {
  testing::Harness h;
  auto& cache = h.app.state().get<EffectCache>();
  cache.insert("x", image_of(8));
  // A reference to the application's own state, so the commands below act on what is set here.
  auto& warm = h.app.state().get<PreviewWarmState>();
  (*warm.prefix.lock())->emplace(PreviewPrefixWarm{std::make_shared<const StablePrefixSnapshot>(), 3});
  (*warm.temporal.lock())->emplace(PreviewTemporalWarm{{}, 3, 1});

  // Clearing also drops both warm previews but leaves the switch as it was. A command without a
  // result answers the JSON text null.
  EXPECT_EQ(h.call("clear_effect_cache")->text, "null");
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_TRUE(cache.is_enabled());
  EXPECT_FALSE((*warm.prefix.lock())->has_value());
  EXPECT_FALSE((*warm.temporal.lock())->has_value());

  EXPECT_EQ(h.call("set_cache_enabled", R"({"enabled":false})")->text, "null");
  EXPECT_FALSE(cache.is_enabled());
  EXPECT_EQ(h.call("set_gpu_residency", R"({"enabled":false})")->text, "null");
  EXPECT_FALSE(gpu_residency_enabled().load());
  // The flag is reached through a free function and not through this harness, so it is set back to
  // true here.
  h.call("set_gpu_residency", R"({"enabled":true})");
  EXPECT_EQ(
      h.call("set_cache_enabled", "{}")->text,
      "invalid args `enabled` for command `set_cache_enabled`: command set_cache_enabled missing required key enabled");
}

TEST(CacheCommands, InvalidateReadsTheStackAndChangesNothing) {
  testing::Harness h;
  auto& cache = h.app.state().get<EffectCache>();
  cache.insert("x", image_of(8));
  auto ok = h.call(
      "invalidate_effect_cache",
      R"({"items":[{"kind":"effect","id":"e1","name":"Bits","type":"bit_plane","enabled":true,"order":0,"parameters":{}}],"itemId":"e1"})");
  EXPECT_EQ(ok->text, "null");
  EXPECT_EQ(cache.entry_count(), 1u);
  auto bad = h.call("invalidate_effect_cache", R"({"items":[{"kind":"nope"}],"itemId":"e1"})");
  EXPECT_EQ(bad->kind, Answer::Kind::Error);
  // Only the start is fixed; the rest is the parser's own reason for refusing the unknown kind.
  EXPECT_TRUE(bad->text.starts_with("invalid args `items` for command `invalidate_effect_cache`: ")) << bad->text;
}

}  // namespace
}  // namespace qv
