/*
 * Finds the moments where spectral flux jumps and sorts them into kick, snare and hi-hat by where
 * the energy around them lies. detect_onsets turns frame numbers into times through
 * analysis_frame_time, and classify_drum_hits inverts that to look the frames up again in the band
 * series, so both must use the same two constants. No state is kept between calls, and strengths
 * are relative to the strongest event of the same recording.
 */
#include "audio/onsets.hpp"

#include <algorithm>
#include <cmath>

namespace qv::audio {
namespace {

constexpr double kFramesPerSecond = 86.1328125;
constexpr double kWindowCentreSecs = 0.023219954648526078;

float onset_clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// Eases 0 to 1 with flat ends, but only inside that range: an input of 2 would give -4, so callers
// clamp first.
float onset_smoothstep(float x) { return x * x * (3.0f - 2.0f * x); }

// The number of frames present in every band, which is what makes unchecked indexing by frame
// valid in classify_drum_hits.
std::size_t shortest_series(const std::vector<std::vector<float>>& series) {
  if (series.empty()) return 0;
  std::size_t n = series.front().size();
  for (const auto& s : series) n = std::min(n, s.size());
  return n;
}

// Only values at least 0.12 of the list's best survive, scaled by it; a best of 0 leaves nothing.
std::vector<AudioOnset> keep_strong_hits(const std::vector<Onset>& onsets, const std::vector<float>& values) {
  float best = 0;
  for (float v : values) best = std::max(best, v);
  std::vector<AudioOnset> hits;
  if (best <= 0) return hits;
  // `values` runs parallel to `onsets`. With a best of 0.5, a score of 0.1 is kept as 0.2, while
  // 0.05 scales to 0.1 and is dropped.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = onset_clamp01(values[i] / best);
    if (v >= 0.12f) hits.push_back({onsets[i].time, v});
  }
  return hits;
}

}  // namespace

double analysis_frame_time(std::size_t frame) { return double(frame) / kFramesPerSecond + kWindowCentreSecs; }

std::vector<Onset> detect_onsets(const std::vector<float>& flux) {
  const std::size_t n = flux.size();
  std::vector<std::pair<std::size_t, float>> picked;
  std::vector<float> neighbourhood;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= 3 ? i - 3 : 0, hi = std::min(n - 1, i + 3);
    bool is_peak = true;
    for (std::size_t k = lo; k <= hi && is_peak; ++k) is_peak = !(flux[k] > flux[i]);
    if (!is_peak) continue;
    // A copy, because nth_element reorders it. The window is cut short at either end of the
    // series, and an even count uses the upper of the two middle values.
    neighbourhood.assign(flux.begin() + std::ptrdiff_t(i >= 8 ? i - 8 : 0),
                         flux.begin() + std::ptrdiff_t(std::min(n - 1, i + 8) + 1));
    const auto middle = neighbourhood.begin() + std::ptrdiff_t(neighbourhood.size() / 2);
    std::nth_element(neighbourhood.begin(), middle, neighbourhood.end());
    const float threshold = *middle * 1.5f + 0.01f;
    if (threshold >= flux[i]) continue;
    // Two peaks this close can only be equal values on a plateau, since a larger one would have
    // ruled the other out; the earlier is kept.
    if (!picked.empty() && i - picked.back().first < 3) continue;
    picked.emplace_back(i, flux[i] - threshold);
  }
  float best = 0;
  for (const auto& p : picked) best = std::max(best, p.second);
  std::vector<Onset> onsets;
  onsets.reserve(picked.size());
  for (const auto& [frame, raw] : picked) onsets.push_back({analysis_frame_time(frame), best > 0 ? raw / best : 0.0f});
  return onsets;
}

// Sums the bands inside the frequency range for the frame and its two neighbours and returns the
// largest sum, so energy arriving a frame early or late still counts. Swapped limits are accepted,
// and the range is cut to the outer edges. Without exactly one more edge than bands the result is
// 0.
float band_energy_between(const std::vector<std::vector<float>>& detailed_band_series,
                          const std::vector<float>& detailed_edges, std::size_t frame, float low_hz, float high_hz) {
  const std::size_t n = shortest_series(detailed_band_series);
  if (n == 0 || detailed_edges.size() != detailed_band_series.size() + 1) return 0;
  const std::size_t first = frame >= 1 ? frame - 1 : 0, last = std::min(n - 1, frame + 1);
  if (first > last) return 0;
  const float lo = std::max(std::min(low_hz, high_hz), detailed_edges.front());
  const float hi = std::min(std::max(low_hz, high_hz), detailed_edges.back());
  if (hi <= lo) return 0;
  float energy = 0;
  for (std::size_t f = first; f <= last; ++f) {
    float sum = 0;
    for (std::size_t b = 0; b < detailed_band_series.size(); ++b) {
      const float lower = detailed_edges[b], upper = detailed_edges[b + 1];
      if (!(upper > lower)) continue;
      const float overlap = std::max(std::min(hi, upper) - std::max(lo, lower), 0.0f);
      if (overlap <= 0) continue;
      const auto& series = detailed_band_series[b];
      // A band counts by the share of its width inside the range: for a band of 100 to 200 Hz and
      // a range starting at 150 Hz, half its value is added.
      sum += overlap / (upper - lower) * (f < series.size() ? series[f] : 0.0f);
    }
    energy = std::max(energy, sum);
  }
  return std::max(energy, 0.0f);
}

