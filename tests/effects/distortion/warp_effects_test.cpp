// Mirror tile, Droste, tiny planet, liquify, puppet warp and refraction: worked values, the
// cases that must leave the picture alone, failures and hostile controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#include <limits>

#include "../cpu_effect_call.hpp"
#include "effects/distortion/droste.hpp"
#include "effects/distortion/liquify.hpp"
#include "effects/distortion/mirror_tile.hpp"
#include "effects/distortion/puppet_warp.hpp"
#include "effects/distortion/refraction.hpp"
#include "effects/distortion/tiny_planet.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/test_seam.hpp"
#include "render_context/cancellation.hpp"

namespace qv::effects {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();

// Pixel (x, y) is (x, y, 7, 255).
Bytes places(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = b.data() + (std::size_t(y) * w + x) * 4;
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 255;
    }
  return b;
}

std::uint8_t red_at(const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  return b[(std::size_t(y) * w + x) * 4];
}

TEST(MirrorTile, ColumnTable) {
  struct Case {
    std::uint32_t width;
    float offset;
    std::uint32_t column, source;
  } cases[] = {
      {100, 0, 70, 30}, {100, 0, 50, 50},   {100, 0, 49, 49},   {100, 0.6f, 99, 99}, {100, -0.6f, 0, 0},
      {100, -0.6f, 99, 0}, {5, 0, 3, 2},    {5, 0, 4, 1},       {10, 0, 5, 5},       {10, 0, 6, 4},
      {10, 0, 9, 1},    {100, 0.3f, 80, 80}, {100, 0.3f, 99, 61},
  };
  for (const auto& c : cases) {
    MirrorTileParameters p;
    p.offsetX = c.offset;
    const Bytes out = *run_mirror_tile_effect(places(c.width, 1), c.width, 1, p);
    EXPECT_EQ(red_at(out, c.width, c.column, 0), c.source) << c.width << " " << c.offset << " " << c.column;
  }
  // Quad mirrors both ways from the top-left quarter.
  MirrorTileParameters quad;
  quad.mirrorMode = "quad";
  const Bytes q = *run_mirror_tile_effect(places(6, 4), 6, 4, quad);
  EXPECT_EQ(q[(3 * 6 + 5) * 4], 1);
  EXPECT_EQ(q[(3 * 6 + 5) * 4 + 1], 1);
}

TEST(MirrorTile, ModesAndFailures) {
  MirrorTileParameters odd;
  odd.mirrorMode = "diagonal";
  EXPECT_EQ(run_mirror_tile_effect(places(2, 2), 2, 2, odd).error(), "Unknown mirror mode: diagonal");
  EXPECT_EQ(run_mirror_tile_effect(Bytes(3), 2, 2, {}).error(), "Mirror tile: image size mismatch (3 vs 16)");
  // Nothing to mirror in an empty picture: it is returned as it is.
  EXPECT_TRUE(run_mirror_tile_effect({}, 0, 5, {})->empty());
  for (float offset : {kNaN, kInf, -kInf, 1e30f}) {
    MirrorTileParameters p;
    p.mirrorMode = "quad", p.offsetX = offset, p.offsetY = offset;
    EXPECT_TRUE(run_mirror_tile_effect(places(7, 3), 7, 3, p).ok());
  }
}

TEST(Droste, PeriodOn300By400AndRanges) {
  const auto block = gpu::per_pixel_block<gpu::DrosteParams>(droste_per_pixel_params({}, 300, 400));
  EXPECT_FLOAT_EQ(block.inner_radius, 25);
  EXPECT_NEAR(block.period, std::log(5.0), 1e-6);
  EXPECT_FLOAT_EQ(block.centre_x, 150);
  EXPECT_FLOAT_EQ(block.rotation, 30 * 0.017453292f);
  DrosteParameters thin;
  thin.innerRadius = 0, thin.outerRadius = -1, thin.zoom = 0, thin.edgeMode = "transparent";
  const auto t = gpu::per_pixel_block<gpu::DrosteParams>(droste_per_pixel_params(thin, 300, 400));
  EXPECT_FLOAT_EQ(t.inner_radius, 250 * 0.0001f);
  EXPECT_NEAR(t.period, std::log(0.0011 / 0.0001), 1e-3);
  EXPECT_FLOAT_EQ(t.zoom, 0.001f);
  EXPECT_EQ(t.edge, 0);  // "transparent" is clamp here
  // The centre pixel of an odd picture (r held at 1e-6) samples a finite place.
  EXPECT_TRUE(run_droste_effect(places(5, 5), 5, 5, thin).ok());
}

