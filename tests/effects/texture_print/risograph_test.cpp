/*
 * Checks how risograph settings are read and turned into the block of inks, plate offsets, screen
 * angles and press values; no image is printed here. `riso` reads a record from JSON and
 * `resolve_risograph_params` combines it with a frame size, which matters for percentages. The
 * press fields stay off until `fill_print_press` is called on a resolved block. The last test
 * calls the effect's entry directly and fixes the order in which it answers an empty frame, a
 * wrong buffer size and a missing plan.
 */
#include "effects/texture_print/risograph.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// The thirty fields in array order. Numbers appear as the record writes them back, so whole-valued
// floats keep their `.0` while the counts and seeds have none.
const std::string kRisographDefaults =
    R"({"colorCount":2,"misregistration":0.3,"misregistrationUnit":"%","misregistrationDirection":"random",)"
    R"("halftone":true,"dotSize":0.4,"dotSizeUnit":"%","risoInk1Angle":15.0,"risoInk2Angle":75.0,)"
    R"("risoInk3Angle":0.0,"risoInk4Angle":45.0,"paperGrain":0.4,"saturation":1.1,"risoInkDensity":0.92,)"
    R"("risoInkSpread":0.16,"risoInkTexture":0.12,"palette":"risoInkBlackPink","stops":[],)"
    R"("paperColor":"#ffffff","registrationChaos":0.0,"registrationSeed":0,"registrationPhase":0.0,)"
    R"("printBlackGeneration":0.72,"printInkLimit":0.72,"printPlateCurve":0.46,"printTrapping":0.1,)"
    R"("printOverprint":0.72,"printPaperAbsorption":0.24,"printRegistrationDrift":0.16,"printSeed":0})";

// A seed of -1 reads as 0, which equals the default, so that row does not list it among its
// changes. A stop given without `alpha` is written back with a null one. Text failures add a
// position: column 17 is the closing quote of `"yes"`.
TEST(RisographParameters, ReadsAsGiven) {
  run_rows<RisographParameters>({
      reads("{}", AllContexts, kRisographDefaults),
      reads("[]", AllContexts, kRisographDefaults),
      reads(R"([4,1,"px","left",false])", AllContexts,
            with(kRisographDefaults, {{"colorCount", "4"},
                                      {"misregistration", "1.0"},
                                      {"misregistrationUnit", R"("px")"},
                                      {"misregistrationDirection", R"("left")"},
                                      {"halftone", "false"}})),
      // The three whole numbers are lenient; texts are kept whatever they name.
      reads(R"({"colorCount":3.6,"registrationSeed":-1,"printSeed":2.5,"risoInk2Angle":30,"palette":"none",)"
            R"("dotSizeUnit":"percent"})",
            AllContexts,
            with(kRisographDefaults, {{"colorCount", "4"},
                                      {"dotSizeUnit", R"("percent")"},
                                      {"risoInk2Angle", "30.0"},
                                      {"palette", R"("none")"},
                                      {"printSeed", "3"}})),
      reads(R"({"stops":[{"position":0.5,"color":"#ff00aa","interp":"linear"}]})", AllContexts,
            with(kRisographDefaults,
                 {{"stops", R"([{"position":0.5,"color":"#ff00aa","alpha":null,"interp":"linear"}])"}})),
      fails(R"({"colorCount":"2"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"halftone":0})", FromValue | FromBuffered, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"halftone":"yes"})", FromText, "invalid type: string \"yes\", expected a boolean at line 1 column 17"),
      fails(R"({"stops":[{"position":0,"color":1}]})", FromValue | FromBuffered,
            "invalid type: integer `1`, expected a string"),
      fails(R"([2,0.3,"%","random",true,0.4,"%",15.0,75.0,0.0,45.0,0.4,1.1,0.92,0.16,0.12,"risoInkBlackPink",[],)"
            R"("#ffffff",0.0,0,0.0,0.72,0.72,0.46,0.1,0.72,0.24,0.16,0,0])",
            FromValue, "invalid length 31, expected fewer elements in array"),
  });
}

// The null is refused by the record, and the table row adds the prefix with the effect's name.
TEST(RisographParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("texture", "risograph", R"({"effectType":"risograph","halftone":null})"),
            "Invalid risograph parameters: invalid type: null, expected a boolean");
}

// Unwraps both the parse and the read without a check, so it is meant for texts that are known to
// be good.
RisographParameters riso(const std::string& text) {
  return risograph_parameters_from_value(json::parse(text).value()).value();
}

// A colour with channels from 0 to 1, the scale on which the resolved inks are compared.
struct Rgbf {
  float r, g, b;
};
// Splits 0xRRGGBB into channels: 0xff48b0 gives 1.0, 72 / 255 = 0.282 and 176 / 255 = 0.690.
Rgbf hex(unsigned v) { return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f}; }
// Blends the stored channel values in a straight line, with no conversion to linear light, as the
// expected gradient colours need.
Rgbf mix(unsigned a, unsigned b, float t) {
  const Rgbf x = hex(a), y = hex(b);
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t};
}

