/*
 * Checks the command that captures where a sparkle effect has placed its glints, so that they can
 * be stored and drawn again. One test feeds the captured JSON back to the effect as its locked
 * positions and compares the two renders pixel for pixel. The other covers refusals: a target the
 * stack does not hold, and a parameter of the wrong type.
 */
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "render_frames.hpp"

namespace qv {
namespace {

using testing::decode;
using testing::effect;
using testing::fill_canvas;
using testing::Harness;
using testing::render_args;

// Items are spliced in as raw JSON, so an empty string gives an empty stack.
std::string snapshot_args(const std::string& items, std::string_view target) {
  return R"({"items":[)" + items + R"(],"targetId":")" + std::string(target) + R"(","scale":1})";
}

const std::string kSparkle =
    R"({"effectType":"sparkle","density":3000,"size":6,"placement":"highlights","highlightThreshold":0.5,"seed":5})";

// The pinned answer redraws the very glints the free placement draws, and repeats itself.
TEST(SparkleSnapshot, ReturnsThePlacedPositionsThatLockingRedraws) {
  Harness h;
  // Flat light grey: 230 / 255 is about 0.9, well above the highlight threshold of 0.5.
  fill_canvas(h, 64, 48, {230, 230, 230, 255});
  const std::string item = effect("s", "surface", kSparkle);
  auto a = h.call("capture_sparkle_position_snapshot", snapshot_args(item, "s"));
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  EXPECT_EQ(h.call("capture_sparkle_position_snapshot", snapshot_args(item, "s"))->text, a->text);
  const json::Value positions = json::parse(a->text).value();
  ASSERT_GT(positions.as_array()->size(), 3u);
  for (const json::Value& p : *positions.as_array())
    for (const char* key : {"x", "y", "uSize", "uIntensity"}) {
      // A value that is not a number becomes -1 and fails the lower bound.
      const double v = p.find(key)->as_f64().value_or(-1);
      EXPECT_GE(v, 0) << key;
      EXPECT_LE(v, 1) << key;
    }
  std::string reseeded = kSparkle;
  // The 8 is the length of "seed":5 with its quotes, so the JSON around it stays whole.
  reseeded.replace(reseeded.find("\"seed\":5"), 8, "\"seed\":6");
  EXPECT_NE(h.call("capture_sparkle_position_snapshot", snapshot_args(effect("s", "surface", reseeded), "s"))->text,
            a->text);

  std::string locked = kSparkle;
  // Inserted before the last character, the new members land inside the closing brace.
  locked.insert(locked.size() - 1, R"(,"lockPositions":true,"lockedPositions":)" + a->text);
  const auto free = decode(*h.call("render_effect_stack", render_args(item)));
  const auto pinned = decode(*h.call("render_effect_stack", render_args(effect("s", "surface", locked))));
  EXPECT_EQ(pinned.pixels, free.pixels);
  // A stored lock does not pin the snapshot itself.
  EXPECT_EQ(h.call("capture_sparkle_position_snapshot", snapshot_args(effect("s", "surface", locked), "s"))->text,
            a->text);
}

TEST(SparkleSnapshot, RefusesWhatItCannotRead) {
  Harness h;
  fill_canvas(h, 8, 8, {255, 255, 255, 255});
  const auto error = [&](const std::string& args) {
    auto a = h.call("capture_sparkle_position_snapshot", args);
    EXPECT_EQ(a->kind, Answer::Kind::Error);
    return a->text;
  };
  const std::string root =
      "Locking sparkle positions is supported only for effects at the stack's root level (not inside groups).";
  EXPECT_EQ(error(snapshot_args("", "s")), root);
  EXPECT_EQ(error(snapshot_args(effect("s", "surface", kSparkle), "t")), root);
  // The seed is a quoted "7": numeric text is refused, not converted.
  EXPECT_EQ(error(snapshot_args(effect("s", "surface", R"({"seed":"7"})"), "s")),
            "Invalid sparkle parameters: expected numeric value");
}

}  // namespace
}  // namespace qv
