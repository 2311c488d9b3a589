// Onsets picked from the offline analysis's spectral flux with an adaptive median threshold,
// and labelled as kick, snare and hi-hat hits from the detailed bands around each onset.
#pragma once

#include <vector>

#include "audio/analysis_results.hpp"

namespace qv::audio {

// An onset is dated at the centre of its frame's window; its strength is relative to the
// file's strongest (0..1). A drum hit has the same two fields.
using Onset = AudioOnset;

// Frame i of the analysis grid dated at the centre of its window.
double analysis_frame_time(std::size_t frame);

std::vector<Onset> detect_onsets(const std::vector<float>& flux);
// The strongest, over the frames next to `frame`, of the band values weighted by how much of
// each band lies between the two frequencies.
float band_energy_between(const std::vector<std::vector<float>>& detailed_band_series,
                          const std::vector<float>& detailed_edges, std::size_t frame, float low_hz, float high_hz);
DrumHits classify_drum_hits(const std::vector<Onset>& onsets, const std::vector<std::vector<float>>& detailed_band_series,
                            const std::vector<float>& detailed_edges);

}  // namespace qv::audio
