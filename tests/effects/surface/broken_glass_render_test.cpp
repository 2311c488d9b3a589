// Broken glass: the set-up's pass-through rules and cell size; on the CPU twin, plates moved as
// the warped lattice and their hashes say (worked out here in double), straight cracks drawn
// along the primaries' angles and nowhere past their reach, the three gap fills; hostile
// parameters; the GPU entry's own error without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "../per_pixel_twin.hpp"
#include "effects/surface/broken_glass.hpp"
#include "effects/surface/scratched_glass.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kGlassW = 64, kGlassH = 48;

BrokenGlassParameters glass_record(const std::string& json) {
  auto read = broken_glass_parameters_from_value(json::parse(json).value());
  EXPECT_TRUE(read.ok());
  return read.ok() ? *read : BrokenGlassParameters{};
}

Bytes glass_twin(const BrokenGlassParameters& p, const Bytes& in, std::uint32_t w = kGlassW,
                 std::uint32_t h = kGlassH) {
  return qv::testing::per_pixel_twin(broken_glass_per_pixel_params(p, w, h, 1), in);
}

gpu::BrokenGlass3dParams glass_block(const BrokenGlassParameters& p, std::uint32_t w, std::uint32_t h) {
  auto setup = broken_glass_per_pixel_params(p, w, h, 1);
  EXPECT_TRUE(setup.ok() && setup->kind == PerPixelSetup::Kind::Run);
  return gpu::per_pixel_block<gpu::BrokenGlass3dParams>(setup->params);
}

double glass_hash(int x, int y, std::uint32_t seed) {
  std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ seed * 83492791u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h / 4294967295.0;
}

