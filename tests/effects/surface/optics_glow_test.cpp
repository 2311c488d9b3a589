// The glow-type optics effects on the CPU walk: their plans at a frame size, the bloom levels
// against libvips' Gaussian, and what each does to light, alpha and transparent pixels.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>

#include "../cpu_effect_call.hpp"
#include "effects/surface/bloom.hpp"
#include "effects/surface/diffusion_glow.hpp"
#include "effects/surface/glow.hpp"
#include "effects/surface/halation.hpp"
#include "effects/surface/lens_flare.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::effects {
namespace {

// Sets the radius and its unit alone, so every other field keeps its default and the plan tests
// below exercise one input at a time.
OpticsParameters optics_with(float radius, const char* unit) {
  OpticsParameters p;
  p.radius = radius;
  p.radiusUnit = unit;
  return p;
}

// Sigma is a third of the radius in pixels. It is then divided by the reduction factor, because
// the levels are blurred on the reduced image. Level i adds just enough blur to reach a total of
// s0 x 2^i, and the level weights halve from one to the next before being normalised to a sum of
// 1.
TEST(BloomPlan, LevelsFollowTheRadius) {
  // 150 px gives sigma 50, so the factor is 8 and s0 is 6.25. The last argument, 0.9, does not
  // enter the weights checked below: they still come from 1 + 0.5 + 0.25 + 0.125 = 1.875.
  const auto wide = plan_glow_blur_levels(optics_with(150, "px"), 3840, 2160, 0.9f);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->factor, 8u);
  ASSERT_EQ(wide->levels.size(), 4u);
  EXPECT_FLOAT_EQ(wide->levels[0].sigma, 6.25f);  // 50 / 8
  // Variances add, so going from a total of 6.25 to 12.5 takes sqrt(12.5^2 - 6.25^2) = 6.25 x
  // sqrt(3), about 10.83, not another 12.5.
  EXPECT_NEAR(wide->levels[1].sigma, 10.83f, 0.005f);
  EXPECT_NEAR(wide->levels[0].weight, 1 / 1.875f, 1e-6f);
  EXPECT_NEAR(wide->levels[3].weight, 0.125f / 1.875f, 1e-6f);

  // 3 px gives sigma 1, which is small enough to blur at full size. The kernel reaches three
  // sigmas to each side, hence 2 x 3 + 1 = 7 weights.
  const auto narrow = plan_glow_blur_levels(optics_with(3, "px"), 64, 64, 1);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->factor, 1u);
  EXPECT_FLOAT_EQ(narrow->levels[0].sigma, 1);
  EXPECT_EQ(narrow->levels[0].radius, 3u);
  EXPECT_EQ(narrow->levels[0].weights.size(), 7u);

  // "percent" is pixels here; only "%" is a share of the shorter side.
  EXPECT_EQ(plan_glow_blur_levels(optics_with(30, "percent"), 1000, 1000, 1)->factor, 4u);  // sigma 10
  // 30 % of 1000 is 300 px. The factor is 8 for this sigma of 100, as it was for the sigma of 50
  // above, so it does not keep growing in step with the radius.
  EXPECT_EQ(plan_glow_blur_levels(optics_with(30, "%"), 1000, 1000, 1)->factor, 8u);        // sigma 100

  struct Count {
    std::uint32_t scales;
    size_t levels;
  };
  // The number of levels is held to 1..6: zero still yields one level and nine yields six.
  for (const Count c : {Count{0, 1}, Count{1, 1}, Count{6, 6}, Count{9, 6}}) {
    OpticsParameters p;
    p.scales = c.scales;
    EXPECT_EQ(plan_glow_blur_levels(p, 64, 64, 1)->levels.size(), c.levels) << c.scales;
  }
  OpticsParameters red;
  red.tint = "red";
  // A colour name is not read as a colour. The tint falls back to white, which leaves the glow's
  // own colour alone, and the plan is still made.
  EXPECT_EQ(plan_glow_blur_levels(red, 8, 8, 1)->tint, (std::array<float, 3>{1, 1, 1}));
  // Zero or negative strength gives no plan at all instead of a plan that adds nothing, so callers
  // must test the result before using it.
  EXPECT_FALSE(plan_glow_blur_levels({}, 8, 8, 0));
  EXPECT_FALSE(plan_glow_blur_levels({}, 8, 8, -1));
}

