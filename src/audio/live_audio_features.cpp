/*
 * Derives levels, grid events and hits from one analysis frame. audio_source_level picks a raw
 * value by feature, directly for rms and bands and as the strongest decayed event for onsets,
 * drums and beats, then applies gain and floor. beat_grid_events lays out the grid from a manual
 * tempo or from the frame's recent beats. The collect functions keep what is newer than an index
 * the caller carries from frame to frame.
 */
#include "audio/live_audio_features.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace qv::audio {
namespace {

constexpr double kGridEpsilon = 1e-9;
constexpr double kAgeSlack = 0.000001;
constexpr double kOffBeatWeight = 0.65;
constexpr std::size_t kManualGridPoints = 64;

double unit_clamp(double v) { return std::clamp(v, 0.0, 1.0); }

// The weighted mean of the detailed bands over lo..hi Hz; 0 unless there are 33 edges.
double frequency_range_ratio(const DetailedBands& bands, const std::vector<float>& edges, double lo0, double hi0) {
  if (edges.size() != detailed_band_count + 1) return 0;
  // Swapped limits are put in order and negative ones raised to 0.
  const double lo = std::max(std::min(lo0, hi0), 0.0);
  const double hi = std::max(std::max(lo0, hi0), lo);
  double weighted = 0, total = 0;
  for (std::size_t i = 0; i < detailed_band_count; ++i) {
    // Each band weighs as much as its overlap in Hz. For 60 to 160 Hz over bands 50-100 and
    // 100-200, the overlaps are 40 and 60; values 0.5 and 1 then give 80 / 100 = 0.8.
    const double overlap = std::max(std::min(hi, double(edges[i + 1])) - std::max(lo, double(edges[i])), 0.0);
    weighted += overlap * bands[i];
    total += overlap;
  }
  return total > 0 ? weighted / total : 0;
}

// Largest decayed strength; with no decay only what happens now counts.
double decayed_peak(double strength, double age, double decay, double now_slack, double best) {
  // A strength of 0.8 with age and decay both 0.2 counts as about 0.29.
  if (decay > 0) return std::max(best, strength * std::exp(-age / decay));
  return age <= now_slack ? std::max(best, strength) : best;
}

std::int64_t grid_ratio(const std::optional<double>& v) {
  // At least 1, because callers divide by it and take remainders: 0.4 gives 1 and 2.5 gives 3.
  return v ? std::max<std::int64_t>(static_cast<std::int64_t>(std::round(*v)), 1) : 1;
}

// The % operator keeps the sign of a, so the second step is needed: grid_mod(-1, 4) is 3.
std::int64_t grid_mod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

}  // namespace

double onset_hit_strength(const AudioSource& source, const std::vector<float>& band_edges_hz,
                          const LiveAudioOnset& onset) {
  if (source.feature != AudioFeature::Drum) return onset.strength;
  switch (source.drum_hit_source.value_or(DrumHitSource::Kick)) {
    case DrumHitSource::Kick: return unit_clamp(onset.kick_strength);
    case DrumHitSource::Snare: return unit_clamp(onset.snare_strength);
    case DrumHitSource::Hihat: return unit_clamp(onset.hihat_strength);
    case DrumHitSource::Custom: break;
  }
  // With neither limit the range is 60 to 160 Hz; a high limit alone lowers the start to 20.
  const double lo0 = source.band_low_hz.value_or(source.band_high_hz ? 20.0 : 60.0);
  const double hi0 = source.band_high_hz.value_or(160.0);
  const double s = unit_clamp(frequency_range_ratio(onset.detailed_bands, band_edges_hz, lo0, hi0) * onset.strength);
  // Weak matches become 0, yet collect_new_onset_hits still lists the onset, with strength 0.
  return s < 0.08 ? 0 : s;
}

