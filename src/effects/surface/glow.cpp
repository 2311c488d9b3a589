#include "effects/surface/glow.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const GlowParameters*) {
  using R = GlowParameters;
  static const json::RecordDesc d = json::record<R>(
      "GlowParameters",
      {json::field<&R::intensity>("intensity").defaulted(), json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::radius>("radius").defaulted(),
       json::field<&R::radiusUnit>("radiusUnit").defaulted(), json::field<&R::tint>("tint").defaulted(),
       json::field<&R::angle>("angle").defaulted(), json::field<&R::aspectRatio>("aspectRatio").defaulted()});
  return d;
}

Result<GlowParameters, json::JsonError> glow_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GlowParameters>(parameters);
}

}  // namespace qv::effects
