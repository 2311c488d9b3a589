// Reeded glass on the CPU walk: a coordinate-coded picture through the ribs, the sampled source
// decoded and held against each rib's bend worked out here; the lit surface repeating rib by rib;
// hostile parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "effects/distortion/reeded_glass.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kReedsW = 64, kReedsH = 48;

Bytes run_reeds(const std::string& json, const Bytes& in, std::uint32_t w = kReedsW, std::uint32_t h = kReedsH) {
  auto out = qv::testing::run_cpu_effect(
      "distortion", R"({"effectType":"reeded_glass","reedWidthUnit":"px","amountUnit":"px",)" + json, in, w, h);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

// The rib's lens as the text gives it, in double.
double reeds_bend(const std::string& profile, double f) {
  if (profile == "round") return std::sin(2 * std::numbers::pi * f);
  if (profile == "sawtooth") return 2 * f;
  return std::clamp(f / std::sqrt(std::max(0.25 - f * f, 0.02)), -1.0, 1.0);
}

TEST(ReededGlassRender, NoBendAndNoSurfaceGiveThePictureBack) {
  const Bytes in = qv::testing::coordinate_picture(kReedsW, kReedsH, 3, 5, 70);
  EXPECT_EQ(run_reeds(R"("amount":0,"surfaceDepth":0,"dispersion":0.5})", in), in);
}

// Ribs along y (90 degrees) bend columns, ribs along x (0 degrees) bend rows: each pixel samples
// its place moved across the rib by the profile at its place in the rib, times the amount.
TEST(ReededGlassRender, EachRibBendsAcrossItselfByItsProfile) {
  const Bytes in = qv::testing::coordinate_picture(kReedsW, kReedsH, 3, 5, 70);
  struct Case {
    const char* profile;
    float angle;
    double width, amount;
  } cases[] = {{"sawtooth", 90, 8, 3}, {"cylindrical", 90, 10, 2.5}, {"round", 90, 7, -2},
               {"sawtooth", 0, 6, 2},  {"cylindrical", 0, 9, 3},     {"round", 180, 8, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " at " + std::to_string(c.angle));
    const Bytes out = run_reeds(R"("surfaceDepth":0,"dispersion":0,"profile":")" + std::string(c.profile) +
                                    R"(","angle":)" + std::to_string(c.angle) + R"(,"reedWidth":)" +
                                    std::to_string(c.width) + R"(,"amount":)" + std::to_string(c.amount) + "}",
                                in);
    ASSERT_EQ(out.size(), in.size());
    const double a = c.angle * std::numbers::pi / 180, ax = -std::sin(a), ay = std::cos(a);
    for (std::uint32_t y = 0; y < kReedsH; ++y)
      for (std::uint32_t x = 0; x < kReedsW; ++x) {
        const double across = (ax * x + ay * y) / c.width;
        const double f = across - std::floor(across) - 0.5;
        if (std::abs(f) > 0.45) continue;  // the rib's seam, where a float's rounding picks the rib
        const double bend = reeds_bend(c.profile, f) * c.amount;
        const double sx = std::clamp(x + ax * bend, 0.0, kReedsW - 1.0),
                     sy = std::clamp(y + ay * bend, 0.0, kReedsH - 1.0);
        const std::uint8_t* o = &out[(y * kReedsW + x) * 4];
        EXPECT_NEAR(o[0] / 3.0, sx, 0.2) << x << "," << y;
        EXPECT_NEAR(o[1] / 5.0, sy, 0.12) << x << "," << y;
        EXPECT_EQ(o[3], 255);
      }
  }
}