TEST(TinyPlanet, Ranges) {
  TinyPlanetParameters p;
  p.zoom = 0, p.innerRadius = 1, p.mode = "polarToRect";
  const auto b = gpu::per_pixel_block<gpu::TinyPlanetParams>(tiny_planet_per_pixel_params(p, 30, 40));
  EXPECT_FLOAT_EQ(b.radius, 25 * 1000.0f);
  EXPECT_FLOAT_EQ(b.inner, 0.99f);
  EXPECT_EQ(b.mode, 2);
  EXPECT_EQ(b.edge, 3);
  // "rect_to_polar" and the default draw the same disc; past R the default edge is transparent.
  TinyPlanetParameters planet, rect;
  rect.mode = "rect_to_polar";
  const Bytes in = places(16, 16);
  const Bytes a = *run_tiny_planet_effect(in, 16, 16, planet);
  EXPECT_EQ(a, *run_tiny_planet_effect(in, 16, 16, rect));
  planet.zoom = 0.5f;
  EXPECT_EQ(run_tiny_planet_effect(in, 16, 16, planet)->at(3), 0);  // the corner lies past R
  for (float v : {kNaN, kInf, 1e38f}) {
    TinyPlanetParameters h;
    h.zoom = v, h.rotation = v, h.centerX = v;
    EXPECT_TRUE(run_tiny_planet_effect(in, 16, 16, h).ok());
  }
}

// The CPU twin's picture for a block, run here on its own.
Bytes twin(const Bytes& in, const gpu::PerPixelParams& params) {
  std::vector<std::uint32_t> words(in.size() / 4), out(words.size());
  std::memcpy(words.data(), in.data(), in.size());
  gpu::PerPixelCpuPass(params).rows(words.data(), out.data(), 0, params.height);
  Bytes bytes(in.size());
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

// A readback that fails is never the input handed on: the CPU twin's picture is the result.
TEST(PictureMaps, FailedReadbackTakesTheCpuTwin) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << gpu::shared_gpu_device().error();
  const Bytes in = places(17, 9);
  MirrorTileParameters mirror;
  mirror.mirrorMode = "quad";
  const struct {
    std::function<Result<Bytes>()> run;
    gpu::PerPixelParams params;
  } cases[] = {
      {[&] { return run_mirror_tile_effect(in, 17, 9, mirror); }, mirror_tile_per_pixel_params(mirror, 17, 9, 1)->params},
      {[&] { return run_droste_effect(in, 17, 9, {}); }, droste_per_pixel_params({}, 17, 9)},
      {[&] { return run_tiny_planet_effect(in, 17, 9, {}); }, tiny_planet_per_pixel_params({}, 17, 9)},
  };
  for (const auto& c : cases) {
    gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
    auto failed = c.run();
    gpu::test_seam::faults().failing_maps = 0;
    ASSERT_TRUE(failed.ok()) << failed.error();
    EXPECT_NE(*failed, in);
    EXPECT_EQ(*failed, twin(in, c.params)) << c.params.kernel_id;
  }
}

LiquifyAnchor anchor(std::string kind, float x, float y, float dx, float radius, float strength = 1) {
  LiquifyAnchor a;
  a.kind = std::move(kind), a.x = x, a.y = y, a.dx = dx, a.radius = radius, a.strength = strength;
  return a;
}

TEST(Liquify, PushAndAnchorsThatMoveNothing) {
  // dx 0.1 on 400 x 200 pushes 20 px: the centre shows the source 20 px to its left.
  LiquifyParameters push;
  push.anchors = {anchor("forward_warp", 0.5f, 0.5f, 0.1f, 10)};
  push.bilinear = false;
  const Bytes in = places(400, 200);
  const Bytes out = *apply_liquify_effect(in, 400, 200, push);
  EXPECT_EQ(out[(100 * 400 + 200) * 4], std::uint8_t(180));
  EXPECT_EQ(red_at(out, 400, 5, 5), 5);  // far outside the footprint

  LiquifyParameters idle;
  idle.anchors = {anchor("twirl", 0.5f, 0.5f, 0, 10, 0), anchor("forward_warp", 0.5f, 0.5f, 0, 10),
                  anchor("bloat", 0.5f, 0.5f, 0, kInf), anchor("pucker", 0.5f, 0.5f, 0, 10, kNaN)};
  EXPECT_EQ(*apply_liquify_effect(in, 400, 200, idle), in);
  // The 33rd anchor is past the limit.
  LiquifyParameters late;
  late.anchors.assign(32, anchor("twirl", 0.5f, 0.5f, 0, 10, 0));
  late.anchors.push_back(anchor("forward_warp", 0.5f, 0.5f, 0.1f, 10));
  EXPECT_EQ(*apply_liquify_effect(in, 400, 200, late), in);

  const auto r = resolve_liquify_anchor(anchor("bloat", 0, 0, 0, 0.2f), "px", 10, 10);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->inv_two_sigma_sq, 2.0f);  // sigma raised to 0.5
  EXPECT_EQ(apply_liquify_effect(Bytes(3), 1, 1, {}).error(), "Liquify: image size mismatch (3 vs 4)");
}

