/*
 * Turns live audio analysis frames into values for bound animation parameters. Starting a run
 * validates the bindings against the tracks, then keeps bindings, authored tracks, generated curve
 * tracks and states in vectors that share one index. For each binding active at the given time, an
 * evaluation follows a linked program paced by the audio level, accumulates motion in percent, or
 * adds the level straight onto the baseline. Clocks, smoothed level, position and event counters
 * persist in the binding's state, so a result depends on the frames evaluated before it as well as
 * on the current one.
 */
#include "live/live_audio_evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "animation/keyframe_sampling.hpp"
#include "audio/live_audio_features.hpp"

namespace qv {
namespace {

using audio::AudioFeature;
using audio::NativeLiveAudioBinding;

// The refusal text in compile_native_live_audio_program spells out 512, so the two must change
// together.
constexpr std::size_t kMaxLiveBindings = 512;
constexpr std::size_t kMaxGeneratedKeyframes = 262144;
// Shortest linked program accepted, in seconds. It also keeps the divisor in linked_value above
// zero.
constexpr double kMinProgramSeconds = 0.001;
constexpr double kBeatHitWindowSecs = 4.0;
// Smooth hits in flight at once; a flood of onsets commits the oldest at once rather than grow
// the list (and the per-frame work) without bound.
constexpr std::size_t kMaxPendingSmoothHits = 256;

// 1 to `max` bytes without a C0 or C1 control character (U+0080..U+009F is C2 80..C2 9F).
bool is_live_identity_text(std::string_view s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // In UTF-8 the byte after C2 is at least 80, so the upper bound is enough: C2 85 is refused
    // and C2 A9 passes.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

bool finite_or_none(const std::optional<double>& v) { return !v || std::isfinite(*v); }

// Runs before the range, band and ratio comparisons in the compile step, so those never see a NaN.
// Start and end may be equal because evaluate includes both.
bool numbers_are_finite(const NativeLiveAudioBinding& b) {
  const auto& e = b.source.envelope;
  const auto& m = b.motion;
  const auto& s = b.source;
  for (double v : {b.start_time_seconds, b.end_time_seconds, b.baseline_value, b.amplitude_pct, e.attack_sec,
                   e.decay_sec, e.gain, e.floor, m.base_rate_pct_per_sec, m.audio_rate_pct_per_sec, m.hit_delta_pct,
                   m.hit_accel_sec, m.hit_decel_sec})
    if (!std::isfinite(v)) return false;
  for (const auto* v : {&b.range.min, &b.range.max, &s.band, &s.band_low_hz, &s.band_high_hz, &s.beat_interval,
                        &s.beat_subdivision, &s.manual_bpm, &s.manual_phase_secs})
    if (!finite_or_none(*v)) return false;
  return b.start_time_seconds >= 0 && b.end_time_seconds >= b.start_time_seconds;
}

// keyframe_total runs on across all bindings of one compile call. Two curves of 200000 and 100000
// keyframes pass and fail in turn, since the second brings the sum to 300000.
Status<> check_linked(const audio::LinkedBinding& linked, std::size_t& keyframe_total) {
  if (!std::isfinite(linked.time_warp_amount)) return Err{std::string("Native Live audio time warp must be finite")};
  const std::string budget = "Native Live audio linked program exceeds its numeric or keyframe budget";
  if (const auto* curve = std::get_if<document::Curve>(&linked.program)) {
    keyframe_total += curve->keyframes.size();
    double previous = -INFINITY;
    for (const auto& k : curve->keyframes) {
      // The negated conjunction makes a NaN in any of these numbers fail, the curve's duration
      // included. Times may repeat but not go back.
      if (!(std::isfinite(k.value) && std::isfinite(k.time) && k.time >= 0 && k.time <= curve->duration_seconds &&
            k.time >= previous))
        return Err{std::string("Native Live audio generated curve is invalid")};
      previous = k.time;
    }
    if (!(std::isfinite(curve->duration_seconds) && curve->duration_seconds >= kMinProgramSeconds) ||
        keyframe_total > kMaxGeneratedKeyframes)
      return Err{budget};
    return ok_unit;
  }
  const auto [delta, duration] = std::visit(
      [](const auto& p) -> std::pair<double, double> {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, document::Curve>) return {0, 0};
        else return {p.delta, p.duration_seconds};
      },
      linked.program);
  if (!(std::isfinite(delta) && std::isfinite(duration) && duration >= kMinProgramSeconds) ||
      keyframe_total > kMaxGeneratedKeyframes)
    return Err{budget};
  return ok_unit;
}

// What one percent of the binding's movement is worth, times 100.
double mapping_scale(const NativeLiveAudioBinding& b) {
  // With both limits set, percent refers to the span: 20 to 60 makes 50% worth 20. Otherwise it
  // refers to the size of the baseline, and a baseline near zero counts as 1 so that movement does
  // not vanish.
  if (b.range.min && b.range.max) return *b.range.max - *b.range.min;
  return std::abs(b.baseline_value) > 0.0001 ? std::abs(b.baseline_value) : 1;
}

double clock_step(std::optional<double>& clock, double now) {
  // The first step assumes one frame at 30 per second. Later steps are bounded, so a 3 second
  // stall counts as 0.5 and a clock that went back as 0.001.
  const double dt = clock ? std::clamp(now - *clock, 0.001, 0.5) : 1.0 / 30;
  clock = now;
  return dt;
}

// Exponential approach to the raw level, with the attack time for rises and the decay time for
// falls. From 0 towards 1 with attack 0.1 and dt 0.1 the level reaches about 0.63. A time of zero
// or less jumps straight to the raw level.
double smooth_level(NativeLiveAudioBindingState& st, const audio::Envelope& e, double raw, double dt) {
  const double constant = raw > st.level ? e.attack_sec : e.decay_sec;
  st.level = constant > 0 ? st.level + (raw - st.level) * (1 - std::exp(-dt / constant)) : raw;
  return st.level;
}

// std::fmod keeps the sign of x, so -1 with m = 4 gives -1 and is lifted to 3. m must be above
// zero.
double positive_fmod(double x, double m) {
  double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

// A missing sample and a non-number both give nothing, and the caller picks the fallback:
// linked_value uses the baseline, motion_value skips seeding.
std::optional<double> number_of(const std::optional<json::Value>& v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_f64();
}

// Recasts a generated curve as a render track so that sample_keyframe_track serves both kinds. Its
// timestamps count from the start of the curve, not from the timeline's zero.
document::RenderAnimationTrack generated_curve_track(const NativeLiveAudioBinding& b, const document::Curve& c) {
  document::RenderAnimationTrack t{b.track_id, b.target_id, b.parameter_path, {}};
  for (std::size_t i = 0; i < c.keyframes.size(); ++i) {
    const auto& k = c.keyframes[i];
    document::RenderKeyframe key;
    key.id = std::to_string(i);
    key.timestamp = k.time;
    key.value = std::isfinite(k.value) ? json::Value(k.value) : json::Value();
    // No easing parameters are copied into the key, so a Custom easing is sampled as Linear.
    key.interpolation = k.easing == document::KeyframeInterpolation::Custom ? document::KeyframeInterpolation::Linear
                                                                             : k.easing;
    t.keyframes.push_back(std::move(key));
  }
  return t;
}

Result<double> linked_value(const NativeLiveAudioBinding& b, const audio::LinkedBinding& linked,
                            const std::optional<document::RenderAnimationTrack>& curve_track, double level,
                            double timeline) {
  const double l = std::clamp(level, 0.0, 1.0);
  const double elapsed = std::max(timeline - b.start_time_seconds, 0.0);
  // The level stretches the whole elapsed time, not just the last frame: 4 s elapsed, level 0.5
  // and warp 50 give 5. When the level drops, p therefore moves back.
  const double p = elapsed * (1 + l * std::max(linked.time_warp_amount, 0.0) / 100);
  if (const auto* curve = std::get_if<document::Curve>(&linked.program)) {
    const double d = curve->duration_seconds;
    // Without looping the curve holds its end. With looping and a duration of 4, p = 9 samples at
    // 1 and p = 4 samples at 0.
    double q = std::clamp(p, 0.0, d);
    if (curve->loop) {
      q = std::fmod(p, d);
      if (q < 0) q += std::abs(d);
    }
    // The dereference relies on start having built a track for each binding whose program is a
    // curve.
    auto sample = sample_keyframe_track(*curve_track, q);
    if (!sample.ok()) return Err{sample.error().text()};
    return number_of(*sample).value_or(b.baseline_value);
  }
  const auto [delta, duration] = std::visit(
      [](const auto& prog) -> std::pair<double, double> {
        if constexpr (std::is_same_v<std::decay_t<decltype(prog)>, document::Curve>) return {0, 1};
        else return {prog.delta, prog.duration_seconds};
      },
      linked.program);
  // Progress is not capped at the duration: delta 10 over 2 s gives +15 at p = 3. The range and
  // overflow mode set the bounds.
  return apply_live_overflow(b.baseline_value + p * delta / std::max(duration, kMinProgramSeconds), b.range, b.overflow);
}

// Position is kept in percent of mapping_scale, with the direction's sign applied only on output.
// Activation seeds it from the authored track, then rates and hits move it.
Result<double> motion_value(const NativeLiveAudioBinding& b, NativeLiveAudioBindingState& st,
                            const document::RenderAnimationTrack& authored, const audio::LiveAudioAnalysisFrame& frame,
                            double timeline, double now) {
  const auto& m = b.motion;
  const auto& src = b.source;
  const double sign = m.direction == audio::MotionDirection::Reverse ? -1 : 1;
  bool seeded = false;
  if (!st.activated) {
    st.activated = true;
    auto sample = sample_keyframe_track(authored, timeline);
    if (!sample.ok()) return Err{sample.error().text()};
    const auto a = number_of(*sample);
    // Equal limits make mapping_scale zero, which would divide by zero when seeding.
    const bool usable_span = !(b.range.min && b.range.max) || std::abs(*b.range.max - *b.range.min) > 0x1p-52;
    if (a && usable_span) {
      // Inverse of the output formula at the end. Baseline 10, range 0 to 50 and authored value 20
      // give 20%, which maps back to 20; in reverse the sign is applied twice and cancels.
      st.position = sign * (*a - b.baseline_value) / mapping_scale(b) * 100;
      st.motion_clock = now;
      seeded = true;
    } else {
      // Without a usable authored value the stored position carries on, and the cleared clock
      // makes the next step a first-frame step instead of the whole idle gap.
      st.motion_clock.reset();
    }
    st.pending_hits.clear();
    st.event_baseline_set = false;
  }
  std::vector<audio::BeatGridEvent> events;
  if (src.feature == AudioFeature::Beat) events = audio::beat_grid_events(frame, src, kBeatHitWindowSecs);
  std::optional<std::uint64_t> newest_onset;
  for (const auto& o : frame.recent_onsets) newest_onset = std::max(newest_onset.value_or(o.index), o.index);
  std::optional<std::int64_t> newest_beat;
  for (const auto& e : events) newest_beat = std::max(newest_beat.value_or(e.index), e.index);
  // Events already in the frame at activation are recorded as seen, so that old hits do not count
  // as new ones.
  if (!st.event_baseline_set) {
    st.last_onset_index = newest_onset;
    st.last_beat_index = newest_beat;
    st.event_baseline_set = true;
  }
  // A seeded binding takes no time step, so the rates add nothing to the authored starting value.
  const double dt = seeded ? 0 : clock_step(st.motion_clock, now);
  st.motion_clock = now;
  st.position += dt * m.base_rate_pct_per_sec;
  if (!audio::is_event_feature(src.feature)) {
    st.level_clock = now;
    const double level = smooth_level(st, src.envelope, audio::audio_source_level(src, frame), dt);
    st.position += dt * std::clamp(level, 0.0, 1.0) * m.audio_rate_pct_per_sec;
  } else {
    const auto hits = src.feature == AudioFeature::Beat
                          ? audio::collect_new_beat_hits(events, st.last_beat_index)
                          : audio::collect_new_onset_hits(frame.recent_onsets, st.last_onset_index, src, frame);
    const auto& e = src.envelope;
    for (const auto& hit : hits) {
      // The part above the floor is rescaled to 0 to 1: strength 0.8, gain 1 and floor 0.2 give
      // 0.6 / 0.8 = 0.75. The tiny minimum keeps a floor of 1 from dividing by zero.
      const double h = m.fixed_hit_strength
                           ? 1
                           : std::clamp((hit.strength * e.gain - e.floor) / std::max(1 - e.floor, 0.000001), 0.0, 1.0);
      const double amount = h * m.hit_delta_pct;
      if (m.hit_response == audio::HitResponse::Jump) st.position += amount;
      else st.pending_hits.emplace_back(now, amount);
    }
    if (st.pending_hits.size() > kMaxPendingSmoothHits) {
      // Hits are appended in arrival order, so the oldest are at the front. With 300 pending, the
      // first 44 give their full amount to the position and skip the rest of their easing.
      const auto excess = st.pending_hits.begin() + std::ptrdiff_t(st.pending_hits.size() - kMaxPendingSmoothHits);
      for (auto it = st.pending_hits.begin(); it != excess; ++it) st.position += it->second;
      st.pending_hits.erase(st.pending_hits.begin(), excess);
    }
    // Taking the maximum keeps the counters from going back when a frame holds only older events.
    if (newest_beat) st.last_beat_index = std::max(st.last_beat_index.value_or(*newest_beat), *newest_beat);
    if (newest_onset) st.last_onset_index = std::max(st.last_onset_index.value_or(*newest_onset), *newest_onset);
  }
  // This call adds finished hits to st.position through the reference, so it must complete before
  // the position is read in the next statement.
  const double in_flight = advance_motion_hits(st.pending_hits, now, m, st.position);
  const double v = sign * (st.position + in_flight) / 100;
  return apply_live_overflow(b.baseline_value + v * mapping_scale(b), b.range, b.overflow);
}

}  // namespace

// For a range of 0 to 10, an x of 12 becomes 10 when clamped, 2 when wrapped and 8 in the
// remaining mode, which reflects at the limits. Wrapping maps the maximum itself to the minimum. A
// one-sided range or an empty span is clamped in every mode.
double apply_live_overflow(double x, const audio::ParamRange& range, audio::OverflowMode overflow) {
  if (range.min && range.max && overflow != audio::OverflowMode::Clamp) {
    const double lo = *range.min, span = *range.max - *range.min;
    if (span > 0) {
      if (overflow == audio::OverflowMode::Wrap) return lo + positive_fmod(x - lo, span);
      // One reflection cycle covers the span up and back: 12 in a cycle of 20 lies 2 past the top
      // and folds to 8.
      const double m = positive_fmod(x - lo, 2 * span);
      return m <= span ? lo + m : *range.max - (m - span);
    }
  }
  if (range.min) x = std::max(x, *range.min);
  if (range.max) x = std::min(x, *range.max);
  return x;
}

// Returns the eased share of unfinished hits and moves finished ones into position. The sum of
// both is the current offset, so a hit passes from one to the other without a jump.
double advance_motion_hits(std::vector<std::pair<double, double>>& pending, double now,
                           const audio::MotionOptions& motion, double& position) {
  const double a = std::max(motion.hit_accel_sec, 0.001), d = std::max(motion.hit_decel_sec, 0.001), total = a + d;
  double in_flight = 0;
  // The predicate runs once per element, so each finished hit is added to position exactly once as
  // it is erased.
  std::erase_if(pending, [&](const std::pair<double, double>& hit) {
    const double e = std::max(now - hit.first, 0.0);
    double f = 0;
    if (e >= total) f = 1;
    else if (e > 0) f = e <= a ? e * e / (a * total) : a / total + 2 * (e - a) / total - (e - a) * (e - a) / (d * total);
    if (f >= 1) {
      position += hit.second;
      return true;
    }
    in_flight += hit.second * f;
    return false;
  });
  return in_flight;
}

Status<> compile_native_live_audio_program(const std::vector<audio::NativeLiveAudioBinding>& bindings,
                                           const std::vector<document::RenderAnimationTrack>& tracks) {
  if (bindings.size() > kMaxLiveBindings) return Err{std::string("Native Live audio program exceeds 512 bindings")};
  // The views point into the strings of bindings, which outlive the set.
  std::set<std::string_view> instances;
  std::size_t keyframe_total = 0;
  for (const auto& b : bindings) {
    if (!is_live_identity_text(b.instance_id, 256) || !is_live_identity_text(b.track_id, 256) ||
        !is_live_identity_text(b.target_id, 256) || !is_live_identity_text(b.parameter_path, 512) ||
        !instances.insert(b.instance_id).second)
      return Err{std::string("Native Live audio binding identity is invalid or duplicate")};
    const bool named = std::any_of(tracks.begin(), tracks.end(), [&](const document::RenderAnimationTrack& t) {
      return t.id == b.track_id && t.effect_id == b.target_id && t.parameter_path == b.parameter_path;
    });
    if (!named) return Err{std::string("Native Live audio binding must name its exact prepared animation track")};
    if (!numbers_are_finite(b)) return Err{std::string("Native Live audio binding contains invalid numeric control data")};
    const auto& band = b.source.band;
    // A band is a whole number from 0 to 7 held as a double: 3 passes, 3.5 and 8 fail. Equal
    // limits are allowed.
    if ((b.range.min && b.range.max && *b.range.min > *b.range.max) ||
        (band && (*band < 0 || *band > 7 || std::floor(*band) != *band)))
      return Err{std::string("Native Live audio range or band is invalid")};
    for (const auto& ratio : {b.source.beat_interval, b.source.beat_subdivision})
      if (ratio && (*ratio < 1 || *ratio > 16)) return Err{std::string("Native Live audio beat ratio must be within 1 to 16")};
    if (b.linked)
      if (auto s = check_linked(*b.linked, keyframe_total); !s.ok()) return s;
  }
  return ok_unit;
}

Result<NativeLiveAudioRun> NativeLiveAudioRun::start(std::vector<audio::NativeLiveAudioBinding> bindings,
                                                     const std::vector<document::RenderAnimationTrack>& tracks) {
  if (auto s = compile_native_live_audio_program(bindings, tracks); !s.ok()) return Err{s.error()};
  NativeLiveAudioRun run;
  for (const auto& b : bindings) {
    // The compile step has proved that a track with this id exists, so the search result can be
    // dereferenced.
    run.authored_.push_back(*std::find_if(tracks.begin(), tracks.end(),
                                          [&](const document::RenderAnimationTrack& t) { return t.id == b.track_id; }));
    const auto* curve = b.linked ? std::get_if<document::Curve>(&b.linked->program) : nullptr;
    run.curves_.push_back(curve ? std::optional(generated_curve_track(b, *curve)) : std::nullopt);
  }
  run.states_.resize(bindings.size());
  // The move comes last because the loop and the size above still read bindings.
  run.bindings_ = std::move(bindings);
  return run;
}

Result<NativeLiveAudioFrameValues> NativeLiveAudioRun::evaluate(const audio::LiveAudioAnalysisFrame& frame,
                                                                double timeline, double now) {
  // Checked before any state changes, since a NaN stored in a clock or position would carry into
  // later frames.
  if (!std::isfinite(timeline) || !std::isfinite(now) || !std::isfinite(frame.analysis_time_secs) ||
      !std::isfinite(frame.t_ms))
    return Err{std::string("Native Live audio clock is not finite")};
  // A capture that started over (its analysis clock went back) starts every binding over.
  if (previous_analysis_time_ && frame.analysis_time_secs < *previous_analysis_time_)
    states_.assign(states_.size(), NativeLiveAudioBindingState{});
  previous_analysis_time_ = frame.analysis_time_secs;
  NativeLiveAudioFrameValues out;
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    const auto& b = bindings_[i];
    auto& st = states_[i];
    // Both ends are inclusive. Outside them the binding yields no value, and clearing the flags
    // makes a motion binding seed itself again when it is next active.
    if (timeline < b.start_time_seconds || timeline > b.end_time_seconds) {
      st.activated = false;
      st.event_baseline_set = false;
      continue;
    }
    Result<double> value = 0.0;
    // A linked program takes precedence over motion mode.
    if (b.mode == audio::BindingMode::Motion && !b.linked) {
      value = motion_value(b, st, authored_[i], frame, timeline, now);
    } else {
      const double raw = audio::audio_source_level(b.source, frame);
      const double level = audio::is_event_feature(b.source.feature)
                               ? raw
                               : smooth_level(st, b.source.envelope, raw, clock_step(st.level_clock, now));
      if (b.linked) value = linked_value(b, *b.linked, curves_[i], level, timeline);
      else value = apply_live_overflow(b.baseline_value + level * b.amplitude_pct / 100 * mapping_scale(b), b.range, b.overflow);
    }
    // One failing binding drops the values of the whole frame, though the states of earlier
    // bindings have already advanced.
    if (!value.ok()) return Err{value.error()};
    if (!std::isfinite(*value)) return Err{std::string("Native Live audio evaluation produced a non-finite parameter")};
    out.values.push_back({b.instance_id, b.target_id, b.parameter_path, *value});
    // If two bindings drive the same parameter, the later one overwrites the entry here, while
    // values keeps both.
    out.by_target[b.target_id][b.parameter_path] = *value;
  }
  return out;
}

}  // namespace qv
