// The canvas image state: limits, generations, extension and scaled copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "state/image_state.hpp"

namespace qv {
namespace {

// A 2 × 2 image grown with solid fills so each pixel tells where it came from; red channel:
// (0,0)=10 (1,0)=20 (0,1)=30 (1,1)=30.
void store_quad(ImageStateManager& m) {
  // Starts as one pixel of 10. The first extension adds 20 on its right, the second adds a whole
  // lower row of 30. The three steps also use up three generations.
  ASSERT_TRUE(m.create_blank_canvas_image(1, 1, CanvasColorSpace::Srgb, Rgba8{10, 0, 0, 255}).ok());
  ASSERT_TRUE(m.extend_canvas_image(2, 1, "tl", "solid", Rgba8{20, 0, 0, 255}).ok());
  ASSERT_TRUE(m.extend_canvas_image(2, 2, "tl", "solid", Rgba8{30, 0, 0, 255}).ok());
}

TEST(ImageStateLimits, BlankCanvasSizesAreCheckedInOrder) {
  // The last cases break two rules at once to fix the order: 0 × 20000 reports the zero before the
  // edge, and 20000 × 16384 the edge before the area.
  struct Case {
    std::uint32_t w, h;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {8192, 8192, nullptr},
      {16384, 1, nullptr},
      {8193, 8192, "Blank canvas dimensions exceed maximum area of 67108864 pixels"},
      {16385, 1, "Blank canvas dimensions exceed maximum edge of 16384 px"},
      {0, 10, "Blank canvas dimensions must be positive"},
      {0, 20000, "Blank canvas dimensions must be positive"},
      {20000, 16384, "Blank canvas dimensions exceed maximum edge of 16384 px"},
  };
  for (const auto& c : cases) {
    // A fresh manager for each case, so a generation of 0 proves that the refused canvas was not
    // stored.
    ImageStateManager m;
    auto r = m.create_blank_canvas_image(c.w, c.h, CanvasColorSpace::DisplayP3, std::nullopt);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, (ImageSize{c.w, c.h}));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(*m.image_generation(), 0u);
    }
  }
}

TEST(ImageStateBlank, FillAndTransparency) {
  ImageStateManager m;
  ASSERT_TRUE(m.create_blank_canvas_image(3, 2, CanvasColorSpace::Srgb, std::nullopt).ok());
  auto snap = m.image_snapshot();
  ASSERT_TRUE(snap.ok());
  // Without a fill all 24 bytes are zero, which is transparent black.
  EXPECT_EQ(snap->pixels, Bytes(3 * 2 * 4, 0));
  EXPECT_FALSE(m.blank_canvas_fill_color()->has_value());
  EXPECT_EQ(*m.image_color_space(), CanvasColorSpace::Srgb);

  // The half-transparent red must be stored as given; multiplied by its alpha, the red would be
  // 128 instead of 255.
  const Rgba8 fill{255, 0, 0, 128};
  ASSERT_TRUE(m.create_blank_canvas_image(3, 2, CanvasColorSpace::DisplayP3, fill).ok());
  snap = m.image_snapshot();
  for (std::size_t i = 0; i < snap->pixels.size(); i += 4)
    EXPECT_EQ(0, std::memcmp(snap->pixels.data() + i, fill.data(), 4)) << "pixel " << i / 4;
  EXPECT_EQ(*m.blank_canvas_fill_color(), fill);
  EXPECT_EQ(*m.image_color_space(), CanvasColorSpace::DisplayP3);
}