// Each level blurs the one before; its total spread is s0 x 2^i, what one Gaussian of that sigma
// gives.
TEST(BloomPlan, EachLevelMatchesOneGaussianOfItsTotalSigma) {
  // libvips has to be initialised before the image calls below.
  ASSERT_EQ(VIPS_INIT("qv_tests_effects"), 0);
  const std::uint32_t w = 160, h = 120;
  std::vector<float> field(size_t(w) * h);
  // Blocks of 9 by 7 pixels, one in three lit, with a ramp from 0.4 towards 1 across the width.
  // Hard edges and a slow gradient together show errors in both the narrow and the wide levels.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      field[size_t(y) * w + x] = ((x / 9 + y / 7) % 3 == 0 ? 1.0f : 0.0f) * (0.4f + 0.6f * float(x) / float(w));
  OpticsParameters p;
  p.radius = 24;  // sigma 8: factor 2, s0 4
  p.radiusUnit = "px";
  p.scales = 3;
  // The plan is made for a frame twice the field's size, because the field stands for the image
  // already reduced by the factor 2. The levels' sigmas are in reduced pixels and can be applied
  // to the field directly.
  const auto plan = plan_glow_blur_levels(p, w * 2, h * 2, 1);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->factor, 2u);
  const auto levels = blur_bloom_levels(field, w, h, plan->levels);
  // libvips reads the caller's memory here without copying it, so the field must stay alive and
  // unchanged until the image is released. The size is in bytes, four to each float.
  VipsImage* in = vips_image_new_from_memory(field.data(), field.size() * 4, int(w), int(h), 1, VIPS_FORMAT_FLOAT);
  ASSERT_NE(in, nullptr);
  for (size_t i = 0; i < levels.size(); ++i) {
    // The totals to match are 4, 8 and 16. They are not the plan's own sigmas, which hold only the
    // blur each level adds to the one before.
    const double sigma = 4.0 * double(1u << i);
    VipsImage* out = nullptr;
    // The low minimum amplitude keeps the far tails of the mask, which the default would cut off
    // early, and float precision avoids an integer mask. Without both, the reference itself would
    // be too coarse for the limit below.
    ASSERT_EQ(vips_gaussblur(in, &out, sigma, "min_ampl", 0.005, "precision", VIPS_PRECISION_FLOAT, nullptr), 0)
        << vips_error_buffer();
    size_t bytes = 0;
    // The returned buffer belongs to the caller and is freed with g_free, separately from the
    // image it was written from.
    float* peer = static_cast<float*>(vips_image_write_to_memory(out, &bytes));
    ASSERT_EQ(bytes, field.size() * 4);
    double squared = 0;
    for (size_t k = 0; k < field.size(); ++k) squared += std::pow(double(levels[i][k]) - double(peer[k]), 2);
    // The peak value is 1, so 45 dB allows a root mean square error of about 0.0056. An exact
    // match divides by zero and gives infinity, which passes too.
    const double psnr = 10 * std::log10(1.0 / (squared / double(field.size())));
    EXPECT_GE(psnr, 45.0) << "level " << i << " at sigma " << sigma;
    g_free(peer);
    g_object_unref(out);
  }
  g_object_unref(in);
}

