// The CPU walk writes each layer into the buffer of an image it dropped: images that are still
// held (cached prefixes, portal checkpoints, the frame below a blended layer) must come out
// unchanged however many layers follow them.
#include <gtest/gtest.h>

#include <string>

#include "effects/data_corruption/bit_plane.hpp"
#include "render/layer_blend.hpp"
#include "render/render_path.hpp"
#include "render_frames.hpp"

namespace qv {
namespace {

using namespace testing;

constexpr std::uint32_t kWidth = 8, kHeight = 4;
constexpr Rgba8 kCanvas{200, 100, 51, 255};

const char* const kModes[] = {"invert", "gray", "reverse", "slice", "invert", "clear"};

std::string layers(int count, int changed_plane = -1) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    const int plane = i == count - 1 && changed_plane >= 0 ? changed_plane : i % 8;
    items += (i ? "," : "") + ordered(bit_plane("l" + std::to_string(i), kModes[i % 6], plane), i);
  }
  return items;
}

Rgba8 plane_op(Rgba8 px, const std::string& mode, std::uint32_t plane) {
  auto out = effects::run_bit_plane_effect(Bytes(px.begin(), px.end()), 1, 1, {mode, plane});
  EXPECT_TRUE(out.ok()) << out.error();
  return {(*out)[0], (*out)[1], (*out)[2], (*out)[3]};
}

Rgba8 expected(int count, int changed_plane = -1) {
  Rgba8 px = kCanvas;
  for (int i = 0; i < count; ++i)
    px = plane_op(px, kModes[i % 6], i == count - 1 && changed_plane >= 0 ? changed_plane : i % 8);
  return px;
}

class RenderBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_residency_enabled().store(false);
    fill_canvas(h, kWidth, kHeight, kCanvas);
  }
  void TearDown() override { gpu_residency_enabled().store(true); }

  void expect_frame(const std::string& items, Rgba8 px, const std::string& what) {
    const Frame f = decode(*h.call("render_effect_stack", render_args(items)));
    EXPECT_EQ(f.pixels, solid(kWidth * kHeight, px)) << what;
  }

  Harness h;
};

TEST_F(RenderBuffers, CachedPrefixesSurviveTheLayersAfterThem) {
  ASSERT_EQ(h.call("set_cache_enabled", R"({"enabled":true})")->kind, Answer::Kind::Json);
  for (const char* pass : {"filled", "from the cache"}) expect_frame(layers(7), expected(7), pass);
  // The last layer changed: its input is the cached prefix of six, rendered before it.
  expect_frame(layers(7, 3), expected(7, 3), "changed last layer");
  ASSERT_EQ(h.call("set_cache_enabled", R"({"enabled":false})")->kind, Answer::Kind::Json);
  expect_frame(layers(7), expected(7), "cache off");
}

TEST_F(RenderBuffers, HeldImagesSurviveTheLayersAfterThem) {
  ASSERT_EQ(h.call("set_cache_enabled", R"({"enabled":false})")->kind, Answer::Kind::Json);
  // A portal input's checkpoint, shown over everything after it by an opaque output.
  const std::string portal_in =
      R"({"kind":"portal","id":"in","role":"input","pairId":"p","name":"","enabled":true,"order":1,)"
      R"("colorId":"","blendMode":"normal","opacity":1})";
  const std::string portal_out =
      R"({"kind":"portal","id":"out","role":"output","pairId":"p","name":"","enabled":true,"order":9,)"
      R"("colorId":"","blendMode":"normal","opacity":1})";
  std::string after;
  for (int i = 2; i < 7; ++i) after += "," + ordered(bit_plane("m" + std::to_string(i), kModes[i % 6], i), i);
  expect_frame(ordered(bit_plane("a", "invert", 7), 0) + "," + portal_in + after + "," + portal_out,
               plane_op(kCanvas, "invert", 7), "portal checkpoint");
  // A blended layer composites onto the image below it, which the layers before it made.
  const std::string blended = layers(5) + "," + ordered(bit_plane("top", "invert", 0, R"(,"opacity":0.5)"), 5);
  const Rgba8 below = expected(5), top = plane_op(below, "invert", 0);
  const Bytes over = composite_normal_bytes(Bytes(below.begin(), below.end()), Bytes(top.begin(), top.end()), 0.5f);
  expect_frame(blended, {over[0], over[1], over[2], over[3]}, "blended top");
}

}  // namespace
}  // namespace qv
