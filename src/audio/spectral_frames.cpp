/*
 * Windows and transforms one block of samples, scales the bins to amplitudes and averages them
 * into bands through tables built once in the constructor. Each analyze call also compares its
 * magnitudes with those kept from the call before, so one analyzer must be given the windows of
 * one signal in order.
 */
#include "audio/spectral_frames.hpp"

#include <cmath>

namespace qv::audio {
namespace {

// Bins below the first edge (only DC) have no band; a bin at or past the last edge is in the
// last band.
template <std::size_t N>
void map_bins_to_bands(const std::vector<float>& edges, std::vector<std::optional<std::uint8_t>>& band_of_bin,
                       std::array<std::uint32_t, N>& counts) {
  band_of_bin.assign(kAnalysisBins, std::nullopt);
  for (std::size_t j = 0; j < kAnalysisBins; ++j) {
    const float hz = (float(j) * 44100.0f) * (1.0f / 2048.0f);
    if (hz < edges.front()) continue;
    // An upper edge belongs to the next band. With 32 bands the edges start near 20, 24.9, 31.0,
    // 38.6 and 48.0 Hz, so bin 1 (21.5 Hz) falls in band 0, bin 2 (43.1 Hz) in band 3, and bands 1
    // and 2 get no bins.
    std::size_t k = 0;
    while (k + 1 < N && !(hz < edges[k + 1])) ++k;
    band_of_bin[j] = std::uint8_t(k);
    ++counts[k];
  }
}

}  // namespace

std::vector<float> log_band_edges_hz(std::size_t count) {
  const double span = std::log(22050.0 / 20.0);
  std::vector<float> edges(count + 1);
  for (std::size_t i = 0; i <= count; ++i) edges[i] = float(20.0 * std::exp(double(i) * span / double(count)));
  edges.front() = 20.0f;
  edges.back() = 22050.0f;
  return edges;
}

SpectralFrameAnalyzer::SpectralFrameAnalyzer()
    : fft_(kAnalysisWindow), window_(kAnalysisWindow), previous_(kAnalysisBins, 0.0f), current_(kAnalysisBins, 0.0f) {
  float sum = -0.0f;
  for (std::size_t i = 0; i < kAnalysisWindow; ++i) {
    const float x = (float(i) * 6.2831855f) * (1.0f / 2048.0f);
    window_[i] = 0.5f * (1.0f - std::cos(x));
    sum += window_[i];
  }
  // A sine centred on a bin comes out as its amplitude times half the window's sum, so this scale
  // gives the amplitude back.
  magnitude_scale_ = 2.0f / sum;
  map_bins_to_bands(log_band_edges_hz(kCoarseBands), band_of_bin_, band_bin_counts_);
  map_bins_to_bands(log_band_edges_hz(kDetailedBands), detailed_band_of_bin_, detailed_band_bin_counts_);
}

SpectralFrame SpectralFrameAnalyzer::analyze(std::span<const float> samples) {
  auto work = fft_.buffer();
  for (std::size_t i = 0; i < kAnalysisWindow; ++i)
    work[i] = {i < samples.size() ? samples[i] * window_[i] : 0.0f, 0.0f};
  fft_.run();
  SpectralFrame frame{std::vector<float>(kCoarseBands, 0.0f), std::vector<float>(kDetailedBands, 0.0f), 0.0f};
  for (std::size_t j = 0; j < kAnalysisBins; ++j) {
    const float m = std::hypot(work[j].real(), work[j].imag()) * magnitude_scale_;
    current_[j] = m;
    const float d = m - previous_[j];
    // Falls are ignored. The first call is compared with zeros, so its flux is the sum of its
    // magnitudes.
    if (d > 0) frame.flux += d;
    if (band_of_bin_[j]) frame.bands[*band_of_bin_[j]] += m;
    if (detailed_band_of_bin_[j]) frame.detailed_bands[*detailed_band_of_bin_[j]] += m;
  }
  previous_.swap(current_);
  for (std::size_t b = 0; b < kCoarseBands; ++b)
    frame.bands[b] = band_bin_counts_[b] ? frame.bands[b] / float(band_bin_counts_[b]) : 0.0f;
  // A band without bins reads 0 instead of dividing by zero.
  for (std::size_t b = 0; b < kDetailedBands; ++b)
    frame.detailed_bands[b] =
        detailed_band_bin_counts_[b] ? frame.detailed_bands[b] / float(detailed_band_bin_counts_[b]) : 0.0f;
  return frame;
}

}  // namespace qv::audio
