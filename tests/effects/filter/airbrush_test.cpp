// The airbrush record and its key matcher.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "effects/filter/airbrush.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// The 18 members stand in the record's order, the same order as the keys in the KeyMatcher test
// and the positions of the array form.
const std::string kAirbrushDefaults =
    R"({"airbrushSmoothness":0.68,"airbrushRadius":1.4,"airbrushRadiusUnit":"%","airbrushDetail":0.38,)"
    R"("airbrushDetailMaskFade":0.45,"airbrushDetailFidelity":0.72,"airbrushClarity":0.0,)"
    R"("airbrushEdgeHighlights":0.18,"airbrushGlow":0.32,"airbrushGlowThreshold":0.64,"airbrushGlowSoftKnee":0.14,)"
    R"("airbrushGlowRadius":2.4,"airbrushGlowRadiusUnit":"%","airbrushGlowCloudNoise":0.0,)"
    R"("airbrushGlowTint":"#ffffff","airbrushSpray":0.16,"airbrushSaturation":1.08,"airbrushSeed":0})";

TEST(AirbrushParameters, Reads) {
  // A short array fills the record from the front and leaves the rest at their defaults, so three
  // items set smoothness, radius and its unit. Nineteen items are one more than the record holds
  // and are refused.
  run_rows<AirbrushParameters>({
      reads("{}", AllContexts, kAirbrushDefaults),
      reads("[]", AllContexts, kAirbrushDefaults),
      // Keys without their prefix name nothing.
      reads(R"({"radius":9,"smoothness":0})", AllContexts, kAirbrushDefaults),
      reads(R"([0.5,3,"px"])", AllContexts,
            with(kAirbrushDefaults,
                 {{"airbrushSmoothness", "0.5"}, {"airbrushRadius", "3.0"}, {"airbrushRadiusUnit", R"("px")"}})),
      reads(R"({"airbrushSeed":41.5})", AllContexts, with(kAirbrushDefaults, {{"airbrushSeed", "42"}})),
      fails(R"({"airbrushSeed":"7"})", FromValue, "expected numeric value"),
      fails(R"({"airbrushGlowTint":[255,255,255,255]})", FromValue, "invalid type: sequence, expected a string"),
      fails(R"([0.68,1.4,"%",0.38,0.45,0.72,0,0.18,0.32,0.64,0.14,2.4,"%",0,"#ffffff",0.16,1.08,0,0])", FromValue,
            "invalid length 19, expected fewer elements in array"),
      fails("true", FromValue, "invalid type: boolean `true`, expected struct AirbrushParameters"),
  });
}

TEST(AirbrushParameters, KeyMatcher) {
  // The position in this list is the number the matcher must return, so a new field has to go in
  // at its place in the record. The result for an unknown key is 18, the number of fields, which
  // moves when one is added.
  const char* keys[] = {"airbrushSmoothness",     "airbrushRadius",         "airbrushRadiusUnit",
                        "airbrushDetail",         "airbrushDetailMaskFade", "airbrushDetailFidelity",
                        "airbrushClarity",        "airbrushEdgeHighlights", "airbrushGlow",
                        "airbrushGlowThreshold",  "airbrushGlowSoftKnee",   "airbrushGlowRadius",
                        "airbrushGlowRadiusUnit", "airbrushGlowCloudNoise", "airbrushGlowTint",
                        "airbrushSpray",          "airbrushSaturation",     "airbrushSeed"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(identify_airbrush_field(keys[i]), i) << keys[i];
  for (const char* other : {"", "radius", "AirbrushRadius", "airbrushGlowColor", "airbrushSeed "})
    EXPECT_EQ(identify_airbrush_field(other), 18u) << other;
}

TEST(AirbrushSetUp, ResolvesRadiiAndTheGlowLevels) {
  // With the default unit "%", 10 percent is taken of 300 and gives 30, where 400 would give 40.
  // In "px" the radius is used directly but held to at most 64, and a negative one becomes 0.
  EXPECT_EQ(build_airbrush_gpu_params({.airbrushRadius = 10}, 400, 300).blur_radius, 30u);
  EXPECT_EQ(build_airbrush_gpu_params({.airbrushRadius = 90, .airbrushRadiusUnit = "px"}, 400, 300).blur_radius, 64u);
  EXPECT_EQ(build_airbrush_gpu_params({.airbrushRadius = -2, .airbrushRadiusUnit = "px"}, 40, 30).blur_radius, 0u);
  EXPECT_EQ(build_airbrush_gpu_params({.airbrushGlowRadius = -1}, 40, 30).glow_radius, 0.0f);
  // Values out of range are held to the nearest limit: clarity -4 to -1, soft knee 2 to 0.5,
  // saturation 5 to 1.8. The tint's green, hex 80, is 128 and becomes 128 / 255, about 0.502.
  const auto held = build_airbrush_gpu_params(
      {.airbrushClarity = -4, .airbrushGlowSoftKnee = 2, .airbrushGlowTint = "#ff8000", .airbrushSaturation = 5}, 9, 9);
  EXPECT_EQ(held.block.clarity, -1.0f);
  EXPECT_EQ(held.block.glow_soft_knee, 0.5f);
  EXPECT_EQ(held.block.saturation, 1.8f);
  EXPECT_FLOAT_EQ(held.block.glow_tint[1], 128 / 255.0f);
  struct Row {
    float radius;
    AirbrushGlowLod want;
  };
  // Where both levels are the same the blend is 0, as there is nothing to cross-fade. A radius of
  // 24.2 falls between levels 1 and 2, which is why the GPU comparison below uses it again.
  for (const Row& r : {Row{24.2f, {1, 2, 0.784f}}, Row{23, {1, 1, 0}}, Row{30, {2, 2, 0}}, Row{0.3f, {1, 1, 0}},
                       Row{48.5f, {2, 3, 1}}}) {
    const AirbrushGlowLod got = select_airbrush_glow_lod(r.radius);
    EXPECT_EQ(got.first, r.want.first) << r.radius;
    EXPECT_EQ(got.second, r.want.second) << r.radius;
    EXPECT_NEAR(got.blend, r.want.blend, 1e-5) << r.radius;
  }
}

Bytes fixture(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      // A bright disc around (20, 12). The coordinates are unsigned, so x - 20 wraps for smaller
      // x, but its square still comes out right modulo 2^32: at x = 18 it is 4.
      const bool bright = (x - 20) * (x - 20) + (y - 12) * (y - 12) < 60;
      p[0] = bright ? 250 : std::uint8_t(40 + x * 4);
      p[1] = bright ? 240 : std::uint8_t(90 + (x * y) % 60);
      p[2] = x > 30 ? 200 : 30;
      // The top row is fully transparent and the rest opaque, so both alpha values pass through
      // the effect.
      p[3] = y == 0 ? 0 : 255;
    }
  return px;
}

