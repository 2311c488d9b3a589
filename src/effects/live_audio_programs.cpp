/*
 * Describes the live-audio records to the JSON layer and reads them from parsed values. The
 * readers delegate to json::from_value with an optional target type, and its error goes back to
 * the caller unchanged.
 */
#include "effects/live_audio_programs.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LinkedBinding*) {
  using R = LinkedBinding;
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const json::RecordDesc d = json::record<R>(
      "LinkedBinding", {json::field<&R::timeWarpAmount>("timeWarpAmount"), json::field<&R::program>("program")},
      {.deny_unknown = true});
  return d;
}

const json::EnumDesc& enum_desc(const DrumHitSource*) {
  // Names are listed in enumerator order, Kick first; no enumerator is passed beside them, so
  // reorder both together.
  static const json::EnumDesc d = json::make_enum("DrumHitSource", {"kick", "snare", "hihat", "custom"});
  return d;
}

Result<std::optional<LinkedBinding>, json::JsonError> linked_binding_from_value(const json::Value& value) {
  return json::from_value<std::optional<LinkedBinding>>(value);
}

Result<std::optional<DrumHitSource>, json::JsonError> drum_hit_source_option_from_value(const json::Value& value) {
  return json::from_value<std::optional<DrumHitSource>>(value);
}

Result<std::optional<document::TempoMode>, json::JsonError> tempo_mode_option_from_value(const json::Value& value) {
  return json::from_value<std::optional<document::TempoMode>>(value);
}

}  // namespace qv::effects
