/*
 * Pins down how recursive feedback reads its parameters, sets up its steps and changes pixels.
 * Rows of JSON text go through the reader first; after that, small pictures go through the CPU
 * dispatcher by way of feedback(), and the step functions are called directly for limits that
 * pixels would not show. The pictures come from a fixed formula, so results can be compared byte
 * for byte wherever a step should change nothing.
 */
#include "effects/data_corruption/recursive_feedback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string feedback_defaults =
    R"({"feedbackZoom":0.98,"feedbackRotate":2.0,"feedbackHue":0.0,"feedbackMix":0.5,"feedbackDecay":0.92,)"
    R"("feedbackIterations":20,"centerX":0.5,"centerY":0.5})";

TEST(RecursiveFeedbackParameters, ReadsAsGivenWithEveryDefault) {
  // The six-element array ends before the centre, so centerX and centerY keep their defaults, and
  // 500.5 iterations are read as 501.
  run_rows<RecursiveFeedbackParameters>({
      reads("{}", AllContexts, feedback_defaults),
      reads("[]", AllContexts, feedback_defaults),
      // Nothing is clamped when read.
      reads(R"([0,-30,720,1.5,2,500.5])", AllContexts,
            with(feedback_defaults, {{"feedbackZoom", "0.0"},
                                     {"feedbackRotate", "-30.0"},
                                     {"feedbackHue", "720.0"},
                                     {"feedbackMix", "1.5"},
                                     {"feedbackDecay", "2.0"},
                                     {"feedbackIterations", "501"}})),
      fails(R"({"feedbackIterations":true})", FromTree, "expected numeric value"),
      fails(R"({"centerY":"middle"})", FromTree, "invalid type: string \"middle\", expected f32"),
      fails("[1,2,3,4,5,6,7,8,9]", FromValue, "invalid length 9, expected fewer elements in array"),
      fails("[1,2,3,4,5,6,7,8,9]", FromBuffered, "invalid length 9, expected 8 elements in sequence"),
      fails("[1,2,3,4,5,6,7,8,9]", FromText, "trailing characters at line 1 column 18"),
      fails("null", FromTree, "invalid type: null, expected struct RecursiveFeedbackParameters"),
  });
}

// Splices the effect type into the front of the object: {"feedbackMix":1} loses its opening brace
// and follows a comma. An empty object is handled apart, since the comma would otherwise stand
// before the closing brace. The text must begin with the brace itself.
Result<Bytes> feedback(const std::string& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect(
      "data_corruption",
      R"({"effectType":"recursive_feedback")" + (parameters == "{}" ? "}" : "," + parameters.substr(1)), in, w, h);
}

Bytes recursive_feedback_picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 23 + i / 9);
  return b;
}

TEST(RunRecursiveFeedbackEffect, StepsThatChangeNothingAndTheLimits) {
  const Bytes in = recursive_feedback_picture(9, 7);
  // No iterations, or a mix of 1, gives the source; a mix of 3 acts as 1. The last set samples
  // each pixel at itself without decay, so the default 20 steps must not drift by a single level.
  for (const char* unchanged : {R"({"feedbackIterations":0})", R"({"feedbackMix":1})", R"({"feedbackMix":3})",
                                R"({"feedbackZoom":1,"feedbackRotate":0,"feedbackDecay":1,"feedbackMix":0})"}) {
    auto out = feedback(unchanged, in, 9, 7);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, in) << unchanged;
  }
  auto turned = feedback(R"({"feedbackZoom":1,"feedbackRotate":0,"feedbackDecay":1,"feedbackMix":0,"feedbackHue":360,)"
                         R"("feedbackIterations":3})",
                         in, 9, 7);
  ASSERT_TRUE(turned.ok());
  // A full hue turn may come back one level off after three steps, so near equality is enough
  // here.
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR((*turned)[i], in[i], 1) << i;

  RecursiveFeedbackParameters p;
  p.feedbackIterations = 1000;
  p.feedbackZoom = -2;
  EXPECT_EQ(recursive_feedback_steps(p), 200u);
  const RecursiveFeedbackStep s = recursive_feedback_step_params(p, 100, 50);
  // The inverse scale is cos(rotation) / zoom: 1 / 0.001 gives 1000, and the rotation is still its
  // default of 2 degrees, turned into radians.
  EXPECT_FLOAT_EQ(s.inv_a, 1000.0f * std::cos(2 * 0.017453292f)) << "a zoom below 0.001 is 0.001";
  // The pivot is the centre in pixels: 0.5 x 100 and 0.5 x 50.
  EXPECT_EQ(std::pair(s.pivot_x, s.pivot_y), std::pair(50.0f, 25.0f));
}

TEST(RunRecursiveFeedbackEffect, DecayDarkensColourNotAlphaAndMixBringsTheSourceBack) {
  const Bytes in = recursive_feedback_picture(8, 6);
  // One step that samples each pixel itself, decayed to black and mixed half back.
  auto out = feedback(
      R"({"feedbackZoom":1,"feedbackRotate":0,"feedbackDecay":0,"feedbackMix":0.5,"feedbackIterations":1})", in, 8, 6);
  ASSERT_TRUE(out.ok()) << out.error();
  // Half of an odd level falls between two bytes: 101 gives 50.5, and either 50 or 51 passes.
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR((*out)[i], i % 4 == 3 ? in[i] : in[i] * 0.5, 0.5 + 1e-3) << i;
  const std::string tunnel = R"({"feedbackZoom":0.9,"feedbackRotate":7,"feedbackHue":30,"feedbackIterations":)";
  auto a = feedback(tunnel + "12}", in, 8, 6), b = feedback(tunnel + "12}", in, 8, 6);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b) << "no randomness";
  EXPECT_NE(*a, in);
  auto bad = feedback("{}", Bytes(5), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Recursive Feedback: image size mismatch (expected 16 bytes for 2×2 RGBA, got 5)");
  bad = feedback(R"({"centerX":"a"})", in, 8, 6);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid recursive feedback parameters: invalid type: string \"a\", expected f32");
}

}  // namespace
}  // namespace qv::effects
