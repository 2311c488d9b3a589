/*
 * Picks beats out of the model's frame logits and derives tempos from them. track_beats finds
 * local peaks, merges neighbours and turns them into timed beats, then calls
 * estimate_tempo_from_beats once for the whole track and once for each ten-second window with
 * enough beats. Windows of similar tempo are pooled into candidates, ranked by how many windows
 * back them. The tempo estimate expects its beats in time order, which the peak scan provides.
 */
#include "audio/beat_tracking.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace qv::audio {

std::optional<TempoEstimate> estimate_tempo_from_beats(std::span<const AudioBeat> beats) {
  if (beats.size() < 2) return std::nullopt;
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i)
    if (beats[i].time - beats[i - 1].time > 0) intervals.push_back(beats[i].time - beats[i - 1].time);
  // No gap is left when all beats share one time or run backwards; the median below needs at least
  // one.
  if (intervals.empty()) return std::nullopt;
  std::sort(intervals.begin(), intervals.end());
  std::size_t mid = intervals.size() / 2;
  double median = intervals.size() % 2 ? intervals[mid] : (intervals[mid - 1] + intervals[mid]) / 2;

  // Least squares of time against beat number. Each gap counts as the whole number of median
  // periods nearest to it, so a missed beat keeps the others' places; each beat is off by at
  // most half a frame, and the fit averages that out.
  double interval = median;
  // Beats at 0, 0.5, 1.5 and 2.0 s have a median gap of 0.5 and get the numbers 0, 1, 3 and 4; the
  // slope is (4 * 13 - 8 * 4) / (4 * 26 - 64) = 0.5 s, or 120 BPM. With two beats the single gap
  // is already the answer.
  if (beats.size() >= 3) {
    double sn = 0, st = 0, snn = 0, snt = 0, n = 0;
    const double t0 = beats.front().time;
    for (std::size_t i = 0; i < beats.size(); ++i) {
      if (i > 0) n += std::max(1.0, std::round((beats[i].time - beats[i - 1].time) / median));
      double t = beats[i].time - t0;
      sn += n, st += t, snn += n * n, snt += n * t;
    }
    const auto count = static_cast<double>(beats.size());
    double denom = count * snn - sn * sn;
    if (denom > 0) {
      double slope = (count * snt - sn * st) / denom;
      // A slope a quarter or more away from the median is not trusted and the median stays: for
      // 0.5 s it must lie between 0.375 and 0.625.
      if (slope > 0 && std::fabs(slope - median) < 0.25 * median) interval = slope;
    }
  }
  float confidence_sum = 0;
  for (const auto& b : beats) confidence_sum += b.strength;
  return TempoEstimate{60.0 / interval, confidence_sum / static_cast<float>(beats.size()), interval,
                       beats.front().time};
}

BeatTrackingResult track_beats(std::span<const float> activations, document::MusicCategory category,
                               double duration_secs) {
  BeatTrackingResult out;
  // The activations are logits: 0 means a probability of one half and -1 about 0.27, so classical
  // music admits weaker beats.
  const float threshold = category == document::MusicCategory::Classical ? -1.0f : 0.0f;
  const auto n = static_cast<std::ptrdiff_t>(activations.size());
  struct Peak {
    double position;
    float strength;
  };
  std::vector<Peak> peaks;
  double merged = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    float a = activations[static_cast<std::size_t>(i)];
    if (!std::isfinite(a) || a <= threshold) continue;
    bool highest = true;
    // Only a strictly higher neighbour rules a frame out, so the equal frames of a plateau all
    // pass and are left to the merge below.
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(i - 3, 0); j <= std::min(i + 3, n - 1); ++j)
      if (activations[static_cast<std::size_t>(j)] > a) highest = false;
    if (!highest) continue;
    // The position is a running mean: equal peaks at frames 10 and 11 merge to 10.5. The distance
    // is measured from that mean, not from the last frame merged.
    if (!peaks.empty() && static_cast<double>(i) - peaks.back().position <= 1.0) {
      merged += 1;
      peaks.back().position += (static_cast<double>(i) - peaks.back().position) / merged;
      peaks.back().strength = std::max(peaks.back().strength, a);
    } else {
      peaks.push_back({static_cast<double>(i), a});
      merged = 1;
    }
  }
  for (const auto& p : peaks) {
    double time = p.position / kBeatFramesPerSecond;
    // Beats at or past the end are dropped before numbering, so the indexes stay consecutive.
    if (time < duration_secs)
      out.beats.push_back({time, 1.0f / (1.0f + std::exp(-p.strength)), static_cast<std::uint32_t>(out.beats.size())});
  }
  out.tempo = estimate_tempo_from_beats(out.beats);

  std::span<const AudioBeat> all(out.beats);
  for (std::size_t start = 0; start < all.size();) {
    const double w = std::floor(all[start].time / 10.0);
    std::size_t end = start;
    while (end < all.size() && std::floor(all[end].time / 10.0) == w) ++end;
    auto run = all.subspan(start, end - start);
    start = end;
    // Sparse windows are left out of window_count too, so they don't lower any candidate's
    // support. Peak times strictly increase, so the estimate for three or more beats always has a
    // value.
    if (run.size() < 3) continue;
    auto tempo = *estimate_tempo_from_beats(run);
    // The last window may be cut short: at a duration of 25 s, the one from 20 s is 5 s long, and
    // beats from 20.5 to 24.5 s cover 0.8 of it. The lower bound keeps the division below away
    // from zero.
    double length = std::max(std::min(10 * (w + 1), duration_secs) - 10 * w, 0.001);
    auto coverage = static_cast<float>(std::clamp((run.back().time - run.front().time) / length, 0.0, 1.0));
    ++out.window_count;
    // The first candidate within 3 percent takes the window; one at 120 BPM accepts tempos between
    // 116.4 and 123.6.
    auto joins = std::find_if(out.candidates.begin(), out.candidates.end(),
                              [&](const BeatGridCandidate& c) { return std::fabs(c.bpm - tempo.bpm) / c.bpm < 0.03; });
    if (joins == out.candidates.end()) {
      out.candidates.push_back({tempo.bpm, tempo.confidence, 0, coverage, 1});
      continue;
    }
    const auto k = static_cast<double>(joins->windows);
    const auto kf = static_cast<float>(joins->windows);
    // The means are weighted by the windows already joined, so the count may only rise after all
    // three: 120 BPM from two windows and a new 123 give 121.
    joins->bpm = (tempo.bpm + k * joins->bpm) / (k + 1);
    joins->confidence = (joins->confidence * kf + tempo.confidence) / (kf + 1);
    joins->coverage = (coverage + kf * joins->coverage) / (kf + 1);
    ++joins->windows;
  }
  // Support needs the final window count, so it can't be set while windows are still being added.
  for (auto& c : out.candidates)
    c.support = static_cast<float>(c.windows) / static_cast<float>(std::max<std::uint32_t>(out.window_count, 1));
  std::stable_sort(out.candidates.begin(), out.candidates.end(),
                   [](const BeatGridCandidate& a, const BeatGridCandidate& b) {
                     if (a.windows != b.windows) return a.windows > b.windows;
                     // A strong order ranks even NaN consistently, which the sort requires of its
                     // comparison. Full ties keep the order in which the candidates first
                     // appeared.
                     return std::strong_order(a.confidence, b.confidence) > 0;
                   });
  if (out.candidates.size() > 4) out.candidates.resize(4);
  return out;
}

}  // namespace qv::audio
