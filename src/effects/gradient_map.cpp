/*
 * Reads the gradient map record from JSON through a field table built once, on first use. Nothing
 * here sorts the stops, limits the numbers or checks the texts, so code using the record must cope
 * with unknown colour space, loop mode or alpha mode names.
 */
#include "effects/gradient_map.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const GradientMapParameters*) {
  using R = GradientMapParameters;
  // Each key must stay beside its own member.
  static const json::RecordDesc d = json::record<R>(
      "GradientMapParameters",
      {json::field<&R::preset>("preset").defaulted(), json::field<&R::stops>("stops").defaulted(),
       json::field<&R::smoothing>("smoothing").defaulted(), json::field<&R::strength>("strength").defaulted(),
       json::field<&R::colorSpace>("colorSpace").defaulted(), json::field<&R::loopMode>("loopMode").defaulted(),
       json::field<&R::cycles>("cycles").defaulted(), json::field<&R::offset>("offset").defaulted(),
       json::field<&R::alphaMode>("alphaMode").defaulted()});
  return d;
}

Result<GradientMapParameters, json::JsonError> gradient_map_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GradientMapParameters>(parameters);
}

}  // namespace qv::effects
