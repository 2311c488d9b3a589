#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "animation/preview_warm.hpp"
#include "animation_frames.hpp"
#include "render/render_path.hpp"

namespace qv {
namespace {

using testing::bit_plane;
using testing::decode;
using testing::fill_canvas;
using testing::Harness;
using testing::preview_image;
using testing::PreviewImage;
using testing::project;
using testing::ramp;
using testing::render_args;

// Bit `bit` of red, green and blue inverted, as the bit plane layers of these stacks do.
Rgba8 flip_bit(Rgba8 px, int bit) {
  for (int c = 0; c < 3; ++c) px[c] ^= std::uint8_t(1 << bit);
  return px;
}

// A 4 x 3 canvas on the path the fixture picks; bit plane 0 inverted under an opacity ramp
// from 0 to 1 over one second, at 10 frames a second.
class AnimationPreview : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    gpu_residency_enabled().store(GetParam());
    fill_canvas(h, 4, 3, {200, 101, 51, 255});
  }
  void TearDown() override { gpu_residency_enabled().store(true); }

  std::string args(const std::string& tracks, std::string_view extra, std::string items = "") {
    if (items.empty()) items = bit_plane("fx", "invert", 7) + "," + bit_plane("still", "invert", 1, R"(,"order":-1)");
    return R"({"project":)" + project(1, 10, tracks) + R"(,"items":[)" + items + R"(],"previewScale":1)" +
           std::string(extra) + "}";
  }
  PreviewImage frame(const std::string& a) {
    auto answer = h.call("render_animation_preview_frame", a);
    EXPECT_EQ(answer->kind, Answer::Kind::Bytes) << answer->text;
    return preview_image(answer->bytes.data(), answer->bytes.size());
  }
  // The same stack rendered once with the values written in by hand.
  Bytes still(int plane, std::string_view opacity) {
    return decode(*h.call("render_effect_stack",
                          render_args(bit_plane("fx", "invert", plane, R"(,"opacity":)" + std::string(opacity)) + "," +
                                      bit_plane("still", "invert", 1, R"(,"order":-1)"))))
        .pixels;
  }

  Harness h;
};

TEST_P(AnimationPreview, FramesAreTheStackRenderedWithTheValuesOfTheirTime) {
  const std::string tracks = ramp("fx", "opacity", "0", "1", 1) + "," + ramp("fx", "plane", "7", "3", 1, "step");
  struct Case {
    int frame, plane;
    const char* opacity;
  } cases[] = {{0, 7, "0"}, {5, 7, "0.5"}, {9, 7, "0.9"}, {10, 3, "1"}, {25, 3, "1"}};
  Bytes previous;
  for (const auto& c : cases) {
    const PreviewImage f = frame(args(tracks, R"(,"frameNumber":)" + std::to_string(c.frame)));
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.height, 3u);
    EXPECT_EQ(f.space, 0);
    EXPECT_EQ(f.pixels, still(c.plane, c.opacity)) << c.frame;
    if (c.frame <= 10) EXPECT_NE(f.pixels, previous) << c.frame;
    previous = f.pixels;
  }
}

// The easing of the keyframe that ends a segment shapes it: at progress p the opacity is
// p² (ease-in), p(2 − p) (ease-out), 2p² below one half and p(4 − 2p) − 1 above (ease-in-out).
TEST_P(AnimationPreview, EasedKeyframesShapeTheFramesBetweenThem) {
  struct Case {
    const char* easing;
    int frame;
    double (*ease)(double);
  } cases[] = {
      {"ease-in", 3, [](double p) { return p * p; }},
      {"ease-out", 3, [](double p) { return p * (2 - p); }},
      {"ease-in-out", 2, [](double p) { return 2 * p * p; }},
      {"ease-in-out", 7, [](double p) { return p * (4 - 2 * p) - 1; }},
  };
  const Rgba8 below = flip_bit({200, 101, 51, 255}, 1);
  for (const auto& c : cases) {
    const double p = c.frame / 10.0, opacity = c.ease(p);
    const std::string what = std::string(c.easing) + " at frame " + std::to_string(c.frame);
    const PreviewImage f =
        frame(args(ramp("fx", "opacity", "0", "1", 1, c.easing), R"(,"frameNumber":)" + std::to_string(c.frame)));
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, opacity).ptr;
    EXPECT_EQ(f.pixels, still(7, std::string_view(text, end - text))) << what;
    EXPECT_NE(f.pixels, still(7, std::to_string(p))) << what << ": not the linear value";
    const Rgba8 want = blend_pixel(below, flip_bit(below, 7), "normal", float(opacity));
    ASSERT_EQ(f.pixels.size(), 48u) << what;
    for (std::size_t i = 0; i < 48; ++i)
      EXPECT_LE(std::abs(int(f.pixels[i]) - int(want[i % 4])), 1) << what << " " << i;
  }
}

