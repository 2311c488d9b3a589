/*
 * Maps the broken scan record to its JSON keys and reads it from a value.
 */
#include "effects/broken_scan.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Selected by pointer type alone, so the argument may be null.
const json::RecordDesc& record_desc(const BrokenScanParameters*) {
  using R = BrokenScanParameters;
  // Member order is kept, from scanBandSize at 0 to seed at 6. A new member needs an entry here to
  // be read.
  static const json::RecordDesc d = json::record<R>(
      "BrokenScanParameters",
      {json::field<&R::scanBandSize>("scanBandSize").defaulted(),
       json::field<&R::scanBandSizeUnit>("scanBandSizeUnit").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::shear>("shear").defaulted(),
       json::field<&R::scanMode>("scanMode").defaulted(), json::field<&R::syncSeams>("syncSeams").defaulted(),
       json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<BrokenScanParameters, json::JsonError> broken_scan_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BrokenScanParameters>(parameters);
}

}  // namespace qv::effects
