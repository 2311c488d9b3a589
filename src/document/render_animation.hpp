// The render form of the keyframe animation, sent with every request that renders over
// time: the timeline and its tracks, without the document form's preset instances and
// collapsed groups. Its records carry the same names in messages as the document form
// (AnimationProject, AnimationTrack, Keyframe); nothing converts one into the other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/field_index.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"

namespace qv::document {

enum class KeyframeInterpolation : std::uint8_t { Linear, EaseIn, EaseOut, EaseInOut, Step, Custom };

struct RenderKeyframe {
  std::string id;
  std::optional<std::string> name;
  double timestamp = 0;
  json::Value value;  // copied unchanged
  KeyframeInterpolation interpolation = KeyframeInterpolation::Linear;
  std::optional<std::array<double, 4>> bezier;
  bool disabled = false;
};

struct RenderAnimationTrack {
  std::string id;
  std::string effect_id;
  std::string parameter_path;
  std::vector<RenderKeyframe> keyframes;
  std::optional<double> step;  // a discrete parameter's step: values computed here land on it
};

// The commands check that duration and frame rate are finite and positive.
struct RenderAnimationProject {
  std::string id;
  std::string name;
  double duration = 0;
  double frame_rate = 0;
  std::uint32_t frame_step = 1;
  std::vector<RenderAnimationTrack> tracks;
  std::string created_at;
  std::string updated_at;
};

const json::EnumDesc& enum_desc(const KeyframeInterpolation*);
const json::RecordDesc& record_desc(const RenderKeyframe*);
const json::RecordDesc& record_desc(const RenderAnimationTrack*);
const json::RecordDesc& record_desc(const RenderAnimationProject*);

// Never optional: null fails.
Result<RenderAnimationProject, json::JsonError> animation_project_from_value(const json::Value& v);
Result<std::vector<RenderAnimationTrack>, json::JsonError> animation_tracks_from_value(const json::Value& v);
Result<std::vector<RenderKeyframe>, json::JsonError> keyframes_from_value(const json::Value& v);
Result<KeyframeInterpolation, json::JsonError> keyframe_interpolation_from_value(const json::Value& v);
// Null gives none; both forms read it.
Result<std::optional<std::array<double, 4>>, json::JsonError> keyframe_bezier_from_value(const json::Value& v);
// Compact; the preview warm-up hashes the track list written with it.
std::string serialize_animation_track(const RenderAnimationTrack& t);
std::string serialize_keyframe(const RenderKeyframe& k);

// 0 id … 6 disabled; 7 for an ignored key (the document form's presetInstanceId among them).
inline std::size_t identify_keyframe_field(std::string_view key) { return field_index<RenderKeyframe>(key); }

}  // namespace qv::document
