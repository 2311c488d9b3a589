#include "effects/surface/light_elevation.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LightElevationParameters*) {
  using R = LightElevationParameters;
  static const json::RecordDesc d = json::record<R>(
      "LightElevationParameters",
      {json::field<&R::azimuth>("azimuth").defaulted(), json::field<&R::elevation>("elevation").defaulted(),
       json::field<&R::heightScale>("heightScale").defaulted(), json::field<&R::ambient>("ambient").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::colourBlend>("colourBlend").defaulted(),
       json::field<&R::lightColour>("lightColour").defaulted()});
  return d;
}

Result<LightElevationParameters, json::JsonError> light_elevation_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LightElevationParameters>(parameters);
}

}  // namespace qv::effects
