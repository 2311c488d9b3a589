/*
 * Maps nine JSON keys onto the vignette's parameter struct and reads the struct through that
 * table. Each key is marked as defaulted, and no range is checked here.
 */
#include "effects/vignette.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const VignetteParameters*) {
  using R = VignetteParameters;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ guards that first construction against concurrent callers.
  static const json::RecordDesc d = json::record<R>(
      "VignetteParameters",
      {json::field<&R::amount>("amount").defaulted(), json::field<&R::radius>("radius").defaulted(),
       json::field<&R::radiusUnit>("radiusUnit").defaulted(), json::field<&R::softness>("softness").defaulted(),
       json::field<&R::vignetteShape>("vignetteShape").defaulted(), json::field<&R::colour>("colour").defaulted(),
       json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted(),
       json::field<&R::aspectBias>("aspectBias").defaulted()});
  return d;
}

Result<VignetteParameters, json::JsonError> vignette_parameters_from_value(const json::Value& parameters) {
  return json::from_value<VignetteParameters>(parameters);
}

}  // namespace qv::effects
