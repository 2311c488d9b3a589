/*
 * Turns a stream of samples into log-mel frames, holding back only the samples that later frames
 * can still need. push computes a frame once its whole window has arrived, and finish adds the
 * tail frames, whose windows run past the end. Both go through compute_frame, which reads the
 * pending samples by absolute index less pending_start_. The caller pushes any number of times and
 * then finishes once, which moves the values out.
 */
#include "audio/beat_spectrogram.hpp"

#include <algorithm>
#include <cmath>

#include "audio/beat_model.hpp"

namespace qv::audio {

namespace {

// Linear below 15 mel and exponential above; both branches meet at 1000 Hz.
double slaney_mel_to_hz(double mel) {
  return mel < 15 ? mel * 66.66666666666667 : 1000.0 * std::exp((mel - 15) * 0.06875177742094912);
}

}  // namespace

// The factor is 1 at 22,050 Hz and 2 at 44,100 Hz, giving windows of 1024 or 2048 samples and hops
// of 441 or 882. Twice the samples also double a tone's magnitude, which the divisor evens out.
// fft_ is built from fft_size_, so that member must stay declared before it.
BeatSpectrogram::BeatSpectrogram(std::uint32_t sample_rate)
    : sample_rate_(sample_rate),
      fft_size_(1024 * std::max<std::uint32_t>(sample_rate / 22050, 1)),
      hop_(441 * std::max<std::uint32_t>(sample_rate / 22050, 1)),
      magnitude_divisor_(32.0f * static_cast<float>(std::max<std::uint32_t>(sample_rate / 22050, 1))),
      fft_(fft_size_) {
  window_.resize(fft_size_);
  for (std::size_t i = 0; i < fft_size_; ++i)
    window_[i] =
        static_cast<float>(0.5 * (1 - std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(fft_size_))));
  // Neighbouring triangles share their points, so 128 bands need 130 of them, running from 30 Hz
  // to about 11,000 Hz.
  std::vector<double> points(kBeatMelBands + 2);
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = slaney_mel_to_hz(static_cast<double>(i) * 49.42757499150438 / 129 + 0.45);
  mel_filters_.resize(kBeatMelBands);
  for (std::size_t m = 0; m < kBeatMelBands; ++m) {
    double lower = points[m], centre = points[m + 1], upper = points[m + 2];
    for (std::size_t k = 0; k <= fft_size_ / 2; ++k) {
      double f = static_cast<double>(k) * sample_rate_ / static_cast<double>(fft_size_);
      auto w =
          static_cast<float>(std::max(std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)), 0.0));
      if (w > 0) mel_filters_[m].emplace_back(static_cast<std::uint32_t>(k), w);
    }
  }
}

void BeatSpectrogram::push(std::span<const float> samples) {
  constexpr std::size_t kPiece = 16384;
  // Working in pieces keeps the pending buffer small even when a whole file is pushed at once.
  for (std::size_t at = 0; at < samples.size(); at += kPiece) {
    auto piece = samples.subspan(at, std::min(kPiece, samples.size() - at));
    for (float s : piece)
      if (std::fabs(s) > peak_) peak_ = std::fabs(s);
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    total_samples_ += piece.size();
    while (frames_done_ * hop_ + fft_size_ / 2 < total_samples_) compute_frame();
    // A whole window before the next centre: the tail frames of finish() reflect about the
    // last sample and reach back past the left edge of their own window.
    std::size_t centre = frames_done_ * hop_;
    std::size_t keep = std::min(total_samples_, centre > fft_size_ ? centre - fft_size_ : 0);
    if (keep > pending_start_) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(keep - pending_start_));
      pending_start_ = keep;
    }
  }
}

void BeatSpectrogram::compute_frame() {
  const auto n = static_cast<std::int64_t>(total_samples_);
  // Reflection repeats every 2 * (n - 1) samples: with n = 5 the period is 8, and positions -2 and
  // 6 both read sample 2. At least two samples are needed, as a single one would have no sample 1
  // to reflect to.
  const std::int64_t period = n < 3 ? 2 : 2 * (n - 1);
  const auto first = static_cast<std::int64_t>(frames_done_ * hop_) - static_cast<std::int64_t>(fft_size_ / 2);
  auto buf = fft_.buffer();
  for (std::size_t i = 0; i < fft_size_; ++i) {
    std::int64_t r = (first + static_cast<std::int64_t>(i)) % period;
    // The remainder of a negative number is negative or zero in C++, so positions before the start
    // are brought into the period here.
    if (r < 0) r += period;
    std::int64_t index = r < n ? r : period - r;
    float s = pending_[static_cast<std::size_t>(index) - pending_start_];
    buf[i] = {s * window_[i], 0.0f};
  }
  fft_.run();
  for (const auto& filter : mel_filters_) {
    float sum = -0.0f;
    for (auto [k, w] : filter) sum += w * std::hypot(buf[k].real(), buf[k].imag()) / magnitude_divisor_;
    values_.push_back(std::log1p(1000.0f * sum));
  }
  ++frames_done_;
}

BeatSpectrogramOutput BeatSpectrogram::finish() && {
  // One second at 22,050 Hz ends with frames 0 to 50, 51 in all. Fewer than two samples give no
  // frames, but still a duration and a peak.
  if (total_samples_ > 1)
    while (frames_done_ <= total_samples_ / hop_) compute_frame();
  return {std::move(values_), static_cast<double>(total_samples_) / sample_rate_, peak_};
}

}  // namespace qv::audio
