// The beat model's input: a log-scaled 128-band mel spectrogram at 50 frames a second, built
// as samples arrive, its tail finished by reflection about the last sample.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "audio/fft.hpp"

namespace qv::audio {

struct BeatSpectrogramOutput {
  std::vector<float> values;  // frames × 128, frame-major
  double duration_secs = 0;
  float peak = 0;
};

class BeatSpectrogram {
 public:
  // 22,050 or 44,100 Hz; the frame layout in Hz is the same at both.
  explicit BeatSpectrogram(std::uint32_t sample_rate);
  void push(std::span<const float> samples);
  BeatSpectrogramOutput finish() &&;

 private:
  void compute_frame();
  std::uint32_t sample_rate_;
  std::size_t fft_size_, hop_;
  float magnitude_divisor_;
  std::vector<float> window_;
  std::vector<std::vector<std::pair<std::uint32_t, float>>> mel_filters_;
  ForwardFft fft_;
  std::vector<float> pending_;
  std::size_t pending_start_ = 0, total_samples_ = 0, frames_done_ = 0;
  float peak_ = 0;
  std::vector<float> values_;
};

}  // namespace qv::audio
