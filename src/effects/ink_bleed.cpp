/*
 * Binds the JSON keys of the ink bleed record to its members and reads a parameter value into it,
 * returning a failure as the result's error.
 */
#include "effects/ink_bleed.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const InkBleedParameters*) {
  using R = InkBleedParameters;
  // Built once, on the first call, then returned by reference. Every key may be absent, leaving
  // the member's default. Only iterations is read leniently, so a fractional or out-of-range count
  // is brought into u32.
  static const json::RecordDesc d = json::record<R>(
      "InkBleedParameters",
      {json::field<&R::angle>("angle").defaulted(), json::field<&R::amount>("amount").defaulted(),
       json::field<&R::amountUnit>("amountUnit").defaulted(), json::field<&R::strength>("strength").defaulted(),
       json::field<&R::inkThreshold>("inkThreshold").defaulted(), json::field<&R::contrast>("contrast").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::bleedWobble>("bleedWobble").defaulted(),
       json::field<&R::edgeOnly>("edgeOnly").defaulted(),
       json::field<&R::paperAbsorbency>("paperAbsorbency").defaulted(),
       json::lenient<&R::iterations>("iterations").defaulted(), json::field<&R::useInkColor>("useInkColor").defaulted(),
       json::field<&R::inkColor>("inkColor").defaulted()});
  return d;
}

Result<InkBleedParameters, json::JsonError> ink_bleed_parameters_from_value(const json::Value& parameters) {
  return json::from_value<InkBleedParameters>(parameters);
}

}  // namespace qv::effects
