/*
 * Maps the posterize glitch record to its JSON keys and parses a value through the generic reader,
 * without limiting what was read.
 */
#include "effects/posterize_glitch.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PosterizeGlitchParameters*) {
  using R = PosterizeGlitchParameters;
  // The integer level counts are registered as lenient, the two floats as plain fields. The table
  // is built once and then shared.
  static const json::RecordDesc d = json::record<R>(
      "PosterizeGlitchParameters",
      {json::lenient<&R::rLevels>("rLevels").defaulted(), json::lenient<&R::gLevels>("gLevels").defaulted(),
       json::lenient<&R::bLevels>("bLevels").defaulted(), json::field<&R::bandShift>("bandShift").defaulted(),
       json::field<&R::contour>("contour").defaulted()});
  return d;
}

Result<PosterizeGlitchParameters, json::JsonError> posterize_glitch_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<PosterizeGlitchParameters>(parameters);
}

}  // namespace qv::effects
