#include "effects/distortion/directional_stretch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string stretch_defaults =
    R"({"stretchAngle":0.0,"stretchDistance":14.0,"stretchDistanceUnit":"%","stretchSamples":36,"stretchDecay":0.9,)"
    R"("stretchThreshold":0.0,"stretchMode":"forward","stretchChromatic":0.0,"centerX":0.5,"centerY":0.5})";

TEST(DirectionalStretchParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<DirectionalStretchParameters>({
      reads("{}", AllContexts, stretch_defaults),
      reads("[]", AllContexts, stretch_defaults),
      reads(R"([45,20,"px",12])", AllContexts,
            with(stretch_defaults, {{"stretchAngle", "45.0"},
                                    {"stretchDistance", "20.0"},
                                    {"stretchDistanceUnit", R"("px")"},
                                    {"stretchSamples", "12"}})),
      reads(R"({"stretchMode":"Radial"})", AllContexts, with(stretch_defaults, {{"stretchMode", R"("Radial")"}})),
      fails(R"({"stretchSamples":"many"})", FromTree, "expected numeric value"),
      fails(R"([0,14,"%",36,0.9,0,"forward",0,0.5,0.5,1])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails("[0,14,null]", FromTree, "invalid type: null, expected a string"),
  });
}

// "lumaGate" is a second key of `stretchThreshold`; the field may be set once per object.
TEST(DirectionalStretchParameters, LumaGateIsTheThresholdsSecondKey) {
  const std::string gated = with(stretch_defaults, {{"stretchThreshold", "0.4"}});
  run_rows<DirectionalStretchParameters>({
      reads(R"({"lumaGate":0.4})", AllContexts, gated),
      reads(R"({"stretchThreshold":0.4})", AllContexts, gated),
      fails(R"({"lumaGate":0.4,"stretchThreshold":0.5})", FromTree, "duplicate field `stretchThreshold`"),
      fails(R"({"lumaGate":0.4,"stretchThreshold":0.5})", FromText,
            "duplicate field `stretchThreshold` at line 1 column 34"),
      // The parsed object visits "lumaGate" first in every order of the text; text keeps its own order.
      fails(R"({"stretchThreshold":0.5,"lumaGate":0.4})", FromValue, "duplicate field `stretchThreshold`"),
      fails(R"({"stretchThreshold":0.5,"lumaGate":0.4})", FromText,
            "duplicate field `stretchThreshold` at line 1 column 34"),
      fails(R"({"lumaGate":"high","stretchThreshold":0.5})", FromTree, "invalid type: string \"high\", expected f32"),
      fails(R"({"lumaGate":null})", FromTree, "invalid type: null, expected f32"),
  });
}

DirectionalStretchParameters stretch(const std::string& json) {
  return directional_stretch_parameters_from_value(json::parse(json).value()).value();
}

TEST(DirectionalStretchResolve, HoldsEveryControlToItsRange) {
  auto b = resolve_directional_stretch_params(
      stretch(
          R"({"stretchDistance":10,"stretchDistanceUnit":"px","stretchAngle":90,"stretchSamples":0,)"
          R"("stretchDecay":3,"stretchThreshold":-1,"stretchChromatic":2,"centerX":-4,"centerY":9,"stretchMode":"bi"})"),
      40, 20);
  ASSERT_TRUE(b.ok() && *b);
  const gpu::DirGatherParams& p = **b;
  EXPECT_EQ(p.mode, 3u);
  EXPECT_EQ(p.samples, 1u);
  EXPECT_NEAR(p.dir_x, 0, 1e-6);
  EXPECT_NEAR(p.dir_y, 1, 1e-6);
  EXPECT_FLOAT_EQ(p.length_px, 10);
  EXPECT_EQ(std::vector<float>({p.p0, p.p1, p.p2, p.p3, p.p4, p.p5, p.p6}),
            std::vector<float>({1, 0, 0.08f, 2, 1, 0, 1}));
  // A percentage is of the shorter side; samples stop at 256.
  b = resolve_directional_stretch_params(stretch(R"({"stretchDistance":50,"stretchSamples":1000})"), 40, 20);
  ASSERT_TRUE(b.ok() && *b);
  EXPECT_FLOAT_EQ((*b)->length_px, 10);
  EXPECT_EQ((*b)->samples, 256u);
}

TEST(DirectionalStretchResolve, NothingToStretchAndUnknownModes) {
  DirectionalStretchParameters no_number;
  no_number.stretchDistance = std::numeric_limits<float>::quiet_NaN();
  for (const DirectionalStretchParameters& none :
       {stretch(R"({"stretchDistance":0.0005,"stretchDistanceUnit":"px","stretchMode":"sideways"})"),
        stretch(R"({"stretchDistance":-5})"), no_number}) {
    auto b = resolve_directional_stretch_params(none, 40, 20);
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_FALSE(*b) << none.stretchDistance;
  }
  auto b = resolve_directional_stretch_params(stretch(R"({"stretchMode":"Forward"})"), 40, 20);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "Unknown directional stretch mode: Forward");
  // Hostile numbers leave every tap position a number.
  b = resolve_directional_stretch_params(
      stretch(R"({"stretchDistance":1e39,"stretchDistanceUnit":"px","stretchAngle":1e39})"), 40, 20);
  ASSERT_TRUE(b.ok() && *b);
  EXPECT_TRUE(std::isfinite((*b)->length_px) && std::isfinite((*b)->dir_x) && std::isfinite((*b)->dir_y));
}

