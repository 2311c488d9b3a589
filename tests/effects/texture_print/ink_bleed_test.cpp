/*
 * Checks ink bleed at three depths: how its record is read from JSON, how that record becomes
 * bounded numbers in pixels, and what a run does to a small image. The reading rows compare
 * against one default text patched key by key. The set-up test goes through `ink`, which produces
 * the record that the resolve step takes. The image tests share a 16 by 16 sheet, and the ray test
 * first asks `has_gpu` which outcome to expect.
 */
#include "effects/texture_print/ink_bleed.hpp"

#include <gtest/gtest.h>

#include <array>

#include "../../json/record_runner.hpp"
#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// Expected text of a record read from empty input; the rows below name just the keys that differ.
// The keys stand in the order in which array input fills them, so `[90,3,"px"]` sets `angle`,
// `amount` and `amountUnit`.
const std::string kInkBleedDefaults =
    R"({"angle":270.0,"amount":1.5,"amountUnit":"%","strength":0.8,"inkThreshold":0.35,"contrast":1.5,)"
    R"("softness":0.5,"bleedWobble":0.18,"edgeOnly":0.0,"paperAbsorbency":0.35,"iterations":16,)"
    R"("useInkColor":false,"inkColor":[12,12,14,255]})";

// The record has thirteen fields, so an array of fourteen is refused. Failures from text also
// carry a position: column 23 is the bracket that closes the three-element colour.
TEST(InkBleedParameters, ReadsAsGiven) {
  run_rows<InkBleedParameters>({
      reads("{}", AllContexts, kInkBleedDefaults),
      reads("[]", AllContexts, kInkBleedDefaults),
      reads("[90]", AllContexts, with(kInkBleedDefaults, {{"angle", "90.0"}})),
      reads(R"([90,3,"px"])", AllContexts,
            with(kInkBleedDefaults, {{"angle", "90.0"}, {"amount", "3.0"}, {"amountUnit", R"("px")"}})),
      // `edgeOnly` is a number, not a flag; the iterations are rounded and clamped.
      reads(R"({"edgeOnly":1,"iterations":2.5,"useInkColor":true,"inkColor":[200,30,30,255]})", AllContexts,
            with(kInkBleedDefaults,
                 {{"edgeOnly", "1.0"}, {"iterations", "3"}, {"useInkColor", "true"}, {"inkColor", "[200,30,30,255]"}})),
      reads(R"({"iterations":-1})", AllContexts, with(kInkBleedDefaults, {{"iterations", "0"}})),
      fails(R"({"edgeOnly":true})", FromValue | FromBuffered, "invalid type: boolean `true`, expected f32"),
      fails(R"({"useInkColor":1})", FromValue | FromBuffered, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"iterations":null})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"inkColor":[200,30,30]})", FromValue | FromBuffered, "invalid length 3, expected an array of length 4"),
      fails(R"({"inkColor":[200,30,30]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 23"),
      fails(R"([270.0,1.5,"%",0.8,0.35,1.5,0.5,0.18,0.0,0.35,16,false,[12,12,14,255],0])", FromValue,
            "invalid length 14, expected fewer elements in array"),
  });
}

// The record's own message comes back behind a prefix naming the effect, and the comparison fixes
// both parts.
TEST(InkBleedParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("texture", "ink_bleed", R"({"effectType":"ink_bleed","useInkColor":null})"),
            "Invalid ink bleed parameters: invalid type: null, expected a boolean");
}

// Checks neither the parse nor the read, so callers must pass text that both accept.
InkBleedParameters ink(std::string_view text) {
  return std::move(ink_bleed_parameters_from_value(std::move(json::parse(text)).value())).value();
}

// Both the device and the registry have to be up; if either is missing, the ray test expects an
// error instead of an image.
bool has_gpu() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

