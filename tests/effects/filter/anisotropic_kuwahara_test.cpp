/*
 * Holds the Kuwahara filter to its parameter texts, its edge tensor, its resolved settings and its
 * output pixels. The parameter rows show the record as read, before limits;
 * resolve_anisotropic_kuwahara then turns a record and an image size into lengths in pixels and
 * limited ranges. The tensor tests pass step edges from edge_image through
 * compute_structure_tensor and take the orientation at the centre pixel. Results of that function
 * stay in a cache between calls, so the cache test fills it beyond its limit before reading its
 * size.
 */
#include "effects/filter/anisotropic_kuwahara.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"
#include "effects/filter/structure_tensor.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string kuwahara_defaults =
    R"({"kernelRadius":0.6,"kernelRadiusUnit":"%","sharpness":8.0,"tensorBlurSigma":0.2,"tensorBlurSigmaUnit":"%",)"
    R"("eccentricity":1.0,"oilStrength":0.0,"strokeScale":6.0,"bristleContrast":0.6,"impastoDepth":0.3,)"
    R"("specularIntensity":0.22,"ambientLight":0.9,"iterations":1})";

// Reading does not limit values: 20 iterations stay 20 here and are cut to 8 only on resolving.
// The one bound is the integer type, so 1e12 becomes 4294967295. Arrays fill fields by position
// and may stop early; the record has 13 fields, so a 14th element fails.
TEST(AnisotropicKuwaharaParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<AnisotropicKuwaharaParameters>({
      reads("{}", AllContexts, kuwahara_defaults),
      reads("[]", AllContexts, kuwahara_defaults),
      reads(R"([10,"px",9,3,"percent"])", AllContexts,
            with(kuwahara_defaults, {{"kernelRadius", "10.0"},
                                     {"kernelRadiusUnit", R"("px")"},
                                     {"sharpness", "9.0"},
                                     {"tensorBlurSigma", "3.0"},
                                     {"tensorBlurSigmaUnit", R"("percent")"}})),
      reads(R"({"iterations":20,"strokeScale":0})", AllContexts,
            with(kuwahara_defaults, {{"strokeScale", "0.0"}, {"iterations", "20"}})),
      reads(R"({"iterations":1e12})", AllContexts, with(kuwahara_defaults, {{"iterations", "4294967295"}})),
      fails(R"({"iterations":"8"})", FromTree, "expected numeric value"),
      fails(R"({"tensorBlurSigmaUnit":0.2})", FromTree, "invalid type: floating point `0.2`, expected a string"),
      fails(R"([0.6,"%",8,0.2,"%",1,0,6,0.6,0.3,0.22,0.9,1,0])", FromValue,
            "invalid length 14, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects

namespace qv::effects {
namespace {

// A step edge through the image's middle: dark on one side of `side(x, y) > 0`, bright on the other.
Bytes edge_image(std::uint32_t w, std::uint32_t h, auto side) {
  // Filling with 255 makes the image opaque, since the loops below write only the three colour
  // bytes.
  Bytes px(std::size_t(w) * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The coordinates turn signed first, so that x - 8 can go below zero. A side of exactly 0 is
      // dark: with x - 8, column 8 is the last dark one.
      const std::uint8_t v = side(int(x), int(y)) > 0 ? 220 : 30;
      for (int c = 0; c < 3; ++c) px[(std::size_t(y) * w + x) * 4 + c] = v;
    }
  return px;
}

// The ellipse's major axis lies along the edge: the orientation at the edge, modulo a half turn.
TEST(StructureTensor, AnEdgeGivesItsOwnOrientation) {
  constexpr float kPi = 3.14159265f;
  struct Edge {
    const char* name;
    std::function<int(int, int)> side;
    float along;  // radians
  };
  for (const Edge& e : std::vector<Edge>{{"vertical", [](int x, int) { return x - 8; }, kPi / 2},
                                         {"horizontal", [](int, int y) { return y - 8; }, 0},
                                         {"rising diagonal", [](int x, int y) { return x - y; }, kPi / 4},
                                         {"falling diagonal", [](int x, int y) { return x + y - 16; }, 3 * kPi / 4}}) {
    const Bytes px = edge_image(17, 17, e.side);
    const StructureTensor t = compute_structure_tensor(px, 17, 17, 1.0f);
    const std::size_t at = 8 * 17 + 8;
    const gpu::KuwaharaOrientation o = gpu::kuwahara_orientation(t.gxx[at], t.gxy[at], t.gyy[at]);
    // An axis has no direction, so theta and theta + pi must count as equal. The remainder folds
    // the difference into -pi/2 to pi/2: -pi/2 against an expected pi/2 differs by -pi and comes
    // out as 0.
    const float off = std::remainder(o.theta - e.along, kPi);
    EXPECT_NEAR(off, 0.0f, 1e-3f) << e.name << " theta " << o.theta;
    EXPECT_GT(o.anisotropy, 0.99f) << e.name;
  }
  const Bytes flat(9 * 9 * 4, 100);
  const StructureTensor t = compute_structure_tensor(flat, 9, 9, 2.0f);
  EXPECT_TRUE(std::all_of(t.gxx.begin(), t.gxx.end(), [](float v) { return v == 0; }));
  // A zero tensor has no direction; the result must be plain zeros and not NaN from dividing by a
  // zero length.
  const gpu::KuwaharaOrientation o = gpu::kuwahara_orientation(0, 0, 0);
  EXPECT_EQ(o.theta, 0);
  EXPECT_EQ(o.anisotropy, 0);
  // One pixel wide: the clamped left and right neighbours are the pixel itself.
  const Bytes column = edge_image(1, 9, [](int, int y) { return y - 4; });
  const StructureTensor narrow = compute_structure_tensor(column, 1, 9, 0.5f);
  EXPECT_TRUE(std::all_of(narrow.gxy.begin(), narrow.gxy.end(), [](float v) { return v == 0; }));
}

TEST(StructureTensor, TheCacheKeysBySigmaInHundredthsAndKeepsFour) {
  EXPECT_EQ(structure_tensor_sigma_key(2.004f), 200u);
  EXPECT_EQ(structure_tensor_sigma_key(2.0049f), 200u);
  EXPECT_EQ(structure_tensor_sigma_key(2.006f), 201u);
  EXPECT_EQ(structure_tensor_sigma_key(-1.0f), 0u);
  // The steps at 4 and 5 both leave a 5 pixel wide image wholly dark, so six rounds give five
  // different images, still one more than the four entries expected at the end.
  for (int i = 0; i < 6; ++i) {
    const Bytes px = edge_image(5, 5, [i](int x, int) { return x - i; });
    const StructureTensor first = compute_structure_tensor(px, 5, 5, 1.0f);
    EXPECT_EQ(compute_structure_tensor(px, 5, 5, 1.0f).gxx, first.gxx);  // a hit copies the same fields
  }
  EXPECT_EQ(structure_tensor_cache_size(), 4u);
}

TEST(AnisotropicKuwahara, ResolvesLengthsRangesAndPasses) {
  AnisotropicKuwaharaParameters p;
  // Percentages are of the shorter side: 0.6 % of 800 is 4.8, with a whole radius of 5, and 0.2 %
  // is 1.6.
  KuwaharaSettings s = resolve_anisotropic_kuwahara(p, 1000, 800);
  EXPECT_FLOAT_EQ(s.block.kernel_radius, 4.8f);
  EXPECT_EQ(s.block.radius_i, 5);
  EXPECT_FLOAT_EQ(s.tensor_sigma, 1.6f);
  // 0.6 % of 100 would be 0.6 px, which is raised to the smallest radius, 2.
  EXPECT_EQ(resolve_anisotropic_kuwahara(p, 100, 100).block.kernel_radius, 2.0f);
  p.iterations = 0;
  EXPECT_EQ(resolve_anisotropic_kuwahara(p, 10, 10).iterations, 1u);
  p.iterations = 20;
  p.sharpness = 99;
  p.kernelRadius = 50;
  p.kernelRadiusUnit = "px";
  // The upper limits do not depend on the image: a 50 px radius becomes 32 even on 10x10.
  s = resolve_anisotropic_kuwahara(p, 10, 10);
  EXPECT_EQ(s.iterations, 8u);
  EXPECT_EQ(s.block.sharpness, 32.0f);
  EXPECT_EQ(s.block.radius_i, 32);
}

TEST(AnisotropicKuwahara, AFlatImageStaysAndSizesAreChecked) {
  const Bytes flat(13 * 7 * 4, 90);
  auto out = run_anisotropic_kuwahara_effect(flat, 13, 7, {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, flat);
  auto wrong = run_anisotropic_kuwahara_effect(Bytes(10), 2, 2, {});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Image data size mismatch: expected 16 bytes (2x2 RGBA), got 10 bytes");
  // A zero width needs zero bytes, so the empty input passes the size check and comes back empty.
  EXPECT_TRUE(run_anisotropic_kuwahara_effect({}, 0, 5, {}).value().empty());
  const Bytes one = {10, 20, 30, 40};
  EXPECT_EQ(run_anisotropic_kuwahara_effect(one, 1, 1, {}).value(), one);
}

// Along a vertical edge the ellipse (its tensor spread two pixels) keeps to its own side: the
// edge stays a step.
TEST(AnisotropicKuwahara, KeepsAnEdgeSharpWhileSmoothingEachSide) {
  Bytes px = edge_image(24, 16, [](int x, int) { return x - 12; });
  // The grain lies between -5 and 5, giving 25 to 35 and 215 to 225, so no byte wraps. Alpha stays
  // 255.
  for (std::size_t i = 0; i < px.size(); i += 4)
    for (int c = 0; c < 3; ++c) px[i + c] = std::uint8_t(px[i + c] + int((i * 7 + c * 13) % 11) - 5);  // grain
  AnisotropicKuwaharaParameters p;
  p.kernelRadius = 4;
  p.kernelRadiusUnit = "px";
  p.tensorBlurSigma = 2;
  p.tensorBlurSigmaUnit = "px";
  const Bytes out = run_anisotropic_kuwahara_effect(px, 24, 16, p).value();
  // Rows within the 4 px radius of the top and bottom are left out. Dark ends at column 12, so
  // both columns have the edge within reach: a plain mean over nine columns would give about 72 at
  // column 10 and 136 at column 13, well past these limits.
  for (std::uint32_t y = 4; y < 12; ++y) {
    EXPECT_LT(out[(y * 24 + 10) * 4], 45) << y;
    EXPECT_GT(out[(y * 24 + 13) * 4], 205) << y;
  }
}

}  // namespace
}  // namespace qv::effects