// A linear track on a whole-number parameter (the bit plane) lands on the track's step between
// its keyframes: 7 → 3 at frame 3 is 5.8, drawn as plane 6 (the fraction alone was refused).
TEST_P(AnimationPreview, AWholeNumberParametersLinearTrackLandsOnItsStep) {
  std::string stepped = ramp("fx", "plane", "7", "3", 1);
  stepped.insert(stepped.find(R"(,"keyframes")"), R"(,"step":1)");
  EXPECT_EQ(frame(args(stepped, R"(,"frameNumber":3)")).pixels, still(6, "1"));
  EXPECT_EQ(frame(args(stepped, R"(,"frameNumber":5)")).pixels, still(5, "1"));
}

TEST_P(AnimationPreview, BatchesAnswerEveryRequestedFrameInRequestOrder) {
  const std::string tracks = ramp("fx", "opacity", "0", "1", 1);
  auto answer = h.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[10,0,10])"));
  ASSERT_EQ(answer->kind, Answer::Kind::Bytes) << answer->text;
  const Bytes& b = answer->bytes;
  const std::size_t entry = 18 + 4 * 3 * 4;
  ASSERT_EQ(b.size(), 4 + 3 * entry);
  std::uint32_t count = 0;
  std::memcpy(&count, b.data(), 4);
  EXPECT_EQ(count, 3u);
  const std::uint32_t numbers[] = {10, 0, 10};
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t* e = b.data() + 4 + i * entry;
    std::uint32_t number = 0, length = 0;
    std::memcpy(&number, e, 4);
    std::memcpy(&length, e + 5, 4);
    EXPECT_EQ(number, numbers[i]);
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(length, 9u + 48);
    EXPECT_EQ(preview_image(e + 9, length).pixels,
              frame(args(tracks, R"(,"frameNumber":)" + std::to_string(numbers[i]))).pixels);
  }
  auto empty =
      h.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[],"sharedFrameTransport":true)"));
  EXPECT_EQ(empty->bytes, Bytes(4, 0));
}

// The prefix's snapshot is built once while the prefix, scale and image stay the same; a batch
// without a stable prefix empties the slot, one without temporal effects the temporal slot.
TEST_P(AnimationPreview, TheStablePrefixStaysWarmWhileItsKeyHolds) {
  auto& warm = h.app.state().get<PreviewWarmState>();
  const auto snapshot = [&]() -> const StablePrefixSnapshot* {
    auto slot = warm.prefix.lock();
    return **slot ? (**slot)->snapshot.get() : nullptr;
  };
  const std::string tracks = ramp("fx", "opacity", "0", "1", 1);
  (*warm.temporal.lock())->emplace(PreviewTemporalWarm{{}, 7, 3});
  ASSERT_EQ(h.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[1,2])"))->kind,
            Answer::Kind::Bytes);
  const StablePrefixSnapshot* first = snapshot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->prefix_len, 1u);
  EXPECT_FALSE((*warm.temporal.lock())->has_value()) << "a stack without temporal effects empties the ring's slot";

  auto again = h.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[3])"));
  EXPECT_EQ(snapshot(), first) << "the same prefix, scale and image reuse the snapshot";
  EXPECT_EQ(preview_image(again->bytes.data() + 13, again->bytes.size() - 13).pixels,
            frame(args(tracks, R"(,"frameNumber":3)")).pixels);

  h.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[3],"previewScale":0.5)"));
  ASSERT_NE(snapshot(), nullptr);
  EXPECT_EQ(snapshot()->width, 2u) << "another scale builds another snapshot";
  fill_canvas(h, 4, 3, {9, 9, 9, 255});
  const StablePrefixSnapshot* half = snapshot();
  h.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[3],"previewScale":0.5)"));
  EXPECT_NE(snapshot(), half) << "another image builds another snapshot";

  h.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[3])", bit_plane("fx", "invert", 7)));
  EXPECT_EQ(snapshot(), nullptr) << "no stable prefix, no snapshot";

  Harness empty;
  EXPECT_EQ(empty.call("render_animation_preview_frames", args(tracks, R"(,"frameNumbers":[0])"))->text,
            "No image loaded");
  EXPECT_EQ(preview_frame_size({100, 100}, 0.0001f), (ImageSize{1, 1}));
  EXPECT_EQ(preview_frame_size({10, 8}, 0.5f), (ImageSize{5, 4}));
}

