/*
 * Collects mixed samples until a full analysis window is there, then measures one hop per window
 * and steps on by the hop length. Each hop first yields detection strengths, handed straight to
 * the callback, then updates the levels and a short history from which onsets are picked. An onset
 * is judged three hops late so that the hops after it can be compared too. `frame` only reads the
 * state left by the newest hop. Levels are relative to peaks that decay once per hop, so the
 * results depend on what was heard before.
 */
#include "audio/live_onsets.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv::audio {
namespace {

// Factors apply once per hop: with nothing louder, a held peak falls to 1/e after about 373 hops
// here and about 224 hops for the detection peaks.
constexpr float kPeakDecay = 0.9973211f;     // about 4.33 s
constexpr float kOdfMeanRate = 0.0077101f;   // about 1.5 s
constexpr float kOdfPeakDecay = 0.9955392f;  // about 2.6 s
// Just enough for `pick_onset`: the judged hop, eight before it and three after it.
constexpr std::size_t kHopRecords = 12;
constexpr std::size_t kRecentOnsets = 4;
constexpr double kHopSecs = static_cast<double>(kAnalysisHop) / 44'100.0;

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
float smoothstep(float x) { return x * x * (3 - 2 * x); }

// The peak takes in `v` before the division, so the result cannot pass 1. Below `floor` the answer
// is 0, which keeps faint noise from being scaled up to full level, but the peak is still updated.
float normalised(float v, float& peak, float floor) {
  peak = std::max(peak * kPeakDecay, v);
  return peak >= floor ? std::min(v / peak, 1.0f) : 0.0f;
}

float mean_over(const DetailedBands& f, const std::vector<std::size_t>& bands) {
  float sum = 0;
  for (std::size_t i : bands) sum += f[i];
  return bands.empty() ? 0.0f : sum / static_cast<float>(bands.size());
}

}  // namespace

