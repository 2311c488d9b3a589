/*
 * Follows the screens effect from its JSON parameters to the values prepared for the GPU, without
 * running a pass. The first tests read the record and compare what is written back or the error
 * text. The later ones make a record from text with screens() and hand it, with a render size, to
 * build_screens_gpu_params, then check the device, lengths, ids and clamps that come out. The
 * stage flags set there are the same kind that screens_pass_order turns into a list of passes,
 * which has a test of its own.
 */
#include "effects/screens/screens.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// Sixty-six fields in the order the array form fills them, which is why an array of 67 is refused
// below.
const std::string kDefaults =
    R"({"effectType":"crt","intensity":1.0,"seed":0,"curvature":0.25,"cornerRadius":0.06,"overscan":0.0,)"
    R"("centerX":0.5,"centerY":0.5,"vignette":0.3,"convergence":0.0,"convergenceUnit":"%",)"
    R"("scanlineIntensity":0.4,"beamWidth":0.5,"maskType":"aperture","maskPitch":0.5,"maskPitchUnit":"%",)"
    R"("maskStrength":0.5,"maskMoireDepth":0.0,"maskMoirePitch":0.6,"maskMoirePitchUnit":"%",)"
    R"("maskMoireAngle":90.0,"chromaMoireStrength":0.0,"chromaMoireSize":8.0,"chromaMoireSizeUnit":"%",)"
    R"("chromaMoireAngle":45.0,"chromaMoireHighlights":0.35,"chromaMoireSaturation":0.3,)"
    R"("scanlineDirection":"horizontal","scanlineSpacing":4.0,"scanlineSpacingUnit":"px","bloom":0.3,)"
    R"("bloomRadius":0.4,"bloomRadiusUnit":"%","bloomThreshold":0.55,"bloomSoftKnee":0.15,)"
    R"("bloomSaturation":1.0,"bloomTint":"#FFFFFF","persistence":0.0,"glare":0.0,"compositeBleed":0.6,)"
    R"("dotCrawl":0.4,"chromaCrosstalk":0.3,"ringing":0.3,"ghosting":0.2,"ghostDelay":0.4,)"
    R"("ghostDelayUnit":"%","signalNoise":0.15,"trackingError":0.4,"wobble":0.3,"headSwitching":0.5,)"
    R"("headSwitchHeight":4.0,"headSwitchHeightUnit":"%","tapeNoise":0.25,"dropouts":0.2,"tapePhase":0.0,)"
    R"("dropoutPhase":0.0,"chromaDelay":0.6,"chromaDelayUnit":"%","generationLoss":0.4,"panelType":"led",)"
    R"("pixelPitch":1.0,"pixelPitchUnit":"%","emitterShape":"round","cellGap":0.3,"backlightBleed":0.15,)"
    R"("responseGhosting":0.3})";

// The seed is rounded and held to a u32: 2.5 becomes 3, 1e12 becomes 4294967295 and -5 becomes 0,
// the default. A lone [1] fails because the first position is effectType, a text. Column 21 in the
// bloomTint error is the last digit of the number.
TEST(ScreensParameters, ReadsAsGiven) {
  run_rows<ScreensParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"(["lcd",0.5,2.5])", AllContexts,
            with(kDefaults, {{"effectType", R"("lcd")"}, {"intensity", "0.5"}, {"seed", "3"}})),
      // Texts and units are kept as given; numbers are not held to a range.
      reads(R"({"effectType":"CRT","maskType":"plasma","scanlineSpacing":2,"bloomRadius":2,"intensity":-3,)"
            R"("pixelPitchUnit":"px","chromaDelayUnit":"percent"})",
            AllContexts,
            with(kDefaults, {{"effectType", R"("CRT")"},
                             {"intensity", "-3.0"},
                             {"maskType", R"("plasma")"},
                             {"scanlineSpacing", "2.0"},
                             {"bloomRadius", "2.0"},
                             {"chromaDelayUnit", R"("percent")"},
                             {"pixelPitchUnit", R"("px")"}})),
      reads(R"({"seed":1e12})", AllContexts, with(kDefaults, {{"seed", "4294967295"}})),
      reads(R"({"seed":-5})", AllContexts, kDefaults),
      fails(R"({"seed":"7"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"intensity":null})", FromValue | FromBuffered, "invalid type: null, expected f32"),
      fails(R"({"bloomTint":16777215})", FromValue | FromBuffered,
            "invalid type: integer `16777215`, expected a string"),
      fails(R"({"bloomTint":16777215})", FromText,
            "invalid type: integer `16777215`, expected a string at line 1 column 21"),
      fails("[1]", FromValue | FromBuffered, "invalid type: integer `1`, expected a string"),
      fails(R"(["crt",1.0,0,0.25,0.06,0.0,0.5,0.5,0.3,0.0,"%",0.4,0.5,"aperture",0.5,"%",0.5,0.0,0.6,"%",90.0,0.0,)"
            R"(8.0,"%",45.0,0.35,0.3,"horizontal",4.0,"px",0.3,0.4,"%",0.55,0.15,1.0,"#FFFFFF",0.0,0.0,0.6,0.4,0.3,)"
            R"(0.3,0.2,0.4,"%",0.15,0.4,0.3,0.5,4.0,"%",0.25,0.2,0.0,0.0,0.6,"%",0.4,"led",1.0,"%","round",0.3,)"
            "0.15,0.3,0]",
            FromValue, "invalid length 67, expected fewer elements in array"),
      fails(R"("crt")", FromValue | FromBuffered, "invalid type: string \"crt\", expected struct ScreensParameters"),
  });
}

