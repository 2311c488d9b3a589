/*
 * Lists the four wax keys with the float fields they fill, and reads the record from JSON by that
 * list.
 */
#include "effects/wax.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const WaxParameters*) {
  using R = WaxParameters;
  // A field added to the struct must be listed here too, or its key is not tied to it and the
  // field keeps its initialiser, such as 0.7 for waxBrightness.
  static const json::RecordDesc d =
      json::record<R>("WaxParameters", {json::field<&R::waxBrightness>("waxBrightness").defaulted(),
                                        json::field<&R::waxAberration>("waxAberration").defaulted(),
                                        json::field<&R::waxBlur>("waxBlur").defaulted(),
                                        json::field<&R::waxGlow>("waxGlow").defaulted()});
  return d;
}

Result<WaxParameters, json::JsonError> wax_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WaxParameters>(parameters);
}

}  // namespace qv::effects