// Inks: a named palette's nearest colour at i / (n - 1), else the preset or own gradient there;
// inks past the count are white.
TEST(RisographSetUp, InksComeFromThePaletteOrTheGradient) {
  // `count` is the ink count after clamping to 1 to 4, so requests for 0 and 9 come out as 1 and
  // 4. For four inks the positions are 0, 1/3, 2/3 and 1. On a three-colour gradient with its
  // middle at 0.5, position 1/3 lies two thirds of the way through the first half, and 2/3 lies
  // one third into the second. That is where the `mix` weights come from.
  struct Case {
    const char* params;
    std::uint32_t count;
    std::vector<Rgbf> inks;
  } cases[] = {
      {"{}", 2, {hex(0x1a1a1a), hex(0xff48b0), hex(0xffffff), hex(0xffffff)}},
      {R"({"colorCount":0})", 1, {hex(0x1a1a1a), hex(0xffffff), hex(0xffffff), hex(0xffffff)}},
      {R"({"colorCount":9,"palette":"risoInkCmy"})",
       4,
       {hex(0x00a3d9), mix(0x00a3d9, 0xd6006c, 2 / 3.0f), mix(0xd6006c, 0xffd400, 1 / 3.0f), hex(0xffd400)}},
      // Four colours over three inks: positions 0, 1.5 and 3 round to 0, 2 and 3.
      {R"({"colorCount":3,"palette":"risoBluePink"})", 3, {hex(0xffffff), hex(0x0078bf), hex(0x002284), hex(0xffffff)}},
      {R"({"palette":"custom","stops":[{"position":0,"color":"#ff0000"},{"position":1,"color":"#0000ff"}]})",
       2,
       {hex(0xff0000), hex(0x0000ff), hex(0xffffff), hex(0xffffff)}},
      {R"({"palette":"no such","stops":[{"position":0,"color":"#00ff00"},{"position":1,"color":"#000000"}]})",
       2,
       {hex(0x00ff00), hex(0x000000), hex(0xffffff), hex(0xffffff)}},
  };
  for (const Case& c : cases) {
    const gpu::RisographParams p = resolve_risograph_params(riso(c.params), 64, 32);
    EXPECT_EQ(p.color_count, c.count) << c.params;
    for (int i = 0; i < 4; ++i) {
      // The tolerance is about half of one 8-bit step (1 / 255 = 0.0039), so a colour that is one
      // level off still fails.
      EXPECT_NEAR(p.ink[i].x, c.inks[i].r, 2e-3) << c.params << " ink " << i;
      EXPECT_NEAR(p.ink[i].y, c.inks[i].g, 2e-3) << c.params << " ink " << i;
      EXPECT_NEAR(p.ink[i].z, c.inks[i].b, 2e-3) << c.params << " ink " << i;
      EXPECT_EQ(p.ink[i].w, 0.0f);
    }
  }
}

