// The two trails records side by side: the temporal one lacks `samples` and `blend`, which
// moves `usesTemporalFrames` in the array form.
#include "effects/surface/motion_trails.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../record_rows.hpp"
#include "effects/temporal/temporal_motion_trails.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Ten fields in array order, with `samples` eighth, `blend` ninth and `usesTemporalFrames` last.
const std::string trails_defaults =
    R"({"angle":0.0,"length":8.0,"lengthUnit":"%","decay":0.85,"highlightThreshold":0.7,"knee":0.08,)"
    R"("intensity":1.0,"samples":64,"blend":"screen","usesTemporalFrames":false})";
const std::string temporal_defaults =
    R"({"angle":0.0,"length":8.0,"lengthUnit":"%","decay":0.85,"highlightThreshold":0.7,"knee":0.08,)"
    R"("intensity":1.0,"usesTemporalFrames":false})";

// Nine elements with `true` in eighth place. That is one too many for the temporal record, and a
// boolean where the other record wants a number, so the same text fails for two different reasons.
const char* const temporal_nine = R"([0,8,"%",0.85,0.7,0.08,1,true,5])";
// Shared by both records. The key `trail` belongs to neither and must be ignored, not refused.
const char* const given = R"({"length":12,"lengthUnit":"px","usesTemporalFrames":true,"trail":3})";

TEST(MotionTrailsParameters, ReadsAsGivenWithEveryDefault) {
  // Sample counts are rounded and kept from going below 0: 10.5 gives 11 and -3 gives 0. The upper
  // limit, and the least count of 1, are applied later when the settings are resolved.
  run_rows<MotionTrailsParameters>({
      reads("{}", AllContexts, trails_defaults),
      reads("[]", AllContexts, trails_defaults),
      reads("[30,5]", AllContexts, with(trails_defaults, {{"angle", "30.0"}, {"length", "5.0"}})),
      reads(given, AllContexts,
            with(trails_defaults, {{"length", "12.0"}, {"lengthUnit", R"("px")"}, {"usesTemporalFrames", "true"}})),
      reads(R"([0,8,"%",0.85,0.7,0.08,1,64,"add"])", AllContexts, with(trails_defaults, {{"blend", R"("add")"}})),
      reads(R"({"samples":10.5})", AllContexts, with(trails_defaults, {{"samples", "11"}})),
      reads(R"({"samples":-3})", AllContexts, with(trails_defaults, {{"samples", "0"}})),
      fails(R"({"samples":"12"})", FromTree, "expected numeric value"),
      fails(R"({"samples":"many"})", FromTree, "expected numeric value"),
      // The eighth element is `samples` here, read before the length is judged.
      fails(temporal_nine, FromTree, "expected numeric value"),
      fails(R"([0,8,"%",0.85,0.7,0.08,1,64,"add",false,1])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails(R"({"usesTemporalFrames":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"usesTemporalFrames":"true"})", FromTree, "invalid type: string \"true\", expected a boolean"),
      fails(R"({"decay":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"decay":null})", FromText, "invalid type: null, expected f32 at line 1 column 13"),
      fails("false", FromTree, "invalid type: boolean `false`, expected struct MotionTrailsParameters"),
  });
}