double glass_smooth(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

TEST(BrokenGlassSetup, PassesThroughWhereNothingBreaksOrChanges) {
  const struct {
    const char* name;
    const char* json;
    bool unchanged;
    std::uint32_t w = 300, h = 200;
  } cases[] = {
      {"no fracture: two shards, no radials, a large displacement",
       R"({"shardCount":2,"radialCount":0,"shardDisplacement":40})", true},
      {"a cluster of at most a pixel and radials of at most a pixel (on 16 x 12 the least length, 0.05 of the "
       "half diagonal, is half a pixel)",
       R"({"clusterRadius":0.05,"radialLength":0.01,"shardDisplacement":40})", true, 16, 12},
      {"still glass whose cracks are not drawn",
       R"({"shardDisplacement":0,"shardRotation":0,"shardRelief":0,"shardGap":0,"highlightIntensity":0,"shadowIntensity":0})",
       true},
      {"still glass with cracks of no thickness",
       R"({"shardDisplacement":0,"shardRotation":0,"shardRelief":0,"crackThickness":0,"minThickness":0})", true},
      {"radials alone, drawn", R"({"shardCount":0,"shardDisplacement":0,"shardRotation":0,"shardRelief":0})", false},
      {"still glass turned a little",
       R"({"shardRotation":0.1,"shardRelief":0,"shardDisplacement":0,"highlightIntensity":0,"shadowIntensity":0})",
       false},
      {"the defaults", "{}", false},
  };
  for (const auto& c : cases) {
    auto setup = broken_glass_per_pixel_params(glass_record(c.json), c.w, c.h, 1);
    ASSERT_TRUE(setup.ok()) << c.name;
    EXPECT_EQ(setup->kind == PerPixelSetup::Kind::Unchanged, c.unchanged) << c.name;
  }
  // Cell size: sqrt(w h / shards) x 0.92 within 2..0.45 of the shorter side; a 4-pixel side has
  // no such range and keeps 2; without shards the shorter side.
  EXPECT_FLOAT_EQ(glass_block(glass_record(R"({"shardCount":24})"), 300, 200).cell, std::sqrt(2500.0f) * 0.92f);
  EXPECT_FLOAT_EQ(glass_block(glass_record(R"({"shardCount":3})"), 300, 200).cell, 90.0f);
  EXPECT_EQ(glass_block(glass_record(R"({"shardCount":3,"clusterRadius":2})"), 4, 9).cell, 2.0f);
  EXPECT_EQ(glass_block(glass_record(R"({"shardCount":0})"), 300, 200).cell, 200.0f);
  const auto b = glass_block(glass_record(R"({"impactX":2,"impactY":-1,"radialCount":40,"shardGap":1,)"
                                          R"("gapFill":"crack_color","radialJaggedness":10,"shardCount":5000})"),
                             301, 201);
  EXPECT_EQ(b.impact_x, 450.0f);
  EXPECT_EQ(b.impact_y, -100.0f);
  EXPECT_EQ(b.radial_count, 16.0f);
  EXPECT_EQ(b.shard_count, 1000.0f);
  EXPECT_EQ(b.gap_mode, 3.0f);
  EXPECT_NEAR(b.jaggedness, 0.1f * std::hypot(301.0f, 201.0f), 1e-3f);
  EXPECT_EQ(glass_block(glass_record(R"({"shardGap":1,"gapFill":"color"})"), 30, 20).gap_mode, 2.0f);
  EXPECT_EQ(glass_block(glass_record(R"({"shardGap":1})"), 30, 20).gap_mode, 1.0f);
  EXPECT_EQ(glass_block(glass_record(R"({"shardGap":0,"gapFill":"color"})"), 30, 20).gap_mode, 0.0f);
}

// The kernel's own neutral rule, past the set-up: a block with shards and cracks that neither
// moves nor draws gives the source bit for bit.
TEST(BrokenGlassRender, NeutralControlsGiveTheSourceBitForBit) {
  Bytes in = qv::testing::coordinate_picture(kGlassW, kGlassH, 3, 5, 70);
  for (std::size_t i = 3; i < in.size(); i += 28) in[i] = std::uint8_t(i % 255);  // some translucency
  gpu::BrokenGlass3dParams b = glass_block(glass_record("{}"), kGlassW, kGlassH);
  b.displacement = b.rotation = b.relief = b.gap = 0;
  b.highlight = b.shadow = 0;
  const PerPixelSetup run{PerPixelSetup::Kind::Run, gpu::per_pixel_params(b, kGlassW, kGlassH)};
  EXPECT_EQ(qv::testing::per_pixel_twin(run, in), in);
}

// Shards only, moved but unlit and unturned: each pixel shows its plate's piece of the picture,
// moved by the plate's travel along its own direction, the lattice warped towards the impact.
TEST(BrokenGlassRender, EachPlateMovesByItsOwnTravel) {
  const Bytes in = qv::testing::coordinate_picture(kGlassW, kGlassH, 3, 5, 70);
  const BrokenGlassParameters p =
      glass_record(R"({"shardCount":12,"clusterRadius":4,"radialBias":0.5,"radialCount":0,"shardDisplacement":3,)"
                   R"("shardDisplacementUnit":"px","shardRotation":0,"shardRelief":0,"highlightIntensity":0,)"
                   R"("shadowIntensity":0,"seed":5})");
  const Bytes out = glass_twin(p, in);
  const double ix = 31.5, iy = 23.5, R = 4 * 0.5 * std::hypot(64.0, 48.0), D = 3;
  const double cell = std::sqrt(64.0 * 48.0 / 12) * 0.92, scale = std::max(0.025 * R, 1.0), gamma = 1 - 0.85 * 0.5;
  const auto raw = [&](double r) { return scale / gamma * (std::pow(1 + r / scale, gamma) - 1); };
  const double gain = R / raw(R);
  const std::uint32_t seed = 5;
  int checked = 0;
  for (std::uint32_t y = 0; y < kGlassH; ++y)
    for (std::uint32_t x = 0; x < kGlassW; ++x) {
      const double px = x + 0.5, py = y + 0.5, rx = px - ix, ry = py - iy, r = std::hypot(rx, ry);
      const double ratio = r > 1e-4 ? gain * raw(r) / r : gain;
      const double wx = ix + rx * ratio, wy = iy + ry * ratio;
      const int hx = int(std::floor(wx / cell)), hy = int(std::floor(wy / cell));
      double d1 = 1e300, d2 = 1e300, fx = 0, fy = 0;
      int cx = 0, cy = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int a = hx + dx, b = hy + dy;
          const std::uint32_t s = seed ^ 0x72524f43u;
          const double ex = (a + 0.5 + (glass_hash(a, b, s ^ 0x9E3779B9u) - 0.5) * 0.92) * cell;
          const double ey = (b + 0.5 + (glass_hash(a, b, s ^ 0xA341316Cu) - 0.5) * 0.92) * cell;
          const double d = std::hypot(ex - wx, ey - wy);
          if (d < d1) {
            d2 = d1, d1 = d, fx = ex, fy = ey, cx = a, cy = b;
          } else if (d < d2) {
            d2 = d;
          }
        }
      if (d2 - d1 < 0.2) continue;  // on a seam, where float and double may pick either plate
      const double fl = std::hypot(fx - ix, fy - iy);
      const double ux = fl > 1e-4 ? (fx - ix) / fl : 1, uy = fl > 1e-4 ? (fy - iy) / fl : 0;
      const double centre_r = scale * (std::pow(1 + fl / gain * gamma / scale, 1 / gamma) - 1);
      const double h0 = glass_hash(cx, cy, seed ^ 0xc2b2ae35u), h1 = glass_hash(cx, cy, seed ^ 0x27d4eb2fu);
      const double stress = 1 - glass_smooth(0, R, centre_r), push = 0.5 + 0.5 * stress;
      double mx = ux - uy * (h0 - 0.5) * 0.55, my = uy + ux * (h0 - 0.5) * 0.55;
      const double ml = std::hypot(mx, my), travel = ((h1 - 0.5) * 2 * D + 0.62 * stress * D) * push;
      mx = mx / ml * travel, my = my / ml * travel;
      const double sx = px - mx, sy = py - my;
      if (sx < 1 || sy < 1 || sx > kGlassW - 1 || sy > kGlassH - 1) continue;
      const std::uint8_t* o = &out[(y * kGlassW + x) * 4];
      EXPECT_NEAR(o[0] / 3.0 + 0.5, sx, 0.35) << x << "," << y;
      EXPECT_NEAR(o[1] / 5.0 + 0.5, sy, 0.25) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 1500);
}

