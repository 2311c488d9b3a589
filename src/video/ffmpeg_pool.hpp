// The warm ffmpeg pool of the sonification effect: one audio-filter process kept started with
// the last filter used, so that consecutive renders with the same settings never wait for a
// process start, and the conversions between image bytes and the filter's samples.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "state/media_state.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

// The process's pool (the managed state holds this same one).
std::shared_ptr<FfmpegPool> process_ffmpeg_pool();

// ffmpeg filtering 44.1 kHz mono 32-bit float samples from standard input to standard output.
Result<WarmFfmpegProcess> spawn_ffmpeg_audio_filter(const std::string& ffmpeg, const std::string& filter);

// Sets the program runs start; another path than the configured one discards the warm process.
void configure_ffmpeg_pool_binary(FfmpegPool& pool, const std::string& ffmpeg);
std::optional<std::string> configured_ffmpeg_pool_binary(FfmpegPool& pool);

// Filters the samples (their little-endian bytes) through the warm process when it was started
// with this filter, else through a new one; starts the next warm process in the background.
// Cancelled between 64 KiB chunks when the calling render is; bounded by five minutes.
Result<Bytes> run_pooled_audio_filter(FfmpegPool& pool, const std::string& filter, const Bytes& input);

// Ends a process and releases it.
void kill_warm_ffmpeg_process(WarmFfmpegProcess process);
// Kills the warm process, if any.
void shutdown_ffmpeg_pool(FfmpegPool& pool);

// Every signal byte d as the sample d / 127.5 - 1; with `keep_alpha`, the colour bytes of whole
// pixels are the signal and the alpha bytes come back apart.
struct AudioSamples {
  std::vector<float> samples;
  std::optional<Bytes> alpha;
};
AudioSamples pixels_to_audio_samples(const Bytes& pixels, bool keep_alpha);
// The filter's output bytes back to image bytes of exactly `length`.
Bytes audio_samples_to_pixels(const Bytes& samples, std::size_t length, const std::optional<Bytes>& alpha);
// Triples with their alpha bytes (255 past the alpha list), then cut or zero-padded to `length`.
Bytes merge_alpha_and_resize(Bytes rgb, std::size_t length, const std::optional<Bytes>& alpha);

}  // namespace qv
