// Translate, crop and resolution on the CPU: their worked values, edge rules and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "effects/transform/crop.hpp"
#include "effects/transform/resolution.hpp"
#include "effects/transform/translate.hpp"
#include "effects/transform/warp_taps.hpp"
#include "gpu/place_resize.hpp"

namespace qv::effects {
namespace {

// Pixel (x, y) is (x, y, 7, 255): small pictures whose bytes name their places.
Bytes places(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = b.data() + (std::size_t(y) * w + x) * 4;
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 255;
    }
  return b;
}

Rgba8 at(const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = b.data() + (std::size_t(y) * w + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The source place of output pixel (x, y) through an inverse matrix (pixel centres at integers).
std::array<double, 2> source_of(const TranslateMatrix& m, double x, double y) {
  const double X = x + 0.5, Y = y + 0.5, w = m[2][0] * X + m[2][1] * Y + m[2][2];
  return {(m[0][0] * X + m[0][1] * Y + m[0][2]) / w - 0.5, (m[1][0] * X + m[1][1] * Y + m[1][2]) / w - 0.5};
}

TEST(Translate, WorkedValues) {
  TranslateParameters scaled;
  scaled.transform.scale = {2, 2};
  const auto s = source_of(build_translate_inverse_matrix(scaled, 100, 50, 100, 50), 0, 0);
  EXPECT_NEAR(s[0], 24.75, 1e-9);
  EXPECT_NEAR(s[1], 12.25, 1e-9);

  TranslateParameters moved;
  moved.transform.translate = {0.6f, 0.5f};
  EXPECT_NEAR(source_of(build_translate_inverse_matrix(moved, 100, 50, 100, 50), 30, 7)[0], 20, 1e-5);

  // A quarter turn about the centre of 100 x 50: the source corner (0, 0) lands on (75, -25).
  TranslateParameters turned;
  turned.transform.rotate = 90;
  const auto c = source_of(build_translate_inverse_matrix(turned, 100, 50, 100, 50), 75 - 0.5, -25 - 0.5);
  EXPECT_NEAR(c[0], -0.5, 1e-9);
  EXPECT_NEAR(c[1], -0.5, 1e-9);

  // The perspective pin moves the top-left corner a tenth of the width; the bottom-right stays.
  TranslateParameters pinned;
  pinned.perspectiveTlX = 0.1f;
  const auto m = build_translate_inverse_matrix(pinned, 100, 50, 100, 50);
  const auto tl = source_of(m, 10 - 0.5, -0.5), br = source_of(m, 100 - 0.5, 50 - 0.5);
  EXPECT_NEAR(tl[0], -0.5, 1e-6);
  EXPECT_NEAR(tl[1], -0.5, 1e-6);
  EXPECT_NEAR(br[0], 99.5, 1e-6);
  EXPECT_NEAR(br[1], 49.5, 1e-6);
}

TEST(Translate, CanvasEdgesAndIdentity) {
  const Bytes in = places(100, 3);
  // Defaults with the transparent boundary are the input itself.
  EXPECT_EQ(*translate_image_cpu(in, 100, 3, 100, 3, {}), in);
  // A wider canvas centres the input with a 10 px margin each side.
  TranslateParameters nearest;
  nearest.interpolation = "nearest";
  const Bytes wide = *translate_image_cpu(in, 100, 3, 120, 3, nearest);
  EXPECT_EQ(at(wide, 120, 9, 1), (Rgba8{0, 0, 0, 0}));
  EXPECT_EQ(at(wide, 120, 10, 1), (Rgba8{0, 1, 7, 255}));
  EXPECT_EQ(at(wide, 120, 109, 1), (Rgba8{99, 1, 7, 255}));
  EXPECT_EQ(at(wide, 120, 110, 1), (Rgba8{0, 0, 0, 0}));
  // The margins by boundary: mirror repeats the edge pixel once, tile wraps, clamp holds.
  struct Case {
    const char* boundary;
    std::uint8_t left_of_edge, right_of_edge;  // canvas columns 9 and 110
  } cases[] = {{"mirror", 0, 99}, {"tile", 99, 0}, {"clamp", 0, 99}};
  for (const auto& c : cases) {
    nearest.boundary = c.boundary;
    const Bytes out = *translate_image_cpu(in, 100, 3, 120, 3, nearest);
    EXPECT_EQ(at(out, 120, 9, 0)[0], c.left_of_edge) << c.boundary;
    EXPECT_EQ(at(out, 120, 110, 0)[0], c.right_of_edge) << c.boundary;
  }
  // A half-pixel move, bilinear: the mean of horizontal neighbours.
  TranslateParameters half;
  half.transform.translate = {0.5f + 0.5f / 64, 0.5f};
  half.boundary = "clamp";
  const Bytes narrow = places(64, 3);
  EXPECT_EQ(at(*translate_image_cpu(narrow, 64, 3, 64, 3, half), 64, 41, 1)[0], 41);  // 40.5 rounds up
  EXPECT_EQ(translate_image_cpu(Bytes(5), 2, 2, 2, 2, {}).error(), "Translate: size mismatch (5 vs 16)");
}

TEST(Translate, HostileTransformsStayInsideTheirCasts) {
  const Bytes in = places(9, 5);
  constexpr float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
  TranslateParameters cases[6];
  cases[0].transform.scale = {0, 0};  // singular: the identity
  cases[1].transform.scale = {1e-30f, 1e30f};
  cases[2].transform.rotate = kNaN;
  cases[3].transform.translate = {kInf, -kInf};
  cases[4].perspectiveTlX = 3e38f, cases[4].perspectiveBrY = -3e38f;
  cases[5].skewX = 90, cases[5].boundary = "mirror";
  for (auto& p : cases)
    for (const char* interpolation : {"nearest", "bilinear"}) {
      p.interpolation = interpolation;
      auto out = translate_image_cpu(in, 9, 5, 9, 5, p);
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(out->size(), in.size());
    }
  EXPECT_EQ(*translate_image_cpu(in, 9, 5, 9, 5, cases[0]), in);
}

// The mirror rule of every edge user against OpenCV's BORDER_REFLECT, whose table for a side of
// eight is "fedcba|abcdefgh|hgfedcba": the edge pixel repeats once.
TEST(WarpEdges, MirrorIsReflectBorderAndIndicesAreEuclidean) {
  const std::int64_t n = 8;
  const char* row = "fedcbaabcdefghhgfedcba";  // coordinates -6 .. 15
  for (std::int64_t c = -6; c <= 15; ++c)
    EXPECT_EQ(*resolve_edge(c, n, WarpEdge::Mirror), row[c + 6] - 'a') << c;
  // Far outside stays in range: the remainder is taken before any index is made.
  EXPECT_EQ(*resolve_edge(-1, 1, WarpEdge::Mirror), 0);
  EXPECT_EQ(*resolve_edge(std::numeric_limits<std::int64_t>::min() / 2, 5, WarpEdge::Tile), 1);
  EXPECT_EQ(*resolve_edge(-1, 5, WarpEdge::Tile), 4);
  EXPECT_FALSE(resolve_edge(-1, 5, WarpEdge::Transparent));
}

TEST(Crop, SizesTurnsAndFlips) {
  const Bytes in = places(100, 80);
  CropParameters half;
  half.transform.scale = {0.5f, -0.5f};  // only the magnitude counts
  auto out = apply_crop_effect(in, 100, 80, half);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->width, 50u);
  EXPECT_EQ(out->height, 40u);
  EXPECT_EQ(at(out->pixels, 50, 0, 0), (Rgba8{25, 20, 7, 255}));

  struct Case {
    CanvasRotate turn;
    bool flip_h;
    std::uint32_t w, h;
    Rgba8 top_left;
  } cases[] = {{CanvasRotate::Cw90, false, 80, 100, {0, 79, 7, 255}},
               {CanvasRotate::Cw90, true, 80, 100, {0, 0, 7, 255}},
               {CanvasRotate::Half180, false, 100, 80, {99, 79, 7, 255}},
               {CanvasRotate::Ccw90, false, 80, 100, {99, 0, 7, 255}}};
  for (const auto& c : cases) {
    CropParameters p;
    p.canvasRotate = c.turn, p.flipHorizontal = c.flip_h;
    auto r = apply_crop_effect(in, 100, 80, p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->width, c.w);
    EXPECT_EQ(r->height, c.h);
    EXPECT_EQ(at(r->pixels, r->width, 0, 0), c.top_left) << int(c.turn) << c.flip_h;
  }
  // A turned window on a non-square picture keeps the size; its corners fall off the input.
  CropParameters turned;
  turned.transform.rotate = 90;
  auto t = apply_crop_effect(in, 100, 80, turned);
  EXPECT_EQ(at(t->pixels, 100, 0, 0)[3], 0);
  EXPECT_EQ(at(t->pixels, 100, 50, 40)[3], 255);

  CropParameters huge;
  huge.transform.scale = {1e6f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(crop_output_size(huge, 100, 80).width, 16384u);
  EXPECT_EQ(crop_output_size(huge, 100, 80).height, 1u);
  EXPECT_EQ(apply_crop_effect(in, 100, 80, {})->pixels, in);
  EXPECT_EQ(apply_crop_effect(Bytes(3), 1, 1, {}).error(), "Crop: input is 3 bytes, expected 4 for 1x1 RGBA");
}

TEST(Resolution, TargetSizes) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    ResolutionParameters p;
    float render_scale;
    std::uint32_t tw, th;
  } cases[] = {
      {"half of an odd width rounds away from zero", 1001, 600, {.percentage = 0.5f}, 1, 501, 300},
      {"factor held to 3", 10, 10, {.percentage = 5}, 1, 30, 30},
      {"factor held to 0.01", 1000, 500, {.percentage = 0.001f}, 1, 10, 5},
      {"fixed with the aspect kept", 1920, 1080, {.mode = "fixed", .width = 800, .height = 3}, 1, 800, 450},
      {"fixed past the largest side", 10, 10,
       {.mode = "fixed", .width = 20000, .height = 10000, .lockAspect = false}, 1, 16384, 8192},
      {"fixed at the render scale", 10, 10, {.mode = "fixed", .width = 100, .height = 40, .lockAspect = false},
       0.5f, 50, 20},
      {"original scaled", 10, 10, {.mode = "original", .percentage = 2}, 1, 60, 40},
  };
  for (const auto& c : cases) {
    const ResolutionSize s = resolution_target_size(c.w, c.h, 30, 20, c.p, c.render_scale);
    EXPECT_EQ(s.width, c.tw) << c.name;
    EXPECT_EQ(s.height, c.th) << c.name;
  }
}

TEST(Resolution, CanvasPlacementAndFill) {
  const ResolutionParameters canvas{.mode = "fixed", .lockAspect = false, .fitToSize = false};
  auto place = [&](const Bytes& in, std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch,
                   std::string mode, std::string colour = "#000000") {
    ResolutionParameters p = canvas;
    p.width = cw, p.height = ch, p.fillMode = std::move(mode), p.fillColor = std::move(colour);
    return resize_to_resolution(in, w, h, w, h, p, 1);
  };
  // A smaller canvas crops evenly: -2.5 truncates to -2, so columns and rows 2..11 show.
  auto cropped = place(places(15, 15), 15, 15, 10, 10, "transparent");
  ASSERT_TRUE(cropped.ok());
  EXPECT_EQ(at(cropped->pixels, 10, 0, 0), (Rgba8{2, 2, 7, 255}));
  EXPECT_EQ(at(cropped->pixels, 10, 9, 9), (Rgba8{11, 11, 7, 255}));
  // 100 x 50 on 100 x 100 sits at rows 25..74.
  const Bytes strip = places(100, 50);
  struct Case {
    const char* mode;
    const char* colour;
    Rgba8 row24, row75;
  } cases[] = {{"solid", "##ff000080", {255, 0, 0, 128}, {255, 0, 0, 128}},
               {"solid", "#abcd", {0, 0, 0, 255}, {0, 0, 0, 255}},
               {"clamp", "", {3, 0, 7, 255}, {3, 49, 7, 255}},
               {"mirror", "", {3, 0, 7, 255}, {3, 49, 7, 255}},
               {"other", "", {0, 0, 0, 0}, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    auto out = place(strip, 100, 50, 100, 100, c.mode, c.colour);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(at(out->pixels, 100, 3, 24), c.row24) << c.mode << c.colour;
    EXPECT_EQ(at(out->pixels, 100, 3, 75), c.row75) << c.mode << c.colour;
    EXPECT_EQ(at(out->pixels, 100, 3, 25), (Rgba8{3, 0, 7, 255}));
  }
  auto mirrored = place(strip, 100, 50, 100, 100, "mirror");
  EXPECT_EQ(at(mirrored->pixels, 100, 3, 23)[1], 1);  // ... 1 0 | 0 1 ...
  // A one-pixel-wide picture repeats its only column.
  auto column = place(places(1, 4), 1, 4, 5, 4, "mirror");
  EXPECT_EQ(at(column->pixels, 5, 4, 2), (Rgba8{0, 2, 7, 255}));
}

TEST(Resolution, ResamplesAndFails) {
  const Bytes in = places(8, 6);
  const ResolutionParameters same{};
  EXPECT_EQ(resize_to_resolution(in, 8, 6, 8, 6, same, 1)->pixels, in);
  for (const char* filter : {"nearest", "bilinear", "lanczos3"}) {
    auto out = resize_to_resolution(in, 8, 6, 8, 6, {.percentage = 2, .filter = filter}, 1);
    ASSERT_TRUE(out.ok()) << filter;
    EXPECT_EQ(out->width, 16u);
    EXPECT_EQ(out->height, 12u);
    EXPECT_EQ(out->pixels.size(), 16u * 12 * 4);
  }
  // Nearest doubling repeats each pixel twice.
  auto doubled = resize_to_resolution(in, 8, 6, 8, 6, {.percentage = 2, .filter = "nearest"}, 1);
  EXPECT_EQ(at(doubled->pixels, 16, 5, 3), (Rgba8{2, 1, 7, 255}));
  // The nearest pick is the GPU resize kernel's, whose CPU twin is held here, shrinking and growing.
  for (float factor : {0.37f, 1.9f}) {
    const Bytes odd = places(17, 9);
    auto ours = resize_to_resolution(odd, 17, 9, 17, 9, {.percentage = factor, .filter = "nearest"}, 1);
    ASSERT_TRUE(ours.ok());
    std::vector<std::uint32_t> words(17 * 9), want(std::size_t(ours->width) * ours->height);
    std::memcpy(words.data(), odd.data(), odd.size());
    gpu::resize_cpu(gpu::ResizeMode::Nearest, {17, 9, ours->width, ours->height}, words.data(), want.data());
    EXPECT_EQ(std::memcmp(ours->pixels.data(), want.data(), ours->pixels.size()), 0) << factor;
  }
  EXPECT_EQ(resize_to_resolution(Bytes(10), 8, 6, 8, 6, {.percentage = 2}, 1).error(),
            "Resolution: failed to read input image data");
  EXPECT_EQ(resize_to_resolution(Bytes(10), 8, 6, 8, 6, {.percentage = 2, .fitToSize = false}, 1).error(),
            "Resolution: failed to read input image data");
}

}  // namespace
}  // namespace qv::effects
