/*
 * Streams a prepared file through the mixer's reader at unit gain and folds the samples into
 * minimum and maximum pairs. The bucket width is fixed from the frame count before reading, so the
 * peaks are allocated once and filled in a single pass.
 */
#include "audio/waveform.hpp"

#include <algorithm>
#include <limits>

#include "audio/file_mix.hpp"
#include "json/record.hpp"

namespace qv::audio {

const json::RecordDesc& record_desc(const AudioWaveform*) {
  using W = AudioWaveform;
  static const json::RecordDesc d = json::record<W>(
      "AudioWaveform", {json::field<&W::durationSecs>("durationSecs"), json::field<&W::rateHz>("rateHz"),
                        json::field<&W::peaks>("peaks")});
  return d;
}

Result<AudioWaveform> compute_audio_waveform(const std::string& prepared_path) {
  FileInput input;
  input.path = prepared_path;
  input.mix.id = "waveform";
  input.mix.gain = 1.0f;
  auto reader = open_wav_audio_input(input);
  if (!reader.ok()) return Err{reader.error()};

  const std::uint64_t frames = reader->total_frames();
  // At least 441 frames, 10 ms at 44100 Hz; past 441 * 65536 frames the rounded-up division widens
  // the bucket to keep the count within the limit.
  const std::uint64_t bucket = std::max<std::uint64_t>(441, (frames + 65535) / 65536);
  const std::uint64_t buckets = (frames + bucket - 1) / bucket;
  AudioWaveform w;
  w.peaks.resize(2 * buckets);
  for (std::uint64_t b = 0; b < buckets; ++b) {
    // Inverted infinities let the first sample replace both ends. The bucket count is rounded up
    // from the frames, so each bucket receives at least one.
    w.peaks[2 * b] = std::numeric_limits<float>::infinity();
    w.peaks[2 * b + 1] = -std::numeric_limits<float>::infinity();
  }
  constexpr std::uint64_t kBlock = 8192;
  std::vector<float> mix(2 * kBlock);
  for (std::uint64_t at = 0; at < frames; at += kBlock) {
    std::uint64_t n = std::min(kBlock, frames - at);
    std::span<float> block(mix.data(), 2 * n);
    std::fill(block.begin(), block.end(), 0.0f);
    if (auto s = mix_file_input_into(*reader, block, static_cast<double>(at) / kPreparedRate); !s.ok())
      return Err{s.error()};
    // Bucket by bucket within the block: no division per sample.
    for (std::uint64_t i = 0; i < n;) {
      const std::uint64_t b = (at + i) / bucket;
      // A bucket can straddle two blocks: with 441 frames, bucket 18 covers 7938 to 8378 and the
      // first block ends at 8192. Its running extremes are therefore reloaded from the peaks.
      const std::uint64_t end = std::min(n, (b + 1) * bucket - at);
      float lo = w.peaks[2 * b], hi = w.peaks[2 * b + 1];
      for (; i < end; ++i) {
        const float l = block[2 * i], r = block[2 * i + 1];
        lo = std::min(lo, std::min(l, r));
        hi = std::max(hi, std::max(l, r));
      }
      w.peaks[2 * b] = lo;
      w.peaks[2 * b + 1] = hi;
    }
  }
  w.durationSecs = static_cast<double>(frames) / kPreparedRate;
  w.rateHz = static_cast<double>(kPreparedRate) / static_cast<double>(bucket);
  return w;
}

}  // namespace qv::audio
