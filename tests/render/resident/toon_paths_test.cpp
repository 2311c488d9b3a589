// The enhanced toon's three passes on the GPU (resident, and the CPU dispatcher's GPU lane)
// against its rules written out here in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

// The settings as the passes use them, after defaults, limits and render scale have been applied.
// aa chooses how many neighbours steady an edge: none below 2, two from 2, four from 4. coherence
// is the share of that steadying that is kept.
struct Toon {
  int levels, aa;
  double threshold, strength, coherence;
};

// Works backwards from the output: run asks edge for the ink, edge asks gradient, gradient asks
// smooth_luma, and that reads pixels through at. Nothing is cached between calls, which is slow
// but fine for a tiny picture. px is a reference, so the input must outlive this object.
struct ToonPathsReference {
  const Bytes& px;
  int w, h;
  static double lin(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
  static double srgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
  // Coordinates are clamped, so neighbourhoods at the border repeat the outermost pixel. Colour is
  // decoded from sRGB to linear light, while alpha is only scaled to 0..1.
  std::array<double, 4> at(int x, int y) const {
    x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
    const std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
    return {lin(p[0] / 255.0), lin(p[1] / 255.0), lin(p[2] / 255.0), p[3] / 255.0};
  }
  static double luma(const std::array<double, 4>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }
  // A 3x3 tent with weights 1 2 1, 2 4 2, 1 2 1, which sum to 16. Luma is multiplied by alpha but
  // the divisor stays 16, so transparent pixels count as black and the outline of a shape
  // registers as an edge.
  double smooth_luma(int x, int y) const {
    double s = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        s += (2 - std::abs(i)) * (2 - std::abs(j)) * luma(at(x + i, y + j)) * at(x + i, y + j)[3];
    return s / 16;
  }
  // Sobel differences over the smoothed luma, horizontal first. For a vertical step from 0 to 1 in
  // opaque pixels, the smoothed columns read 0, 0.25, 0.75, 1, so the pixel beside the step gets 4
  // * (0.75 - 0) = 3, and edge scales that to 0.75.
  std::array<double, 2> gradient(int x, int y) const {
    auto l = [&](int i, int j) { return smooth_luma(x + i, y + j); };
    return {-l(-1, -1) + l(1, -1) - 2 * l(-1, 0) + 2 * l(1, 0) - l(-1, 1) + l(1, 1),
            -l(-1, -1) - 2 * l(0, -1) - l(1, -1) + l(-1, 1) + 2 * l(0, 1) + l(1, 1)};
  }
  double edge(int x, int y, const Toon& t) const {
    const auto g = gradient(x, y);
    const double len = std::hypot(g[0], g[1]), m = std::clamp(len * 0.25, 0.0, 1.0);
    double e = m;
    // The m test also keeps len away from zero for the division below. Each neighbour adds its own
    // strength times the cosine between the two gradients, and one pointing the opposite way adds
    // 0 but still counts in the average.
    if (t.aa >= 2 && m > 1e-6) {
      double sum = m, count = 1;
      const int around[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (int k = 0; k < (t.aa >= 4 ? 4 : 2); ++k) {
        auto gi = gradient(x + around[k][0], y + around[k][1]);
        gi[0] += 1e-6, gi[1] += 1e-6;
        const double li = std::hypot(gi[0], gi[1]);
        sum +=
            std::hypot(gi[0] - 1e-6, gi[1] - 1e-6) * 0.25 * std::max((g[0] * gi[0] + g[1] * gi[1]) / (len * li), 0.0);
        count += 1;
      }
      // With m 0.6, two neighbours adding 0.3 and 0, and coherence 0.7, the average is 0.3 and e
      // becomes 0.6 - 0.3 * 0.7 = 0.39.
      e = m + (sum / count - m) * t.coherence;
    }
    // A smooth ramp 0.14 wide starting at the threshold: at 0.18, a strength of 0.25 is halfway
    // and gives 0.5. The threshold must stay below 1, or the ramp has no width to divide by.
    const double e0 = t.threshold, e1 = std::min(t.threshold + 0.14, 1.0),
                 u = std::clamp((e - e0) / (e1 - e0), 0.0, 1.0);
    return u * u * (3 - 2 * u);
  }
  Bytes run(const Toon& t) const {
    Bytes out(px.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto c = at(x, y);
        std::uint8_t* o = &out[(std::size_t(y) * w + x) * 4];
        // A fully transparent pixel comes out as four zero bytes, dropping any colour stored under
        // it. The input holds one such pixel, at (3, 4).
        if (c[3] == 0) {
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        // Needs at least 2 levels, as n is a divisor. With 5 levels n is 4, so a luma of 0.3
        // becomes 1.2, rounds to 1 and gives q = 0.25.
        const double l = luma(c), n = t.levels - 1, q = std::nearbyint(l * n) / n,
                     ink = 1 - std::clamp(edge(x, y, t) * t.strength, 0.0, 1.0);
        for (int i = 0; i < 3; ++i) {
          // Scaling all channels by one ratio keeps their proportions until the clamp: luma 0.3
          // going to 0.25 gives 0.265 / 0.315, about 0.84. The 0.015 keeps black from dividing by
          // zero. Ink is applied in linear light, before the sRGB encoding.
          const double posterised = std::clamp(c[i] * ((q + 0.015) / (l + 0.015)), 0.0, 1.0);
          o[i] = std::uint8_t(std::floor(std::clamp(srgb(std::max(posterised * ink, 0.0)), 0.0, 1.0) * 255 + 0.5));
        }
        o[3] = std::uint8_t(std::floor(c[3] * 255 + 0.5));
      }
    return out;
  }
};

// Both buffers must have the same length, since b is indexed over the range of a.
int toon_paths_worst(const Bytes& a, const Bytes& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

TEST_F(GpuTest, EnhancedToonFollowsItsPassesOnBothLanes) {
  const std::uint32_t w = 14, h = 11;
  Bytes input(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &input[(std::size_t(y) * w + x) * 4];
      // Red and blue are ramps that cross several tone levels, green jumps along a diagonal to
      // make a clear edge, and alpha falls from 255 to 190 across the row.
      p[0] = std::uint8_t(x * 18), p[1] = std::uint8_t(x + y > 12 ? 210 : 40), p[2] = std::uint8_t(y * 23);
      p[3] = std::uint8_t(x == 3 && y == 4 ? 0 : 255 - x * 5);
    }
  const LayerImage image = make_cpu_layer_image(input, w, h);
  struct Case {
    const char* params;
    float scale;  // the render scale chooses the plan's quality
    Toon toon;
  };
  // Each Toon holds the values its record should resolve to: 40 levels act as 16, 1 as 2, strength
  // 3 as 1.5 and threshold -1 as 0. Scales 1, 0.5 and 0.1 should give aa 4, 2 and 1 with coherence
  // 1, 0.7 and 0.35.
  for (const Case& c :
       {Case{"{}", 1.0f, {5, 4, 0.18, 0.75, 1.0}},
        Case{R"({"toonLevels":40,"toonEdgeThreshold":0.05,"toonEdgeStrength":3})", 0.5f, {16, 2, 0.05, 1.5, 0.7}},
        Case{R"({"toonLevels":1,"toonEdgeThreshold":-1})", 0.1f, {2, 1, 0.0, 0.75, 0.35}}}) {
    // Splices effectType in front of the record's own fields. For "{}" the character at index 2 is
    // the terminator, so no comma is added and the result is still valid JSON.
    const std::string record = std::string(R"({"effectType":"toon")") + (c.params[2] ? "," : "") + (c.params + 1);
    const json::Value parameters = json::parse(record).value();
    const Bytes expected = ToonPathsReference{input, int(w), int(h)}.run(c.toon);
    auto lane = dispatch_effect_cpu(CpuEffectCall{.effect_type = "filter",
                                                  .pixels = input,
                                                  .width = w,
                                                  .height = h,
                                                  .render_scale = c.scale,
                                                  .parameters = parameters,
                                                  .effect_id = "e"});
    ASSERT_TRUE(lane.ok()) << c.params << ": " << lane.error();
    EXPECT_LE(toon_paths_worst(lane->pixels, expected), 1) << c.params << " on the CPU dispatcher's GPU lane";
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "filter",
                                                           .input = image,
                                                           .parameters = parameters,
                                                           .effect_id = "e",
                                                           .render_scale = c.scale,
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << c.params << ": " << out.error;
    // The batch is flushed before the image bytes are read for the comparison.
    ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
    EXPECT_LE(toon_paths_worst(testing::image_bytes(out.image), expected), 1) << c.params << " resident";
  }
}

}  // namespace
}  // namespace qv