// Halation's red spread is a third of the radius, and green and blue get a quarter of that: 60 px
// gives 20 and 5. Both have a floor of 0.5, which the 1 px case reaches, since 1/3 and 1/12 are
// below it. Each spread picks its own reduction factor, so the wide red one can run on a smaller
// image than the other.
TEST(OpticsPlans, HalationAnamorphicAndDiffusionAtAFrameSize) {
  const auto tiny = resolve_halation_plan(optics_with(1, "px"), 100, 100, 1);
  EXPECT_FLOAT_EQ(tiny->red_sigma, 0.5f);
  EXPECT_FLOAT_EQ(tiny->green_blue_sigma, 0.5f);
  EXPECT_EQ(tiny->red_factor, 1u);
  const auto sixty = resolve_halation_plan(optics_with(60, "px"), 100, 100, 1);
  EXPECT_FLOAT_EQ(sixty->red_sigma, 20);
  EXPECT_EQ(sixty->red_factor, 4u);
  EXPECT_FLOAT_EQ(sixty->green_blue_sigma, 5);
  EXPECT_EQ(sixty->green_blue_factor, 2u);
  // "%" takes the shorter side, 10 % of 500 = 50 px, while "percent" leaves the 10 as pixels.
  EXPECT_FLOAT_EQ(resolve_halation_plan(optics_with(10, "%"), 1000, 500, 1)->red_sigma, 50.0f / 3);
  EXPECT_FLOAT_EQ(resolve_halation_plan(optics_with(10, "percent"), 1000, 500, 1)->red_sigma, 10.0f / 3);
  // With both colours given, halation takes its tint from color and ignores tint, so green wins
  // over blue here.
  OpticsParameters coloured;
  coloured.color = "#00FF00";
  coloured.tint = "#0000FF";
  EXPECT_EQ(resolve_halation_plan(coloured, 8, 8, 1)->tint, (std::array<float, 3>{0, 1, 0}));
  EXPECT_FALSE(resolve_halation_plan({}, 8, 8, 0));

  // For the anamorphic flare the "auto" profile resolves to the same streak and tint as
  // "anamorphic_blue". The lens flare reads "auto" differently, as its own test shows.
  OpticsParameters flare;
  flare.streakLength = 60;
  flare.streakLengthUnit = "px";
  const auto automatic = resolve_anamorphic_flare(flare, 400, 300, 1);
  flare.lensProfile = "anamorphic_blue";
  const auto blue = resolve_anamorphic_flare(flare, 400, 300, 1);
  EXPECT_FLOAT_EQ(automatic->streak_sigma, blue->streak_sigma);
  EXPECT_EQ(automatic->tint, blue->tint);
  flare.squeeze = 100;  // held to 4
  // The 60 px length contributes a base of 10, and the held squeeze widens it to 10 x (0.88 +
  // 0.85) = 17.3. Without the limit, a squeeze of 100 would give 228.5.
  EXPECT_FLOAT_EQ(resolve_anamorphic_flare(flare, 400, 300, 1)->streak_sigma, 10 * (4 * 0.22f + 0.85f));
  EXPECT_FLOAT_EQ(resolve_anamorphic_flare(flare, 400, 300, 1)->body_sigma, 0.65f);
  struct Turn {
    float degrees;
    bool horizontal;
  };
  // A streak counts as horizontal at a multiple of 180 degrees or a little above it. The tolerance
  // is one-sided: 180.2 passes, while -0.2 does not.
  for (const Turn t : {Turn{0, true}, Turn{180, true}, Turn{360, true}, Turn{180.2f, true}, Turn{0.5f, false},
                       Turn{-0.2f, false}, Turn{-90, false}}) {
    flare.angle = t.degrees;
    EXPECT_EQ(resolve_anamorphic_flare(flare, 400, 300, 1)->horizontal, t.horizontal) << t.degrees;
  }

  // 10 % of the shorter side is 30 px, giving a core of 10 and a tail three times as wide. The two
  // choose their factors separately: with 3 px the core, at sigma 1, stays at full size, while the
  // tail, at sigma 3, is halved.
  const auto diffusion = resolve_diffusion_glow_plan(optics_with(10, "%"), 400, 300, 1);
  EXPECT_FLOAT_EQ(diffusion->core_sigma, 10);
  EXPECT_FLOAT_EQ(diffusion->tail_sigma, 30);
  EXPECT_EQ(diffusion->core_factor, 4u);
  EXPECT_EQ(diffusion->tail_factor, 4u);
  const auto small = resolve_diffusion_glow_plan(optics_with(3, "px"), 400, 300, 1);
  EXPECT_EQ(small->core_factor, 1u);
  EXPECT_EQ(small->tail_factor, 2u);
  // Softness sets the weight of the tail, from 0.35 at 0 to 1 at 1, so the tail never vanishes
  // even at zero softness.
  OpticsParameters soft;
  soft.softness = 0;
  EXPECT_FLOAT_EQ(resolve_diffusion_glow_plan(soft, 8, 8, 1)->tail_weight, 0.35f);
  soft.softness = 1;
  EXPECT_FLOAT_EQ(resolve_diffusion_glow_plan(soft, 8, 8, 1)->tail_weight, 1.0f);
}

