// Renders mixer output into a prepared WAV file (stereo 16-bit PCM at 44100 Hz) by streaming
// blocks, and the size limits of its 32-bit RIFF container.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audio/file_mix.hpp"
#include "utils/result.hpp"

namespace qv::audio {

// (data size, RIFF size), or "Prepared audio exceeds RIFF capacity": a WAV's sizes are 32 bits
// and a render that does not fit is refused before anything is written.
Result<std::pair<std::uint32_t, std::uint32_t>> pcm16_stereo_riff_sizes(std::uint64_t frames, std::uint64_t extra);

// Asked before every block; an error text stops the render with that text.
using RenderCheck = std::function<Status<>()>;

// Mixes `readers` (at least one) for `frames` frames into `path`, with the first reader's
// INFO chunks in the header. A failure leaves a partial file for the caller to delete.
Status<> write_mixed_wav(std::vector<PreparedWavReader>& readers, std::uint64_t frames, const std::string& path,
                         const RenderCheck& check = {});

// An input whose envelope is meant in source time: offset 0, gain 1, not muted, times within
// the authored ranges. "Invalid source-time audio envelope" otherwise.
Status<> validate_source_time_envelope(const FileInput& input);

// One float sample as 16 bits: halves away from zero, clamped, NaN as 0.
std::int16_t pcm16_from_float(float x);

}  // namespace qv::audio
