#include "effects/surface/long_shadow.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LongShadowParameters*) {
  using R = LongShadowParameters;
  static const json::RecordDesc d = json::record<R>(
      "LongShadowParameters", {json::field<&R::longShadowAngle>("longShadowAngle").defaulted(),
                               json::field<&R::longShadowLength>("longShadowLength").defaulted(),
                               json::field<&R::longShadowLengthUnit>("longShadowLengthUnit").defaulted(),
                               json::field<&R::longShadowSoftness>("longShadowSoftness").defaulted(),
                               json::field<&R::longShadowIntensity>("longShadowIntensity").defaulted(),
                               json::field<&R::longShadowThreshold>("longShadowThreshold").defaulted(),
                               json::field<&R::longShadowKnee>("longShadowKnee").defaulted(),
                               json::lenient<&R::longShadowSamples>("longShadowSamples").defaulted(),
                               json::field<&R::longShadowColor>("longShadowColor").defaulted(),
                               json::field<&R::longShadowBlend>("longShadowBlend").defaulted()});
  return d;
}

Result<LongShadowParameters, json::JsonError> long_shadow_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LongShadowParameters>(parameters);
}

}  // namespace qv::effects