LiveOnsetAnalyzer::LiveOnsetAnalyzer() : edges_(log_band_edges_hz(kDetailedBands)) {
  buffer_.reserve(2 * 4'096);
  for (std::size_t i = 0; i < kDetailedBands; ++i) {
    // The geometric centre; edges under 1 Hz count as 1 so that a band starting at 0 does not get
    // centre 0. The ranges overlap: a band centred at 200 Hz serves both kick and snare.
    const float centre = std::sqrt(std::max(edges_[i], 1.0f) * std::max(edges_[i + 1], 1.0f));
    if (centre <= 240) kick_bands_.push_back(i);
    if (centre >= 140 && centre <= 2'800) snare_bands_.push_back(i);
    if (centre >= 1'800 && centre <= 14'000) hihat_bands_.push_back(i);
  }
  // Used only when no band centre fell in a range. Both ends are included, so index 31 must stay a
  // valid band.
  auto fallback = [](std::vector<std::size_t>& list, std::size_t from, std::size_t to) {
    if (!list.empty()) return;
    for (std::size_t i = from; i <= to; ++i) list.push_back(i);
  };
  fallback(kick_bands_, 0, 7);
  fallback(snare_bands_, 6, 18);
  fallback(hihat_bands_, 16, 31);
}

std::size_t LiveOnsetAnalyzer::analyse(std::span<const float> block, const std::function<void(const LiveHop&)>& on_hop) {
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  std::size_t start = 0, hops = 0;
  // Windows are views into `buffer_`, so `on_hop` must not call `analyse` on this object, as an
  // insert could move the samples. The used part is erased once after the loop, and the rest waits
  // for the next block.
  while (buffer_.size() - start >= kAnalysisWindow) {
    analyse_window(std::span<const float>(buffer_).subspan(start, kAnalysisWindow), on_hop);
    start += kAnalysisHop;
    ++hops;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
  return hops;
}

// Clears only the detection memory; hop numbers, level peaks and buffered samples carry on. The
// next hop with a clear rise then is its own peak: value x gives (x - 0.0027x) / 0.82x, capped to
// strength 1.
void LiveOnsetAnalyzer::reset_onset_memory() {
  previous_log_.fill(0);
  odf_means_.fill(0);
  odf_peaks_.fill(0);
}

void LiveOnsetAnalyzer::analyse_window(std::span<const float> window, const std::function<void(const LiveHop&)>& on_hop) {
  float peak = 0, short_sq = 0, window_sq = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const float x = window[i];
    window_sq += x * x;
    // Only the window's first hop counts towards peak and short RMS, so overlapping windows do not
    // measure a sample twice.
    if (i < kAnalysisHop) {
      peak = std::max(peak, std::fabs(x));
      short_sq += x * x;
    }
  }
  const float short_rms = std::sqrt(short_sq / kAnalysisHop);
  const float window_rms = std::sqrt(window_sq / kAnalysisWindow);
  SpectralFrame spectral = spectrum_.analyze(window);

  // Detection values: the rise of each log band over its previous neighbourhood.
  DetailedBands rise{};
  for (std::size_t i = 0; i < kDetailedBands; ++i) {
    const float l = std::log1p(96 * std::max(spectral.detailed_bands[i], 0.0f));
    float prev = 0;
    // Compares with the loudest of the band and its two neighbours, so a tone sliding into the
    // next band does not look like a new attack.
    for (std::size_t j = i == 0 ? 0 : i - 1; j <= std::min(i + 1, kDetailedBands - 1); ++j) prev = std::max(prev, previous_log_[j]);
    rise[i] = std::max(l - prev, 0.0f);
  }
  // Needs its own loop: the one above still reads the old value of band i - 1.
  for (std::size_t i = 0; i < kDetailedBands; ++i) previous_log_[i] = std::log1p(96 * std::max(spectral.detailed_bands[i], 0.0f));
  const float all = std::accumulate(rise.begin(), rise.end(), 0.0f) / kDetailedBands;
  const std::array<float, 4> odf{mean_over(rise, kick_bands_), mean_over(rise, snare_bands_), mean_over(rise, hihat_bands_),
                                 0.72f * all + 0.28f * std::log1p(0.025f * std::max(spectral.flux, 0.0f))};
  LiveHop detection;
  for (std::size_t k = 0; k < 4; ++k) {
    odf_means_[k] += (odf[k] - odf_means_[k]) * kOdfMeanRate;
    odf_peaks_[k] = std::max(odf_peaks_[k] * kOdfPeakDecay, odf[k]);
    // Value 0.5 with mean 0.2 and peak 1 gives (0.5 - 0.07) / 0.82, about 0.52. The 1e-6 limit
    // avoids dividing by an empty peak.
    detection.strengths[k] =
        odf_peaks_[k] > 1e-6f ? std::min(std::max(odf[k] - 0.35f * odf_means_[k], 0.0f) / (0.82f * odf_peaks_[k]), 1.0f) : 0.0f;
  }
  const bool active = std::isfinite(window_rms) && window_rms > 1e-5f;
  const float strongest = *std::max_element(detection.strengths.begin(), detection.strengths.end());
  detection.active = active;
  detection.candidate = active && strongest > 0.015f;
  // Counted before the callback, so during it this hop's number is `hop_counter() - 1`, while
  // `frame` still shows the previous hop's levels.
  ++hop_counter_;
  on_hop(detection);

  rms_peak_ *= kPeakDecay;
  rms_peak_ = std::max(rms_peak_, short_rms);
  // This peak and the drum peaks decay on every hop, though only `pick_onset` raises them.
  excess_peak_ *= kPeakDecay;
  for (float& p : drum_peaks_) p *= kPeakDecay;

  peak_ = std::min(peak, 1.0f);
  rms_ = rms_peak_ >= 1e-6f ? std::min(short_rms / rms_peak_, 1.0f) : 0.0f;
  for (std::size_t i = 0; i < kCoarseBands; ++i) bands_[i] = normalised(spectral.bands[i], band_peaks_[i], 1e-4f);
  HopRecord record;
  for (std::size_t i = 0; i < kDetailedBands; ++i) {
    detailed_[i] = normalised(spectral.detailed_bands[i], detailed_peaks_[i], 1e-4f);
    record.raw[i] = spectral.detailed_bands[i];
  }
  record.normalised = detailed_;
  record.strength = active ? strongest : 0.0f;
  hops_.push_back(record);
  if (hops_.size() > kHopRecords) hops_.pop_front();
  // With four hops counted, the newest is number 3, so going three back cannot wrap below 0.
  if (hop_counter_ >= 4) pick_onset();
}

float LiveOnsetAnalyzer::range_energy(const DetailedBands& d, float lo, float hi) const {
  lo = std::max(lo, edges_.front());
  hi = std::min(hi, edges_.back());
  float sum = 0;
  for (std::size_t i = 0; i < kDetailedBands; ++i) {
    // A band partly in range counts by its share: 150 to 200 Hz against an upper limit of 180 adds
    // 30/50 of its value.
    const float overlap = std::min(hi, edges_[i + 1]) - std::max(lo, edges_[i]);
    if (overlap > 0) sum += d[i] * overlap / (edges_[i + 1] - edges_[i]);
  }
  return sum;
}

// The hop three back from the newest is an onset when it is the local peak, clearly above the
// median around it, and not within three hops of the last onset.
void LiveOnsetAnalyzer::pick_onset() {
  const std::uint64_t newest = hop_counter_ - 1, c = newest - 3;
  const std::uint64_t first = newest + 1 - hops_.size();  // hop number of hops_.front()
  auto strength_of = [&](std::uint64_t h) { return hops_[h - first].strength; };
  // Signed, because the hops looked up around an early onset can have negative numbers.
  auto present = [&](std::int64_t h) { return h >= static_cast<std::int64_t>(first) && h <= static_cast<std::int64_t>(newest); };
  const float s = strength_of(c);
  const auto ci = static_cast<std::int64_t>(c);
  for (std::int64_t h = ci - 3; h <= ci + 3; ++h)
    if (present(h) && strength_of(static_cast<std::uint64_t>(h)) > s) return;
  std::vector<float> around;
  for (std::int64_t h = ci - 8; h <= ci + 2; ++h)
    if (present(h)) around.push_back(strength_of(static_cast<std::uint64_t>(h)));
  std::sort(around.begin(), around.end());
  // A median of 0.2 asks for more than 0.31; the added 0.01 still sets a bar when the median is 0.
  // The judged hop is itself in the list, so it is not empty.
  const float threshold = 1.5f * around[around.size() / 2] + 0.01f;
  if (!(s > threshold)) return;
  // After an onset at hop 10, hops 11 and 12 are refused and 13 may pass. Of two equal peaks
  // closer than that, the earlier wins.
  if (last_onset_hop_ && *last_onset_hop_ + 3 > c) return;
  last_onset_hop_ = c;
  const float excess = s - threshold;
  // Raised before dividing, so the first onset gets strength 1 and the divisor is above 0.
  excess_peak_ = std::max(excess_peak_, excess);
  LiveOnsetRecord onset;
  onset.hop = c;
  onset.strength = clamp01(excess / excess_peak_);
  DetailedBands raw{};
  for (std::int64_t h = ci - 2; h <= ci; ++h) {
    if (!present(h)) continue;
    const HopRecord& r = hops_[static_cast<std::uint64_t>(h) - first];
    for (std::size_t i = 0; i < kDetailedBands; ++i) {
      raw[i] = std::max(raw[i], r.raw[i]);
      onset.bands[i] = std::max(onset.bands[i], r.normalised[i]);
    }
  }
  const std::array<float, 3> energy{range_energy(raw, 35, 180),
                                    range_energy(raw, 180, 2'500) + 0.6f * range_energy(raw, 2'500, 8'000),
                                    range_energy(raw, 5'000, 18'000)};
  std::array<float, 3> norm{};
  for (std::size_t k = 0; k < 3; ++k) {
    drum_peaks_[k] = std::max(drum_peaks_[k], energy[k]);
    norm[k] = drum_peaks_[k] >= 1e-4f ? std::sqrt(clamp01(energy[k] / drum_peaks_[k])) : 0.0f;
  }
  const float total = std::max(std::accumulate(raw.begin(), raw.end(), 0.0f), 1e-4f);
  const float k = clamp01(energy[0] / total), sn = clamp01(energy[1] / total), hh = clamp01(energy[2] / total);
  // Falls from 1 at a kick share of 0.35 to 0 at 0.65, so a strongly low-pitched onset reports
  // neither snare nor hi-hat.
  const float not_kick = 1 - smoothstep(clamp01((k - 0.35f) / 0.30f));
  auto gate = [](float x) { return x < 0.12f ? 0.0f : clamp01(x); };
  onset.kick = gate(onset.strength * norm[0] * smoothstep(clamp01((k - 0.22f) / 0.26f)));
  onset.snare = gate(onset.strength * norm[1] * smoothstep(clamp01((sn - 0.18f) / 0.24f)) * not_kick *
                     std::max(1 - smoothstep(clamp01((hh - 0.55f) / 0.30f)), 0.35f));
  onset.hihat = gate(onset.strength * norm[2] * smoothstep(clamp01((hh - 0.35f) / 0.35f)) * not_kick);
  onsets_.push_back(onset);
  if (onsets_.size() > kRecentOnsets) onsets_.pop_front();
}

LiveAudioAnalysisFrame LiveOnsetAnalyzer::frame(double now_secs, double t_ms) const {
  LiveAudioAnalysisFrame f;
  f.rms = rms_;
  f.peak = peak_;
  std::copy(bands_.begin(), bands_.end(), f.bands.begin());
  f.detailed_bands = detailed_;
  f.detailed_band_edges_hz = edges_;
  for (auto it = onsets_.rbegin(); it != onsets_.rend(); ++it) {
    LiveAudioOnset o;
    o.index = it->hop;
    // Age follows the analysed hops, not `now_secs`; a freshly picked onset is already three hops
    // old, plus the fixed offset.
    o.age_secs = static_cast<float>(static_cast<double>(hop_counter_ - it->hop - 1) * kHopSecs + 0.023219954);
    o.strength = it->strength;
    o.detailed_bands = it->bands;
    o.kick_strength = it->kick;
    o.snare_strength = it->snare;
    o.hihat_strength = it->hihat;
    f.recent_onsets.push_back(o);
  }
  f.analysis_time_secs = now_secs;
  f.t_ms = t_ms;
  return f;
}

}  // namespace qv::audio
