// The live analysis of the mixed signal, hop by hop on the offline analysis's grid: levels and
// bands normalised by slow peak followers, four onset detection values (kick, snare, hi-hat,
// full band), onsets picked three hops late and the drum strengths of each onset.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "audio/analysis_results.hpp"
#include "audio/spectral_frames.hpp"

namespace qv::audio {

// One hop as the tempo tracker takes it, right after its detection values.
struct LiveHop {
  std::array<float, 4> strengths{};  // kick, snare, hi-hat, full
  bool active = false;               // the window had signal
  bool candidate = false;            // active, and some strength above 0.015
};

struct LiveOnsetRecord {
  DetailedBands bands{};
  std::uint64_t hop = 0;
  float strength = 0, kick = 0, snare = 0, hihat = 0;
};

class LiveOnsetAnalyzer {
 public:
  LiveOnsetAnalyzer();
  // Analyses every whole hop the block completes, telling `on_hop` of each; answers how many.
  std::size_t analyse(std::span<const float> block, const std::function<void(const LiveHop&)>& on_hop);
  void reset_onset_memory();

  // The level parts of a frame from the newest hop, onsets newest first.
  LiveAudioAnalysisFrame frame(double now_secs, double t_ms) const;
  std::uint64_t hop_counter() const { return hop_counter_; }
  const std::deque<LiveOnsetRecord>& recent_onsets() const { return onsets_; }

 private:
  struct HopRecord {
    DetailedBands raw{}, normalised{};
    float strength = 0;
  };
  void analyse_window(std::span<const float> window, const std::function<void(const LiveHop&)>& on_hop);
  void pick_onset();
  float range_energy(const DetailedBands& d, float lo, float hi) const;

  std::vector<float> buffer_;
  SpectralFrameAnalyzer spectrum_;
  std::vector<float> edges_;
  std::vector<std::size_t> kick_bands_, snare_bands_, hihat_bands_;
  std::array<float, kCoarseBands> band_peaks_{};
  DetailedBands detailed_peaks_{}, previous_log_{};
  float rms_peak_ = 0;
  std::array<float, 4> odf_means_{}, odf_peaks_{};
  std::uint64_t hop_counter_ = 0;
  std::optional<std::uint64_t> last_onset_hop_;
  std::deque<HopRecord> hops_;
  float excess_peak_ = 0;
  std::array<float, 3> drum_peaks_{};
  std::deque<LiveOnsetRecord> onsets_;
  float peak_ = 0, rms_ = 0;
  std::array<float, kCoarseBands> bands_{};
  DetailedBands detailed_{};
};

}  // namespace qv::audio