// The glow's core is a third of the radius and the streak is the core times the aspect ratio: 30
// px gives 10, and with the ratio held to 4 the streak is 40. The tail also widens with the ratio,
// to 10 x (1.4 + 1.8) = 32. Zero intensity leaves no plan.
TEST(GlowPlan, SigmasFromRadiusAndAspect) {
  GlowParameters p;
  p.radius = 30;
  p.radiusUnit = "px";
  p.aspectRatio = 9;  // held to 4
  p.softness = 1;
  const auto plan = build_glow_gpu_params(p, 100, 100);
  EXPECT_FLOAT_EQ(plan->core_sigma, 10);
  EXPECT_FLOAT_EQ(plan->streak_sigma, 40);
  EXPECT_FLOAT_EQ(plan->tail_sigma, 10 * (0.35f * 4 + 1.8f));
  EXPECT_EQ(plan->streak_factor, 8u);
  EXPECT_FLOAT_EQ(plan->falloff, 1);
  p.intensity = 0;
  EXPECT_FALSE(build_glow_gpu_params(p, 100, 100));
}

TEST(OpticsGlowComposite, AStreakAtItsCoreIsWhiteWhateverTheTint) {
  gpu::GlowParams p{.width = 1, .height = 1, .mode_id = 3, .intensity = 1, .tint_r = 1, .tint_g = 0, .tint_b = 0};
  // Packed pixels hold alpha in the top byte and red in the lowest. The half-transparent alpha
  // lets the check below see that compositing leaves it as it was.
  const uint32_t black = 0x80000000u;
  const float none = 0;
  // Composites a single pixel with only the streak lit. The other two light planes are zero, so
  // what comes out depends on the streak value alone.
  const auto flare = [&](float streak) {
    uint32_t out = 0;
    gpu::optics_glow::composite_rows(p, &black, &streak, &none, &none, &out, 0, 1);
    return out;
  };
  const uint32_t neutral = flare(0.95f);  // a grey of the streak's strength, not a red
  EXPECT_EQ(neutral & 0xFF, (neutral >> 8) & 0xFF);
  EXPECT_EQ(neutral & 0xFF, (neutral >> 16) & 0xFF);
  EXPECT_GT(neutral & 0xFF, 240u);
  // A streak above 1 saturates to white instead of wrapping round, and the alpha byte stays 0x80.
  EXPECT_EQ(flare(1.2f), 0x80FFFFFFu);
  const uint32_t tinted = flare(0.3f);  // below the core the tint shows
  EXPECT_GT(tinted & 0xFF, (tinted >> 8) & 0xFF);
}

// A dark frame with one bright square, half of it transparent.
Bytes spot_frame(std::uint32_t w, std::uint32_t h) {
  Bytes px(size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      // A square of 3 by 3 around the middle. The subtraction is unsigned, so both sides must be
      // at least 2 or the lower bound wraps and nothing is bright.
      const bool bright = x >= w / 2 - 1 && x <= w / 2 + 1 && y >= h / 2 - 1 && y <= h / 2 + 1;
      p[0] = bright ? 255 : 20, p[1] = bright ? 250 : 30, p[2] = bright ? 240 : 40;
      // The upper rows are opaque and the lower ones have an alpha that rises with x. At a width
      // of 17 it runs from 80 to 160, so a column mix-up in alpha would show.
      p[3] = y < h / 2 ? 255 : uint8_t(80 + x * 5);
    }
  return px;
}

