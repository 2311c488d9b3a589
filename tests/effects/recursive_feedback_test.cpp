/*
 * Runs rows of JSON through the reader of RecursiveFeedbackParameters and compares each with the
 * record written back or with the exact error text, in the reading contexts the row names.
 */
#include "effects/recursive_feedback.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Doubles as the base that with() edits, so a row names just the fields that differ. The array
// form fills the fields in this order: the sixth element, 500.5, lands in feedbackIterations and
// is rounded to 501.
const std::string feedback_defaults =
    R"({"feedbackZoom":0.98,"feedbackRotate":2.0,"feedbackHue":0.0,"feedbackMix":0.5,"feedbackDecay":0.92,)"
    R"("feedbackIterations":20,"centerX":0.5,"centerY":0.5})";

// Nine elements for eight fields fail differently by context. In text, digit n sits at column 2n,
// so column 18 is the ninth element.
TEST(RecursiveFeedbackParameters, ReadsAsGivenWithEveryDefault) {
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

}  // namespace
}  // namespace qv::effects
