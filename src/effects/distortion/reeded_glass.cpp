#include "effects/distortion/reeded_glass.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ReededGlassParameters*) {
  using R = ReededGlassParameters;
  static const json::RecordDesc d = json::record<R>(
      "ReededGlassParameters",
      {json::field<&R::reedWidth>("reedWidth").defaulted(), json::field<&R::reedWidthUnit>("reedWidthUnit").defaulted(),
       json::field<&R::amount>("amount").defaulted(), json::field<&R::amountUnit>("amountUnit").defaulted(),
       json::field<&R::angle>("angle").defaulted(), json::field<&R::profile>("profile").defaulted(),
       json::field<&R::dispersion>("dispersion").defaulted(), json::field<&R::surfaceMode>("surfaceMode").defaulted(),
       json::field<&R::surfaceDepth>("surfaceDepth").defaulted(),
       json::field<&R::surfaceLightAngle>("surfaceLightAngle").defaulted(),
       json::field<&R::surfaceSpecular>("surfaceSpecular").defaulted(),
       json::field<&R::surfaceAmbient>("surfaceAmbient").defaulted(),
       json::field<&R::surfaceRidgeSharpness>("surfaceRidgeSharpness").defaulted()});
  return d;
}

Result<ReededGlassParameters, json::JsonError> reeded_glass_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ReededGlassParameters>(parameters);
}

}  // namespace qv::effects
