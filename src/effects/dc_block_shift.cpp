/*
 * Describes the DC block shift record as a table of JSON keys and reads a JSON value into it,
 * leaving units and ranges to the reader of the record.
 */
#include "effects/dc_block_shift.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument only selects the overload; the table is built once and returned by reference.
const json::RecordDesc& record_desc(const DcBlockShiftParameters*) {
  using R = DcBlockShiftParameters;
  static const json::RecordDesc d = json::record<R>(
      "DcBlockShiftParameters",
      {json::field<&R::dcBlockSize>("dcBlockSize").defaulted(),
       json::field<&R::dcBlockSizeUnit>("dcBlockSizeUnit").defaulted(), json::field<&R::dcAngle>("dcAngle").defaulted(),
       json::field<&R::errorRate>("errorRate").defaulted(), json::field<&R::errorStrength>("errorStrength").defaulted(),
       json::field<&R::resetEachRow>("resetEachRow").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<DcBlockShiftParameters, json::JsonError> dc_block_shift_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DcBlockShiftParameters>(parameters);
}

}  // namespace qv::effects
