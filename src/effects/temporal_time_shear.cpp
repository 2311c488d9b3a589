/*
 * Reads the time shear's settings from JSON, or gives the JSON error, with one static descriptor
 * naming the keys.
 */
#include "effects/temporal_time_shear.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalTimeShearParameters*) {
  using R = TemporalTimeShearParameters;
  // depth is the only unsigned integer and the only entry made with lenient; keep that when
  // reordering the list. orientation is free text here, with no check against known words.
  static const json::RecordDesc d =
      json::record<R>("TemporalTimeShearParameters",
                      {json::field<&R::orientation>("orientation").defaulted(),
                       json::lenient<&R::depth>("depth").defaulted(), json::field<&R::amount>("amount").defaulted(),
                       json::field<&R::phase>("phase").defaulted(), json::field<&R::blend>("blend").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalTimeShearParameters, json::JsonError> temporal_time_shear_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalTimeShearParameters>(parameters);
}

}  // namespace qv::effects