// One effect to run: the name it is called by and its parameters as JSON text.
struct OpticCase {
  const char* type;
  const char* parameters;
};
// Every entry must contain the exact text "intensity":1, since a test below replaces it to switch
// the effect off. The threshold of 0.3 lies above the dark surround, whose channels are at most
// 40/255, or about 0.16, so the square is the source of light.
const OpticCase kOptics[] = {
    {"glow", R"({"radius":4,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"glow","radius":4,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"bloom","radius":6,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"diffusion_glow","radius":4,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"halation","radius":6,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface",
     R"({"effectType":"anamorphic_flare","streakLength":12,"streakLengthUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"anamorphic_flare","streakLength":12,"streakLengthUnit":"px","intensity":1,)"
                R"("threshold":0.3,"angle":30})"},
};

TEST(OpticsEffects, LightSpreadsAlphaStaysAndNoIntensityIsTheInput) {
  const std::uint32_t w = 17, h = 9;
  const Bytes in = spot_frame(w, h);
  for (const auto& c : kOptics) {
    const auto out = qv::testing::run_cpu_effect(c.type, c.parameters, in, w, h);
    ASSERT_TRUE(out.ok()) << c.parameters << ": " << out.error();
    ASSERT_EQ(out->size(), in.size());
    int lit = 0;
    for (size_t i = 0; i < in.size(); i += 4) {
      EXPECT_EQ((*out)[i + 3], in[i + 3]) << c.parameters;
      // Glow only adds light, so no channel may fall. One level is allowed for rounding.
      for (int ch = 0; ch < 3; ++ch) EXPECT_GE(int((*out)[i + ch]) + 1, int(in[i + ch])) << c.parameters;
      // Pixels of the square already have red at 255 and cannot rise by more than 4, so each one
      // counted here lies outside it.
      lit += (*out)[i] > in[i] + 4;
    }
    EXPECT_GT(lit, 3) << c.parameters;  // beyond the square itself

    std::string off = c.parameters;
    // 13 is the length of the text being replaced, quotes included. The result must then equal the
    // input byte for byte, without the rounding allowance used above.
    off.replace(off.find("\"intensity\":1"), 13, "\"intensity\":0");
    const auto unchanged = qv::testing::run_cpu_effect(c.type, off, in, w, h);
    ASSERT_TRUE(unchanged.ok()) << unchanged.error();
    EXPECT_EQ(*unchanged, in) << off;
  }
}

TEST(OpticsEffects, TransparentPixelsEmitNoLight) {
  const std::uint32_t w = 9, h = 7;
  Bytes in = spot_frame(w, h);
  // Only alpha is cleared; the colour bytes keep their bright square. An effect that gathered
  // light without regard to alpha would spread that hidden white and fail.
  for (size_t i = 3; i < in.size(); i += 4) in[i] = 0;
  for (const auto& c : kOptics) {
    const auto out = qv::testing::run_cpu_effect(c.type, c.parameters, in, w, h);
    ASSERT_TRUE(out.ok()) << out.error();
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(int((*out)[i]), int(in[i]), 1) << c.parameters << " at " << i;
  }
}