// With every strength off but the mix, the picture is the source's grey; alpha is kept.
TEST(AirbrushEffect, AllStrengthsOffGiveTheSourceGrey) {
  const std::uint32_t w = 9, h = 6;
  const Bytes px = fixture(w, h);
  // Saturation 0 takes the colour away, which is why grey and not the source colour is expected.
  // Radius, detail, glow settings and seed keep their defaults and must not affect the result.
  const AirbrushParameters off{.airbrushSmoothness = 0,
                               .airbrushClarity = 0,
                               .airbrushEdgeHighlights = 0,
                               .airbrushGlow = 0,
                               .airbrushSpray = 0,
                               .airbrushSaturation = 0};
  EXPECT_EQ(run_airbrush_effect(Bytes(3), 1, 1, off).error(), "Airbrush: image size mismatch (3 vs 4)");
  EXPECT_EQ(*run_airbrush_effect(Bytes{}, 0, 0, off), Bytes{});
  // Both the direct CPU function and the effect's entry point have to meet the same expectation.
  for (const Bytes& out : {airbrush_cpu(px, w, h, off), run_airbrush_effect(px, w, h, off).value()})
    for (std::size_t i = 0; i < px.size(); i += 4) {
      // The pixel at (0, 1) is 40, 90, 30, so its grey is 11.96 + 52.83 + 3.42 = 68.21 and a
      // result of 68 passes. The tolerance of 0.51 covers rounding to a byte, plus a little float
      // error.
      const float grey = 0.299f * px[i] + 0.587f * px[i + 1] + 0.114f * px[i + 2];
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[i + std::size_t(c)], grey, 0.51) << i;
      EXPECT_EQ(out[i + 3], px[i + 3]);
    }
}

// The GPU path against the CPU path: without glow, with one glow level, and across a level
// cross-fade with a reduced grid.
TEST(AirbrushEffect, GpuPathAgreesWithTheCpuPath) {
  if (!gpu::shared_gpu_device().ok() || !gpu::shared_gpu_registry().ok()) GTEST_SKIP() << "no GPU";
  const std::uint32_t w = 41, h = 27;
  const Bytes px = fixture(w, h);
  // The second case gives no radius unit, so its 12 is a percentage of the image, while its glow
  // radius is in pixels.
  const AirbrushParameters cases[] = {
      {.airbrushRadius = 2, .airbrushRadiusUnit = "px", .airbrushGlow = 0, .airbrushSpray = 0.5f},
      {.airbrushRadius = 12,
       .airbrushClarity = 0.4f,
       .airbrushGlow = 0.9f,
       .airbrushGlowThreshold = 0.5f,
       .airbrushGlowRadius = 6,
       .airbrushGlowRadiusUnit = "px",
       .airbrushGlowCloudNoise = 0.7f,
       .airbrushSeed = 5},
      {.airbrushRadius = 5,
       .airbrushRadiusUnit = "px",
       .airbrushGlow = 1,
       .airbrushGlowThreshold = 0.3f,
       .airbrushGlowRadius = 24.2f,
       .airbrushGlowRadiusUnit = "px",
       .airbrushGlowTint = "#ff4020"},
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const Bytes cpu = airbrush_cpu(px, w, h, cases[c]);
    auto gpu = run_airbrush_effect(px, w, h, cases[c]);
    ASSERT_TRUE(gpu.ok()) << gpu.error();
    int worst = 0;
    std::size_t off = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
      const int d = std::abs(int(cpu[i]) - int((*gpu)[i]));
      worst = std::max(worst, d);
      off += d > 2;
    }
    EXPECT_LE(worst, 8) << "case " << c;
    // Two limits work together: no byte may differ by more than 8, and few may differ by more than
    // 2. The image has 41 * 27 * 4 = 4428 bytes, so at most 4428 / 200 = 22 may pass that smaller
    // bound.
    EXPECT_LE(off, px.size() / 200) << "case " << c;
  }
}

}  // namespace
}  // namespace qv::effects