TEST(ImageStateGeneration, RisesWithEveryReplacementAndReadsZeroWhenEmpty) {
  ImageStateManager m;
  // The dereference opens the result of the call; with no image the generation is 0 and no error.
  EXPECT_EQ(*m.image_generation(), 0u);
  EXPECT_FALSE(m.image_dimensions()->has_value());
  EXPECT_EQ(m.image_snapshot().error(), "No image loaded");
  EXPECT_EQ(m.image_pixels_at_scale(0.5f).error(), "No image loaded");
  EXPECT_EQ(m.extend_canvas_image(4, 4, "cc", "transparent", std::nullopt).error(), "No image loaded");

  ASSERT_TRUE(m.create_blank_canvas_image(4, 4, CanvasColorSpace::Srgb, std::nullopt).ok());
  EXPECT_EQ(*m.image_generation(), 1u);
  ASSERT_TRUE(m.extend_canvas_image(6, 4, "cc", "transparent", std::nullopt).ok());
  EXPECT_EQ(*m.image_generation(), 2u);
  EXPECT_FALSE(m.create_blank_canvas_image(0, 4, CanvasColorSpace::Srgb, std::nullopt).ok());
  // The refused canvas neither replaced the image nor used up a number.
  EXPECT_EQ(*m.image_generation(), 2u);
  ASSERT_TRUE(m.clear_loaded_image().ok());
  EXPECT_EQ(*m.image_generation(), 0u);
  EXPECT_FALSE(m.image_color_space()->has_value());
  ASSERT_TRUE(m.create_blank_canvas_image(4, 4, CanvasColorSpace::Srgb, std::nullopt).ok());
  // Clearing makes the generation read 0 but does not restart the count, so the next image gets 3.
  // Whoever remembers 1 or 2 cannot take the new image for an old one.
  EXPECT_EQ(*m.image_generation(), 3u);
}

TEST(ImageStateExtendModes, AnchorsAndFillModes) {
  // The anchor says where the old image stays, vertical letter first. At "cc", going from 2 to 4
  // columns puts one on each side. At "bc", 3 × 1 keeps the bottom row, and the single extra
  // column goes to the right, since 1 / 2 rounds down to 0 on the left. The 1 × 1 cases crop to
  // one corner.
  struct Case {
    std::uint32_t w, h;
    const char* anchor;
    const char* mode;
    std::vector<std::uint8_t> reds;  // row by row
  } cases[] = {
      {4, 2, "cc", "transparent", {0, 10, 20, 0, 0, 30, 30, 0}},
      {4, 2, "cl", "clamp", {10, 20, 20, 20, 30, 30, 30, 30}},
      {4, 2, "cr", "mirror", {20, 10, 10, 20, 30, 30, 30, 30}},
      {3, 1, "bc", "solid", {30, 30, 99}},
      {1, 1, "br", "transparent", {30}},
      {1, 1, "tl", "transparent", {10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.anchor) + " " + c.mode);
    ImageStateManager m;
    store_quad(m);
    // The colour is passed in each mode, but 99 may show up only under "solid".
    auto r = m.extend_canvas_image(c.w, c.h, c.anchor, c.mode, Rgba8{99, 0, 0, 255});
    ASSERT_TRUE(r.ok()) << r.error();
    auto snap = m.image_snapshot();
    ASSERT_EQ(snap->width, c.w);
    std::vector<std::uint8_t> reds;
    // Four bytes a pixel, red first, so each fourth byte is taken.
    for (std::size_t i = 0; i < snap->pixels.size(); i += 4) reds.push_back(snap->pixels[i]);
    EXPECT_EQ(reds, c.reds);
  }
}

TEST(ImageStateExtendModes, MirrorReflectsAcrossAHundredPixelEdge) {
  ImageStateManager m;
  // Build a 100 × 1 ramp: grow one pixel at a time with a solid fill of red = x.
  ASSERT_TRUE(m.create_blank_canvas_image(1, 1, CanvasColorSpace::Srgb, Rgba8{0, 0, 0, 255}).ok());
  for (std::uint32_t x = 1; x < 100; ++x)
    ASSERT_TRUE(m.extend_canvas_image(x + 1, 1, "tl", "solid", Rgba8{std::uint8_t(x), 0, 0, 255}).ok());
  // 100 new columns split evenly, so the ramp lies at x = 50 to 149.
  ASSERT_TRUE(m.extend_canvas_image(200, 1, "cc", "mirror", std::nullopt).ok());
  auto snap = m.image_snapshot();
  const auto red = [&](std::uint32_t x) { return snap->pixels[x * 4]; };
  EXPECT_EQ(red(50), 0);
  EXPECT_EQ(red(149), 99);
  // The mirror repeats the edge pixel: 49 shows the same 0 as 50, and 48 then shows 1. On the
  // right 150 repeats 99 and 151 shows 98.
  EXPECT_EQ(red(49), 0);
  EXPECT_EQ(red(48), 1);
  EXPECT_EQ(red(150), 99);
  EXPECT_EQ(red(151), 98);
}

