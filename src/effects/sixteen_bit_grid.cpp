/*
 * Maps the sixteen-bit grid's settings to JSON keys in a descriptor built once, and reads a
 * parameter record from a JSON value.
 */
#include "effects/sixteen_bit_grid.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The key texts are written out separately from the member pointers, so changing a text changes
// which key is read, while renaming a member does not.
const json::RecordDesc& record_desc(const SixteenBitGridParameters*) {
  using R = SixteenBitGridParameters;
  // Only bitGridLevels is declared with json::lenient; the other eight use json::field. Keep that
  // difference when entries are moved or added.
  static const json::RecordDesc d = json::record<R>(
      "SixteenBitGridParameters", {json::field<&R::bitGridColumns>("bitGridColumns").defaulted(),
                                   json::field<&R::bitGridRows>("bitGridRows").defaulted(),
                                   json::field<&R::bitGridThickness>("bitGridThickness").defaulted(),
                                   json::field<&R::bitGridQuantMode>("bitGridQuantMode").defaulted(),
                                   json::lenient<&R::bitGridLevels>("bitGridLevels").defaulted(),
                                   json::field<&R::bitGridEdgeColor>("bitGridEdgeColor").defaulted(),
                                   json::field<&R::bitGridAntialias>("bitGridAntialias").defaulted(),
                                   json::field<&R::bitGridRelief>("bitGridRelief").defaulted(),
                                   json::field<&R::bitGridLightAngle>("bitGridLightAngle").defaulted()});
  return d;
}

// Numbers and words are not range-checked here, so callers must expect values such as a zero
// column count.
Result<SixteenBitGridParameters, json::JsonError> sixteen_bit_grid_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<SixteenBitGridParameters>(parameters);
}

}  // namespace qv::effects