TEST(OpticsEffects, GlowStreaksAlongItsAngle) {
  const std::uint32_t w = 33, h = 31;
  Bytes in(size_t(w) * h * 4, 0);
  for (size_t i = 3; i < in.size(); i += 4) in[i] = 255;
  // One white pixel on opaque black, so any value read away from the centre is light the effect
  // has spread.
  uint8_t* centre = &in[(size_t(h / 2) * w + w / 2) * 4];
  centre[0] = centre[1] = centre[2] = 255;
  // Returns the red values five pixels to the right of the centre and five below it, in that order
  // whatever the angle.
  const auto spread = [&](int angle) {
    const std::string params = R"({"radius":2,"radiusUnit":"px","aspectRatio":4,"intensity":1,"threshold":0.2,)"
                               R"("softness":0.5,"angle":)" + std::to_string(angle) + "}";
    const auto out = qv::testing::run_cpu_effect("glow", params, in, w, h);
    EXPECT_TRUE(out.ok()) << out.error();
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return int((*out)[(size_t(y) * w + x) * 4]); };
    return std::pair{at(w / 2 + 5, h / 2), at(w / 2, h / 2 + 5)};
  };
  const auto [along0, across0] = spread(0);
  EXPECT_GT(along0, across0 + 4);
  // The first value is still the sample to the right, so after a quarter turn it is the second,
  // below the centre, that must be brighter.
  const auto [along90, across90] = spread(90);
  EXPECT_GT(across90, along90 + 4);
}

TEST(OpticsEffects, PlansAndFramesAreChecked) {
  const Bytes in = spot_frame(4, 4);
  // 12 bytes are passed where 4 x 4 x 4 = 64 are needed. The expected size error holds with or
  // without a GPU device.
  const auto shortened = qv::testing::run_cpu_effect("surface", R"({"effectType":"halation"})", Bytes(12), 4, 4);
  ASSERT_FALSE(shortened.ok());
  EXPECT_EQ(shortened.error(), "Halation: image size mismatch (12 vs 64)");
  const json::Value none = json::parse("{}").value();
  // The same call goes to all three effects with an empty plan. Each message names its own effect
  // even though the call says "bloom", so the name comes from the function and not from the call.
  const CpuEffectCall call{.effect_type = "bloom", .pixels = in, .width = 4, .height = 4, .parameters = none};
  EXPECT_EQ(run_bloom_effect(call, {}).error(), "Bloom execution plan missing");
  EXPECT_EQ(run_glow_effect(call, {}).error(), "Glow execution plan missing");
  EXPECT_EQ(run_diffusion_glow_effect(call, {}).error(), "Diffusion Glow execution plan missing");
}

// Run again with the GPU switched off: every one of these renders on the CPU or answers that it
// needs a device, never an unchanged copy reported as a render.
TEST(OpticsEffects, EachRendersOrNamesTheMissingDevice) {
  const std::uint32_t w = 17, h = 9;
  const Bytes in = spot_frame(w, h);
  // These join only this test: they have other aims than spreading light, so the checks on
  // brightness and intensity above are not applied to them.
  const OpticCase light[] = {
      {"surface", R"({"effectType":"spot_light","radius":4,"radiusUnit":"px"})"},
      {"surface", R"({"effectType":"light_elevation"})"},
      {"surface", R"({"effectType":"lens_flare","anchorX":0.3,"anchorY":0.4})"},
      {"surface", R"({"effectType":"long_shadow","longShadowLength":5,"longShadowLengthUnit":"px"})"},
      {"surface", R"({"effectType":"bokeh","radius":3,"radiusUnit":"px","highlightThreshold":0.2})"},
      {"surface", R"({"effectType":"sparkle","placement":"random","density":20000,"size":6})"},
      {"reaction_diffusion", R"({"iterations":12,"centerSeed":true})"},
      {"reaction_fusion", R"({"scale":8})"},
  };
  std::vector<OpticCase> all(std::begin(kOptics), std::end(kOptics));
  all.insert(all.end(), std::begin(light), std::end(light));
  for (const auto& c : all) {
    const auto out = qv::testing::run_cpu_effect(c.type, c.parameters, in, w, h);
    if (!out.ok()) {
      // The missing device is the only failure accepted. A parameter or size error lacks this
      // phrase and fails the test.
      EXPECT_NE(out.error().find(" requires a GPU adapter: "), std::string::npos) << c.parameters << ": " << out.error();
      continue;
    }
    EXPECT_NE(*out, in) << c.parameters;
  }
}

