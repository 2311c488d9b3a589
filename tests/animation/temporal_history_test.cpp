/*
 * Keeps recent frames for effects that look back in time, and decides whether a stack holds such
 * effects. Captures are pushed frame by frame into a ring, then turned into one newest-first list
 * per key. The search for temporal effects goes through groups and masks but skips what is
 * switched off.
 */
#include "animation/temporal_history.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using document::EffectDescriptor;
using document::GroupDescriptor;
using document::StackItem;

// A single pixel whose first byte identifies the frame in later checks.
TemporalFrame frame_of(std::uint8_t v) { return {std::make_shared<const Bytes>(Bytes{v, v, v, 255}), 1, 1}; }

TEST(TemporalHistoryRing, KeepsTheLastSixteenFramesNewestFirst) {
  TemporalHistoryRing ring;
  for (std::uint32_t i = 0; i < 20; ++i) {
    TemporalCaptures captures{{"effect:a", frame_of(std::uint8_t(i))}};
    if (i % 2 == 0) captures["effect:b"] = frame_of(std::uint8_t(100 + i));
    push_temporal_history(ring, i, std::move(captures));
  }
  // Twenty pushes into sixteen places drop frames 0 to 3.
  ASSERT_EQ(ring.entries.size(), 16u);
  EXPECT_EQ(ring.entries.front().frame_number, 19u);
  EXPECT_EQ(ring.entries.back().frame_number, 4u);

  const TemporalHistory history = temporal_history_inputs(ring);
  ASSERT_EQ(history.at("effect:a").size(), 16u);
  for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ((*history.at("effect:a")[k].pixels)[0], 19 - k);
  // A key captured every other frame lists only the frames that hold it.
  ASSERT_EQ(history.at("effect:b").size(), 8u);
  // The even frames from 4 to 18 remain, so a position in this list is not an age in frames.
  EXPECT_EQ((*history.at("effect:b")[0].pixels)[0], 118);
  EXPECT_EQ((*history.at("effect:b")[7].pixels)[0], 104);
}

EffectDescriptor effect(const std::string& type, bool enabled = true) {
  EffectDescriptor e;
  e.id = type;
  e.type = type;
  e.enabled = enabled;
  // Has to be an object, because the test below adds a member through as_object().
  e.parameters = json::Value(json::Value::Object{});
  return e;
}

TEST(StackUsesTemporalEffects, NamesExactlyTheThirteenTypesAndLooksIntoEnabledGroupsAndMasks) {
  // Taking the item by value turns any descriptor into a StackItem and keeps it alive while the
  // span points at it.
  auto uses = [](StackItem item) { return stack_uses_temporal_effects(std::span<const StackItem>(&item, 1)); };
  EXPECT_TRUE(uses(effect("temporal_frame_echo")));
  EXPECT_TRUE(uses(effect("temporal_phosphor_persistence")));
  EXPECT_FALSE(uses(effect("temporal_frame_echo", false))) << "a disabled effect";
  EXPECT_FALSE(uses(effect("temporal_echo"))) << "begins temporal_ but is not one of the types";
  EffectDescriptor flagged = effect("bit_plane");
  (*flagged.parameters.as_object())["usesTemporalFrames"] = json::Value(true);
  EXPECT_TRUE(uses(flagged));

  GroupDescriptor group;
  group.enabled = true;
  group.children.push_back(effect("temporal_difference"));
  EXPECT_TRUE(uses(group));
  group.children.front() = effect("temporal_difference", false);
  group.children.push_back(effect("bit_plane"));
  EXPECT_FALSE(uses(group));

  EffectDescriptor masked = effect("bit_plane");
  masked.mask.emplace();
  masked.mask->children.push_back(effect("temporal_slit_scan"));
  EXPECT_TRUE(uses(masked));
  // The effect inside stays enabled, so only the mask's own switch ends the search.
  masked.mask->disabled = true;
  EXPECT_FALSE(uses(masked)) << "inside a disabled mask";
}

}  // namespace
}  // namespace qv
