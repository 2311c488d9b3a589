/*
 * Describes one flat record that serves the whole family of sonification effects, reads it from
 * JSON and finds a field's index by its key. The settings of the different effects share this
 * record, with effectType naming the one in use, so a given effect may leave many of them unused.
 * The descriptor is built once and shared, while reading and lookup both work from the record
 * type, with no separate list of names to keep in step here.
 */
#include "effects/sonification.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The overload is chosen by the pointer's type alone, so a null pointer of that type is enough to
// ask for the descriptor. Initialisation of the function's static is thread-safe in C++, and the
// returned reference stays valid until the program ends.
const json::RecordDesc& record_desc(const SonificationParameters*) {
  using R = SonificationParameters;
  // effectType is the one entry not marked defaulted; the other settings all are. The unit texts
  // are separate entries at the end: delayUnit belongs with delay, and freqUnit and frequencyUnit
  // are distinct keys for freq and frequency, so the two pairs must not be merged.
  static const json::RecordDesc d =
      json::record<R>("SonificationParameters", {json::field<&R::effectType>("effectType"),
                                                 json::field<&R::scanDirection>("scanDirection").defaulted(),
                                                 json::field<&R::ignoreAlpha>("ignoreAlpha").defaulted(),
                                                 json::field<&R::phase>("phase").defaulted(),
                                                 json::field<&R::processingMode>("processingMode").defaulted(),
                                                 json::field<&R::inGain>("inGain").defaulted(),
                                                 json::field<&R::outGain>("outGain").defaulted(),
                                                 json::field<&R::delay>("delay").defaulted(),
                                                 json::field<&R::decay>("decay").defaulted(),
                                                 json::field<&R::gain>("gain").defaulted(),
                                                 json::field<&R::depth>("depth").defaulted(),
                                                 json::field<&R::regen>("regen").defaulted(),
                                                 json::field<&R::width>("width").defaulted(),
                                                 json::field<&R::speed>("speed").defaulted(),
                                                 json::field<&R::shape>("shape").defaulted(),
                                                 json::field<&R::freq>("freq").defaulted(),
                                                 json::field<&R::levelIn>("levelIn").defaulted(),
                                                 json::field<&R::levelOut>("levelOut").defaulted(),
                                                 json::field<&R::amount>("amount").defaulted(),
                                                 json::field<&R::tempo>("tempo").defaulted(),
                                                 json::field<&R::attack>("attack").defaulted(),
                                                 json::field<&R::softKnee>("softKnee").defaulted(),
                                                 json::field<&R::threshold>("threshold").defaulted(),
                                                 json::field<&R::ratio>("ratio").defaulted(),
                                                 json::field<&R::makeup>("makeup").defaulted(),
                                                 json::field<&R::frequency>("frequency").defaulted(),
                                                 json::field<&R::bits>("bits").defaulted(),
                                                 json::field<&R::mix>("mix").defaulted(),
                                                 json::field<&R::delayUnit>("delayUnit").defaulted(),
                                                 json::field<&R::depthUnit>("depthUnit").defaulted(),
                                                 json::field<&R::freqUnit>("freqUnit").defaulted(),
                                                 json::field<&R::frequencyUnit>("frequencyUnit").defaulted(),
                                                 json::field<&R::speedUnit>("speedUnit").defaulted()});
  return d;
}

// The record comes back without any check that its settings suit the effectType it carries; a
// failure to read is returned as a JsonError, not thrown from here.
Result<SonificationParameters, json::JsonError> sonification_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SonificationParameters>(parameters);
}

// Looks a key up by its text, for callers that hold a field name rather than a member. The result
// is an index tied to this record type, so it has no meaning for another effect's record.
std::size_t identify_sonification_field(std::string_view key) {
  return document::field_index<SonificationParameters>(key);
}

}  // namespace qv::effects
