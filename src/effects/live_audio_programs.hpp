// The enumerations an audio source of a live-audio program names: the drum class it listens for
// and how its beat grid is timed. Both are optional there, so null reads as absent.
#pragma once

#include <cstdint>
#include <optional>

#include "document/audio.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

enum class DrumHitSource : std::uint8_t { Kick, Snare, Hihat, Custom };
const json::EnumDesc& enum_desc(const DrumHitSource*);

Result<std::optional<DrumHitSource>, json::JsonError> drum_hit_source_option_from_value(const json::Value& value);

// The beat grid's mode is the document's tempo mode.
Result<std::optional<document::TempoMode>, json::JsonError> tempo_mode_option_from_value(const json::Value& value);

}  // namespace qv::effects