// Straight radials (no jaggedness, no shards): the highlight lies on each primary's ray, half way
// out, and nothing changes past the farthest reach of a primary or fork and its bands.
TEST(BrokenGlassRender, CracksRunAlongThePrimariesAndStopAtTheirReach) {
  Bytes in(std::size_t(kGlassW) * kGlassH * 4, 100);
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = 255;
  const BrokenGlassParameters p =
      glass_record(R"({"shardCount":0,"radialCount":5,"radialLength":0.5,"radialJaggedness":0,"crackThickness":2,)"
                   R"("crackThicknessUnit":"px","minThickness":2,"minThicknessUnit":"px","highlightIntensity":1,)"
                   R"("shadowIntensity":0,"shardDisplacement":0,"shardRotation":0,"shardRelief":0,"seed":9})");
  const Bytes out = glass_twin(p, in);
  const double ix = 31.5, iy = 23.5, L = 0.5 * 0.5 * std::hypot(64.0, 48.0), step = 2 * std::numbers::pi / 5;
  for (int i = 0; i < 5; ++i) {
    const double ji = glass_hash(i, 23, 9 ^ 0x6b8b4567u) - 0.5;
    const double phase = 2 * std::numbers::pi * glass_hash(i, 41, 9 ^ 0x327b23c6u);
    const double length = L * (0.72 + 0.38 * glass_hash(i, 59, 9 ^ 0xb5297a4du));
    const double angle = i * step + 0.58 * ji * step + 0.035 * phase;
    const int x = int(std::floor(ix + std::cos(angle) * 0.5 * length)),
              y = int(std::floor(iy + std::sin(angle) * 0.5 * length));
    EXPECT_GE(out[(y * kGlassW + x) * 4], 225) << "primary " << i;
  }
  int changed = 0;
  for (std::uint32_t y = 0; y < kGlassH; ++y)
    for (std::uint32_t x = 0; x < kGlassW; ++x) {
      const std::size_t k = (y * kGlassW + x) * 4;
      const bool differs = out[k] != in[k] || out[k + 1] != in[k + 1] || out[k + 2] != in[k + 2] || out[k + 3] != 255;
      changed += differs;
      if (std::hypot(x + 0.5 - ix, y + 0.5 - iy) > 1.1 * L + 6) EXPECT_FALSE(differs) << x << "," << y;
    }
  EXPECT_GT(changed, 40);
  EXPECT_LT(changed, int(kGlassW * kGlassH) / 3);
}

