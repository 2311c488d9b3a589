/*
 * Describes the twelve channel offset keys for the JSON reader and reads a parameter value into
 * the record through it. No range or unit is checked here.
 */
#include "effects/rgb_shift.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument is unnamed and never read; its type alone selects this overload.
const json::RecordDesc& record_desc(const RgbShiftParameters*) {
  using R = RgbShiftParameters;
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. Each entry ties a member to its JSON key, and only the member is checked by the
  // compiler: a misspelt key string would still build.
  static const json::RecordDesc d =
      json::record<R>("RgbShiftParameters", {json::field<&R::redOffsetX>("redOffsetX").defaulted(),
                                             json::field<&R::redOffsetXUnit>("redOffsetXUnit").defaulted(),
                                             json::field<&R::redOffsetY>("redOffsetY").defaulted(),
                                             json::field<&R::redOffsetYUnit>("redOffsetYUnit").defaulted(),
                                             json::field<&R::greenOffsetX>("greenOffsetX").defaulted(),
                                             json::field<&R::greenOffsetXUnit>("greenOffsetXUnit").defaulted(),
                                             json::field<&R::greenOffsetY>("greenOffsetY").defaulted(),
                                             json::field<&R::greenOffsetYUnit>("greenOffsetYUnit").defaulted(),
                                             json::field<&R::blueOffsetX>("blueOffsetX").defaulted(),
                                             json::field<&R::blueOffsetXUnit>("blueOffsetXUnit").defaulted(),
                                             json::field<&R::blueOffsetY>("blueOffsetY").defaulted(),
                                             json::field<&R::blueOffsetYUnit>("blueOffsetYUnit").defaulted()});
  return d;
}

// A failed read comes back as a JsonError in the result, for the caller to test before using the
// record.
Result<RgbShiftParameters, json::JsonError> rgb_shift_parameters_from_value(const json::Value& parameters) {
  return json::from_value<RgbShiftParameters>(parameters);
}

}  // namespace qv::effects
