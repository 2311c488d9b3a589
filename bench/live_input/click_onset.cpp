// From a click written into the default sink (a null sink of a private PulseAudio, which
// run.sh starts) to the first frame event whose newest onset is that click, with "System
// audio" captured live; and the capture worker's CPU time over the run. Prints the median and
// 95th percentile latencies and the worker's share of one core.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/live_session.hpp"
#include "audio/pulse_audio.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qv::audio;

constexpr int kClicks = 60;
constexpr auto kGap = std::chrono::milliseconds(700);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double thread_cpu_secs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  std::mutex lock;
  std::vector<Clock::time_point> written;  // when each click's first sample was handed over
  std::vector<double> latencies;
  std::size_t paired = 0;
  std::uint64_t last_onset = UINT64_MAX;
  std::atomic<clockid_t> worker_clock{0};
  std::atomic<bool> clock_taken{false};

  LiveAudioState state;
  LiveAudioStart start;
  start.inputs = {{"System audio", {"sys", 1.0f, false}}};
  start.session_token = "bench";
  auto sink = [&](const LiveAudioFrame& f) {
    if (!clock_taken.exchange(true)) {
      clockid_t c;
      pthread_getcpuclockid(pthread_self(), &c);
      worker_clock = c;
    }
    if (!f.frame || f.frame->recent_onsets.empty()) return;
    const std::uint64_t newest = f.frame->recent_onsets.front().index;
    if (newest == last_onset) return;
    last_onset = newest;
    // Clicks are 700 ms apart: an onset belongs to the newest click, if that has none yet.
    std::lock_guard g(lock);
    if (written.empty() || paired == written.size()) return;
    const double latency = ms(Clock::now() - written.back());
    if (latency < 600) latencies.push_back(latency);
    paired = written.size();
  };
  if (auto s = start_live_audio(state, std::move(start), sink); !s.ok()) {
    std::fprintf(stderr, "live audio did not start: %s\n", s.error().c_str());
    return 1;
  }
  std::atomic<int> pending{0};
  std::size_t left = 0;  // samples of the click still to write, on the stream's thread
  auto player = PulsePlaybackStream::open_default([&](float* out, std::size_t count, std::uint16_t channels) {
    std::fill(out, out + count, 0.0f);
    if (left == 0 && pending.load() > 0) {
      --pending;
      left = 441;
      std::lock_guard g(lock);
      written.push_back(Clock::now());
    }
    for (std::size_t i = 0; i + channels <= count && left > 0; i += channels, --left)
      for (std::size_t c = 0; c < channels; ++c) out[i + c] = 0.8f * ((left / 4) % 2 ? 1.0f : -1.0f);
  });
  if (!player.ok()) {
    std::fprintf(stderr, "no playback: %s\n", player.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = clock_taken ? thread_cpu_secs(worker_clock) : 0;
  const auto wall0 = Clock::now();
  for (int i = 0; i < kClicks; ++i) {
    ++pending;
    std::this_thread::sleep_for(kGap);
  }
  const double cpu = thread_cpu_secs(worker_clock) - cpu0, wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  player->reset();
  stop_live_audio(state, std::nullopt);
  std::lock_guard g(lock);
  std::printf("click -> onset frame: %zu of %zu clicks, median %.1f ms, p95 %.1f ms (gate <= 120 ms)\n", latencies.size(),
              written.size(), percentile(latencies, 0.5), percentile(latencies, 0.95));
  std::printf("capture worker CPU: %.2f %% of one core (target < 5 %%)\n", 100 * cpu / wall);
  return 0;
}
