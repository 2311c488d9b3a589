// Beats picked from the beat model's per-frame logits (50 frames a second), an overall tempo,
// and tempo candidates from the ten-second windows that agree.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "audio/analysis_results.hpp"
#include "document/audio.hpp"

namespace qv::audio {

inline constexpr double kBeatFramesPerSecond = 50.0;

struct BeatTrackingResult {
  std::optional<TempoEstimate> tempo;
  std::vector<AudioBeat> beats;
  std::vector<BeatGridCandidate> candidates;  // at most 4, best first
  std::uint32_t window_count = 0;
};

BeatTrackingResult track_beats(std::span<const float> activations, document::MusicCategory category,
                               double duration_secs);
// None for fewer than two beats. The period is fitted over the beats themselves, so beats
// snapped to the 20 ms frame grid still read their tempo rather than the nearest grid interval.
std::optional<TempoEstimate> estimate_tempo_from_beats(std::span<const AudioBeat> beats);

}  // namespace qv::audio