// Dispersion bends red further and blue less than green.
TEST(ReededGlassRender, DispersionSplitsTheChannelsBend) {
  Bytes in = qv::testing::coordinate_picture(kReedsW, kReedsH, 3, 5, 70);
  for (std::size_t i = 0; i < in.size(); i += 4) in[i + 2] = in[i];  // blue codes the column too
  const Bytes out =
      run_reeds(R"("surfaceDepth":0,"dispersion":0.5,"profile":"sawtooth","angle":90,"reedWidth":10,"amount":3})", in);
  ASSERT_EQ(out.size(), in.size());
  for (std::uint32_t x = 12; x < 52; ++x) {
    const double across = -double(x) / 10, f = across - std::floor(across) - 0.5;
    if (std::abs(f) > 0.45) continue;
    const double bend = 2 * f * 3;
    const std::uint8_t* o = &out[(20 * kReedsW + x) * 4];
    EXPECT_NEAR(o[0] / 3.0, x - bend * 1.5, 0.2) << x;
    EXPECT_NEAR(o[2] / 3.0, x - bend * 0.5, 0.2) << x;
  }
}

// On a flat picture the lit surface repeats every rib and is the same all along a rib (ribs along
// x here, so that no rounding of the direction moves a seam); each surface mode lights it its own
// way, the crossed one varying along the ribs too.
TEST(ReededGlassRender, TheSurfaceRepeatsRibByRib) {
  Bytes flat(std::size_t(kReedsW) * kReedsH * 4, 0);
  for (std::size_t i = 0; i < flat.size(); i += 4)
    flat[i] = 120, flat[i + 1] = 140, flat[i + 2] = 160, flat[i + 3] = 200;
  Bytes previous;
  for (const char* mode : {"reeds", "lenticular", "grid"}) {
    SCOPED_TRACE(mode);
    const Bytes out = run_reeds(R"("amount":0,"surfaceDepth":0.8,"surfaceSpecular":0.6,"angle":0,"reedWidth":8,)"
                                R"("surfaceMode":")" +
                                    std::string(mode) + "\"}",
                                flat);
    ASSERT_EQ(out.size(), flat.size());
    EXPECT_NE(out, flat);
    EXPECT_NE(out, previous);
    previous = out;
    bool varies_along = false;
    for (std::uint32_t y = 0; y + 8 < kReedsH; ++y)
      for (std::uint32_t x = 0; x < kReedsW; ++x) {
        const std::uint8_t* o = &out[(y * kReedsW + x) * 4];
        EXPECT_EQ(o[3], 200);
        EXPECT_EQ(o[0], out[((y + 8) * kReedsW + x) * 4]) << x << "," << y;
        if (x > 0) varies_along = varies_along || std::abs(o[0] - out[(y * kReedsW + x - 1) * 4]) > 2;
      }
    EXPECT_EQ(varies_along, std::string(mode) == "grid");
  }
}

TEST(ReededGlassRender, HostileParametersKeepThePictureWhole) {
  const Bytes in = qv::testing::coordinate_picture(kReedsW, kReedsH, 3, 5, 70);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float v : {nan, inf, -inf, 1e30f, -1e30f, 0.0f}) {
    SCOPED_TRACE(v);
    ReededGlassParameters p;
    p.reedWidth = p.amount = p.angle = p.dispersion = p.surfaceDepth = v;
    p.surfaceLightAngle = p.surfaceSpecular = p.surfaceAmbient = p.surfaceRidgeSharpness = v;
    p.reedWidthUnit = p.amountUnit = "px";
    auto out = run_reeded_glass_effect(in, kReedsW, kReedsH, p);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->size(), in.size());
    for (std::size_t i = 3; i < in.size(); i += 4) ASSERT_EQ((*out)[i], 255) << i;
  }
  const Bytes one = {10, 20, 30, 40};
  auto single = run_reeded_glass_effect(one, 1, 1, {});
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(single->size(), 4u);
  auto empty = run_reeded_glass_effect({}, 0, 0, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto mismatch = run_reeded_glass_effect(one, 2, 2, {});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Reeded glass: image size mismatch (4 vs 16)");
}

}  // namespace
}  // namespace qv::effects
