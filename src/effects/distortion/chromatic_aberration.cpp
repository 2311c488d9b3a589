#include "effects/distortion/chromatic_aberration.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ChromaticAberrationParameters*) {
  using R = ChromaticAberrationParameters;
  static const json::RecordDesc d = json::record<R>(
      "ChromaticAberrationParameters",
      {json::field<&R::strength>("strength").defaulted(), json::field<&R::strengthUnit>("strengthUnit").defaulted(),
       json::field<&R::radial>("radial").defaulted(), json::field<&R::centerX>("centerX").defaulted(),
       json::field<&R::centerY>("centerY").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::sampleMode>("sampleMode").defaulted(), json::lenient<&R::samples>("samples").defaulted()});
  return d;
}

Result<ChromaticAberrationParameters, json::JsonError> chromatic_aberration_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<ChromaticAberrationParameters>(parameters);
}

}  // namespace qv::effects
