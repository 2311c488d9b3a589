// The overview waveform of a prepared WAV file: the lowest and highest sample over both
// channels for each bucket of frames, at most 65536 buckets whatever the file's length.
#pragma once

#include <string>
#include <vector>

#include "json/record_desc.hpp"
#include "utils/result.hpp"

namespace qv::audio {

struct AudioWaveform {
  double durationSecs = 0;
  double rateHz = 0;            // buckets a second
  std::vector<float> peaks;     // minimum then maximum of each bucket
};
const json::RecordDesc& record_desc(const AudioWaveform*);

Result<AudioWaveform> compute_audio_waveform(const std::string& prepared_path);

}  // namespace qv::audio
