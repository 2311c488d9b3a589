// The live-audio program's own records: a binding's link to a motion program, and the
// enumerations an audio source names (the drum class it listens for, how its beat grid is
// timed). Unlike the effect records they refuse unknown keys and have no defaults; each is
// optional where it is held, so null reads as absent. Values are not checked here: the
// live-audio program is validated after it is read.
#pragma once

#include <cstdint>
#include <optional>

#include "document/audio.hpp"
#include "document/linked_program.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The program that moves the bound parameter on its own, with how far time is warped for it.
struct LinkedBinding {
  double timeWarpAmount = 0;
  document::LinkedProgram program;
};
const json::RecordDesc& record_desc(const LinkedBinding*);

enum class DrumHitSource : std::uint8_t { Kick, Snare, Hihat, Custom };
const json::EnumDesc& enum_desc(const DrumHitSource*);

Result<std::optional<LinkedBinding>, json::JsonError> linked_binding_from_value(const json::Value& value);
Result<std::optional<DrumHitSource>, json::JsonError> drum_hit_source_option_from_value(const json::Value& value);
// The beat grid's mode is the document's tempo mode.
Result<std::optional<document::TempoMode>, json::JsonError> tempo_mode_option_from_value(const json::Value& value);

}  // namespace qv::effects
