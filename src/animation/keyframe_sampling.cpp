/*
 * Turns animation tracks into parameter values for a single moment. The entry for a whole frame
 * walks the tracks of the targets present, samples each on its own and puts fractional results on
 * the track's step. Sampling drops disabled keyframes, sorts the rest, merges near-equal times,
 * then returns a keyframe's own value or blends two neighbours with the easing stored on the later
 * one. A failure travels as a record of track, reason and time, and becomes text only at the frame
 * level.
 */
#include "animation/keyframe_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv {

using document::KeyframeInterpolation;
using document::RenderAnimationTrack;
using document::RenderKeyframe;

namespace {

// Shared by the merging of keyframes, the exact hit and the check on a segment's span, so the
// division by that span never meets a near-zero number.
constexpr double kSameTime = 1e-9;

// The cubic Bezier from (0,0) to (1,1) through the keyframe's control points, solved for x.
double bezier_progress(const std::array<double, 4>& b, double p) {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  const double cx = 3 * b[0], bx = 3 * (b[2] - b[0]) - cx, ax = 1 - cx - bx;
  const double cy = 3 * b[1], by = 3 * (b[3] - b[1]) - cy, ay = 1 - cy - by;
  auto x_at = [&](double u) { return ((ax * u + bx) * u + cx) * u; };
  auto y_at = [&](double u) { return ((ay * u + by) * u + cy) * u; };
  // Newton's method starts at p itself, which is already the answer when x runs evenly: control x
  // values of 1/3 and 2/3 give x(u) = u.
  double u = p;
  for (int i = 0; i < 8; ++i) {
    const double err = x_at(u) - p;
    if (std::abs(err) < 1e-6) return y_at(u);
    const double slope = (3 * ax * u + 2 * bx) * u + cx;
    // Dividing by a nearly flat slope would throw u far off the curve, so bisection takes over.
    if (std::abs(slope) < 1e-6) break;
    u -= err / slope;
  }
  // Bisection restarts from p because Newton may have left [0, 1]. It relies on x rising with u;
  // 30 halvings narrow the range to about 1e-9.
  double lo = 0, hi = 1;
  u = p;
  for (int i = 0; i < 30; ++i) {
    const double x = x_at(u);
    if (std::abs(x - p) < 1e-6) break;
    (x < p ? lo : hi) = u;
    u = (lo + hi) / 2;
  }
  return y_at(u);
}

// Keeps the index in the track beside the keyframe, since sorting by time loses the order of entry
// that decides ties.
struct Taken {
  const RenderKeyframe* key;
  std::size_t position;
};

}  // namespace

json::Value value_on_step(double v, std::optional<double> step) {
  if (!std::isfinite(v)) return json::Value();
  // A zero, negative or non-finite step counts as no step, and v passes unchanged.
  if (!step || !(*step > 0) || !std::isfinite(*step)) return json::Value(v);
  const double on = std::round(v / *step) * *step;
  // Below 2^53 a double holds every integer exactly and the cast cannot overflow. With step 1, 7.6
  // becomes the integer 8; with step 0.25, 0.37 becomes the double 0.25.
  const bool whole = *step == std::floor(*step) && std::abs(on) < 9007199254740992.0;
  return whole ? json::Value(std::int64_t(on)) : json::Value(on);
}

std::string KeyframeSamplingError::text() const {
  char t[64];
  std::snprintf(t, sizeof t, "%.6f", time);
  return "Invalid keyframe interpolation for track '" + track_id + "' (effect '" + effect_id + "', parameter '" +
         parameter_path + "') at " + t + "s: " + reason;
}

double ease_keyframe_progress(KeyframeInterpolation interpolation, const RenderKeyframe& end, double p) {
  switch (interpolation) {
    case KeyframeInterpolation::Linear:
      return p;
    case KeyframeInterpolation::EaseIn:
      return p * p;
    case KeyframeInterpolation::EaseOut:
      return p * (2 - p);
    case KeyframeInterpolation::EaseInOut:
      // The two halves meet at 0.5: p = 0.25 gives 0.125, p = 0.75 gives 0.875.
      return p < 0.5 ? 2 * p * p : p * (4 - 2 * p) - 1;
    case KeyframeInterpolation::Step:
      return 0;
    case KeyframeInterpolation::Custom:
      return end.bezier ? bezier_progress(*end.bezier, p) : p;
  }
  return p;
}

