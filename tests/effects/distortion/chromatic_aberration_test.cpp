#include "effects/distortion/chromatic_aberration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../cpu_effect_call.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kChromaticAberrationW = 17, kChromaticAberrationH = 9;

// Red codes the column (12 a pixel), green the row, blue the column again (from the other end).
Bytes coded_picture() {
  Bytes b(kChromaticAberrationW * kChromaticAberrationH * 4);
  for (std::uint32_t y = 0; y < kChromaticAberrationH; ++y)
    for (std::uint32_t x = 0; x < kChromaticAberrationW; ++x) {
      std::uint8_t* p = &b[(y * kChromaticAberrationW + x) * 4];
      p[0] = std::uint8_t(x * 12), p[1] = std::uint8_t(y * 20), p[2] = std::uint8_t(250 - x * 10), p[3] = 255;
    }
  return b;
}

Bytes run_aberration(const std::string& json, const Bytes& in) {
  auto out = qv::testing::run_cpu_effect("distortion", R"({"effectType":"chromatic_aberration",)" + json, in,
                                         kChromaticAberrationW, kChromaticAberrationH);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

// The split mode takes red from the offset ahead and blue from as far behind, in whole pixels
// held to the edge; green and alpha stay.
TEST(ChromaticAberrationRender, SplitTakesRedAheadAndBlueBehind) {
  const Bytes in = coded_picture();
  struct Case {
    const char* parameters;
    int dx, dy;
  } cases[] = {
      {R"("strength":3,"strengthUnit":"px","sampleMode":"split"})", 3, 0},
      {R"("strength":3,"strengthUnit":"px","angle":90,"sampleMode":"split"})", 0, 3},
      // A percentage is of the shorter side: 9 x 25% = 2.25, truncated to 2; negative swaps.
      {R"("strength":-25,"angle":180,"sampleMode":"split"})", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    const Bytes out = run_aberration(c.parameters, in);
    ASSERT_EQ(out.size(), in.size());
    for (std::uint32_t y = 0; y < kChromaticAberrationH; ++y)
      for (std::uint32_t x = 0; x < kChromaticAberrationW; ++x) {
        const auto at = [&](int px, int py) {
          return &in[(std::size_t(std::clamp(py, 0, int(kChromaticAberrationH) - 1)) * kChromaticAberrationW +
                      std::clamp(px, 0, int(kChromaticAberrationW) - 1)) *
                     4];
        };
        const std::uint8_t* o = &out[(y * kChromaticAberrationW + x) * 4];
        EXPECT_EQ(o[0], at(int(x) + c.dx, int(y) + c.dy)[0]) << x << "," << y;
        EXPECT_EQ(o[1], at(int(x), int(y))[1]);
        EXPECT_EQ(o[2], at(int(x) - c.dx, int(y) - c.dy)[2]) << x << "," << y;
        EXPECT_EQ(o[3], 255);
      }
  }
}

TEST(ChromaticAberrationRender, NoStrengthKeepsThePictureAndHostileNumbersStayInside) {
  const Bytes in = coded_picture();
  EXPECT_EQ(run_aberration(R"("strength":0})", in), in);
  EXPECT_EQ(run_aberration(R"("strength":0.0000001,"strengthUnit":"px","radial":true})", in), in);
  // Far past the edge the split taps hold to it: red from the last column, blue from the first.
  const Bytes far = run_aberration(R"("strength":1e39,"strengthUnit":"px","sampleMode":"split"})", in);
  ASSERT_EQ(far.size(), in.size());
  for (std::uint32_t x = 0; x < kChromaticAberrationW; ++x) {
    EXPECT_EQ(far[x * 4], (kChromaticAberrationW - 1) * 12);
    EXPECT_EQ(far[x * 4 + 2], 250);
  }
  for (const char* key : {"strength", "centerX", "angle"}) {
    ChromaticAberrationParameters p;
    p.radial = std::string(key) == "centerX";
    p.sampleMode = "continuous";
    (std::string(key) == "strength"  ? p.strength
     : std::string(key) == "centerX" ? p.centerX
                                     : p.angle) = std::numeric_limits<float>::quiet_NaN();
    auto out = run_chromatic_aberration_effect(in, kChromaticAberrationW, kChromaticAberrationH, p);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size(), in.size());
  }
}

// The continuous spread over a flat picture averages equal taps: the picture's luma as grey.
TEST(ChromaticAberrationRender, ContinuousSpreadOfAFlatPictureIsItsLuma) {
  Bytes flat(kChromaticAberrationW * kChromaticAberrationH * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4)
    flat[i] = 200, flat[i + 1] = 100, flat[i + 2] = 50, flat[i + 3] = 255;
  const Bytes out = run_aberration(R"("strength":20,"radial":true,"samples":8})", flat);
  ASSERT_EQ(out.size(), flat.size());
  const double luma = 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[i + c], luma, 0.51) << i;
    EXPECT_EQ(out[i + 3], 255);
  }
}

}  // namespace
}  // namespace qv::effects