// A preview samples a clip: one whose duration, rate or frame step cannot be sampled is
// refused with its text, and no more frames are asked for than the clip has, before any is
// rendered or held.
TEST_P(AnimationPreview, TheClipsTimingAndLengthHoldBeforeAnyFrameIsRendered) {
  const std::string items = R"(,"items":[)" + bit_plane("fx", "invert", 7) + R"(],"previewScale":1)";
  const struct {
    std::string project, error;
  } cases[] = {
      {project(0, 10, ""), "Animation duration must be a finite positive value; got 0"},
      {project(-1, 10, ""), "Animation duration must be a finite positive value; got -1"},
      {project(1, 0, ""), "Animation frame rate must be a finite positive value; got 0"},
      {project(1, -10, ""), "Animation frame rate must be a finite positive value; got -10"},
      {project(1, 10, "", 0), "Animation frame step must be at least 1; got 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("render_animation_preview_frame", R"({"project":)" + c.project + items + R"(,"frameNumber":0})")
                  ->text,
              c.error);
    EXPECT_EQ(h.call("render_animation_preview_frames", R"({"project":)" + c.project + items + R"(,"frameNumbers":[0]})")
                  ->text,
              c.error);
  }
  // One second at 10 frames a second has 10 frames.
  auto numbers = [](std::size_t n) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i) list += (i ? ",0" : "0");
    return list + "]";
  };
  auto frames = [&](std::size_t n) {
    return h.call("render_animation_preview_frames",
                  R"({"project":)" + project(1, 10, "") + items + R"(,"frameNumbers":)" + numbers(n) + "}");
  };
  EXPECT_EQ(frames(10)->kind, Answer::Kind::Bytes);
  EXPECT_EQ(frames(11)->text, "Asked for 11 preview frames of a clip of 10");
  EXPECT_EQ(frames(1000000)->text, "Asked for 1000000 preview frames of a clip of 10");
}

TEST_P(AnimationPreview, FailuresAreTheSamplersAndTheRenderersTexts) {
  // A frame rate of 0 would put frame 0 at 0 / 0 seconds: the clip's timing is refused first.
  auto bad_time = h.call("render_animation_preview_frame",
                         R"({"project":)" + project(1, 0, ramp("fx", "opacity", "0", "1", 1)) + R"(,"items":[)" +
                             bit_plane("fx", "invert", 0) + R"(],"previewScale":1,"frameNumber":0})");
  EXPECT_EQ(bad_time->kind, Answer::Kind::Error);
  EXPECT_EQ(bad_time->text, "Animation frame rate must be a finite positive value; got 0");
  auto negative = h.call("render_animation_preview_frame", args("", R"(,"frameNumber":-1)"));
  EXPECT_EQ(negative->kind, Answer::Kind::Error);
  Harness empty;
  auto none = empty.call("render_animation_preview_frame", args("", R"(,"frameNumber":0)"));
  EXPECT_EQ(none->text, "No image loaded");
}

TEST_P(AnimationPreview, PreviewScaleSizesTheFrame) {
  fill_canvas(h, 10, 8, {1, 2, 3, 255});
  const PreviewImage f = frame(args(ramp("fx", "opacity", "0", "1", 1), R"(,"frameNumber":3,"previewScale":0.5)"));
  EXPECT_EQ(f.width, 5u);
  EXPECT_EQ(f.height, 4u);
  EXPECT_EQ(f.pixels.size(), 5u * 4 * 4);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, AnimationPreview, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Gpu" : "Cpu"; });

}  // namespace
}  // namespace qv
