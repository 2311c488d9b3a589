/*
 * Passes each hop of the onset analyzer on to the tempo tracker and combines both into frames.
 * Hops are pushed even while the grid is off, so the estimate made on switching it on has earlier
 * hops to work from.
 */
#include "audio/live_analysis.hpp"

#include "audio/live_beat_model.hpp"

namespace qv::audio {

LiveAnalysis::LiveAnalysis(bool grid_enabled, const document::BeatSettings& settings) : grid_enabled_(grid_enabled) {
  tempo_.apply_controls(settings);
}

std::size_t LiveAnalysis::analyse(std::span<const float> block) {
  return onsets_.analyse(block, [this](const LiveHop& hop) {
    tempo_.push_hop({hop.strengths, hop.candidate}, hop.active);
    if (!grid_enabled_) return;
    // The tempo is estimated again on every eighth hop, but the grid advances on each one.
    if (tempo_.hops() % 8 == 0) tempo_.reestimate();
    advance_grid();
  });
}

void LiveAnalysis::advance_grid() {
  // Expiry comes before emission, and clears the onset analyzer's memory along with the tempo.
  if (tempo_.expire_on_silence()) onsets_.reset_onset_memory();
  tempo_.emit_grid_beats();
}

void LiveAnalysis::set_grid_enabled(bool enabled) {
  if (enabled == grid_enabled_) return;
  grid_enabled_ = enabled;
  if (!enabled) return tempo_.stop_grid();
  tempo_.reestimate();
  advance_grid();
}

bool LiveAnalysis::apply_model_beats(std::span<const AudioBeat> beats, double end_time_secs) {
  if (!wants_model_beats()) return false;
  // Beats are judged against the tracker's present time and estimate; a refusal leaves the tracker
  // as it was.
  auto t = accept_live_model_beats(beats, end_time_secs, tempo_.now(), tempo_.estimate());
  if (!t) return false;
  tempo_.apply_model_tempo(t->interval, t->newest_beat, t->confidence, end_time_secs);
  return true;
}

LiveAudioAnalysisFrame LiveAnalysis::frame(double t_ms) const {
  LiveAudioAnalysisFrame f = onsets_.frame(tempo_.now(), t_ms);
  if (grid_enabled_) f.recent_beats = tempo_.recent_beats();
  f.tempo = tempo_.snapshot(grid_enabled_);
  return f;
}

}  // namespace qv::audio
