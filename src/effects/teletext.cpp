/*
 * Describes the teletext record's JSON fields and reads a record from a JSON value; the reading
 * relies on the description.
 */
#include "effects/teletext.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument only picks the overload and is never read. The description is built on the first
// call and then shared, so the reference stays valid.
const json::RecordDesc& record_desc(const TeletextParameters*) {
  using R = TeletextParameters;
  static const json::RecordDesc d = json::record<R>(
      "TeletextParameters", {json::field<&R::teletextCellSize>("teletextCellSize").defaulted(),
                             json::field<&R::teletextCellSizeUnit>("teletextCellSizeUnit").defaulted(),
                             json::field<&R::teletextThreshold>("teletextThreshold").defaulted(),
                             json::field<&R::teletextColorMode>("teletextColorMode").defaulted(),
                             json::field<&R::teletextDoubleHeight>("teletextDoubleHeight").defaulted()});
  return d;
}

// Values arrive unclamped and words unchecked, so a consumer must apply the ranges itself.
Result<TeletextParameters, json::JsonError> teletext_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TeletextParameters>(parameters);
}

}  // namespace qv::effects
