// Pixel stretch: the quad's geometry as the set-up resolves it, and the CPU walk's pictures held
// against inverse maps worked out here (coordinate-coded 64x48 pictures, the sampled source
// decoded), with hostile quads that must leave the picture whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "effects/glitch/pixel_stretch.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kStretchW = 64, kStretchH = 48;

PixelStretchParameters stretch_record(const std::string& json) {
  return pixel_stretch_parameters_from_value(json::parse(json).value()).value();
}

// The default quad's corners on a 1000 x 1000 frame, turned by the base edge, with straight
// handles at the thirds and the normal pointing into the patch.
TEST(PixelStretchGeometry, CornersHandlesAndNormalFollowTheBaseEdge) {
  const auto g = resolve_pixel_stretch_geometry(stretch_record(R"({"baseEdge":0})"), 1000, 1000);
  ASSERT_TRUE(g);
  const auto at = [](Point2 p, float x, float y) { return std::abs(p.x - x) < 1e-3f && std::abs(p.y - y) < 1e-3f; };
  EXPECT_TRUE(at(g->c00, 350, 250) && at(g->c10, 650, 250) && at(g->c11, 650, 750) && at(g->c01, 350, 750));
  EXPECT_TRUE(at(g->base[1], 450, 250) && at(g->base[2], 550, 250));
  // The far edge runs c01 to c11, against the stored edge's direction; so does the left side.
  EXPECT_TRUE(at(g->far[1], 450, 750) && at(g->far[2], 550, 750));
  EXPECT_TRUE(at(g->left[1], 350, 250 + 500.0f / 3) && at(g->left[2], 350, 250 + 1000.0f / 3));
  EXPECT_TRUE(at(g->right[1], 650, 250 + 500.0f / 3));
  EXPECT_TRUE(at(g->base_normal, 0, 1));
  EXPECT_FALSE(g->self_overlap);

  // Only the two low bits count: 6 is the bottom edge, right to left, its normal pointing up.
  const auto bottom = resolve_pixel_stretch_geometry(stretch_record(R"({"baseEdge":6})"), 1000, 1000);
  ASSERT_TRUE(bottom);
  EXPECT_TRUE(at(bottom->c00, 650, 750) && at(bottom->c10, 350, 750) && at(bottom->base_normal, 0, -1));
}