TEST(Liquify, EdgesAndHostilePushes) {
  // A push of 3 px to the right at every pixel of a 10-wide strip: the boundary decides what
  // comes in from the left edge.
  struct Case {
    const char* boundary;
    std::uint8_t column0, column1;
  } cases[] = {{"clamp", 0, 0}, {"wrap", 7, 8}, {"mirror", 2, 0}};
  const Bytes strip = places(10, 1);
  for (const auto& c : cases) {
    LiquifyParameters p;
    p.radiusUnit = "px", p.bilinear = false, p.boundary = c.boundary;
    p.anchors = {anchor("forward_warp", 0, 0, 3, 1000)};
    const Bytes out = *apply_liquify_effect(strip, 10, 1, p);
    // Column 0 reads -3; column 1's weight is a hair under 1, so it reads just above -2.
    EXPECT_EQ(out[0], c.column0) << c.boundary;
    EXPECT_EQ(out[4], c.column1) << c.boundary;  // column 1
  }
  for (float v : {kNaN, kInf, 1e38f, -1e38f}) {
    LiquifyParameters p;
    p.anchors = {anchor("forward_warp", v, 0.5f, 1e30f, 50), anchor("twirl", 0.5f, v, 0, 50, 1e30f)};
    for (const char* boundary : {"clamp", "wrap", "mirror"}) {
      p.boundary = boundary;
      EXPECT_TRUE(apply_liquify_effect(strip, 10, 1, p).ok());
    }
  }
}

PuppetPin warp_effects_pin(float rx, float ry, float x, float y) {
  PuppetPin p;
  p.restX = rx, p.restY = ry, p.x = x, p.y = y;
  return p;
}

TEST(PuppetWarp, PinsThatLeaveThePictureAlone) {
  const Bytes in = places(24, 16);
  PuppetWarpParameters none;
  EXPECT_EQ(*apply_puppet_warp_effect(in, 24, 16, none), in);
  PuppetWarpParameters fixed;
  fixed.pins = {warp_effects_pin(0.2f, 0.2f, 0.9f, 0.9f)};
  fixed.pins[0].fixed = true;
  EXPECT_EQ(*apply_puppet_warp_effect(in, 24, 16, fixed), in);
  PuppetWarpParameters moved;
  moved.pins = {warp_effects_pin(0.5f, 0.5f, 0.7f, 0.5f)};
  EXPECT_EQ(*apply_puppet_warp_effect(places(1, 9), 1, 9, moved), places(1, 9));
  EXPECT_EQ(apply_puppet_warp_effect(Bytes(3), 1, 1, {}).error(), "Puppet Warp image data size mismatch");
}

TEST(PuppetWarp, ShiftFoldAndPinFaults) {
  // One pin moved by whole pixels: the picture shifts, transparent where it leaves.
  const Bytes in = places(33, 17);
  PuppetWarpParameters shift;
  shift.bilinear = false, shift.meshExpansion = 0;
  shift.pins = {warp_effects_pin(0.5f, 0.5f, 0.5f + 4.0f / 32, 0.5f)};
  const Bytes out = *apply_puppet_warp_effect(in, 33, 17, shift);
  EXPECT_EQ(red_at(out, 33, 20, 8), 16);
  EXPECT_EQ(out[(8 * 33 + 2) * 4 + 3], 0);

  // -0 and +0 pins are one point: the same mesh and the same picture.
  PuppetWarpParameters plus = shift, minus = shift;
  plus.pins.push_back(warp_effects_pin(0.0f, 0.3f, 0.0f, 0.3f));
  minus.pins.push_back(warp_effects_pin(-0.0f, 0.3f, -0.0f, 0.3f));
  EXPECT_EQ(*apply_puppet_warp_effect(in, 33, 17, plus), *apply_puppet_warp_effect(in, 33, 17, minus));

  for (float v : {kNaN, kInf}) {
    PuppetWarpParameters bad = shift;
    bad.pins[0].x = v;
    EXPECT_EQ(apply_puppet_warp_effect(in, 33, 17, bad).error(), "Puppet Warp: pins must be finite numbers");
  }

  ScopedRenderThreadContext running({.generation = next_render_generation()});
  cancel_all_renders();
  EXPECT_EQ(apply_puppet_warp_effect(in, 33, 17, shift).error(), "RENDER_CANCELLED:Puppet Warp cancelled");
}