TEST(TemporalMotionTrailsParameters, ReadsAsGivenWithEveryDefault) {
  // The surplus ninth element is reported differently by source: a parsed value gives its full
  // length, text stops at the 5 in column 31, and buffered input names the 8 elements it wanted.
  run_rows<TemporalMotionTrailsParameters>({
      reads("{}", AllContexts, temporal_defaults),
      reads("[]", AllContexts, temporal_defaults),
      reads(given, AllContexts,
            with(temporal_defaults, {{"length", "12.0"}, {"lengthUnit", R"("px")"}, {"usesTemporalFrames", "true"}})),
      // `samples` and `blend` are no fields of this record.
      reads(R"({"samples":"many","blend":3})", AllContexts, temporal_defaults),
      reads(R"([0,8,"%",0.85,0.7,0.08,1,true])", AllContexts,
            with(temporal_defaults, {{"usesTemporalFrames", "true"}})),
      fails(temporal_nine, FromValue, "invalid length 9, expected fewer elements in array"),
      fails(temporal_nine, FromText, "trailing characters at line 1 column 31"),
      fails(temporal_nine, FromBuffered, "invalid length 9, expected 8 elements in sequence"),
      fails(R"({"lengthUnit":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails("3.5", FromTree, "invalid type: floating point `3.5`, expected struct TemporalMotionTrailsParameters"),
  });
}

// For texts known to be valid: both results are unwrapped without a check.
MotionTrailsParameters trails(std::string_view text) {
  return motion_trails_parameters_from_value(json::parse(text).value()).value();
}

TEST(MotionTrailsSettings, ResolveAsTheGatherPassesExpect) {
  struct Row {
    const char* parameters;
    bool draws;
    float length_px;
    std::uint32_t samples;
    bool additive;
  };
  // At 400 x 300 a percentage is taken of the shorter side, so 10 % is 30 px. The unit `Px` still
  // means pixels, since 7 % would give 21, but the blend `Add` is not additive. A length of 0.0009
  // px counts as nothing to draw.
  const Row rows[] = {
      {R"({"length":10,"lengthUnit":"%"})", true, 30, 64, false},
      {R"({"length":10,"lengthUnit":"percent","samples":0,"blend":"add"})", true, 30, 1, true},
      {R"({"length":7,"lengthUnit":"px","samples":1000,"blend":"additive"})", true, 7, 256, true},
      {R"({"length":7,"lengthUnit":"Px","blend":"Add"})", true, 7, 64, false},
      {R"({"length":0})", false, 0, 0, false},
      {R"({"length":-3,"lengthUnit":"px"})", false, 0, 0, false},
      {R"({"intensity":0})", false, 0, 0, false},
      {R"({"length":0.0009,"lengthUnit":"px"})", false, 0, 0, false},
  };
  for (const Row& r : rows) {
    const auto got = resolve_motion_trails_params(trails(r.parameters), 400, 300);
    ASSERT_EQ(got.has_value(), r.draws) << r.parameters;
    // Rows that draw nothing end here, so the zeros in their remaining columns are never compared.
    if (!got) continue;
    EXPECT_FLOAT_EQ(got->length_px, r.length_px) << r.parameters;
    EXPECT_EQ(got->samples, r.samples) << r.parameters;
    EXPECT_EQ(got->additive, r.additive) << r.parameters;
  }
  // Decay 3 and knee 2 come down to 1 and threshold -1 goes up to 0, while intensity 5 passes
  // through because it is not held to 1.
  const auto clamped = resolve_motion_trails_params(
      trails(R"({"angle":90,"decay":3,"highlightThreshold":-1,"knee":2,"intensity":5})"), 400, 300);
  ASSERT_TRUE(clamped);
  // Compared with a tolerance, as the cosine of 90 degrees is not exactly 0 in floating point.
  EXPECT_NEAR(clamped->dir_x, 0, 1e-6);
  EXPECT_NEAR(clamped->dir_y, 1, 1e-6);
  EXPECT_EQ(clamped->decay, 1);
  EXPECT_EQ(clamped->highlight_threshold, 0);
  EXPECT_EQ(clamped->knee, 1);
  EXPECT_EQ(clamped->intensity, 5);
}

// "motion_trails" is a member of the surface family.
Result<Bytes> render(std::string_view type, std::string_view parameters, const Bytes& pixels, std::uint32_t width,
                     std::span<const TemporalFrame> history = {}, float scale = 1) {
  json::Value value = json::parse(parameters).value();
  const bool member = type == "motion_trails";
  // The member's name is spliced in after the opening brace, so the text must begin with one.
  // `{"intensity":0}` becomes `{"effectType":"motion_trails","intensity":0}`; for `{}` the comma
  // is left out, as a trailing one would not be valid JSON.
  if (member) {
    const std::string rest(parameters.substr(1));
    value = json::parse(R"({"effectType":"motion_trails")" + (rest == "}" ? rest : "," + rest)).value();
  }
  // Pictures are one row high, so a matching buffer holds width x 4 bytes.
  auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = member ? "surface" : type,
                                               .pixels = pixels,
                                               .width = width,
                                               .height = 1,
                                               .render_scale = scale,
                                               .parameters = value,
                                               .effect_id = "trails",
                                               .history = history});
  if (!out.ok()) return Err{out.error()};
  return std::move(out->pixels);
}

// Gives red, green and blue the same level, so three levels make 12 bytes.
Bytes grey_row(std::initializer_list<std::uint8_t> levels, std::uint8_t alpha = 255) {
  Bytes b;
  for (std::uint8_t v : levels) b.insert(b.end(), {v, v, v, alpha});
  return b;
}

