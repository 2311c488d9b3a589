// The holographic foil, liquid chrome and neon tube bloom finishes: the set-up's slots and
// pass-through; on the CPU twin, a colourless, unlit foil on a flat picture gives its worked
// values, flakes at the grain's share; unreflecting chrome only moves the picture, by at most its
// warp, and a full mirror lies between its tint and white; a luma ramp's contours are inked at
// their spacing; a neon bar glows in the tint's hue within its reach and nowhere past it;
// hostile parameters; the GPU entry's own error without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "../per_pixel_twin.hpp"
#include "effects/surface/material_fx.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kFoilW = 64, kFoilH = 48;

MaterialFxParameters foil_record(const std::string& json) {
  auto read = material_fx_parameters_from_value(json::parse(json).value());
  EXPECT_TRUE(read.ok());
  return read.ok() ? *read : MaterialFxParameters{};
}

Bytes foil_twin(const MaterialFxParameters& p, const Bytes& in, std::uint32_t w = kFoilW, std::uint32_t h = kFoilH) {
  return qv::testing::per_pixel_twin(material_fx_per_pixel_params(p, w, h, 1), in);
}

TEST(HolographicFoilSetup, SlotsAndPassThrough) {
  auto setup = material_fx_per_pixel_params(
      foil_record(R"({"hologramScale":5,"hologramAngle":90,"hologramIntensity":3,"hologramShift":0.25,)"
                  R"("hologramSaturation":-1,"hologramGrain":0.5,"seed":77})"),
      300, 200, 1);
  ASSERT_TRUE(setup.ok() && setup->kind == PerPixelSetup::Kind::Run);
  const auto b = gpu::per_pixel_block<gpu::MaterialFxParams>(setup->params);
  EXPECT_EQ(b.mode, 0.0f);
  EXPECT_EQ(b.mix, 1.0f);
  EXPECT_FLOAT_EQ(b.scale, 10.0f);  // 5 % of the shorter side
  EXPECT_FLOAT_EQ(b.angle, 1.5707963f);
  EXPECT_EQ(b.primary, 2.0f);
  EXPECT_EQ(b.secondary, 0.25f);
  EXPECT_EQ(b.tertiary, 0.0f);
  EXPECT_EQ(b.aux0, 0.5f);
  EXPECT_EQ(b.seed, 77u);
  const auto small =
      material_fx_per_pixel_params(foil_record(R"({"hologramScale":1,"hologramScaleUnit":"px"})"), 9, 9, 1);
  EXPECT_EQ(gpu::per_pixel_block<gpu::MaterialFxParams>(small->params).scale, 2.0f);
  EXPECT_EQ(material_fx_per_pixel_params(foil_record(R"({"hologramIntensity":0,"hologramGrain":0})"), 9, 9, 1)->kind,
            PerPixelSetup::Kind::Unchanged);
  EXPECT_EQ(material_fx_per_pixel_params(foil_record(R"({"hologramIntensity":0,"hologramGrain":0.01})"), 9, 9, 1)->kind,
            PerPixelSetup::Kind::Run);
}

// No intensity and no colour: no glow, so the brightened source (100 x 1.06 + 6 = 112) is mixed
// with the metallic base ((100 + 0.55 (255 - 100)) x 0.75 = 138.94) by 0.35, or by 0.6 on a
// flake: 121 or 128 everywhere, the flakes on about 0.16 x grain of the pixels.
TEST(HolographicFoilRender, AnUnlitColourlessFoilGivesItsWorkedValues) {
  Bytes in(std::size_t(kFoilW) * kFoilH * 4, 100);
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = 200;
  const Bytes out =
      foil_twin(foil_record(R"({"hologramIntensity":0,"hologramSaturation":0,"hologramGrain":1,"seed":3})"), in);
  int flakes = 0;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const bool flake = out[i] == 128;
    EXPECT_TRUE(flake || out[i] == 121) << i / 4 << ": " << int(out[i]);
    EXPECT_EQ(out[i + 1], out[i]);
    EXPECT_EQ(out[i + 3], 200);  // the source alpha
    flakes += flake;
  }
  EXPECT_NEAR(flakes, 0.16 * kFoilW * kFoilH, 0.03 * kFoilW * kFoilH);
  // Another seed moves the flakes.
  EXPECT_NE(foil_twin(foil_record(R"({"hologramIntensity":0,"hologramSaturation":0,"hologramGrain":1,"seed":4})"), in),
            out);
}

