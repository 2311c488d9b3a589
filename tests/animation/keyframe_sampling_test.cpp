/*
 * Samples keyframe tracks at a given time and checks the values, the error texts and the grouping
 * of many tracks into parameter values. Small helpers build the tracks in code, with a fixed id
 * that the expected messages repeat. The tests keep three outcomes of sampling apart: an error,
 * success without a value when no keyframe is enabled, and success with a value. Grouping then
 * rounds numbers to the track's step, if it has one.
 */
#include "animation/keyframe_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

using document::KeyframeInterpolation;
using document::RenderAnimationTrack;
using document::RenderKeyframe;
using json::Value;
using enum KeyframeInterpolation;

// The id comes from std::to_string, so an infinite time gives "kinf", the name that the error test
// expects.
RenderKeyframe key(double t, Value v, KeyframeInterpolation i = Linear, bool disabled = false,
                   std::optional<std::array<double, 4>> bezier = std::nullopt) {
  RenderKeyframe k;
  k.id = "k" + std::to_string(t);
  k.timestamp = t;
  k.value = std::move(v);
  k.interpolation = i;
  k.bezier = bezier;
  k.disabled = disabled;
  return k;
}

RenderAnimationTrack track(std::vector<RenderKeyframe> keys, std::string effect = "fx", std::string path = "amount") {
  return {"t1", std::move(effect), std::move(path), std::move(keys)};
}

// NaN stands for a missing or non-numeric value because it compares unequal to every number, so
// the caller's own check fails too.
double number_at(const RenderAnimationTrack& t, double time) {
  auto v = sample_keyframe_track(t, time);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().text());
  if (!v.ok() || !*v || !(*v)->is_number()) return std::nan("");
  return *(*v)->as_f64();
}

TEST(KeyframeSampling, EasingsShapeTheSegmentOfTheLaterKeyframe) {
  // The fraction of the segment is eased, then scaled by 10: EaseIn squares 0.5 to 0.25, giving
  // 2.5, and EaseInOut at 0.25 gives 2 * 0.0625 = 0.125, so 1.25. Custom without a curve acts as
  // linear, and times outside the keys hold the nearest end.
  struct Case {
    KeyframeInterpolation end;
    double t, expected;
  } cases[] = {{Linear, 0.5, 5},        {EaseIn, 0.5, 2.5}, {EaseOut, 0.5, 7.5}, {EaseInOut, 0.25, 1.25},
               {EaseInOut, 0.75, 8.75}, {Step, 0.5, 0},     {Step, 0.999, 0},    {Custom, 0.5, 5},
               {Linear, -3, 0},         {Linear, 7, 10},    {EaseIn, 1, 10}};
  // For the curve checked after the loop, x = 0.5 has to be solved first; using 0.5 directly as
  // the curve parameter would give 0.5375, not 0.8024.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(number_at(track({key(0, 0), key(1, 10, c.end)}), c.t), c.expected) << int(c.end) << " " << c.t;
  // The standard ease curve through (0.25, 0.1) and (0.25, 1).
  EXPECT_NEAR(number_at(track({key(0, 0), key(1, 1, Custom, false, std::array{0.25, 0.1, 0.25, 1.0})}), 0.5), 0.8024,
              1e-4);
}

TEST(KeyframeSampling, KeyframesAreSortedCollapsedAndFiltered) {
  // Near-equal times collapse into the one entered last; disabled keyframes do not count.
  EXPECT_EQ(number_at(track({key(1.0, 3), key(1.0 + 5e-10, 4)}), 1.0), 4);
  // Entry order decides, not time: the key at 1.0 was entered last, so 3 wins although its time is
  // the earlier one.
  EXPECT_EQ(number_at(track({key(1.0 + 5e-10, 4), key(1.0, 3)}), 1.0), 3);
  EXPECT_EQ(number_at(track({key(2, 20), key(0, 0), key(1, 99, Linear, true)}), 1), 10);
  auto none = sample_keyframe_track(track({key(0, 1, Linear, true)}), 0.5);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // A value that is not a number holds until the next keyframe; an exact hit returns it as it is.
  auto text = track({key(0, 1), key(1, "x"), key(2, 5)});
  EXPECT_EQ(sample_keyframe_track(text, 0.5)->value(), Value(1));
  EXPECT_EQ(sample_keyframe_track(text, 1)->value(), Value("x"));
  EXPECT_EQ(sample_keyframe_track(text, 1.5)->value(), Value("x"));
}

TEST(KeyframeSampling, FailuresNameTheTrackAndTheTime) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The time is checked before the keys, so even an empty track fails at NaN.
  auto empty = sample_keyframe_track(track({}), nan);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(),
            "Invalid keyframe interpolation for track 't1' (effect 'fx', parameter 'amount') at nans: sample timestamp "
            "is not finite");
  auto bad_key = sample_keyframe_track(track({key(0, 0), key(INFINITY, 1)}), 2.5);
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().text(),
            "Invalid keyframe interpolation for track 't1' (effect 'fx', parameter 'amount') at 2.500000s: keyframe "
            "'kinf' has non-finite timestamp");
  // The exact result, 5e307, would fit in a double, but the difference of the two values, 2e308,
  // does not.
  auto overflow = sample_keyframe_track(track({key(0, -1e308), key(1, 1e308)}), 0.75);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().reason, "numeric interpolation result is not finite");
}

TEST(KeyframeSampling, ParameterTracksGroupByTargetAndPath) {
  std::vector<RenderAnimationTrack> tracks = {track({key(0, 1)}, "a", "x"), track({key(0, 2)}, "a", "x"),
                                              track({key(0, 3)}, "a", "y"), track({key(0, 4)}, "gone", "x"),
                                              track({key(0, 5, Linear, true)}, "b", "x")};
  // "gone" is not among the targets and "b" has no enabled keyframe, so only "a" gets an entry.
  auto values = sample_parameter_tracks(tracks, {"a", "b"}, 0.5);
  ASSERT_TRUE(values.ok()) << values.error();
  EXPECT_EQ(values->size(), 1u);
  EXPECT_EQ(values->at("a").at("x"), Value(2));  // the later track wins
  EXPECT_EQ(values->at("a").at("y"), Value(3));
  // A track with a step puts its numbers on it, whole steps as integers; other values pass.
  struct Stepped {
    std::optional<double> step;
    Value first, want;
  } stepped[] = {{1, Value(0), Value(std::int64_t(2))},  // 1.5 rounds to 2
                 {0.25, Value(0), Value(1.5)},
                 {std::nullopt, Value(0), Value(1.5)},
                 {1, Value("text"), Value("text")}};
  // Halfway from 0 to 3 is 1.5, already a multiple of 0.25, so only the step of 1 changes it.
  for (const auto& c : stepped) {
    RenderAnimationTrack t = track({key(0, c.first), key(1, 3)}, "s", "n");
    t.step = c.step;
    EXPECT_EQ(sample_parameter_tracks({t}, {"s"}, 0.5)->at("s").at("n"), c.want) << c.step.value_or(0);
  }
  // No targets present: nothing is evaluated, not even at a time that cannot be sampled.
  EXPECT_TRUE(sample_parameter_tracks(tracks, {}, std::nan(""))->empty());
  auto failed = sample_parameter_tracks(tracks, {"a"}, std::nan(""));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("sample timestamp is not finite"), std::string::npos);
}

}  // namespace
}  // namespace qv
