// Prepared WAV files (stereo 16-bit PCM at 44100 Hz) placed on a mix timeline: each input is
// shifted by its offset, cut to its clip window, shaped by its fades and scaled by its gain,
// and added block by block into an interleaved stereo float buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_inputs.hpp"
#include "utils/result.hpp"

namespace qv::audio {

inline constexpr std::uint32_t kPreparedRate = 44100;
inline constexpr std::size_t kMaxMixInputs = 8;

// "Too many audio inputs" or "Invalid audio mix input".
Status<> validate_audio_mix_inputs(std::span<const FileInput> inputs);

// One opened input: its file read sequentially, seeking only when a block does not continue
// where the last read ended.
class PreparedWavReader {
 public:
  PreparedWavReader(PreparedWavReader&&) noexcept = default;
  PreparedWavReader& operator=(PreparedWavReader&&) noexcept = default;

  const FileInput& input() const { return input_; }
  std::uint64_t total_frames() const { return total_frames_; }
  // The "LIST" chunks of type "INFO" met before the data, header and padded payload verbatim.
  const std::vector<std::uint8_t>& extra_chunk_bytes() const { return extra_; }
  const std::vector<std::uint8_t>& block() const { return block_; }
  // A live session changes an input's level while it plays.
  void set_level(float gain, bool muted) {
    input_.mix.gain = gain;
    input_.mix.muted = muted;
  }

  struct Frames {
    std::uint64_t first = 0, count = 0;  // block frames; (0, 0) adds nothing
  };
  // The frames of a block of `frames` frames starting at mix time `start`, read into block().
  Result<Frames> read_frames(std::uint64_t frames, double start);

 private:
  friend Result<PreparedWavReader> open_prepared_wav(const FileInput& input);
  PreparedWavReader() = default;
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  FileInput input_;
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::unique_ptr<char[]> stream_buffer_;
  std::vector<std::uint8_t> extra_, block_;
  std::uint64_t data_start_ = 0, total_frames_ = 0, next_frame_ = 0;
};

Result<PreparedWavReader> open_prepared_wav(const FileInput& input);
// Validates the one input, then opens it.
Result<PreparedWavReader> open_wav_audio_input(const FileInput& input);

// Adds the input's share of the block starting at mix time `start` into `mix` (interleaved
// stereo, two floats a frame); the caller has zeroed it.
Status<> mix_file_input_into(PreparedWavReader& reader, std::span<float> mix, double start);

// The envelope's times in mix seconds, from the input and its file's length.
struct InputTimes {
  double audible_start = 0, audible_end = 0, fade_from = 0, fade_to = 0, fade_in = 0, fade_out = 0;
};
InputTimes input_times(const FileInput& input, std::uint64_t total_frames);

}  // namespace qv::audio