TEST(ResolveInkBleedParams, ReachDirectionTapsAndRanges) {
  const auto r = resolve_ink_bleed_params(ink("{}"), 400, 200);  // 1.5 % of 200
  ASSERT_TRUE(r.has_value());
  EXPECT_FLOAT_EQ(r->reach_px, 3.0f);
  EXPECT_NEAR(r->cos, 0.0f, 1e-6f);  // 270 degrees points up (y down)
  EXPECT_NEAR(r->sin, -1.0f, 1e-6f);
  EXPECT_EQ(r->taps, 16u);
  // A zero or negative amount, a zero strength, or a reach as small as 0.0005 pixels leaves
  // nothing to draw, and the answer is empty rather than a block of zeros.
  for (const char* none : {R"({"amount":0})", R"({"amount":0,"amountUnit":"px"})", R"({"amount":-3})",
                           R"({"strength":0})", R"({"amount":0.0005,"amountUnit":"px"})"})
    EXPECT_FALSE(resolve_ink_bleed_params(ink(none), 400, 200).has_value()) << none;
  // The reader keeps 0 iterations, so the floor of one tap has to be applied while resolving.
  EXPECT_EQ(resolve_ink_bleed_params(ink(R"({"iterations":0})"), 8, 8)->taps, 1u);
  EXPECT_EQ(resolve_ink_bleed_params(ink(R"({"iterations":1000})"), 8, 8)->taps, 256u);
  // Values outside their range land on the nearest bound: strength 4 becomes 1, softness 0 becomes
  // 0.05, contrast 20 becomes 8 and a threshold of -1 becomes 0. The reach of 5 pixels passes
  // unchanged.
  const auto held = resolve_ink_bleed_params(
      ink(R"({"amount":5,"amountUnit":"px","strength":4,"softness":0,"contrast":20,"inkThreshold":-1,)"
          R"("edgeOnly":3,"paperAbsorbency":-2,"bleedWobble":9,"inkColor":[200,30,40,0]})"),
      8, 8);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ((std::array{held->reach_px, held->strength, held->softness, held->contrast, held->ink_threshold,
                        held->edge_only, held->absorbency, held->wobble}),
            (std::array{5.0f, 1.0f, 0.05f, 8.0f, 0.0f, 1.0f, 0.0f, 1.0f}));
  // The ink colour reaches the gather block on the 0 to 255 scale, and its 16 samples are the
  // default iterations.
  const gpu::DirGatherParams g = ink_bleed_gather_params(*held, 8, 8);
  EXPECT_EQ((std::array{g.mode, g.samples, g.width}), (std::array{1u, 16u, 8u}));
  EXPECT_EQ((std::array{g.ink_r, g.ink_g, g.ink_b, g.p4}), (std::array{200.0f, 30.0f, 40.0f, 0.0f}));
}

// White paper with a black line across row 8.
Bytes lined_paper() {
  // Alpha stays 255 on the line too, since the loop clears just the three colour channels.
  Bytes px(16 * 16 * 4, 255);
  for (std::size_t x = 0; x < 16; ++x)
    for (int c = 0; c < 3; ++c) px[(8 * 16 + x) * 4 + c] = 0;
  return px;
}

int red_at(const Bytes& px, int x, int y) { return px[(std::size_t(y) * 16 + x) * 4]; }

TEST(RunInkBleedEffect, InkReachesThePixelsWhoseRayMeetsIt) {
  const Bytes in = lined_paper();
  // The closing brace is left off so that later calls can append keys. Wobble is 0 to keep the
  // rays straight, which the row-by-row checks rely on.
  const std::string base = R"({"effectType":"ink_bleed","amount":4,"amountUnit":"px","bleedWobble":0,"strength":1)";
  auto out = qv::testing::run_cpu_effect("texture", base + "}", in, 16, 16);
  if (!has_gpu()) {
    ASSERT_FALSE(out.ok());
    // `rfind` from position 0 tests for a prefix; the reason that follows it can differ between
    // machines.
    EXPECT_EQ(out.error().rfind("Ink Bleed requires a GPU adapter: ", 0), 0u) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  // The rays point up: rows below the line take its ink, fading with distance; rows above are
  // unchanged and the line stays dark (its first tap, a quarter pixel up, is still inky grey).
  EXPECT_LT(red_at(*out, 5, 8), 20);
  EXPECT_LT(red_at(*out, 5, 9), red_at(*out, 5, 11));
  EXPECT_LT(red_at(*out, 5, 11), 255);
  EXPECT_EQ(red_at(*out, 5, 13), 255);  // five rows down: beyond the reach of 4
  for (int y = 0; y < 8; ++y) EXPECT_EQ(red_at(*out, 5, y), 255) << y;
  // The ink colour replaces what was found.
  out = qv::testing::run_cpu_effect("texture", base + R"(,"useInkColor":true,"inkColor":[255,0,0,255]})", in, 16, 16);
  ASSERT_TRUE(out.ok());
  // This pixel lies just under the line. Paper and ink both have red at 255, so red stays put,
  // while green and blue fall together towards the ink's 0.
  const std::uint8_t* p = &(*out)[(9 * 16 + 5) * 4];
  EXPECT_EQ(p[0], 255);
  EXPECT_LT(p[1], 200);
  EXPECT_EQ(p[1], p[2]);
  // A wobbling ray on odd frames does not fail.
  for (auto [w, h] : {std::pair{1u, 1u}, {8000u, 8u}})
    ASSERT_TRUE(qv::testing::run_cpu_effect("texture", R"({"effectType":"ink_bleed","iterations":1000})",
                                            Bytes(std::size_t(w) * h * 4, 30), w, h)
                    .ok());
}

// Neither call is guarded by `has_gpu`, so the pass-through and the size check have to answer
// before an adapter is needed.
TEST(RunInkBleedEffect, NothingToDoPassesThroughAndSizesAreChecked) {
  const Bytes in = lined_paper();
  auto out = qv::testing::run_cpu_effect("texture", R"({"effectType":"ink_bleed","amount":0})", in, 16, 16);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, in);
  EXPECT_EQ(qv::testing::run_cpu_effect("texture", R"({"effectType":"ink_bleed"})", Bytes(5), 1, 1).error(),
            "Ink Bleed: image size mismatch (5 vs 4)");
}

}  // namespace
}  // namespace qv::effects
