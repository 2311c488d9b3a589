#include "effects/live_audio_programs.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::EnumDesc& enum_desc(const DrumHitSource*) {
  static const json::EnumDesc d = json::make_enum("DrumHitSource", {"kick", "snare", "hihat", "custom"});
  return d;
}

Result<std::optional<DrumHitSource>, json::JsonError> drum_hit_source_option_from_value(const json::Value& value) {
  return json::from_value<std::optional<DrumHitSource>>(value);
}

Result<std::optional<document::TempoMode>, json::JsonError> tempo_mode_option_from_value(const json::Value& value) {
  return json::from_value<std::optional<document::TempoMode>>(value);
}

}  // namespace qv::effects