TEST(MotionTrails, TheEnhancedGatherNormalisesItsTapsAndKeepsAlpha) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "motion trails run on the GPU only";
  // One white pixel at x = 2 trailing right over 4 px in 4 taps, added: a pixel whose taps see it
  // gets 255 / k x (1 - e^(-2.5 k / 4)) for its k taps inside the row.
  const Bytes row = grey_row({0, 0, 255, 0, 0, 0, 0, 0, 0, 0});
  const char* p = R"({"length":4,"lengthUnit":"px","samples":4,"decay":1,"highlightThreshold":0.5,"knee":0,)"
                  R"("intensity":1,"blend":"add"})";
  const Bytes out = render("motion_trails", p, row, 10).value();
  // Rounds to the nearest byte: 3 taps give 85 x (1 - e^-1.875) = 71.97, so 72, and 4 taps give
  // 63.75 x (1 - e^-2.5) = 58.52, so 59.
  const auto level = [](int taps) { return int(std::floor(255.0 / taps * (1 - std::exp(-2.5 * taps / 4)) + 0.5)); };
  // Taps sit 1 to 4 px back. At x = 3 the fourth falls off the row, leaving 3, while x = 4 to 6
  // have 4 inside. From x = 7 on the white pixel is out of reach, and the white pixel itself stays
  // at 255.
  EXPECT_EQ(out, grey_row({0, 0, 255, std::uint8_t(level(3)), std::uint8_t(level(4)), std::uint8_t(level(4)),
                           std::uint8_t(level(4)), 0, 0, 0}));
  Bytes see_through = row;
  // A different alpha per pixel, starting 60, 140, 220, 44, so a trail that carried alpha along
  // would show.
  for (std::size_t i = 3; i < see_through.size(); i += 4) see_through[i] = std::uint8_t(20 * i % 256);
  const Bytes faded = render("motion_trails", p, see_through, 10).value();
  for (std::size_t i = 3; i < faded.size(); i += 4) EXPECT_EQ(faded[i], see_through[i]);
  EXPECT_EQ(render("motion_trails", R"({"intensity":0})", row, 10).value(), row) << "nothing to draw";
  // The coarsest tier gathers 16 of 64 taps: a 64 px trail then skips pixels between its taps.
  const Bytes wide = grey_row({255, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const char* sparse = R"({"length":64,"lengthUnit":"px","samples":64,"decay":1,"highlightThreshold":0.5,"knee":0,)"
                       R"("blend":"add"})";
  // Index 4 * 2 is the red of x = 2. Taps 4 px apart step over the white pixel 2 px back; at full
  // scale, 64 taps over 64 px hit it.
  EXPECT_EQ(render("motion_trails", sparse, wide, 10, {}, 0.05f).value()[4 * 2], 0) << "taps 4 px apart";
  EXPECT_NE(render("motion_trails", sparse, wide, 10, {}, 1).value()[4 * 2], 0) << "every pixel a tap";
  EXPECT_EQ(render("motion_trails", "{}", Bytes(8), 10).error(), "Motion Trails: image size mismatch (8 vs 40)");
}

TEST(MotionTrails, TheTemporalTrailsScreenInWhatThePreviousFrameHadBrighter) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "motion trails run on the GPU only";
  // Three cases in one row: the previous frame was brighter (200 against 100), darker (50 against
  // 100) and equal (30). The first alone may change.
  const Bytes current = grey_row({100, 100, 30}), before = grey_row({200, 50, 30});
  const std::vector<TemporalFrame> history{{std::make_shared<const Bytes>(before), 3, 1}};
  // Nothing to draw at intensity 0, but decay 0.5 screens in half of what got darker.
  const std::uint8_t lifted = std::uint8_t(std::floor(255 - 155.0 * 205.0 / 255.0 + 0.5));
  // Half of the drop from 200 to 100 is 50, and screening 50 over 100 gives 255 - 155 x 205 / 255
  // = 130.39, so 130. Both effects must agree on it.
  for (const char* type : {"temporal_motion_trails", "motion_trails"}) {
    // The surface member has to ask for earlier frames, as `usesTemporalFrames` is false by
    // default; the temporal effect uses them without the flag.
    const std::string p = std::string(R"({"intensity":0,"decay":0.5)") +
                          (std::string_view(type) == "motion_trails" ? R"(,"usesTemporalFrames":true})" : "}");
    EXPECT_EQ(render(type, p, current, 3, history).value(), grey_row({lifted, 100, 30})) << type;
    // With no history there is nothing to screen in, so the picture comes back unchanged and no
    // error is raised.
    EXPECT_EQ(render(type, p, current, 3).value(), current) << type << ": no previous frame";
  }
  // Three pixels need 12 bytes, so 5 are refused, here with a text that leaves out the sizes.
  EXPECT_EQ(render("temporal_motion_trails", "{}", Bytes(5), 3).error(), "Temporal Motion Trails: image size mismatch");
}

}  // namespace
}  // namespace qv::effects