TEST(PixelStretchGeometry, NothingToStretchGivesNone) {
  for (const char* json : {R"({"corners":[[0.1,0.1],[0.9,0.1],[0.9,0.9]]})", R"({"extent":0})", R"({"extent":0.0001})",
                           R"({"extent":-3})", R"({"corners":[[0.1,0.1],[0.3,0.3],[0.6,0.6],[0.9,0.9]]})",
                           // Less than a square pixel on this frame.
                           R"({"corners":[[0,0],[0.01,0],[0.01,0.01],[0,0.01]]})"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(resolve_pixel_stretch_geometry(stretch_record(json), 64, 48));
  }
  EXPECT_FALSE(resolve_pixel_stretch_geometry(stretch_record("{}"), 0, 0));
}

TEST(PixelStretchGeometry, BandTapsFeathersAndTwist) {
  struct Case {
    const char* json;
    std::uint32_t taps;
  } taps[] = {{R"({"band":2.5,"bandUnit":"px","bandTaps":0})", 3}, {R"({"band":1.5,"bandUnit":"px","bandTaps":0})", 2},
              {R"({"band":40,"bandUnit":"px","bandTaps":0})", 8},  {R"({"band":40,"bandUnit":"px","bandTaps":5})", 5},
              {R"({"band":40,"bandUnit":"px","bandTaps":50})", 8}, {R"({"band":1,"bandUnit":"px","bandTaps":5})", 1},
              {R"({"band":-4,"bandUnit":"px","bandTaps":5})", 1}};
  for (const Case& c : taps) {
    SCOPED_TRACE(c.json);
    const auto g = resolve_pixel_stretch_geometry(stretch_record(c.json), 200, 100);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->band_taps, c.taps);
  }

  // An absent start or end feather takes the side feather and its unit: 5 % of the shorter side.
  const auto f = resolve_pixel_stretch_geometry(stretch_record(R"({"feather":5,"featherUnit":"%","endFeather":2,)"
                                                               R"("endFeatherUnit":"px","sampleOffset":-3})"),
                                                200, 100);
  ASSERT_TRUE(f);
  EXPECT_FLOAT_EQ(f->feather_px, 5);
  EXPECT_FLOAT_EQ(f->start_feather_px, 5);
  EXPECT_FLOAT_EQ(f->end_feather_px, 2);
  EXPECT_FLOAT_EQ(f->sample_offset_px, -3);

  const auto none = resolve_pixel_stretch_geometry(stretch_record(R"({"twistStops":[[0.2,0],[0.9,0]]})"), 64, 48);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->twist.empty());
  EXPECT_FALSE(none->self_overlap);
  EXPECT_EQ(pixel_stretch_gpu_params(*none, 64, 48).twist_count, 0u);

  const auto turned = resolve_pixel_stretch_geometry(
      stretch_record(R"({"twistInterp":"SMOOTH","twistStops":[[0.8,90],[0.2,-45],[2,0],[0.5,0],[0.5,10],)"
                     R"([0.1,0],[0.1,0],[0.1,0],[0.3,7],[0.4,7]]})"),
      64, 48);
  ASSERT_TRUE(turned);
  ASSERT_EQ(turned->twist.size(), 8u);  // the ninth and tenth stops are not read
  for (std::size_t k = 1; k < 8; ++k) EXPECT_LE(turned->twist[k - 1].first, turned->twist[k].first);
  EXPECT_FLOAT_EQ(turned->twist.back().first, 1);  // v held to 1
  EXPECT_FLOAT_EQ(turned->twist[4].second, 0);     // equal v keep their order
  EXPECT_NEAR(turned->twist[5].second, 10 * std::numbers::pi / 180, 1e-6);
  EXPECT_TRUE(turned->twist_smooth && turned->self_overlap);
  const gpu::PixelStretchParams block = pixel_stretch_gpu_params(*turned, 64, 48);
  EXPECT_EQ(block.twist_count, 8u);
  EXPECT_EQ(block.twist_smooth, 1u);

  // A bow tie folds the patch; a lopsided one, since a symmetric one has no area and draws nothing.
  const auto bow = resolve_pixel_stretch_geometry(
      stretch_record(R"({"corners":[[0.2,0.2],[0.8,0.2],[0.35,0.8],[0.9,0.8]]})"), 64, 48);
  EXPECT_FALSE(resolve_pixel_stretch_geometry(
      stretch_record(R"({"corners":[[0.2,0.2],[0.8,0.2],[0.2,0.8],[0.8,0.8]]})"), 64, 48));
  ASSERT_TRUE(bow);
  EXPECT_TRUE(bow->self_overlap);
}

