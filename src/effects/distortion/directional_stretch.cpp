#include "effects/distortion/directional_stretch.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const DirectionalStretchParameters*) {
  using R = DirectionalStretchParameters;
  static const json::RecordDesc d = json::record<R>(
      "DirectionalStretchParameters",
      {json::field<&R::stretchAngle>("stretchAngle").defaulted(),
       json::field<&R::stretchDistance>("stretchDistance").defaulted(),
       json::field<&R::stretchDistanceUnit>("stretchDistanceUnit").defaulted(),
       json::lenient<&R::stretchSamples>("stretchSamples").defaulted(),
       json::field<&R::stretchDecay>("stretchDecay").defaulted(),
       json::field<&R::stretchThreshold>("stretchThreshold").alt("lumaGate").defaulted(),
       json::field<&R::stretchMode>("stretchMode").defaulted(),
       json::field<&R::stretchChromatic>("stretchChromatic").defaulted(),
       json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted()});
  return d;
}

Result<DirectionalStretchParameters, json::JsonError> directional_stretch_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<DirectionalStretchParameters>(parameters);
}

}  // namespace qv::effects
