// What one live analysis frame says for one audio source of a live audio program: its level,
// the strength of an onset, the beat-grid events and the hits not seen before. Pure: every
// answer depends on the arguments alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio/analysis_results.hpp"
#include "audio/live_audio_program.hpp"

namespace qv::audio {

struct BeatGridEvent {
  std::int64_t index = 0;
  double age_secs = 0;
  double strength = 0;
};

struct OnsetHit {
  std::int64_t index = 0;  // an onset's index, or a grid event's
  double strength = 0;
};

inline bool is_event_feature(AudioFeature f) {
  return f == AudioFeature::Onset || f == AudioFeature::Beat || f == AudioFeature::Drum;
}

// From 0 to 1, after the envelope's gain and floor.
double audio_source_level(const AudioSource& source, const LiveAudioAnalysisFrame& frame);
// Within `window_secs` before the frame's analysis time, highest index first.
std::vector<BeatGridEvent> beat_grid_events(const LiveAudioAnalysisFrame& frame, const AudioSource& source,
                                            double window_secs);
double onset_hit_strength(const AudioSource& source, const std::vector<float>& band_edges_hz,
                          const LiveAudioOnset& onset);
// Onsets after `last_seen` (all without one), in frame order, strengths clamped to [0, 1].
std::vector<OnsetHit> collect_new_onset_hits(const std::vector<LiveAudioOnset>& onsets,
                                             std::optional<std::uint64_t> last_seen, const AudioSource& source,
                                             const LiveAudioAnalysisFrame& frame);
// Grid events (highest index first) after `last_seen`, in increasing index order.
std::vector<OnsetHit> collect_new_beat_hits(const std::vector<BeatGridEvent>& events,
                                            std::optional<std::int64_t> last_seen);

}  // namespace qv::audio
