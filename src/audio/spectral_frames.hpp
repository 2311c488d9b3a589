// One 2048-sample window at 44,100 Hz turned into 8 coarse and 32 detailed logarithmic band
// means and the spectral flux against the previous window. The offline analysis and the live
// capture feed one analyzer each, every 512 samples.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/fft.hpp"

namespace qv::audio {

inline constexpr std::size_t kAnalysisWindow = 2048;
inline constexpr std::size_t kAnalysisHop = 512;
inline constexpr std::size_t kAnalysisBins = kAnalysisWindow / 2 + 1;
inline constexpr std::size_t kCoarseBands = 8;
inline constexpr std::size_t kDetailedBands = 32;

// count + 1 edges from 20 Hz to 22,050 Hz, evenly spaced on a log scale; the ends are exact.
std::vector<float> log_band_edges_hz(std::size_t count);

struct SpectralFrame {
  std::vector<float> bands;           // 8
  std::vector<float> detailed_bands;  // 32
  float flux = 0;
};

class SpectralFrameAnalyzer {
 public:
  SpectralFrameAnalyzer();
  // `samples` holds exactly kAnalysisWindow values.
  SpectralFrame analyze(std::span<const float> samples);
  const std::array<std::uint32_t, kCoarseBands>& band_bin_counts() const { return band_bin_counts_; }
  const std::array<std::uint32_t, kDetailedBands>& detailed_band_bin_counts() const { return detailed_band_bin_counts_; }

 private:
  ForwardFft fft_;
  std::vector<float> window_;
  float magnitude_scale_ = 0;
  std::vector<std::optional<std::uint8_t>> band_of_bin_, detailed_band_of_bin_;
  std::array<std::uint32_t, kCoarseBands> band_bin_counts_{};
  std::array<std::uint32_t, kDetailedBands> detailed_band_bin_counts_{};
  std::vector<float> previous_, current_;
};

}  // namespace qv::audio