std::vector<BeatGridEvent> beat_grid_events(const LiveAudioAnalysisFrame& frame, const AudioSource& source,
                                            double window_secs) {
  const std::int64_t interval = grid_ratio(source.beat_interval), sub = grid_ratio(source.beat_subdivision);
  const double w = std::max(window_secs, 0.0);
  const bool manual = source.beat_grid_mode == document::TempoMode::Manual && source.manual_bpm && *source.manual_bpm > 0;
  double period = 0, phase = 0;
  if (manual) {
    period = 60 / *source.manual_bpm;
    // Folds the phase into one period: at 120 bpm, -0.1 becomes 0.4 and 0.7 becomes 0.2. A phase
    // within rounding of a full period must then become 0, or all grid indices would shift by one.
    phase = std::fmod(source.manual_phase_secs.value_or(0), period);
    if (phase < 0) phase += period;
    if (std::min(phase, period - phase) <= kGridEpsilon) phase = 0;
  } else {
    if (!frame.tempo) return {};
    period = frame.tempo->interval_secs;
    phase = frame.tempo->phase_secs;
  }
  const double now = frame.analysis_time_secs;
  if (!(std::isfinite(period) && period > 0 && std::isfinite(now))) return {};
  std::vector<BeatGridEvent> out;
  auto in_window = [&](double age) { return age >= -kAgeSlack && age <= w + kAgeSlack; };
  if (manual) {
    // At 120 bpm with interval 1 and subdivision 2 the step is 0.25. For now = 1.1, phase 0 and a
    // window of 0.5, n is 4 and three points are tried: 4 and 3, aged 0.1 and 0.35, are kept and
    // 2, aged 0.6, is dropped. Index 4 falls on a beat and gets 1, index 3 gets 0.65.
    const double step = double(interval) * period / double(sub);
    if (!std::isfinite(step) || step == 0) return {};
    const double n = std::floor((now - phase) / step + kGridEpsilon);
    if (n < 0) return {};
    // The cap bounds the work when the step is tiny against the window.
    const double count = std::min(std::ceil(w / step) + 1, double(kManualGridPoints));
    for (double k = 0; k < count; ++k) {
      const double j = n - k;
      if (j < 0) continue;
      const double age = now - (phase + j * step);
      if (!in_window(age)) continue;
      const auto ji = static_cast<std::int64_t>(j);
      out.push_back({ji, std::max(age, 0.0), grid_mod(ji * interval, sub) == 0 ? 1.0 : kOffBeatWeight});
    }
    return out;
  }
  // Keyed by grid index, so a point reached from two beats yields one event, the younger, and the
  // keys come out sorted.
  std::map<std::int64_t, BeatGridEvent> merged;
  for (const auto& beat : frame.recent_beats) {
    const double b = double(beat.index);
    // Grid points from this beat up to, but not including, the next. With subdivision 2 and
    // interval 1, beat 5 covers points 10 and 11; with interval 2 and subdivision 1 it covers
    // none, as first is 3 and last is 2.
    const auto first = static_cast<std::int64_t>(std::ceil(double(sub) * b / double(interval) - kGridEpsilon));
    const auto last = static_cast<std::int64_t>(std::floor(double(sub) * (b + 1) / double(interval) - kGridEpsilon));
    for (std::int64_t j = first; j <= last; ++j) {
      const double offset = double(j) * double(interval) / double(sub) - b;
      if (offset < -kAgeSlack || offset >= 0.999999) continue;
      // A point after the beat is younger than it; one still ahead of now has a negative age and
      // is dropped.
      const double age = double(beat.age_secs) - offset * period;
      if (!in_window(age)) continue;
      const double s = unit_clamp(grid_mod(interval * j, sub) == 0 ? beat.strength : beat.strength * kOffBeatWeight);
      auto [it, fresh] = merged.try_emplace(j, BeatGridEvent{j, age, s});
      if (!fresh && age < it->second.age_secs) it->second = {j, age, s};
    }
  }
  for (auto it = merged.rbegin(); it != merged.rend(); ++it)
    out.push_back({it->first, std::max(it->second.age_secs, 0.0), it->second.strength});
  return out;
}

double audio_source_level(const AudioSource& source, const LiveAudioAnalysisFrame& frame) {
  double raw = 0;
  const double decay = source.envelope.decay_sec;
  switch (source.feature) {
    case AudioFeature::Rms: raw = frame.rms; break;
    case AudioFeature::Band: {
      // No band means band 0; fractions round down and indices outside the bands go to the nearest
      // end.
      const double i = std::clamp(source.band ? std::floor(*source.band) : 0.0, 0.0, double(live_band_count - 1));
      raw = frame.bands[static_cast<std::size_t>(i)];
      break;
    }
    case AudioFeature::BandRange:
      raw = frequency_range_ratio(frame.detailed_bands, frame.detailed_band_edges_hz, source.band_low_hz.value_or(20),
                                  source.band_high_hz.value_or(160));
      break;
    case AudioFeature::Onset:
    case AudioFeature::Drum:
      for (const auto& onset : frame.recent_onsets)
        raw = decayed_peak(onset_hit_strength(source, frame.detailed_band_edges_hz, onset), onset.age_secs, decay, 0, raw);
      break;
    case AudioFeature::Beat:
      // After seven decay times an event is down to about 0.001 of its strength, so older ones
      // hardly matter; the window is at least one second.
      for (const auto& e : beat_grid_events(frame, source, std::max(std::max(decay, 0.0) * 7, 1.0)))
        raw = decayed_peak(e.strength, e.age_secs, decay, kAgeSlack, raw);
      break;
  }
  const double floor = source.envelope.floor;
  // Stretches what lies above the floor back to the full range: 0.6 with gain 1 and floor 0.2
  // gives 0.5. The small minimum avoids dividing by zero at a floor of 1.
  return unit_clamp((raw * source.envelope.gain - floor) / std::max(1 - floor, 0.000001));
}

std::vector<OnsetHit> collect_new_onset_hits(const std::vector<LiveAudioOnset>& onsets,
                                             std::optional<std::uint64_t> last_seen, const AudioSource& source,
                                             const LiveAudioAnalysisFrame& frame) {
  std::vector<OnsetHit> out;
  for (const auto& onset : onsets)
    if (!last_seen || onset.index > *last_seen)
      out.push_back({static_cast<std::int64_t>(onset.index),
                     unit_clamp(onset_hit_strength(source, frame.detailed_band_edges_hz, onset))});
  return out;
}

std::vector<OnsetHit> collect_new_beat_hits(const std::vector<BeatGridEvent>& events,
                                            std::optional<std::int64_t> last_seen) {
  std::vector<OnsetHit> out;
  // Walks backwards because the events arrive with the highest index first.
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (!last_seen || it->index > *last_seen) out.push_back({it->index, it->strength});
  return out;
}

}  // namespace qv::audio
