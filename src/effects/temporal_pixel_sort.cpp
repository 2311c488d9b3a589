/*
 * Builds the pixel sort's settings from a JSON value, or hands back the error, with the accepted
 * keys set out in one descriptor.
 */
#include "effects/temporal_pixel_sort.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalPixelSortParameters*) {
  using R = TemporalPixelSortParameters;
  // Each key is a literal apart from its member pointer, so renaming a member leaves the JSON key
  // as it was, while changing the literal changes which JSON is understood.
  static const json::RecordDesc d = json::record<R>(
      "TemporalPixelSortParameters",
      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::interval>("interval").defaulted(),
       json::field<&R::intervalUnit>("intervalUnit").defaulted(), json::field<&R::direction>("direction").defaulted(),
       json::field<&R::amount>("amount").defaulted(), json::field<&R::reverse>("reverse").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalPixelSortParameters, json::JsonError> temporal_pixel_sort_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalPixelSortParameters>(parameters);
}

}  // namespace qv::effects