// Works in two passes, because each onset is scored against the loudest low, mid and air energy
// among all onsets, known only after measuring them all.
DrumHits classify_drum_hits(const std::vector<Onset>& onsets, const std::vector<std::vector<float>>& detailed_band_series,
                            const std::vector<float>& detailed_edges) {
  const std::size_t n = shortest_series(detailed_band_series);
  if (onsets.empty() || n == 0) return {};
  struct Measures {
    float strength, low, low_mid, high, air, total;
  };
  std::vector<Measures> measured;
  measured.reserve(onsets.size());
  float max_low = 0, max_mid = 0, max_air = 0;
  for (const auto& onset : onsets) {
    // Rounding recovers the exact frame despite floating-point error in the stored time;
    // truncation could land one frame early.
    const double at = std::round(kFramesPerSecond * (onset.time - kWindowCentreSecs));
    const std::size_t frame = at <= 0 ? 0 : std::min(n - 1, std::size_t(at));
    const auto energy = [&](float lo, float hi) {
      return band_energy_between(detailed_band_series, detailed_edges, frame, lo, hi);
    };
    Measures m{onset_clamp01(onset.strength), energy(35, 180), energy(180, 2500), energy(2500, 8000), energy(5000, 18000), 0};
    for (std::size_t f = frame >= 1 ? frame - 1 : 0; f <= std::min(n - 1, frame + 1); ++f) {
      float sum = 0;
      for (const auto& series : detailed_band_series) sum += series[f];
      m.total = std::max(m.total, sum);
    }
    max_low = std::max(max_low, m.low);
    max_mid = std::max(max_mid, m.low_mid + 0.6f * m.high);
    max_air = std::max(max_air, m.air);
    measured.push_back(m);
  }
  std::vector<float> kick, snare, hihat;
  for (const auto& m : measured) {
    const float total = std::max(m.total, 0.0001f);
    const float mid = m.low_mid + 0.6f * m.high;
    const float r_low = onset_clamp01(m.low / total), r_mid = onset_clamp01(mid / total), r_air = onset_clamp01(m.air / total);
    // The square root lifts quieter hits: a quarter of the loudest low energy gives 0.5. If even
    // the loudest is negligible, the factor is 0 and that drum gets no hits.
    const float low_n = max_low >= 0.0001f ? std::sqrt(onset_clamp01(m.low / max_low)) : 0.0f;
    const float mid_n = max_mid >= 0.0001f ? std::sqrt(onset_clamp01(mid / max_mid)) : 0.0f;
    const float air_n = max_air >= 0.0001f ? std::sqrt(onset_clamp01(m.air / max_air)) : 0.0f;
    // Fades snare and hi-hat out as the low share grows from 0.35 to 0.65, while the kick fades in
    // from 0.22 to 0.48. The ramps overlap, so one onset can appear in several lists: at a share
    // of 0.5 the kick counts fully and the other two by half.
    const float not_low = 1.0f - onset_smoothstep(onset_clamp01((r_low - 0.35f) / 0.3f));
    kick.push_back(m.strength * low_n * onset_smoothstep(onset_clamp01((r_low - 0.22f) / 0.26f)));
    // A bright onset is held back as a snare, but never below 0.35 of its score, since snares
    // carry high frequencies too.
    snare.push_back(not_low * onset_smoothstep(onset_clamp01((r_mid - 0.18f) / 0.24f)) * m.strength * mid_n *
                    std::max(1.0f - onset_smoothstep(onset_clamp01((r_air - 0.55f) / 0.3f)), 0.35f));
    hihat.push_back(not_low * onset_smoothstep(onset_clamp01((r_air - 0.35f) / 0.35f)) * m.strength * air_n);
  }
  return {keep_strong_hits(onsets, kick), keep_strong_hits(onsets, snare), keep_strong_hits(onsets, hihat)};
}

}  // namespace qv::audio
