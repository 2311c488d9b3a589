/*
 * Ties the noise parameters to their JSON keys and reads them from a JSON value through
 * json::from_value, passing its result or error on unchanged.
 */
#include "effects/noise.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const NoiseParameters*) {
  using R = NoiseParameters;
  // Built once and then shared. Only seed is bound with json::lenient, so keep that when editing.
  static const json::RecordDesc d = json::record<R>(
      "NoiseParameters",
      {json::field<&R::noiseType>("noiseType").defaulted(), json::field<&R::amount>("amount").defaulted(),
       json::field<&R::monochrome>("monochrome").defaulted(), json::field<&R::noiseScale>("noiseScale").defaulted(),
       json::field<&R::noiseScaleUnit>("noiseScaleUnit").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<NoiseParameters, json::JsonError> noise_parameters_from_value(const json::Value& parameters) {
  return json::from_value<NoiseParameters>(parameters);
}

}  // namespace qv::effects
