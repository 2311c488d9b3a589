// The live performance clock against its figures: pulses delivered in 10 s at 60 a second and
// the spread of their intervals, with a plain sleep_until loop at the same period as the peer
// (what the pulse thread adds over the system's own timer). Prints one line per run; the
// script runs it several times and takes medians.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "output/live_clock.hpp"
#include "testing/fake_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  std::size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;
};

Figures figures(const std::vector<Clock::time_point>& at) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < at.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
  std::sort(gaps.begin(), gaps.end());
  auto rank = [&](double p) { return gaps[std::min(gaps.size() - 1, std::size_t(std::ceil(gaps.size() * p)) - 1)]; };
  return {at.size(), rank(0.5), rank(0.99), gaps.back()};
}

}  // namespace

int main() {
  constexpr auto kSpan = std::chrono::seconds(10);
  qv::testing::FakeApp app;
  std::mutex mutex;
  std::vector<Clock::time_point> pulses;
  app.on_event = [&](const qv::testing::SentEvent& e) {
    if (e.name != "quorvane:live-performance-clock-pulse") return;
    std::lock_guard lock(mutex);
    pulses.push_back(Clock::now());
  };
  auto& clock = app.state().get<qv::LivePerformanceClockState>();
  auto started = Clock::now();
  auto generation = qv::start_live_performance_clock(app, clock, 60);
  std::this_thread::sleep_until(started + kSpan);
  (void)qv::stop_live_performance_clock(clock, *generation);
  Figures ours;
  {
    std::lock_guard lock(mutex);
    ours = figures(pulses);
  }

  std::vector<Clock::time_point> plain;
  const auto period = std::chrono::nanoseconds(16666667);
  started = Clock::now();
  for (int k = 1; Clock::now() < started + kSpan; ++k) {
    std::this_thread::sleep_until(started + k * period);
    plain.push_back(Clock::now());
  }
  Figures peer = figures(plain);
  std::printf("clock pulses %zu p50 %.3f ms p99 %.3f ms max %.3f ms | sleep_until %zu p50 %.3f p99 %.3f max %.3f\n",
              ours.count, ours.p50, ours.p99, ours.max, peer.count, peer.p50, peer.p99, peer.max);
  return 0;
}
