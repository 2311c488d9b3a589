/*
 * Describes the recursive feedback settings to the JSON layer and reads them from a value; no
 * feedback is computed here.
 */
#include "effects/recursive_feedback.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const RecursiveFeedbackParameters*) {
  using R = RecursiveFeedbackParameters;
  // Built on first use and returned by reference afterwards. The iteration count is the one field
  // declared lenient.
  static const json::RecordDesc d = json::record<R>(
      "RecursiveFeedbackParameters",
      {json::field<&R::feedbackZoom>("feedbackZoom").defaulted(),
       json::field<&R::feedbackRotate>("feedbackRotate").defaulted(),
       json::field<&R::feedbackHue>("feedbackHue").defaulted(), json::field<&R::feedbackMix>("feedbackMix").defaulted(),
       json::field<&R::feedbackDecay>("feedbackDecay").defaulted(),
       json::lenient<&R::feedbackIterations>("feedbackIterations").defaulted(),
       json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted()});
  return d;
}

Result<RecursiveFeedbackParameters, json::JsonError> recursive_feedback_parameters_from_value(
    const json::Value& parameters) {
  // Adds no limit on the iteration count or the other numbers, so code that loops on them must
  // bound them itself.
  return json::from_value<RecursiveFeedbackParameters>(parameters);
}

}  // namespace qv::effects