Bytes stretch_cpu(const std::string& json, const Bytes& in, std::uint32_t w = kStretchW, std::uint32_t h = kStretchH) {
  auto out = qv::testing::run_cpu_effect("pixel_stretch", json, in, w, h);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

// A rectangle from (8, 6) to (40, 38) in pixels, as fractions of the 64 x 48 frame.
const std::string kStretchRect = R"("corners":[[0.125,0.125],[0.625,0.125],[0.625,0.7916667],[0.125,0.7916667]])";

// Nearest sampling of a straight rectangle: inside, every pixel is its column's pixel on the base
// edge's row (moved by the sample offset); outside, the input exactly. The base is sampled half a
// pixel in, so that each tap falls inside a pixel rather than on the line between two.
TEST(PixelStretchRender, ARectangleCopiesItsBaseRowAcross) {
  const Bytes in = qv::testing::coordinate_picture(kStretchW, kStretchH, 3, 5, 70);
  struct Case {
    const char* extra;
    int source_row;  // -1: the base is the left side, sampled on column 8
    int last_row;    // rows past it keep the input
  } cases[] = {{R"("baseEdge":0,"sampleOffset":0.5)", 6, 37},
               {R"("baseEdge":0,"sampleOffset":3.5)", 9, 37},
               {R"("baseEdge":2,"sampleOffset":0.5)", 37, 37},
               {R"("baseEdge":0,"sampleOffset":0.5,"extent":0.5)", 6, 21},
               {R"("baseEdge":3,"sampleOffset":0.5)", -1, 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const Bytes out =
        stretch_cpu("{" + kStretchRect + R"(,"bilinear":false,"sampleOffsetUnit":"px",)" + c.extra + "}", in);
    ASSERT_EQ(out.size(), in.size());
    for (std::uint32_t y = 0; y < kStretchH; ++y)
      for (std::uint32_t x = 0; x < kStretchW; ++x) {
        const bool inside = x >= 8 && x < 40 && y >= 6 && int(y) <= c.last_row;
        const std::uint32_t sx = c.source_row < 0 ? 8 : x, sy = c.source_row < 0 ? y : std::uint32_t(c.source_row);
        const std::size_t want = inside ? (sy * kStretchW + sx) * 4 : (y * kStretchW + x) * 4;
        ASSERT_EQ(std::memcmp(&out[(y * kStretchW + x) * 4], &in[want], 4), 0) << x << "," << y;
      }
  }
}

// A straight-edged trapezoid is the corners' bilinear patch: its inverse, found here in double by
// bisection on v, gives the u at which each pixel samples the base edge bilinearly.
TEST(PixelStretchRender, ATrapezoidSamplesTheBaseWhereTheInverseMapSays) {
  const Bytes in = qv::testing::coordinate_picture(kStretchW, kStretchH, 3, 5, 70);
  // Base (10, 6) to (54, 6); far edge (22, 42) to (44, 42).
  const Bytes out =
      stretch_cpu(R"({"baseEdge":0,"corners":[[0.15625,0.125],[0.84375,0.125],[0.6875,0.875],[0.34375,0.875]]})", in);
  ASSERT_EQ(out.size(), in.size());
  int checked = 0;
  for (std::uint32_t y = 0; y < kStretchH; ++y)
    for (std::uint32_t x = 0; x < kStretchW; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double v = (py - 6) / 36;  // the base and the far edge are level
      const double left = 10 + 12 * v, right = 54 - 10 * v;
      const double u = (px - left) / (right - left);
      if (v < 0.05 || v > 0.95 || u < 0.05 || u > 0.95) continue;
      const double base_x = 10 + 44 * u;
      const std::uint8_t* o = &out[(y * kStretchW + x) * 4];
      EXPECT_NEAR(o[0] / 3.0 + 0.5, base_x, 0.4) << x << "," << y;
      EXPECT_NEAR(o[1], 27.5, 0.6);  // halfway between rows 5 and 6
      ++checked;
    }
  EXPECT_GT(checked, 800);
}

// Two band taps average the base's pixels one to each side: on alternate columns, the other parity.
TEST(PixelStretchRender, TwoBandTapsSampleTheBandsEnds) {
  Bytes in(std::size_t(kStretchW) * kStretchH * 4, 255);
  for (std::uint32_t y = 0; y < kStretchH; ++y)
    for (std::uint32_t x = 0; x < kStretchW; x += 2) in[(y * kStretchW + x) * 4] = 0;
  const Bytes out =
      stretch_cpu("{" + kStretchRect + R"(,"bilinear":false,"baseEdge":0,"band":2,"bandUnit":"px","bandTaps":2})", in);
  ASSERT_EQ(out.size(), in.size());
  for (std::uint32_t y = 10; y < 36; y += 5)
    for (std::uint32_t x = 9; x < 39; ++x) EXPECT_EQ(out[(y * kStretchW + x) * 4], x % 2 ? 0 : 255) << x << "," << y;
}

// Soft edges and transparent pixels: a feathered quad mixes toward the strip in premultiplied
// colour, so a clear base never darkens what it covers, and a clear picture stays clear.
TEST(PixelStretchRender, FeathersMixInPremultipliedColour) {
  Bytes in = qv::testing::coordinate_picture(kStretchW, kStretchH, 3, 5, 70);
  for (std::uint32_t x = 0; x < kStretchW; ++x) in[(6 * kStretchW + x) * 4 + 3] = 0;  // the base row clear
  const Bytes out = stretch_cpu(
      "{" + kStretchRect + R"(,"bilinear":false,"baseEdge":0,"feather":6,"featherUnit":"px","startFeather":0})", in);
  ASSERT_EQ(out.size(), in.size());
  for (std::uint32_t y = 8; y < 36; ++y)
    for (std::uint32_t x = 8; x < 40; ++x) {
      const std::uint8_t* o = &out[(y * kStretchW + x) * 4];
      const std::uint8_t* s = &in[(y * kStretchW + x) * 4];
      if (x >= 14 && x < 34 && y < 32) {
        EXPECT_EQ(o[0] | o[1] | o[2] | o[3], 0) << x << "," << y;  // fully covered by the clear strip
        continue;
      }
      // The colour is the pixel's own; only its cover falls toward the middle.
      ASSERT_GT(o[3], 0) << x << "," << y;
      EXPECT_NEAR(o[0], s[0], 1) << x << "," << y;
      EXPECT_NEAR(o[1], s[1], 1) << x << "," << y;
      if (x == 8) EXPECT_GT(o[3], 200) << y;
    }
}

// A twisted quad and a folded one take the robust inversion: pixels change inside and stay whole
// outside the quad's reach.
TEST(PixelStretchRender, TwistedAndFoldedQuadsStayInsideTheirReach) {
  const Bytes in = qv::testing::coordinate_picture(kStretchW, kStretchH, 3, 5, 70);
  struct Case {
    std::string json;
    bool (*far)(std::uint32_t x, std::uint32_t y);  // out of the quad's reach
  } cases[] = {{"{" + kStretchRect + R"(,"baseEdge":0,"twistStops":[[0,0],[1,60]]})",
                [](std::uint32_t x, std::uint32_t y) { return y < 3 || x < 5 || x >= 44; }},
               {R"({"baseEdge":0,"corners":[[0.2,0.2],[0.8,0.2],[0.35,0.8],[0.9,0.8]]})",
                [](std::uint32_t x, std::uint32_t y) { return y < 9 || y > 39 || x < 12 || x > 58; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Bytes out = stretch_cpu(c.json, in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NE(out, in);
    for (std::uint32_t y = 0; y < kStretchH; ++y)
      for (std::uint32_t x = 0; x < kStretchW; ++x)
        if (c.far(x, y))
          EXPECT_EQ(std::memcmp(&out[(y * kStretchW + x) * 4], &in[(y * kStretchW + x) * 4], 4), 0) << x << "," << y;
  }
}

// Numbers no frame holds, in the quad or its lengths, give the picture back or a clear error:
// never a crash, never a cast of a value past its range.
TEST(PixelStretchRender, HostileQuadsLeaveThePictureWhole) {
  const Bytes in = qv::testing::coordinate_picture(kStretchW, kStretchH, 3, 5, 70);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const auto run = [&](PixelStretchParameters p, std::uint32_t w = kStretchW, std::uint32_t h = kStretchH,
                       const Bytes* pixels = nullptr) {
    auto out = run_pixel_stretch_effect(pixels ? *pixels : in, w, h, p);
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? *out : Bytes{};
  };
  PixelStretchParameters p;
  p.corners[1] = {nan, 0.2f};
  EXPECT_EQ(run(p), in);
  p = {};
  p.corners[2] = {inf, -inf};
  EXPECT_EQ(run(p), in);
  p = {};
  p.corners = {{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}};
  EXPECT_EQ(run(p).size(), in.size());
  p = {};
  p.edgeHandles = std::vector<Point2>(8, Point2{nan, nan});
  EXPECT_EQ(run(p).size(), in.size());
  // Lengths past any frame: each tap still lands on a pixel.
  for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
    SCOPED_TRACE(v);
    p = {};
    p.sampleOffset = v, p.band = v, p.bandTaps = 0, p.feather = v, p.extent = v;
    p.twistStops = {{v, v}, {0.5f, 30}};
    EXPECT_EQ(run(p).size(), in.size());
  }
  const Bytes one = {1, 2, 3, 4};
  EXPECT_EQ(run({}, 1, 1, &one), one);
  p = {};
  p.corners = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(run(p, 1, 1, &one).size(), 4u);
  const Bytes none;
  EXPECT_EQ(run({}, 0, 0, &none), none);
  auto short_input = run_pixel_stretch_effect(one, 2, 2, {});
  ASSERT_FALSE(short_input.ok());
  EXPECT_EQ(short_input.error(), "Pixel stretch: image size mismatch (4 vs 16)");
  // Out-of-range numbers in the record itself are the reader's to refuse.
  auto huge = qv::testing::run_cpu_effect("pixel_stretch", R"({"extent":1e39})", in, kStretchW, kStretchH);
  if (!huge.ok()) EXPECT_NE(huge.error().find("Invalid pixel stretch parameters"), std::string::npos) << huge.error();
}

}  // namespace
}  // namespace qv::effects
