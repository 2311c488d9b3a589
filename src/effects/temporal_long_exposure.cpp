/*
 * Converts JSON into the long exposure's settings, or a JSON error, with the pairing of keys and
 * members held in one descriptor.
 */
#include "effects/temporal_long_exposure.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalLongExposureParameters*) {
  using R = TemporalLongExposureParameters;
  // A member added to the struct is not read until it is listed here. The integer frames goes
  // through lenient, while the floats, the text and the flag go through field.
  static const json::RecordDesc d =
      json::record<R>("TemporalLongExposureParameters",
                      {json::lenient<&R::frames>("frames").defaulted(), json::field<&R::decay>("decay").defaulted(),
                       json::field<&R::blend>("blend").defaulted(), json::field<&R::exposure>("exposure").defaulted(),
                       json::field<&R::mode>("mode").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalLongExposureParameters, json::JsonError> temporal_long_exposure_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalLongExposureParameters>(parameters);
}

}  // namespace qv::effects
