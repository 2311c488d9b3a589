/*
 * Binds the text effect's parameter record to JSON. One descriptor lists the key and member pairs,
 * and the generic reader uses it to build a TextParameters from a parsed value. Keys are spelled
 * like the members, so renaming a key changes the format that callers have to send.
 */
#include "text/text_parameters.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::text {

// The pointer only selects this overload by type and is not read, so a null one will do.
const json::RecordDesc& record_desc(const TextParameters*) {
  using R = TextParameters;
  // Built on the first call and shared afterwards; the language makes that initialisation
  // thread-safe. A member added to the struct needs its own entry here to be bound to a key.
  static const json::RecordDesc d =
      json::record<R>("TextParameters", {json::field<&R::text>("text").defaulted(),
                                         json::field<&R::fontFamily>("fontFamily").defaulted(),
                                         json::field<&R::fontSizePx>("fontSizePx").defaulted(),
                                         json::field<&R::fontSizeUnit>("fontSizeUnit").defaulted(),
                                         json::field<&R::tracking>("tracking").defaulted(),
                                         json::field<&R::italic>("italic").defaulted(),
                                         json::lenient<&R::weight>("weight").defaulted(),
                                         json::field<&R::color>("color").defaulted(),
                                         json::field<&R::anchor>("anchor").defaulted(),
                                         json::field<&R::lineHeight>("lineHeight").defaulted(),
                                         json::field<&R::letterCase>("letterCase").defaulted(),
                                         json::field<&R::underline>("underline").defaulted(),
                                         json::field<&R::strikethrough>("strikethrough").defaulted(),
                                         json::field<&R::baselineShift>("baselineShift").defaulted(),
                                         json::field<&R::textAlign>("textAlign").defaulted(),
                                         json::field<&R::typewriter>("typewriter").defaulted(),
                                         json::field<&R::scrollAxis>("scrollAxis").defaulted(),
                                         json::field<&R::scrollPhase>("scrollPhase").defaulted(),
                                         json::field<&R::transform>("transform").defaulted(),
                                         json::field<&R::lockAspect>("lockAspect").defaulted()});
  return d;
}

// Failures come back in the Result as a JsonError. No ranges are checked at this step, so sizes,
// scales and fractions reach the rasteriser as given, and it applies its own limits.
Result<TextParameters, json::JsonError> text_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TextParameters>(parameters);
}

}  // namespace qv::text
