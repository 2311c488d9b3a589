/*
 * Checks the bounded list of stored generations and the history built from it. Storing appends at
 * the back and drops the oldest entry past sixteen. A history is gathered per effect key, starting
 * at a chosen generation and going back.
 */
#include "state/temporal_frame.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

// One opaque pixel whose first byte is v, so a test can tell which frame it got.
TemporalFrame frame_of(std::uint8_t v) { return {std::make_shared<const Bytes>(Bytes{v, v, v, 255}), 1, 1}; }

StoredTemporalGeneration generation(std::uint64_t g, TemporalCaptures captures) {
  return {g, std::uint32_t(g), std::move(captures)};
}

TEST(TemporalFrameStore, HoldsSixteenGenerationsAndReplacesOneStoredAgain) {
  TemporalFrames frames;
  // The seventeenth store pushes out generation 1, which leaves 2 at the front.
  for (std::uint64_t g = 1; g <= 17; ++g) store_temporal_generation(frames, generation(g, {}));
  ASSERT_EQ(frames.generations.size(), 16u);
  EXPECT_EQ(frames.generations.front().generation, 2u);
  // Generation 5 moves from the middle to the back instead of appearing twice, so nothing else is
  // pushed out.
  store_temporal_generation(frames, generation(5, {{"effect:a", frame_of(9)}}));
  ASSERT_EQ(frames.generations.size(), 16u);
  EXPECT_EQ(frames.generations.back().generation, 5u);
  EXPECT_EQ(std::count_if(frames.generations.begin(), frames.generations.end(),
                          [](const auto& e) { return e.generation == 5; }),
            1);
}

TEST(TemporalFrameStore, ContinuesFromAGenerationWithItAndTheOlderOnesNewestFirst) {
  TemporalFrames frames;
  store_temporal_generation(frames, generation(1, {{"effect:a", frame_of(1)}}));
  store_temporal_generation(frames, generation(2, {{"effect:a", frame_of(2)}, {"effect:b", frame_of(20)}}));
  store_temporal_generation(frames, generation(3, {{"effect:a", frame_of(3)}}));

  const TemporalHistory from2 = temporal_history_from_generation(frames, 2);
  ASSERT_EQ(from2.at("effect:a").size(), 2u) << "generation 3 is newer than the one continued";
  EXPECT_EQ((*from2.at("effect:a")[0].pixels)[0], 2);
  EXPECT_EQ((*from2.at("effect:a")[1].pixels)[0], 1);
  // Only generation 2 captured this key, so its history is shorter than that of effect:a.
  EXPECT_EQ(from2.at("effect:b").size(), 1u);
  EXPECT_TRUE(temporal_history_from_generation(frames, 7).empty()) << "a generation not stored";
}

}  // namespace
}  // namespace qv