// Lit and coloured, the foil changes hue across the picture along its bands.
TEST(HolographicFoilRender, TheFoilShowsItsColours) {
  Bytes in(std::size_t(kFoilW) * kFoilH * 4, 120);
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = 255;
  const Bytes out = foil_twin(foil_record(R"({"hologramScale":8,"hologramScaleUnit":"px","seed":1})"), in);
  int reddest = 0, bluest = 0;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    reddest = std::max(reddest, int(out[i]) - int(out[i + 2]));
    bluest = std::max(bluest, int(out[i + 2]) - int(out[i]));
  }
  EXPECT_GT(reddest, 30);
  EXPECT_GT(bluest, 30);
}

TEST(HolographicFoilRender, HostileParametersKeepThePictureWhole) {
  const Bytes in = qv::testing::coordinate_picture(kFoilW, kFoilH, 3, 5, 70);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float v : {nan, inf, -inf, 1e30f, -1e30f, 0.5f}) {
    SCOPED_TRACE(v);
    MaterialFxParameters p;
    p.hologramScale = p.hologramAngle = p.hologramIntensity = p.hologramShift = v;
    p.hologramSaturation = v;
    p.hologramGrain = 0.5f;
    EXPECT_EQ(foil_twin(p, in).size(), in.size());
    p.hologramScaleUnit = "px";
    EXPECT_EQ(foil_twin(p, in).size(), in.size());
    const Bytes one = {10, 20, 30, 40};
    EXPECT_EQ(foil_twin(p, one, 1, 1)[3], 40);
  }
  EXPECT_EQ(run_material_fx_effect(Bytes(5), 1, 1, {}).error(), "Material FX: image size mismatch (5 vs 4)");
  auto empty = run_material_fx_effect({}, 0, 0, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(HolographicFoilRender, RunsOnTheDeviceOrFailsWithItsText) {
  const Bytes in = qv::testing::coordinate_picture(kFoilW, kFoilH, 3, 5, 70);
  auto out =
      qv::testing::run_cpu_effect("surface", R"({"effectType":"holographic_foil","seed":4})", in, kFoilW, kFoilH);
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Material FX requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  const Bytes twin = foil_twin(foil_record(R"({"seed":4})"), in);
  ASSERT_EQ(out->size(), twin.size());
  std::size_t apart = 0;
  for (std::size_t i = 0; i < twin.size(); ++i) apart += std::abs(int((*out)[i]) - int(twin[i])) > 1;
  EXPECT_LT(apart, twin.size() / 100);
  EXPECT_NE(*out, in);
}

TEST(NeonTubeBloomSetup, SlotsAndPassThrough) {
  auto setup = material_fx_per_pixel_params(
      foil_record(R"({"effectType":"neon_tube_bloom","neonRadius":5,"neonIntensity":4,"neonThreshold":2,)"
                  R"("neonDistortion":3,"neonDistortionUnit":"px","neonHueShift":1.25,"neonEdgeWidth":20,)"
                  R"("neonColor":[1,2,3,4]})"),
      300, 200, 1);
  ASSERT_TRUE(setup.ok() && setup->kind == PerPixelSetup::Kind::Run);
  const auto b = gpu::per_pixel_block<gpu::MaterialFxParams>(setup->params);
  EXPECT_EQ(b.mode, 3.0f);
  EXPECT_FLOAT_EQ(b.scale, 10.0f);
  EXPECT_EQ(b.primary, 3.0f);
  EXPECT_EQ(b.secondary, 1.0f);
  EXPECT_EQ(b.tertiary, 3.0f);
  EXPECT_EQ(b.aux0, 1.25f);
  EXPECT_EQ(b.aux1, 12.0f);
  EXPECT_EQ(b.tint_a, 4.0f);
  EXPECT_EQ(material_fx_per_pixel_params(
                foil_record(R"({"effectType":"neon_tube_bloom","neonIntensity":0,"neonDistortion":0})"), 9, 9, 1)
                ->kind,
            PerPixelSetup::Kind::Unchanged);
}

// A bright bar on a dark picture: it and the pixels its gradient lights glow in the tint's hue
// (cyan here) a few pixels out; past the glow's 9 x 9 taps and the tube's 5 x 5 nothing moves.
TEST(NeonTubeBloomRender, ABarGlowsInTheTintsHueWithinItsReach) {
  Bytes in(std::size_t(kFoilW) * kFoilH * 4, 10);
  for (std::uint32_t y = 0; y < kFoilH; ++y)
    for (std::uint32_t x = 0; x < kFoilW; ++x) {
      std::uint8_t* px = &in[(std::size_t(y) * kFoilW + x) * 4];
      if (x == 30 || x == 31) px[0] = px[1] = px[2] = 240;
      px[3] = 255;
    }
  const Bytes out = foil_twin(
      foil_record(R"({"effectType":"neon_tube_bloom","neonRadius":3,"neonRadiusUnit":"px","neonEdgeWidth":2,)"
                  R"("neonIntensity":1,"neonThreshold":0.38,"neonDistortion":0,"neonColor":[0,220,255,255]})"),
      in);
  for (std::uint32_t y = 0; y < kFoilH; ++y)
    for (std::uint32_t x = 0; x < kFoilW; ++x) {
      const std::size_t k = (std::size_t(y) * kFoilW + x) * 4;
      if (x <= 23 || x >= 38) {
        EXPECT_TRUE(std::equal(&in[k], &in[k] + 4, &out[k])) << x << "," << y;
      } else if (x == 27 || x == 34) {
        EXPECT_GT(out[k + 2] - out[k], 40) << x << "," << y;
        EXPECT_GT(out[k + 1] - out[k], 30) << x << "," << y;
      }
    }
}

TEST(LiquidChromeSetup, SlotsAndPassThrough) {
  auto setup = material_fx_per_pixel_params(
      foil_record(R"({"effectType":"molten_metal","chromeScale":1,"chromeReflectivity":2,"chromeWarp":1,)"
                  R"("chromeContrast":0,"chromeSmoothness":0.5,"chromeFlow":-1.25,"chromeTint":[9,8,7,6]})"),
      300, 200, 1);
  ASSERT_TRUE(setup.ok() && setup->kind == PerPixelSetup::Kind::Run);
  const auto b = gpu::per_pixel_block<gpu::MaterialFxParams>(setup->params);
  EXPECT_EQ(b.mode, 1.0f);
  EXPECT_FLOAT_EQ(b.scale, 2.0f);
  EXPECT_EQ(b.primary, 1.5f);
  EXPECT_FLOAT_EQ(b.secondary, 2.0f);
  EXPECT_FLOAT_EQ(b.tertiary, 0.2f);
  EXPECT_EQ(b.aux0, 0.5f);
  EXPECT_EQ(b.aux1, 0.75f);  // -1.25 keeps -0.25 towards zero, made 0.75
  EXPECT_EQ(b.tint_r, 9.0f);
  for (const char* flow : {"0.5", "2.25", "1e30"}) {
    const auto f = material_fx_per_pixel_params(
        foil_record(std::string(R"({"effectType":"liquid_chrome","chromeFlow":)") + flow + "}"), 30, 20, 1);
    const float turns = gpu::per_pixel_block<gpu::MaterialFxParams>(f->params).aux1;
    EXPECT_GE(turns, 0.0f) << flow;
    EXPECT_LT(turns, 1.0f) << flow;
  }
  EXPECT_EQ(material_fx_per_pixel_params(
                foil_record(R"({"effectType":"liquid_chrome","chromeReflectivity":0,"chromeWarp":0})"), 9, 9, 1)
                ->kind,
            PerPixelSetup::Kind::Unchanged);
}

TEST(LiquidChromeRender, ItsWarpMovesThePictureAndItsMirrorLiesBetweenTintAndWhite) {
  const Bytes in = qv::testing::coordinate_picture(kFoilW, kFoilH, 3, 5, 70);
  const Bytes moved = foil_twin(foil_record(R"({"effectType":"liquid_chrome","chromeReflectivity":0,"chromeWarp":3,)"
                                            R"("chromeWarpUnit":"px","chromeScale":12,"chromeScaleUnit":"px"})"),
                                in);
  int far = 0;
  for (std::uint32_t y = 4; y + 4 < kFoilH; ++y)
    for (std::uint32_t x = 4; x + 4 < kFoilW; ++x) {
      const std::uint8_t* o = &moved[(std::size_t(y) * kFoilW + x) * 4];
      const double dx = o[0] / 3.0 - x, dy = o[1] / 5.0 - y;
      EXPECT_LE(std::hypot(dx, dy), 3.4) << x << "," << y;
      EXPECT_EQ(o[2], 70);
      far += std::hypot(dx, dy) > 1;
    }
  EXPECT_GT(far, 200);
  const Bytes mirror = foil_twin(
      foil_record(
          R"({"effectType":"liquid_chrome","chromeReflectivity":1.5,"chromeWarp":0,"chromeTint":[255,0,0,255]})"),
      in);
  int bright = 0;
  for (std::size_t i = 0; i < mirror.size(); i += 4) {
    EXPECT_EQ(mirror[i], 255) << i / 4;
    EXPECT_EQ(mirror[i + 1], mirror[i + 2]) << i / 4;
    EXPECT_EQ(mirror[i + 3], 255);
    bright += mirror[i + 1] > 128;
  }
  EXPECT_GT(bright, 0);
}

TEST(TopographicReliefSetup, SlotsAndPassThrough) {
  auto setup = material_fx_per_pixel_params(
      foil_record(R"({"effectType":"height_map_ink","topoSpacing":10,"topoSpacingUnit":"px","topoHeight":3,)"
                  R"("topoInk":0.5,"topoContourWidth":0.01,"topoPosterize":2,"topoLightAngle":180})"),
      300, 200, 1);
  ASSERT_TRUE(setup.ok() && setup->kind == PerPixelSetup::Kind::Run);
  const auto b = gpu::per_pixel_block<gpu::MaterialFxParams>(setup->params);
  EXPECT_EQ(b.mode, 2.0f);
  EXPECT_EQ(b.scale, 10.0f);
  EXPECT_EQ(b.primary, 2.0f);
  EXPECT_EQ(b.secondary, 0.5f);
  EXPECT_EQ(b.tertiary, 0.05f);  // 0.01 % of 200 px is below the least width
  EXPECT_EQ(b.aux0, 1.0f);
  EXPECT_EQ(b.aux1, 200.0f);
  EXPECT_FLOAT_EQ(b.angle, 3.1415927f);
  EXPECT_EQ(material_fx_per_pixel_params(
                foil_record(R"({"effectType":"topographic_relief","topoHeight":0,"topoInk":0})"), 9, 9, 1)
                ->kind,
            PerPixelSetup::Kind::Unchanged);
}

// A flat relief (no height) on a left-to-right luma ramp, ink black: the contours are dark
// lines across it, a few pixels wide every 12.75 columns (five levels over a ramp of 4 a column);
// every other pixel keeps its bytes, the flat ground lit as it is.
TEST(TopographicReliefRender, ARampsContoursAreInkedAndTheRestKept) {
  Bytes in(std::size_t(kFoilW) * kFoilH * 4);
  for (std::size_t i = 0; i < in.size(); i += 4)
    in[i] = in[i + 1] = in[i + 2] = std::uint8_t(i / 4 % kFoilW * 4), in[i + 3] = 255;
  const Bytes out = foil_twin(
      foil_record(R"({"effectType":"topographic_relief","topoSpacing":51,"topoSpacingUnit":"px","topoHeight":0,)"
                  R"("topoInk":1,"topoContourWidth":1,"topoContourWidthUnit":"px","topoPosterize":0,)"
                  R"("topoTint":[0,0,0,255]})"),
      in);
  int dark = 0;
  for (std::size_t k = 0; k < in.size(); k += 4) {
    const bool kept = std::abs(int(out[k]) - int(in[k])) <= 1, darker = out[k] < in[k];
    EXPECT_TRUE(kept || darker) << k / 4;
    EXPECT_EQ(out[k + 1], out[k]);
    dark += out[k] + 20 < in[k];
  }
  EXPECT_GT(dark, int(kFoilW * kFoilH) / 10);
  EXPECT_LT(dark, int(kFoilW * kFoilH) / 2);
}

}  // namespace
}  // namespace qv::effects
