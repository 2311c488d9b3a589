// Forward complex transforms of one fixed length on FFTW (single precision). FFTW's planner is
// not thread-safe, so every plan in the process is made and destroyed under one lock; executing
// a plan on its own buffer needs none. FFTW's header stays in the .cpp file.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

namespace qv::audio {

// The one lock every FFTW plan of the process is made and destroyed under.
std::mutex& fftw_planner_lock();

// X[k] = sum x[n] e^(-2 pi i k n / N), unnormalised, in place on the transform's own buffer.
class ForwardFft {
 public:
  explicit ForwardFft(std::size_t size);
  ~ForwardFft();
  ForwardFft(const ForwardFft&) = delete;
  ForwardFft& operator=(const ForwardFft&) = delete;

  std::size_t size() const { return size_; }
  std::span<std::complex<float>> buffer() { return {data_, size_}; }
  void run();

 private:
  struct Plan;
  std::size_t size_;
  std::complex<float>* data_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace qv::audio
