#include "effects/surface/scratched_glass.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ScratchedGlassParameters*) {
  using R = ScratchedGlassParameters;
  static const json::RecordDesc d = json::record<R>(
      "ScratchedGlassParameters",
      {json::field<&R::scratchAngle>("scratchAngle").defaulted(),
       json::field<&R::scratchDensity>("scratchDensity").defaulted(),
       json::field<&R::scratchLength>("scratchLength").defaulted(),
       json::field<&R::scratchLengthUnit>("scratchLengthUnit").defaulted(),
       json::field<&R::scratchWidth>("scratchWidth").defaulted(),
       json::field<&R::scratchWidthUnit>("scratchWidthUnit").defaulted(),
       json::field<&R::scratchRoughness>("scratchRoughness").defaulted(),
       json::field<&R::scratchRefraction>("scratchRefraction").defaulted(),
       json::field<&R::scratchRefractionUnit>("scratchRefractionUnit").defaulted(),
       json::field<&R::scratchDispersion>("scratchDispersion").defaulted(),
       json::field<&R::scratchHaze>("scratchHaze").defaulted(), json::field<&R::scratchTint>("scratchTint").defaulted(),
       json::field<&R::scratchLightAngle>("scratchLightAngle").defaulted(),
       json::field<&R::scratchSpecular>("scratchSpecular").defaulted(),
       json::field<&R::scratchAmbient>("scratchAmbient").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<ScratchedGlassParameters, json::JsonError> scratched_glass_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ScratchedGlassParameters>(parameters);
}

}  // namespace qv::effects
