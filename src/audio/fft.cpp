/*
 * Holds one FFTW-allocated buffer and an in-place plan over it: callers fill the buffer, run the
 * transform and read the spectrum from the same memory.
 */
#include "audio/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <new>

namespace qv::audio {

std::mutex& fftw_planner_lock() {
  // Never deleted, so objects with static lifetime can still lock it while they destroy their
  // plans at exit.
  static auto* lock = new std::mutex;
  return *lock;
}

struct ForwardFft::Plan {
  fftwf_plan plan = nullptr;
};

ForwardFft::ForwardFft(std::size_t size)
    : size_(std::max<std::size_t>(size, 1)),
      data_(reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(size_))),
      plan_(std::make_unique<Plan>()) {
  if (!data_) throw std::bad_alloc();
  auto* raw = reinterpret_cast<fftwf_complex*>(data_);
  const std::lock_guard planner(fftw_planner_lock());
  // FFTW_ESTIMATE chooses a plan without timing trial transforms, which keeps construction quick.
  plan_->plan = fftwf_plan_dft_1d(int(size_), raw, raw, FFTW_FORWARD, FFTW_ESTIMATE);
}

ForwardFft::~ForwardFft() {
  {
    const std::lock_guard planner(fftw_planner_lock());
    if (plan_->plan) fftwf_destroy_plan(plan_->plan);
  }
  fftwf_free(data_);
}

void ForwardFft::run() { fftwf_execute(plan_->plan); }

}  // namespace qv::audio
