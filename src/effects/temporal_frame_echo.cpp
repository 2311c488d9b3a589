/*
 * Reads the echo's settings from a JSON value, or gives back the JSON error, by way of one list
 * that ties each key to a struct member.
 */
#include "effects/temporal_frame_echo.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalFrameEchoParameters*) {
  using R = TemporalFrameEchoParameters;
  // Built on the first call and shared after that; delay, the one integer, is also the one entry
  // made with lenient.
  static const json::RecordDesc d =
      json::record<R>("TemporalFrameEchoParameters",
                      {json::lenient<&R::delay>("delay").defaulted(), json::field<&R::blend>("blend").defaulted(),
                       json::field<&R::decay>("decay").defaulted(), json::field<&R::mode>("mode").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalFrameEchoParameters, json::JsonError> temporal_frame_echo_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalFrameEchoParameters>(parameters);
}

}  // namespace qv::effects
