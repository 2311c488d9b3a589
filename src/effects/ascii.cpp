/*
 * Maps the ASCII effect's record to its JSON keys and reads it from a value, with the descriptor
 * as the one place where key names are written.
 */
#include "effects/ascii.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Overload chosen by pointer type; the argument is never dereferenced.
const json::RecordDesc& record_desc(const AsciiParameters*) {
  using R = AsciiParameters;
  // Each size is followed by its unit as a separate key, so a number and its unit are read
  // independently and nothing here combines them.
  static const json::RecordDesc d = json::record<R>(
      "AsciiParameters",
      {json::field<&R::cellSize>("cellSize").defaulted(), json::field<&R::cellSizeUnit>("cellSizeUnit").defaulted(),
       json::field<&R::cellGap>("cellGap").defaulted(), json::field<&R::cellGapUnit>("cellGapUnit").defaulted(),
       json::field<&R::fontWeight>("fontWeight").defaulted(), json::field<&R::charset>("charset").defaulted(),
       json::field<&R::ramp>("ramp").defaulted(), json::field<&R::colorMode>("colorMode").defaulted(),
       json::field<&R::fgColor>("fgColor").defaulted(), json::field<&R::bgColor>("bgColor").defaulted(),
       json::field<&R::invert>("invert").defaulted(), json::field<&R::gamma>("gamma").defaulted()});
  return d;
}

Result<AsciiParameters, json::JsonError> ascii_parameters_from_value(const json::Value& parameters) {
  return json::from_value<AsciiParameters>(parameters);
}

}  // namespace qv::effects