// The row puts its own prefix before the reader's error. A seed of true is refused, not taken as
// 1.
TEST(ScreensParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "screens", R"({"seed":true})"), "Invalid screens parameters: expected numeric value");
}

// Makes a record from JSON text for the set-up tests. Both value() calls are unchecked, so the
// text must parse and read without error.
ScreensParameters screens(const std::string& text) {
  return screens_parameters_from_value(json::parse(text).value()).value();
}

// The chain copies only where a stage reads the side the picture is not on.
TEST(ScreensChain, PassOrderFollowsTheFlags) {
  using namespace gpu;
  using Order = std::vector<std::string>;
  // The lists follow from which of two sides, A and B, holds the picture. unpack leaves it on A;
  // geometry, vhs, convergence and composite_post take it from A to B; chroma_bleed, ntsc and
  // panel_mask take it from B to A; the bloom passes read A and leave the picture there. So vhs
  // then composite_post needs copy_b_to_a between them, while chroma_bleed in the middle brings
  // the picture back without a copy. The end is pack for a picture on B and pack_a for one on A.
  struct Case {
    std::uint32_t flags;
    Order passes;
  } cases[] = {
      {0, {"unpack", "pack_a"}},
      {kScreensPost, {"unpack", "composite_post", "pack"}},
      {kScreensGeometry | kScreensChromaBleed, {"unpack", "geometry", "chroma_bleed", "pack_a"}},
      {kScreensGeometry | kScreensChromaBleed | kScreensConvergence,
       {"unpack", "geometry", "chroma_bleed", "convergence", "pack"}},
      {kScreensNtsc | kScreensPost, {"unpack", "copy_a_to_b", "ntsc", "composite_post", "pack"}},
      {kScreensVhs | kScreensChromaBleed | kScreensPost, {"unpack", "vhs", "chroma_bleed", "composite_post", "pack"}},
      {kScreensVhs | kScreensPost, {"unpack", "vhs", "copy_b_to_a", "composite_post", "pack"}},
      {kScreensPanelMask | kScreensBloom | kScreensPost,
       {"unpack", "copy_a_to_b", "panel_mask", "bloom_extract", "bloom_blur_h", "bloom_blur_v", "composite_post",
        "pack"}},
      {kScreensConvergence | kScreensBloom,
       {"unpack", "convergence", "copy_b_to_a", "bloom_extract", "bloom_blur_h", "bloom_blur_v", "pack_a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(screens_pass_order(c.flags), c.passes) << c.flags;
}

TEST(ScreensSetUp, EachDeviceSetsItsStages) {
  using namespace gpu;
  // Each row sets the strengths that switch a stage on or off. A tube with curvature 0 drops
  // geometry, but a centre moved to 0.7 brings it back. For ntsc, five zero strengths leave just
  // the post stage, while vhs keeps its own stage when ghosting and ringing are 0. "CRT" in
  // capitals matches no device name and falls back to device 0, with the flags of the defaults.
  struct Case {
    const char* params;
    std::uint32_t device, flags;
  } cases[] = {
      {"{}", 0, kScreensPost | kScreensGeometry | kScreensPanelMask | kScreensBloom},
      {R"({"curvature":0,"maskStrength":0,"scanlineIntensity":0,"bloom":0,"convergence":0.2})", 0,
       kScreensPost | kScreensConvergence},
      {R"({"curvature":0,"centerX":0.7,"maskStrength":0,"scanlineIntensity":0,"bloom":0})", 0,
       kScreensPost | kScreensGeometry},
      {R"({"effectType":"ntsc"})", 1, kScreensPost | kScreensNtsc | kScreensChromaBleed},
      {R"({"effectType":"ntsc","compositeBleed":0,"dotCrawl":0,"chromaCrosstalk":0,"ghosting":0,"ringing":0})", 1,
       kScreensPost},
      {R"({"effectType":"vhs","ghosting":0,"ringing":0})", 2, kScreensPost | kScreensVhs},
      {R"({"effectType":"led_lcd"})", 3, kScreensPost | kScreensPanelMask | kScreensBloom},
      {R"({"effectType":"scanlines","bloom":0})", 4, kScreensPost | kScreensPanelMask},
      {R"({"effectType":"CRT"})", 0, kScreensPost | kScreensGeometry | kScreensPanelMask | kScreensBloom},
  };
  for (const Case& c : cases) {
    const ScreensParams g = build_screens_gpu_params(screens(c.params), 640, 480);
    EXPECT_EQ(g.device, c.device) << c.params;
    EXPECT_EQ(g.stage_flags, c.flags) << c.params;
  }
}

// The sides differ so that a percentage taken of the wrong length shows: 1 % is 10 px of the
// height, 20 px of the width and 22.36 px of the diagonal, sqrt(2000^2 + 1000^2) = 2236.07.
TEST(ScreensSetUp, LengthsIdsAndClampsAtTheRenderSize) {
  // 1 % of the shorter side (1000), of the width (2000), of the height and of the diagonal.
  gpu::ScreensParams g = build_screens_gpu_params(
      screens(R"({"convergence":1,"maskPitch":1,"ghostDelay":1,"chromaDelay":2,"headSwitchHeight":1,)"
              R"("bloomRadius":1,"pixelPitch":0.1,"maskType":"slot_mask","panelType":"lcd_rgb_stripe",)"
              R"("emitterShape":"square","scanlineDirection":"vertical","overscan":-3,"beamWidth":0,)"
              R"("cellGap":2,"bloom":5,"bloomTint":"#ff0000","maskMoireAngle":90,"seed":7})"),
      2000, 1000);
  EXPECT_FLOAT_EQ(g.convergence_px, 10);
  EXPECT_FLOAT_EQ(g.mask_pitch_px, 10);
  EXPECT_FLOAT_EQ(g.ghost_delay_px, 20);
  EXPECT_FLOAT_EQ(g.chroma_delay_px, 40);
  EXPECT_FLOAT_EQ(g.head_switch_height_px, 10);
  EXPECT_NEAR(g.bloom_radius_px, 22.36068f, 1e-3);
  // 0.1 % of either side is 1 or 2 px, so the floor decides.
  EXPECT_FLOAT_EQ(g.pixel_pitch_px, 3);  // an LCD's pitch is at least 3 px
  EXPECT_EQ(g.mask_type, 2u);
  EXPECT_EQ(g.panel_type, 1u);
  EXPECT_EQ(g.emitter_shape, 1u);
  EXPECT_EQ(g.scanline_direction, 1u);
  // Reading kept these numbers as given, so this is where they are held to a range: overscan -3
  // stops at -0.9, beamWidth 0 at 0.05, cellGap 2 at 0.9 and bloom 5 at 2.
  EXPECT_FLOAT_EQ(g.overscan, -0.9f);
  EXPECT_FLOAT_EQ(g.beam_width, 0.05f);
  EXPECT_FLOAT_EQ(g.cell_gap, 0.9f);
  EXPECT_FLOAT_EQ(g.bloom, 2);
  EXPECT_FLOAT_EQ(g.bloom_tint.y, 0);
  EXPECT_FLOAT_EQ(g.bloom_tint.w, 1);
  EXPECT_NEAR(g.mask_moire_angle_rad, 1.5707964f, 1e-6);
  EXPECT_EQ(g.seed, 7u);
  // A tube's scanline period follows the size; the scanlines device takes its own spacing.
  EXPECT_NEAR(g.scanline_period, 3 * 1000 / 1080.0f, 1e-5);
  EXPECT_EQ(g.ntsc_period, g.scanline_period);
  EXPECT_FLOAT_EQ(build_screens_gpu_params(screens("{}"), 300, 200).scanline_period, 2);
  EXPECT_FLOAT_EQ(build_screens_gpu_params(screens("{}"), 4000, 2160).scanline_period, 6);
  EXPECT_FLOAT_EQ(
      build_screens_gpu_params(screens(R"({"effectType":"scanlines","scanlineSpacing":1})"), 400, 300).scanline_period,
      2);
  EXPECT_FLOAT_EQ(build_screens_gpu_params(screens(R"({"effectType":"scanlines"})"), 400, 300).scanline_period, 4);
}

// s + k s^3 = 1 with k = curvature x the squared reach of the farthest corner.
TEST(ScreensSetUp, GeometryScaleKeepsTheCornersOnScreen) {
  const auto scale = [](const char* p) { return build_screens_gpu_params(screens(p), 64, 64).geometry_scale; };
  // Centred, the farthest corner lies 1 away on each axis, a squared reach of 2, so k = 0.5 x 2 =
  // 1 and s + s^3 = 1 gives 0.68233. With no curvature k is 0 and s is exactly 1.
  EXPECT_NEAR(scale(R"({"curvature":0.5})"), 0.6823278f, 1e-5);
  EXPECT_FLOAT_EQ(scale(R"({"curvature":0})"), 1);
  // A centre on the right edge is 2 from the left corners and 1 from top and bottom. The result is
  // put back into the equation instead of being compared with a listed root.
  const float s = scale(R"({"curvature":0.25,"centerX":1,"centerY":0.5})");  // k = 0.25 x (4 + 1)
  EXPECT_NEAR(s + 1.25f * s * s * s, 1, 1e-5);
}

}  // namespace
}  // namespace qv::effects