constexpr std::uint32_t kDirectionalStretchW = 17, kDirectionalStretchH = 9;

// Red codes the column (12 a pixel), green the row, blue a constant; opaque.
Bytes directional_stretch_column_picture() {
  Bytes b(kDirectionalStretchW * kDirectionalStretchH * 4);
  for (std::uint32_t y = 0; y < kDirectionalStretchH; ++y)
    for (std::uint32_t x = 0; x < kDirectionalStretchW; ++x) {
      std::uint8_t* p = &b[(y * kDirectionalStretchW + x) * 4];
      p[0] = std::uint8_t(x * 12), p[1] = std::uint8_t(y * 20), p[2] = 77, p[3] = 255;
    }
  return b;
}

Bytes run_stretch(const std::string& json, const Bytes& in) {
  auto out = qv::testing::run_cpu_effect("distortion", json, in, kDirectionalStretchW, kDirectionalStretchH);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

// Whole-pixel steps along a row: each output is the source and its taps' decaying weights over
// one plus the weights, the taps past the edge left out, computed here in double precision.
double row_stretch(std::uint32_t x, int step, int samples, double decay, bool forward, bool backward) {
  double sum = x * 12.0, total = 1, w = 1;
  for (int i = 1; i <= samples; ++i) {
    w *= decay;
    for (int side : {-1, 1}) {
      if ((side < 0 && !forward) || (side > 0 && !backward)) continue;
      const int sx = int(x) + side * step * i;
      if (sx < 0 || sx >= int(kDirectionalStretchW)) continue;
      sum += sx * 12.0 * w;
      total += w;
    }
  }
  return sum / total;
}

TEST(DirectionalStretchRender, TapsDecayAlongTheDirection) {
  const Bytes in = directional_stretch_column_picture();
  struct Case {
    const char* mode;
    bool gather_behind, gather_ahead;
  } cases[] = {{"forward", true, false}, {"backward", false, true}, {"bidirectional", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Bytes out = run_stretch(
        std::string(R"({"effectType":"directional_stretch","stretchDistance":6,)") +
            R"("stretchDistanceUnit":"px","stretchSamples":3,"stretchDecay":0.5,"stretchMode":")" + c.mode + "\"}",
        in);
    ASSERT_EQ(out.size(), in.size());
    for (std::uint32_t y : {0u, 4u, 8u})
      for (std::uint32_t x = 0; x < kDirectionalStretchW; ++x) {
        const std::uint8_t* p = &out[(y * kDirectionalStretchW + x) * 4];
        EXPECT_NEAR(p[0], row_stretch(x, 2, 3, 0.5, c.gather_behind, c.gather_ahead), 0.51) << x;
        EXPECT_EQ(p[1], y * 20) << x;  // the row is the same along it
        EXPECT_EQ(p[3], 255);
      }
  }
}

// Radial from the left edge's middle points along +x on that row, as forward at angle 0 does;
// the luma gate shuts out taps darker than its threshold.
TEST(DirectionalStretchRender, RadialAndGatedTaps) {
  const Bytes in = directional_stretch_column_picture();
  const std::string common = R"({"effectType":"directional_stretch","stretchDistance":8,"stretchDistanceUnit":"px",)"
                             R"("stretchSamples":4,"stretchDecay":0.8,)";
  const Bytes radial = run_stretch(common + R"("stretchMode":"radial","centerX":0,"centerY":0.5})", in);
  const Bytes forward = run_stretch(common + R"("stretchMode":"forward"})", in);
  const std::uint32_t y = 4;  // 0.5 x 9 = 4.5: the row's direction is off x by under 4 degrees
  for (std::uint32_t x = 4; x < kDirectionalStretchW; ++x)
    EXPECT_NEAR(radial[(y * kDirectionalStretchW + x) * 4], forward[(y * kDirectionalStretchW + x) * 4], 2) << x;
  // Every tap of row 0 is darker than a gate of 0.9, so the picture stays.
  const Bytes gated = run_stretch(common + R"("stretchThreshold":0.9})", in);
  EXPECT_TRUE(std::equal(gated.begin(), gated.begin() + kDirectionalStretchW * 4, in.begin()));
}

TEST(DirectionalStretchRender, KeepsThePictureWhenThereIsNothingToStretch) {
  const Bytes in = directional_stretch_column_picture();
  EXPECT_EQ(run_stretch(R"({"effectType":"directional_stretch","stretchDistance":0})", in), in);
  auto bad = qv::testing::run_cpu_effect("distortion", R"({"effectType":"directional_stretch","stretchMode":"up"})", in,
                                         kDirectionalStretchW, kDirectionalStretchH);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("Unknown directional stretch mode: up"), std::string::npos) << bad.error();
  // A stretch far past the picture, its angle no number, has every tap outside: the picture stays.
  DirectionalStretchParameters far =
      stretch(R"({"stretchDistance":1e39,"stretchDistanceUnit":"px","stretchChromatic":1,"stretchMode":"bi"})");
  far.stretchAngle = std::numeric_limits<float>::quiet_NaN();
  auto out = run_directional_stretch_effect(in, kDirectionalStretchW, kDirectionalStretchH, far);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, in);
}

}  // namespace
}  // namespace qv::effects
