// The built-in preview catalogue's entries and their animation: a duration and the tracks of
// the one effect the preview names, without identifiers of their own. A preview renders them
// as render-form tracks of that effect.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/render_animation.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"

namespace qv::document {

// `interpolation` is free text; only the conversion gives it a meaning.
struct SpecKeyframe {
  double timestamp = 0;
  json::Value value;
  std::optional<std::string> interpolation;
};

struct SpecTrack {
  std::string parameter_path;  // dots name a nested value
  std::vector<SpecKeyframe> keyframes;
};

struct SpecAnimation {
  double duration = 0;  // seconds
  std::vector<SpecTrack> tracks;
};

struct PreviewSpec {
  std::string preview_key;
  std::string effect_type;
  json::Value parameters = json::Value::Object{};
  std::optional<SpecAnimation> animation;
};

const json::RecordDesc& record_desc(const SpecKeyframe*);
const json::RecordDesc& record_desc(const SpecTrack*);
const json::RecordDesc& record_desc(const SpecAnimation*);
const json::RecordDesc& record_desc(const PreviewSpec*);

// Null gives no animation.
Result<std::optional<SpecAnimation>, json::JsonError> read_spec_animation(std::string_view text);
Result<std::vector<SpecTrack>, json::JsonError> read_spec_tracks(std::string_view text);
Result<std::vector<SpecKeyframe>, json::JsonError> read_spec_keyframes(std::string_view text);

// The id of the preview's one effect, which the built tracks animate.
inline constexpr std::string_view preview_effect_id = "preview-fx";

struct PreviewAnimation {
  std::vector<RenderAnimationTrack> tracks;
  double duration = 0;  // seconds; 0 without an animation
};

// Track i is "preview-trk-<i>", its keyframe k "preview-kf-<i>-<k>", in the spec's order.
// "linear", "ease-in", "ease-out" and "step" keep their easing; any other text, and none,
// eases in and out.
PreviewAnimation build_preview_animation_tracks(const PreviewSpec& spec);

}  // namespace qv::document
