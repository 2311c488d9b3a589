/*
 * Ties each stipple parameter to its JSON key and uses that description to turn a JSON value into
 * a parameter record or a JsonError.
 */
#include "effects/stipple.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is unnamed because only its type matters: it picks this overload among the
// record_desc functions of the namespace.
const json::RecordDesc& record_desc(const StippleParameters*) {
  using R = StippleParameters;
  // The static is initialised once, even under concurrent first calls, and later calls return the
  // same object. The seed is registered with lenient where the others use field, so keep that
  // difference when editing the list.
  static const json::RecordDesc d = json::record<R>(
      "StippleParameters",
      {json::field<&R::distribution>("distribution").defaulted(), json::field<&R::spacing>("spacing").defaulted(),
       json::field<&R::spacingUnit>("spacingUnit").defaulted(), json::field<&R::jitter>("jitter").defaulted(),
       json::field<&R::dotScale>("dotScale").defaulted(), json::field<&R::dotShape>("dotShape").defaulted(),
       json::field<&R::dotRotation>("dotRotation").defaulted(),
       json::field<&R::dotRandomRotation>("dotRandomRotation").defaulted(),
       json::field<&R::sizeVariance>("sizeVariance").defaulted(), json::field<&R::density>("density").defaulted(),
       json::field<&R::minDotScale>("minDotScale").defaulted(),
       json::field<&R::edgeEmphasis>("edgeEmphasis").defaulted(),
       json::field<&R::dotRoughness>("dotRoughness").defaulted(), json::field<&R::paperGrain>("paperGrain").defaulted(),
       json::field<&R::gamma>("gamma").defaulted(), json::lenient<&R::seed>("seed").defaulted(),
       json::field<&R::printColorMode>("printColorMode").defaulted(),
       json::field<&R::printInkColor>("printInkColor").defaulted(),
       json::field<&R::printPaperColor>("printPaperColor").defaulted()});
  return d;
}

Result<StippleParameters, json::JsonError> stipple_parameters_from_value(const json::Value& parameters) {
  return json::from_value<StippleParameters>(parameters);
}

}  // namespace qv::effects