TEST(ImageStateExtendModes, FailuresLeaveTheStateAlone) {
  ImageStateManager m;
  ASSERT_TRUE(m.create_blank_canvas_image(2, 2, CanvasColorSpace::Srgb, std::nullopt).ok());
  // "lc" has its letters the wrong way round and is refused, while "cl" is a valid anchor. The
  // last size has four times the area allowed for a blank canvas, yet the missing colour is what
  // gets reported.
  struct Case {
    std::uint32_t w, h;
    const char* anchor;
    const char* mode;
    std::optional<Rgba8> fill;
    const char* error;
  } cases[] = {
      {0, 2, "cc", "transparent", std::nullopt, "Canvas dimensions must be positive"},
      {16385, 2, "cc", "transparent", std::nullopt, "Canvas dimensions exceed maximum of 16384 px"},
      {4, 4, "middle", "transparent", std::nullopt, "Unknown anchor position: middle"},
      {4, 4, "lc", "transparent", std::nullopt, "Unknown anchor position: lc"},
      {4, 4, "cc", "wrap", std::nullopt, "Unknown fill mode: wrap"},
      {16384, 16384, "cc", "solid", std::nullopt, "Solid fill mode requires a fill_color"},
  };
  for (const auto& c : cases) {
    auto r = m.extend_canvas_image(c.w, c.h, c.anchor, c.mode, c.fill);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // The only number drawn is the one for the canvas made at the start.
  EXPECT_EQ(*m.image_generation(), 1u);
  EXPECT_EQ(**m.image_dimensions(), (ImageSize{2, 2}));
}

TEST(ImageStateGeneration, ConcurrentReplacementsEachTakeTheirOwn) {
  ImageStateManager m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(m.create_blank_canvas_image(8, 8, CanvasColorSpace::Srgb, std::nullopt).ok());
        // Another thread may have put its 8 × 8 or 9 × 9 image in place by now; both can be
        // extended to 9 × 9, and no thread clears the image, so the call must succeed whatever the
        // order.
        EXPECT_TRUE(m.extend_canvas_image(9, 9, "cc", "clamp", std::nullopt).ok());
        EXPECT_TRUE(m.image_pixels_at_scale(0.5f).ok());
      }
    });
  for (auto& t : threads) t.join();
  // 400 replacements drew 400 generations; the one stored is one of them, never 0.
  const auto g = *m.image_generation();
  // Four threads × 50 rounds × 2 replacements make 400. Only the range is checked here, because
  // the threads finish in no fixed order.
  EXPECT_GE(g, 1u);
  EXPECT_LE(g, 400u);
  ASSERT_TRUE(m.create_blank_canvas_image(1, 1, CanvasColorSpace::Srgb, std::nullopt).ok());
  // One more replacement must get 401. A number drawn twice or skipped in the race would show
  // here.
  EXPECT_EQ(*m.image_generation(), 401u);
}

TEST(ImageStateScale, CopiesAndResamples) {
  ImageStateManager m;
  ASSERT_TRUE(m.create_blank_canvas_image(100, 100, CanvasColorSpace::Srgb, Rgba8{1, 2, 3, 4}).ok());
  // A scale this close to 1 counts as 1 and gives back the pixels unchanged; 100 × 1.0005 is
  // 100.05, still 100 wide.
  auto same = m.image_pixels_at_scale(1.0005f);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->pixels, m.image_snapshot()->pixels);
  EXPECT_EQ(same->width, 100u);

  // Sides are 100 × scale as whole pixels, so 33.3 becomes 33, and at least 1: 0.01, a negative
  // scale and NaN all end as a single pixel instead of an error.
  struct Case {
    float scale;
    std::uint32_t side;
  } cases[] = {{0.0001f, 1}, {0.5f, 50}, {0.333f, 33}, {2.0f, 200}, {1.5f, 150}, {-3.0f, 1}, {NAN, 1}};
  for (const auto& c : cases) {
    auto r = m.image_pixels_at_scale(c.scale);
    ASSERT_TRUE(r.ok()) << c.scale;
    EXPECT_EQ(r->width, c.side);
    EXPECT_EQ(r->height, c.side);
    // Checked with ASSERT because the next lines index from the end of the buffer.
    ASSERT_EQ(r->pixels.size(), std::size_t(c.side) * c.side * 4);
    // A flat colour stays flat under either filter.
    EXPECT_EQ(r->pixels[r->pixels.size() - 4], 1);
    // Alpha stays 4 and, above, red stays 1, so resampling does not lose faint colours to a low
    // alpha.
    EXPECT_EQ(r->pixels[r->pixels.size() - 1], 4);
  }
}

}  // namespace
}  // namespace qv
