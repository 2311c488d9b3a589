/*
 * Exercises placing an RGBA frame on a canvas and the bookkeeping that records which path a render
 * took. Placement is checked by exact bytes where the result must be a copy or empty, and by size
 * or single alpha bytes where it is composited. A probe holds one record of a walker label and
 * counters; the registry hands out a token per probe id, wants it back on completion and then
 * gives the record away once.
 */
#include <gtest/gtest.h>

#include <limits>

#include "render/render_path.hpp"

namespace qv {
namespace {

// Translate is the frame's centre as a fraction of the canvas, so 0.5, 0.5 with unit scale leaves
// a frame of the canvas's size where it is.
json::Transform identity() {
  json::Transform t;
  t.translate = {0.5f, 0.5f};
  t.scale = {1, 1};
  return t;
}

Bytes opaque_frame(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : std::uint8_t(i * 7);
  return px;
}

TEST(PlaceFrame, IdentityPlacementIsACopy) {
  Bytes frame = opaque_frame(64, 36);
  EXPECT_EQ(place_frame_on_canvas(64, 36, frame, 64, 36, identity()), frame);
  auto t = identity();
  // Negative zero compares equal to zero but has other bits, and the anchor must not matter
  // without rotation or scaling; both still have to give an exact copy.
  t.rotate = -0.0f;
  t.anchor = {0, 0};
  EXPECT_EQ(place_frame_on_canvas(64, 36, frame, 64, 36, t), frame);
}

TEST(PlaceFrame, HiddenColourUnderZeroAlphaIsCleared) {
  Bytes frame = opaque_frame(8, 4);
  frame[5 * 4 + 0] = 255, frame[5 * 4 + 1] = 0, frame[5 * 4 + 2] = 0, frame[5 * 4 + 3] = 0;
  Bytes expected = frame;
  // Only red needs clearing in the expected bytes, since green, blue and alpha of pixel 5 were
  // already set to 0.
  expected[5 * 4 + 0] = 0;
  EXPECT_EQ(place_frame_on_canvas(8, 4, frame, 8, 4, identity()), expected);
}

TEST(PlaceFrame, MismatchedBytesGiveATransparentCanvas) {
  Bytes frame = opaque_frame(8, 4);
  frame.pop_back();
  EXPECT_EQ(place_frame_on_canvas(10, 6, frame, 8, 4, identity()), Bytes(10 * 6 * 4, 0));
}

TEST(PlaceFrame, OtherPlacementsComposite) {
  Bytes frame = opaque_frame(16, 9);
  auto t = identity();
  // A full turn is not written as zero rotation, so only the output size is checked, not equal
  // bytes.
  t.rotate = 360;
  Bytes out = place_frame_on_canvas(16, 9, frame, 16, 9, t);
  EXPECT_EQ(out.size(), frame.size());
  // A smaller frame is fitted and centred: the canvas keeps transparent bars.
  Bytes small = place_frame_on_canvas(32, 9, opaque_frame(16, 9), 16, 9, identity());
  // The 16 pixel wide frame leaves bars of 8 on each side of the 32 pixel canvas: pixel (0, 0)
  // lies in a bar, pixel (16, 4) in the frame.
  EXPECT_EQ(small[3], 0);
  EXPECT_EQ(small[(4 * 32 + 16) * 4 + 3], 255);
  t = identity();
  // At this scale the fitted frame is far narrower than a pixel, and the canvas stays empty.
  t.scale = {1e-7f, 1};
  EXPECT_EQ(place_frame_on_canvas(16, 9, opaque_frame(8, 4), 8, 4, t), Bytes(16 * 9 * 4, 0));
}

TEST(RenderPathProbe, KeepsTheLastLabelAndSaturatesCounters) {
  RenderPathProbe probe;
  EXPECT_FALSE((*probe.record.lock())->walker.has_value());
  set_render_path_walker(probe, "gpuResident");
  set_render_path_walker(probe, "cpu");
  EXPECT_EQ((*probe.record.lock())->walker, "cpu");
  (*probe.record.lock())->tail_readbacks = std::numeric_limits<std::uint32_t>::max();
  count_render_path(&probe, RenderPathCount::TailReadback);
  count_render_path(&probe, RenderPathCount::CpuFallback);
  count_render_path(nullptr, RenderPathCount::CpuFallback);
  // The counter stays at its maximum instead of wrapping to 0, and the call with a null probe
  // counts nowhere.
  EXPECT_EQ((*probe.record.lock())->tail_readbacks, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ((*probe.record.lock())->cpu_fallbacks, 1u);
}

// Pending entries are never evicted; completed ones are, oldest first, and each is taken once.
TEST(RenderPathProbeRegistry, HoldsSixteenAndHandsEachRecordOutOnce) {
  RenderPathProbeRegistry pending;
  std::vector<std::uint64_t> tokens;
  for (int i = 0; i < 16; ++i) tokens.push_back(*pending.register_probe("p" + std::to_string(i)));
  EXPECT_EQ(pending.register_probe("p16").error(), "too many active render-path probes");
  EXPECT_EQ(pending.take("p0").error(), "render-path probe p0 is still active");
  // The registry is full here, yet the duplicate id is what gets reported, so that check comes
  // before the one for room.
  EXPECT_EQ(pending.register_probe("p0").error(), "render-path probe id p0 is already active or awaiting collection");
  // The id is known but the token is not the one issued for it, so the completion is refused.
  EXPECT_EQ(pending.complete("p1", tokens[1] + 1, {}).error(), "render-path probe id p1 changed ownership");

  RenderPathProbeRegistry done;
  for (int i = 0; i < 16; ++i) {
    const std::string id = "c" + std::to_string(i);
    ASSERT_TRUE(done.complete(id, *done.register_probe(id), {}).ok());
  }
  // All sixteen places hold completed records, so this registration pushes out c0, the oldest.
  ASSERT_TRUE(done.register_probe("late").ok());
  EXPECT_EQ(done.take("c0").error(), "no completed render-path diagnostics for probe c0");
  EXPECT_TRUE(done.take("c1").ok());
  EXPECT_EQ(done.take("c1").error(), "no completed render-path diagnostics for probe c1");
  EXPECT_EQ(done.complete("c1", 1, {}).error(), "render-path probe id c1 is no longer registered");
}

TEST(StalePumpRun, NamesTheRunInDecimal) {
  EXPECT_EQ(stale_pump_run_error(0), "could not finalize stale prepared Live render pump run 0");
  // The largest 64-bit value shows that the number is printed as unsigned; a signed conversion
  // would give -1.
  EXPECT_EQ(stale_pump_run_error(std::numeric_limits<std::uint64_t>::max()),
            "could not finalize stale prepared Live render pump run 18446744073709551615");
}

}  // namespace
}  // namespace qv
