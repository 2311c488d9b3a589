/*
 * Reads the feedback warp settings from JSON into a typed record. The description lists the
 * accepted keys, and the conversion returns either the record or the JSON error. Lengths, angle
 * and zoom are neither converted nor limited at this stage.
 */
#include "effects/temporal_feedback_warp.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalFeedbackWarpParameters*) {
  using R = TemporalFeedbackWarpParameters;
  // The static is set up once, on first use, and that setup is thread-safe in C++. The angle has a
  // second key, "linearAngle", so input using either name is understood.
  static const json::RecordDesc d = json::record<R>(
      "TemporalFeedbackWarpParameters",
      {json::field<&R::warpMode>("warpMode").defaulted(), json::field<&R::feedback>("feedback").defaulted(),
       json::field<&R::zoom>("zoom").defaulted(), json::field<&R::rotation>("rotation").defaulted(),
       json::field<&R::offsetX>("offsetX").defaulted(), json::field<&R::offsetXUnit>("offsetXUnit").defaulted(),
       json::field<&R::offsetY>("offsetY").defaulted(), json::field<&R::offsetYUnit>("offsetYUnit").defaulted(),
       json::field<&R::linearDistance>("linearDistance").defaulted(),
       json::field<&R::linearDistanceUnit>("linearDistanceUnit").defaulted(),
       json::field<&R::angle>("angle").alt("linearAngle").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::mix>("mix").defaulted(), json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalFeedbackWarpParameters, json::JsonError> temporal_feedback_warp_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalFeedbackWarpParameters>(parameters);
}

}  // namespace qv::effects
