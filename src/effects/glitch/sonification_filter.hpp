// Sonification's audio side: the record's settings for one signal (picture lengths turned into
// times and rates), the FFmpeg audio filter of each process, and one byte stream run through
// FFmpeg as 44.1 kHz mono floats.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "effects/glitch/sonification.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// One of the fourteen processes.
bool is_sonification_effect_type(std::string_view type);

// A setting of the record, or the process's default where it is absent (then held in [lo, hi]).
inline float value_or(const std::optional<float>& v, float fallback) { return v ? *v : fallback; }
inline float clamped_or(const std::optional<float>& v, float fallback, float lo, float hi) {
  return std::clamp(value_or(v, fallback), lo, hi);
}

// The record with its delay, depth, freq, speed and frequency converted for the process (the rest
// as given, absent stays absent), and the scan phase.
struct SonificationFilterSettings {
  SonificationParameters values;
  float phase_fraction = 0;  // [0, 1)
  float phase_offset = 0;    // samples
  bool alpha_split = false;  // the alpha bytes are kept off the signal
};

// `row_length` is the scan-row length in pixels, `samples_per_pixel` 1, 3 or 4.
SonificationFilterSettings resolve_sonification_settings(const SonificationParameters& parameters, std::uint32_t width,
                                                         std::uint32_t height, bool alpha_split,
                                                         std::uint32_t row_length, std::uint32_t samples_per_pixel);

// The `-af` text; "Unknown FFmpeg effect type: <type>" for any other process.
Result<std::string> build_ffmpeg_audio_filter(const SonificationFilterSettings& settings);

// Every byte a sample (or, with the alpha split, the colour bytes of whole pixels), filtered by
// the FFmpeg at `ffmpeg` and turned back into bytes, padded or cut to the input's length.
// `gpu_reason` names why the GPU did not take it, for the text when no FFmpeg is given.
Result<Bytes> sonify_byte_stream(const Bytes& stream, const SonificationFilterSettings& settings,
                                 const std::optional<std::string>& ffmpeg, std::string_view gpu_reason);

}  // namespace qv::effects