Result<std::optional<json::Value>, KeyframeSamplingError> sample_keyframe_track(const RenderAnimationTrack& track,
                                                                                double t) {
  auto fail = [&](std::string reason) {
    return Err{KeyframeSamplingError{track.id, track.effect_id, track.parameter_path, std::move(reason), t}};
  };
  if (!std::isfinite(t)) return fail("sample timestamp is not finite");
  std::vector<Taken> taken;
  for (std::size_t i = 0; i < track.keyframes.size(); ++i) {
    const RenderKeyframe& k = track.keyframes[i];
    // Skipped before the time check, so a disabled keyframe with a bad timestamp cannot fail the
    // track.
    if (k.disabled) continue;
    if (!std::isfinite(k.timestamp)) return fail("keyframe '" + k.id + "' has non-finite timestamp");
    taken.push_back({&k, i});
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Taken& a, const Taken& b) { return a.key->timestamp < b.key->timestamp; });
  // Near-equal times count as one keyframe: the one entered last wins.
  std::vector<const RenderKeyframe*> keys;
  // Each group is measured from its first time, so a chain of close keyframes cannot stretch it:
  // of 0, 0.8e-9 and 1.6e-9 the first two merge and the third starts a new group.
  for (std::size_t i = 0; i < taken.size();) {
    const double first = taken[i].key->timestamp;
    Taken best = taken[i];
    std::size_t j = i + 1;
    for (; j < taken.size() && std::abs(taken[j].key->timestamp - first) <= kSameTime; ++j)
      if (taken[j].position > best.position) best = taken[j];
    keys.push_back(best.key);
    i = j;
  }
  if (keys.empty()) return std::optional<json::Value>{};
  // An exact hit returns the stored value untouched, whatever its kind. Searching from the end
  // lets the later keyframe win when t is within tolerance of two.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    if (std::abs((*it)->timestamp - t) <= kSameTime) return std::optional<json::Value>{(*it)->value};
  if (t <= keys.front()->timestamp) return std::optional<json::Value>{keys.front()->value};
  if (t >= keys.back()->timestamp) return std::optional<json::Value>{keys.back()->value};
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const RenderKeyframe& k0 = *keys[i];
    const RenderKeyframe& k1 = *keys[i + 1];
    if (!(k0.timestamp <= t && t <= k1.timestamp)) continue;
    const auto y0 = k0.value.as_f64(), y1 = k1.value.as_f64();
    // Values that are not both numbers cannot be blended, so the earlier one holds until the next
    // keyframe is reached.
    if (k1.interpolation == KeyframeInterpolation::Step || !y0 || !y1) return std::optional<json::Value>{k0.value};
    const double span = k1.timestamp - k0.timestamp;
    if (!std::isfinite(span) || span <= kSameTime) return fail("surrounding keyframes have an invalid time span");
    const double progress = (t - k0.timestamp) / span;
    if (!std::isfinite(progress)) return fail("interpolation progress is not finite");
    const double e = ease_keyframe_progress(k1.interpolation, k1, progress);
    if (!std::isfinite(e)) return fail("eased interpolation progress is not finite");
    // From 10 at 2s to 20 at 4s, t = 3 gives progress 0.5; EaseIn makes that 0.25 and the result
    // 12.5.
    const double v = *y0 + (*y1 - *y0) * e;
    if (!std::isfinite(v)) return fail("numeric interpolation result is not finite");
    return std::optional<json::Value>{json::Value(v)};
  }
  return fail("no surrounding keyframe segment found after sorting");
}

Result<StackValueOverrides> sample_parameter_tracks(const std::vector<RenderAnimationTrack>& tracks,
                                                    const std::set<std::string, std::less<>>& present, double t) {
  StackValueOverrides out;
  if (present.empty()) return out;
  for (const RenderAnimationTrack& track : tracks) {
    if (!present.contains(track.effect_id)) continue;
    auto value = sample_keyframe_track(track, t);
    if (!value.ok()) return Err{value.error().text()};
    // A track without enabled keyframes adds no entry at all, rather than a null.
    if (!*value) continue;
    // A discrete parameter takes its numbers on the track's step, as the page applies them.
    const bool fractional = track.step && (*value)->kind() == json::Value::Kind::F64;
    out[track.effect_id][track.parameter_path] =
        fractional ? value_on_step(*(*value)->as_f64(), track.step) : std::move(**value);
  }
  return out;
}

}  // namespace qv
