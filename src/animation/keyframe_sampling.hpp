// The value of an animated parameter at a time: one track sampled between its keyframes, and
// every track of the targets a frame renders, grouped by target and parameter path.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/render_animation.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv {

struct KeyframeSamplingError {
  std::string track_id, effect_id, parameter_path, reason;
  double time = 0;
  // "Invalid keyframe interpolation for track '<id>' (effect '<effect>', parameter '<path>') at <t>s: <reason>".
  std::string text() const;
};

// The eased progress of a segment ending in `end`, for p in [0, 1].
double ease_keyframe_progress(document::KeyframeInterpolation interpolation, const document::RenderKeyframe& end,
                              double p);

// No value when the track has no enabled keyframe.
Result<std::optional<json::Value>, KeyframeSamplingError> sample_keyframe_track(
    const document::RenderAnimationTrack& track, double time);

// A number as a discrete parameter takes it: on `step` when there is one (a whole step gives an
// integer, which a whole-number parameter's reader requires), null when not finite.
json::Value value_on_step(double v, std::optional<double> step);

// Target id -> parameter path -> value of one frame.
using StackValueOverrides = std::unordered_map<std::string, std::unordered_map<std::string, json::Value>>;

// Every track whose target is present, later tracks of the same target and path winning, the
// numbers of a track with a step landing on it; the first sampling error's text instead.
// Tracks of absent targets are not evaluated.
Result<StackValueOverrides> sample_parameter_tracks(const std::vector<document::RenderAnimationTrack>& tracks,
                                                    const std::set<std::string, std::less<>>& present, double time);

}  // namespace qv
