/*
 * Reads the HSV desync record from JSON through a field table built once and shared between calls;
 * only `valLevels` takes the lenient form.
 */
#include "effects/hsv_desync.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const HsvDesyncParameters*) {
  using R = HsvDesyncParameters;
  // The texts are the stored keys, independent of the member names.
  static const json::RecordDesc d = json::record<R>(
      "HsvDesyncParameters",
      {json::field<&R::hueShift>("hueShift").defaulted(), json::field<&R::satScale>("satScale").defaulted(),
       json::lenient<&R::valLevels>("valLevels").defaulted(), json::field<&R::hueSweep>("hueSweep").defaulted()});
  return d;
}

Result<HsvDesyncParameters, json::JsonError> hsv_desync_parameters_from_value(const json::Value& parameters) {
  return json::from_value<HsvDesyncParameters>(parameters);
}

}  // namespace qv::effects