// Offsets: the direction's base vectors at the shift in pixels (percent of the shorter side),
// turned by the phase taken modulo 1; ink 0 never moves.
TEST(RisographSetUp, RegistrationOffsetsFollowDirectionPhaseAndChaos) {
  // The three rows of `offsets` belong to inks 1 to 3. For horizontal they are +1, -1 and +2 times
  // the shift. A phase of 1.25 counts as 0.25, a quarter turn that takes (2, 0) to (0, 2); -0.25
  // counts as 0.75 and gives (0, -2). On the diagonal, 0.32 pixels split into 0.32 / 1.41421 =
  // 0.22627 on both axes. The random direction gives fixed vectors of length 1 for a shift of 1,
  // so the result is repeatable.
  struct Case {
    const char* params;
    float offsets[3][2];
  } cases[] = {
      {R"({"misregistration":2,"misregistrationUnit":"px","misregistrationDirection":"horizontal"})",
       {{2, 0}, {-2, 0}, {4, 0}}},
      {R"({"misregistration":2,"misregistrationUnit":"px","misregistrationDirection":"horizontal",)"
       R"("registrationPhase":1.25})",
       {{0, 2}, {0, -2}, {0, 4}}},
      {R"({"misregistration":2,"misregistrationUnit":"px","misregistrationDirection":"horizontal",)"
       R"("registrationPhase":-0.25})",
       {{0, -2}, {0, 2}, {0, -4}}},
      // One percent of the shorter side (32) is 0.32 pixels.
      {R"({"misregistration":1,"misregistrationDirection":"diagonal"})",
       {{0.22627f, 0.22627f}, {-0.22627f, -0.22627f}, {0.45255f, 0.45255f}}},
      {R"({"misregistration":1,"misregistrationUnit":"px"})",
       {{0.7648422f, 0.64421767f}, {-0.9364567f, -0.35078323f}, {0.4685165f, -0.88345474f}}},
      {R"({"misregistration":0,"registrationChaos":3,"registrationPhase":0.4,"misregistrationDirection":"diagonal"})",
       {{0, 0}, {0, 0}, {0, 0}}},
      {R"({"misregistration":-5,"misregistrationUnit":"px"})", {{0, 0}, {0, 0}, {0, 0}}},
  };
  // Two of the cases check for no movement at all: chaos is scaled by the shift, so it adds
  // nothing when the shift is 0, and a negative shift counts as 0.
  for (const Case& c : cases) {
    const gpu::RisographParams p = resolve_risograph_params(riso(c.params), 64, 32);
    // Ink 0 is the reference plate that the others are displaced from, hence the exact comparison.
    EXPECT_EQ(p.offset[0].x, 0.0f) << c.params;
    EXPECT_EQ(p.offset[0].y, 0.0f) << c.params;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p.offset[k + 1].x, c.offsets[k][0], 1e-4) << c.params << " ink " << k + 1;
      EXPECT_NEAR(p.offset[k + 1].y, c.offsets[k][1], 1e-4) << c.params << " ink " << k + 1;
    }
  }
  // Chaos adds chaos x shift along an angle hashed from the seed and the ink.
  const gpu::RisographParams p = resolve_risograph_params(
      riso(R"({"misregistration":2,"misregistrationUnit":"px","misregistrationDirection":"horizontal",)"
           R"("registrationChaos":0.5,"registrationSeed":7})"),
      64, 32);
  const float base[3] = {2, -2, 4};
  for (std::uint32_t k = 1; k <= 3; ++k) {
    // Repeats the hash step by step in 32-bit unsigned arithmetic, where overflow wraps by
    // definition. A change to the constants, the shifts or their order would move the plates for a
    // given seed and fail here.
    std::uint32_t h = 7u * 0x9E3779B9u + k * 0x85EBCA6Bu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // Dividing by 2 to the 32nd turns the hash into a fraction of a full turn, below 1.
    const double theta = 2 * M_PI * h / 4294967296.0;
    EXPECT_NEAR(p.offset[k].x, base[k - 1] + std::cos(theta), 1e-4) << k;
    EXPECT_NEAR(p.offset[k].y, std::sin(theta), 1e-4) << k;
  }
}

