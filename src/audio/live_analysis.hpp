// The live analysis of the mixed signal: the onset analyzer hop by hop and, while the tempo
// grid is wanted, the tempo tracker after each hop's detection values; together they make the
// frames the page receives.
#pragma once

#include <span>

#include "audio/live_onsets.hpp"
#include "audio/live_tempo.hpp"

namespace qv::audio {

class LiveAnalysis {
 public:
  LiveAnalysis(bool grid_enabled, const document::BeatSettings& settings);
  // Answers the number of hops analysed.
  std::size_t analyse(std::span<const float> block);
  // Switching the grid on estimates at once, so the change shows without waiting for a hop.
  void set_grid_enabled(bool enabled);
  void apply_controls(const document::BeatSettings& settings) { tempo_.apply_controls(settings); }
  LiveAudioAnalysisFrame frame(double t_ms) const;
  // The model's beats reach the tracker only while the grid is wanted in automatic mode.
  bool wants_model_beats() const { return grid_enabled_ && !tempo_.manual(); }
  // Answers whether the beats were taken.
  bool apply_model_beats(std::span<const AudioBeat> beats, double end_time_secs);

 private:
  void advance_grid();
  LiveOnsetAnalyzer onsets_;
  LiveTempoTracker tempo_;
  bool grid_enabled_;
};

}  // namespace qv::audio