// Gaps between still, unlit plates on an unwarped lattice: the gap colour, the shadow colour or
// transparency, exactly, on the seams; the plates' insides keep their pixels.
TEST(BrokenGlassRender, GapsFillWithTheirMode) {
  Bytes in(std::size_t(kGlassW) * kGlassH * 4, 100);
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = 255;
  const std::string still =
      R"({"shardCount":20,"clusterRadius":4,"radialBias":0,"radialCount":0,"shardGap":2,"shardGapUnit":"px","shardDisplacement":0,)"
      R"("shardRotation":0,"shardRelief":0,"highlightIntensity":0,"shadowIntensity":0,"gapColor":[0,255,0,255],)"
      R"("shadowColor":[10,20,30,255],"seed":2,"gapFill":)";
  const struct {
    const char* fill;
    std::uint8_t seam[4];
  } cases[] = {
      {R"("color"})", {0, 255, 0, 255}}, {R"("crackColor"})", {10, 20, 30, 255}}, {R"("none"})", {100, 100, 100, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill);
    const Bytes out = glass_twin(glass_record(still + c.fill), in);
    int seams = 0, kept = 0;
    for (std::size_t k = 0; k < out.size(); k += 4) {
      const bool seam = std::equal(c.seam, c.seam + 4, &out[k]), inside = std::equal(&in[k], &in[k] + 4, &out[k]);
      // Between the two, the seam's fill blended in: the pixel is on its way to the fill.
      bool between = true;
      for (int ch = 0; ch < 4; ++ch)
        between &=
            std::min(in[k + ch], c.seam[ch]) - 1 <= out[k + ch] && out[k + ch] <= std::max(in[k + ch], c.seam[ch]) + 1;
      EXPECT_TRUE(between) << k / 4;
      seams += seam, kept += inside;
    }
    EXPECT_GT(seams, 300);  // cells of about 11 pixels, seams 3 pixels wide
    EXPECT_GT(kept, int(kGlassW * kGlassH) / 6);
  }
}

TEST(BrokenGlassRender, HostileParametersKeepThePictureWhole) {
  const Bytes in = qv::testing::coordinate_picture(kGlassW, kGlassH, 3, 5, 70);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float v : {nan, inf, -inf, 1e30f, -1e30f, 0.5f}) {
    SCOPED_TRACE(v);
    BrokenGlassParameters p;
    p.impactX = p.impactY = p.clusterRadius = p.radialBias = p.radialLength = p.radialJaggedness = v;
    p.crackThickness = p.thicknessFalloff = p.minThickness = p.highlightIntensity = p.shadowIntensity = v;
    p.shadowWidth = p.shardDisplacement = p.shardRotation = p.shardRelief = p.shardLightAngle = v;
    p.shardSpecular = p.crackTexture = p.crackTextureFreq = p.shardGap = v;
    p.shardCount = 1000;
    p.radialCount = 16;
    EXPECT_EQ(glass_twin(p, in).size(), in.size());
    p.shardDisplacementUnit = p.shardGapUnit = p.crackThicknessUnit = "px";
    EXPECT_EQ(glass_twin(p, in).size(), in.size());
    const Bytes one = {10, 20, 30, 40};
    EXPECT_EQ(glass_twin(p, one, 1, 1).size(), 4u);
  }
  EXPECT_EQ(run_broken_glass_effect(Bytes(5), 1, 1, {}).error(), "Broken Glass: image size mismatch (5 vs 4)");
  auto empty = run_broken_glass_effect({}, 0, 7, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The effect is the kernel on the device: without one it fails with its own text, never with
// its input copied; with one it gives the twin's picture to within a step.
TEST(BrokenGlassRender, RunsOnTheDeviceOrFailsWithItsText) {
  const Bytes in = qv::testing::coordinate_picture(kGlassW, kGlassH, 3, 5, 70);
  auto out = qv::testing::run_cpu_effect("surface", R"({"effectType":"broken_glass","seed":4})", in, kGlassW, kGlassH);
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Broken Glass requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  const Bytes twin = glass_twin(glass_record(R"({"seed":4})"), in);
  ASSERT_EQ(out->size(), twin.size());
  std::size_t apart = 0;
  for (std::size_t i = 0; i < twin.size(); ++i) apart += std::abs(int((*out)[i]) - int(twin[i])) > 1;
  EXPECT_LT(apart, twin.size() / 100);
  EXPECT_NE(*out, in);
}

// A read-back that fails is the effect's error, never its input or a blank picture as success.
TEST(BrokenGlassRender, GlassLooksReportAFailedReadback) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << gpu::shared_gpu_device().error();
  const Bytes in = qv::testing::coordinate_picture(17, 9, 3, 5, 70);
  const struct {
    std::function<Result<Bytes>()> run;
    const char* prefix;
  } cases[] = {
      {[&] { return run_broken_glass_effect(in, 17, 9, glass_record(R"({"seed":2})")); },
       "Broken Glass requires a GPU adapter: "},
      {[&] { return run_scratched_glass_effect(in, 17, 9, {}); }, "Scratched Glass requires a GPU adapter: "},
  };
  for (const auto& c : cases) {
    gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
    auto failed = c.run();
    gpu::test_seam::faults().failing_maps = 0;
    ASSERT_FALSE(failed.ok()) << c.prefix;
    EXPECT_TRUE(failed.error().starts_with(c.prefix)) << failed.error();
    EXPECT_TRUE(c.run().ok()) << c.prefix;  // the next run is whole again
  }
}

}  // namespace
}  // namespace qv::effects