TEST(PuppetWarp, TilesListEveryTouchingTriangleAndSaturate) {
  PuppetWarpTriangle far;
  far.deformed = {{{-1e30f, 5}, {1e30f, 5}, {5, 1e30f}}};
  PuppetWarpTriangle edge;  // touches tile (1, 0) only through its margin
  edge.deformed = {{{10, 2}, {31.995f, 2}, {10, 20}}};
  const auto tiles = puppet_warp_tiles({far, edge}, 64, 40);
  ASSERT_EQ(tiles.size(), 2u * 4 + 4 + 2);
  EXPECT_EQ(tiles[1], 2u);          // tile 0: both
  EXPECT_EQ(tiles[3], 2u);          // tile 1: the far one, and the edge one by its margin
  EXPECT_EQ(tiles[2 * 3 + 1], 1u);  // tile 3: the far one alone
}

TEST(Refraction, FlatPictureGivesStraightBands) {
  const std::uint32_t w = 40, h = 30;
  Bytes flat(std::size_t(w) * h * 4, 100);
  for (std::size_t i = 3; i < flat.size(); i += 4) flat[i] = 255;
  flat[(5 * w + 7) * 4 + 3] = 0;  // one transparent pixel
  RefractionParameters p;
  p.lineSpacing = 10, p.lineSpacingUnit = "px", p.refractionStrength = 0;
  const Bytes out = *apply_refraction_effect(flat, w, h, p);
  const float omega = 6.2831855f / 10;
  for (std::uint32_t x : {0u, 3u, 5u, 9u}) {
    const float v = std::clamp(0.5f + 0.5f * std::cos(omega * float(x)), 0.0f, 1.0f);
    const auto want = std::uint8_t(std::clamp(100 * v * v, 0.0f, 255.0f) + 0.5f);
    EXPECT_EQ(out[(12 * w + x) * 4], want) << x;
    EXPECT_EQ(out[(12 * w + x) * 4 + 2], want) << x;
  }
  EXPECT_EQ(out[(5 * w + 7) * 4 + 3], 0);
  EXPECT_EQ(out[(5 * w + 7) * 4], 0);

  const RefractionCarrier k = resolve_refraction({}, 400, 300);
  EXPECT_NEAR(k.omega, 0.1904, 1e-4);
  EXPECT_NEAR(k.fm_gain, 3.881, 1e-3);
  EXPECT_EQ(apply_refraction_effect(Bytes(3), 1, 1, {}).error(), "Refraction: image size mismatch (3 vs 4)");
  // Every pixel of a slanted scan belongs to one line: none keeps the zeroed output.
  RefractionParameters slanted;
  slanted.scanDirection = 30, slanted.refractionStrength = 0;
  Bytes white(std::size_t(w) * h * 4, 255);
  const Bytes s = *apply_refraction_effect(white, w, h, slanted);
  for (std::size_t i = 3; i < s.size(); i += 4) ASSERT_EQ(s[i], 255) << i / 4;
}

// Every effect of this group renders on the CPU walk: a row without an arm fails here.
TEST(GeometryAndWarps, EveryIdHasAnArm) {
  const Bytes in = places(9, 7);
  struct Case {
    const char* type;
    const char* parameters;
  } cases[] = {
      {"translate", R"({"transform":{"translate":[0.6,0.5],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]}})"},
      {"crop", R"({"transform":{"translate":[0.5,0.5],"rotate":0,"scale":[0.5,0.5],"anchor":[0.5,0.5]}})"},
      {"resolution", R"({"percentage":2})"},
      {"distortion", R"({"effectType":"liquify","anchors":[{"x":0.5,"y":0.5,"dx":0.2,"radius":30}]})"},
      {"distortion", R"({"effectType":"puppet_warp","pins":[{"restX":0.5,"restY":0.5,"x":0.6,"y":0.5}]})"},
      {"distortion", R"({"effectType":"droste"})"},
      {"distortion", R"({"effectType":"mirror_tile"})"},
      {"distortion", R"({"effectType":"tiny_planet"})"},
      {"distortion", R"({"effectType":"refraction","lineSpacing":4,"lineSpacingUnit":"px"})"},
  };
  for (const auto& c : cases) {
    auto out = qv::testing::run_cpu_effect(c.type, c.parameters, in, 9, 7);
    ASSERT_TRUE(out.ok()) << c.type << " " << c.parameters << ": " << out.error();
    EXPECT_NE(*out, in) << c.parameters;
  }
}

}  // namespace
}  // namespace qv::effects
