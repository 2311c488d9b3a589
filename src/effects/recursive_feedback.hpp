// Recursive feedback of the data-corruption family: the previous result zoomed, rotated,
// hue-shifted and darkened about a pivot, step after step, with the source mixed back in. Its
// record is read as given; the step set-up applies the ranges.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct RecursiveFeedbackParameters {
  float feedbackZoom = 0.98f;
  float feedbackRotate = 2;  // degrees per step
  float feedbackHue = 0;     // degrees per step
  float feedbackMix = 0.5f;
  float feedbackDecay = 0.92f;
  std::uint32_t feedbackIterations = 20;
  float centerX = 0.5f;  // fraction of the width
  float centerY = 0.5f;  // fraction of the height
};
const json::RecordDesc& record_desc(const RecursiveFeedbackParameters*);

Result<RecursiveFeedbackParameters, json::JsonError> recursive_feedback_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
