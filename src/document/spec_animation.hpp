// The animation of a built-in preview: a duration and the tracks of the one effect the
// preview names, without identifiers or timestamps of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_desc.hpp"
#include "json/value.hpp"

namespace qv::document {

struct SpecKeyframe {
  double timestamp = 0;
  json::Value value;
  std::optional<std::string> interpolation;
};

struct SpecTrack {
  std::string parameter_path;
  std::vector<SpecKeyframe> keyframes;
};

struct SpecAnimation {
  double duration = 0;
  std::vector<SpecTrack> tracks;
};

const json::RecordDesc& record_desc(const SpecKeyframe*);
const json::RecordDesc& record_desc(const SpecTrack*);
const json::RecordDesc& record_desc(const SpecAnimation*);

// Null gives no animation.
Result<std::optional<SpecAnimation>, json::JsonError> read_spec_animation(std::string_view text);
Result<std::vector<SpecTrack>, json::JsonError> read_spec_tracks(std::string_view text);
Result<std::vector<SpecKeyframe>, json::JsonError> read_spec_keyframes(std::string_view text);

}  // namespace qv::document