TEST(RisographSetUp, ScreenPaperAndPressValuesAreClamped) {
  // Set on purpose outside most ranges, so that one record shows many bounds at once.
  RisographParameters r = riso(R"({"risoInk1Angle":-30,"risoInk2Angle":370,"risoInkDensity":2,"saturation":5,)"
                               R"("paperGrain":-1,"dotSize":0.2,"dotSizeUnit":"px","paperColor":"#102030",)"
                               R"("risoInkSpread":3,"halftone":false,"printInkLimit":4,"printSeed":9})");
  gpu::RisographParams p = resolve_risograph_params(r, 64, 32);
  // Angles are wrapped into one turn rather than clamped, then converted to radians: -30 becomes
  // 330 and 370 becomes 10.
  EXPECT_NEAR(p.screen_angles.x, 330 * 0.017453292, 1e-5);
  EXPECT_NEAR(p.screen_angles.y, 10 * 0.017453292, 1e-5);
  EXPECT_EQ(p.ink_density, 1.25f);
  EXPECT_EQ(p.saturation, 3.0f);
  EXPECT_EQ(p.paper_grain, 0.0f);
  EXPECT_EQ(p.ink_spread, 1.0f);
  // A dot of 0.2 pixels is raised to 1.
  EXPECT_EQ(p.dot_size, 1.0f);
  EXPECT_EQ(p.halftone_on, 0u);
  EXPECT_NEAR(p.paper_color.y, 0x20 / 255.0, 1e-6);
  EXPECT_EQ(p.paper_color.w, 1.0f);
  // Resolving alone leaves the press part off: the ink limit stays 0 although the record asks for
  // 4.
  EXPECT_EQ(p.enhanced_mode, 0u);
  EXPECT_EQ(p.ink_limit, 0.0f);
  // Must follow the resolve call, since it adds to an existing block. The last argument becomes
  // the octave count, and the requested ink limit of 4 is now held at 1.
  fill_print_press(p, r, 3);
  EXPECT_EQ(p.enhanced_mode, 1u);
  EXPECT_EQ(p.quality_octaves, 3u);
  EXPECT_EQ(p.print_seed, 9u);
  EXPECT_EQ(p.ink_limit, 1.0f);
  // 0.4 % of the shorter side, and a bad paper colour prints on white.
  p = resolve_risograph_params(riso(R"({"paperColor":"paper"})"), 1000, 500);
  // 0.4 percent of 500, the shorter side, is 2 pixels.
  EXPECT_NEAR(p.dot_size, 2.0f, 1e-5);
  EXPECT_EQ(p.paper_color.x, 1.0f);
}

// Three calls that end before any printing. The same record is used throughout, so the answers
// depend on the call alone.
TEST(RisographSetUp, TheEntryAnswersItsTexts) {
  const Bytes short_buffer(12);
  const json::Value none = json::parse("{}").value();
  const CpuEffectCall call{
      .effect_type = "risograph", .pixels = short_buffer, .width = 2, .height = 2, .parameters = none};
  auto out = run_risograph_effect(call, RisographParameters{});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "risograph input size mismatch: expected 16 bytes (2x2 RGBA), got 12");
  // With 2 x 2 x 4 = 16 bytes the size check passes, and the call gets as far as the plan, which
  // it does not carry.
  const Bytes fits(16);
  out = run_risograph_effect(
      CpuEffectCall{.effect_type = "risograph", .pixels = fits, .width = 2, .height = 2, .parameters = none},
      RisographParameters{});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Risograph execution plan missing");
  // A width of 0 gives an empty result although 12 bytes were passed and there is no plan, so the
  // empty frame must be answered ahead of both checks.
  out = run_risograph_effect(
      CpuEffectCall{.effect_type = "risograph", .pixels = short_buffer, .width = 0, .height = 3, .parameters = none},
      RisographParameters{});
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->pixels.empty());
}

}  // namespace
}  // namespace qv::effects