TEST(LensFlare, ResolvesPresetsGhostsAndColours) {
  OpticsParameters p;
  p.lensProfile = "auto";  // the last row here, not the anamorphic one
  p.squeeze = 1;
  EXPECT_FLOAT_EQ(resolve_lens_flare(p, 100, 100, 1)->params.squeeze, 1);
  EXPECT_FALSE(resolve_lens_flare(p, 100, 100, 0));
  p.lensProfile = "dirty_zoom";
  p.ghostCount = 20;
  p.ghostDensity = 1;
  // The preset and a count of 20 produce 29 entries, so the list can be longer than the requested
  // count. Code that walks it must use its size.
  EXPECT_EQ(resolve_lens_flare(p, 100, 100, 1)->ghosts.size(), 29u);
  p.ghostDensity = 5;  // held to 3
  // The count is scaled by the held density, 20 x 3 = 60. A requested count of zero, below,
  // empties the list, whatever the density or preset.
  EXPECT_EQ(resolve_lens_flare(p, 100, 100, 1)->params.ghost_count, 60u);
  p.ghostCount = 0;
  EXPECT_TRUE(resolve_lens_flare(p, 100, 100, 1)->ghosts.empty());
  p.apertureBlades = 20;
  // The anchor may lie outside the picture but is held to 3 widths: 200 x 3 = 600, not 1000.
  // Blades stop at 12 in the same way.
  p.anchorX = 5;
  // An unreadable tint makes the core white. The black in color is not used as a fallback, or the
  // core would be 0.
  p.tint = "not a colour";
  p.color = "#000000";
  const auto r = resolve_lens_flare(p, 200, 100, 1)->params;
  EXPECT_EQ(r.blades, 12u);
  EXPECT_FLOAT_EQ(r.ax, 600);
  EXPECT_FLOAT_EQ(r.core_r, 1);
  EXPECT_FLOAT_EQ(r.core_b, 1);
}

TEST(LensFlare, KernelSourcesAndStrength) {
  const std::uint32_t w = 33, h = 31;
  std::vector<uint32_t> dark(size_t(w) * h, 0xFF101010u), out(dark.size());
  OpticsParameters p;
  p.anchorX = p.anchorY = 0.5f;
  // The plan is copied out so that its resolved values can be changed directly. Zero intensity,
  // for one, cannot be reached through the resolver, which gives no plan for it.
  auto s = *resolve_lens_flare(p, w, h, 1);
  gpu::lens_flare_cpu_rows(s.params, s.ghosts, dark.data(), out.data(), 0, h);
  EXPECT_GT(out[size_t(h / 2) * w + w / 2] & 0xFF, 0xC0u);  // the core at the anchor
  for (uint32_t v : out) EXPECT_EQ(v >> 24, 0xFFu);

  s.params.intensity = 0;  // only the round trip through linear light
  gpu::lens_flare_cpu_rows(s.params, s.ghosts, dark.data(), out.data(), 0, h);
  EXPECT_EQ(out, dark);

  // Highlights only: a dark picture raises nothing, whatever the anchor.
  s.params.intensity = 1;
  s.params.source_mode = 1;
  gpu::lens_flare_cpu_rows(s.params, s.ghosts, dark.data(), out.data(), 0, h);
  EXPECT_EQ(out, dark);
  std::vector<uint32_t> bright(dark.size(), 0xFFFFFFFFu);
  // One black pixel in a white frame acts as the probe: white is already at its limit and could
  // not show added light.
  bright[0] = 0xFF000000u;
  // White only equals a threshold of 1 and does not exceed it, so the probe stays black. At 0.5
  // the white pixels become sources and their light reaches it.
  s.params.threshold = 1;  // no sample lifts
  gpu::lens_flare_cpu_rows(s.params, s.ghosts, bright.data(), out.data(), 0, h);
  EXPECT_EQ(out[0], 0xFF000000u);
  s.params.threshold = 0.5f;
  gpu::lens_flare_cpu_rows(s.params, s.ghosts, bright.data(), out.data(), 0, h);
  EXPECT_NE(out[0], 0xFF000000u);
}

}  // namespace
}  // namespace qv::effects
