// The live performance clock: its rate rules, generations, the cadence of its pulses, and that a
// stalled main thread gets one pulse, not a backlog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/app_exit.hpp"
#include "json/text.hpp"
#include "output/live_clock.hpp"
#include "output_harness.hpp"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct PulseLog {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, json::Value>> pulses;

  void attach(FakeApp& app) {
    app.on_event = [this](const SentEvent& e) {
      if (e.name != "quorvane:live-performance-clock-pulse") return;
      std::lock_guard lock(mutex);
      pulses.emplace_back(Clock::now(), *json::parse(e.payload));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return pulses.size();
  }
  std::vector<std::uint64_t> sequences() {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> out;
    for (auto& [at, p] : pulses) out.push_back(*p.find("sequence")->as_u64());
    return out;
  }
};

TEST(LiveClockRate, RatesAndTheirPeriods) {
  for (auto [fps, ns] : std::vector<std::pair<double, long long>>{
           {60, 16666667}, {30, 33333333}, {24, 41666667}, {1, 1000000000}, {120, 8333333}})
    EXPECT_EQ(validate_live_clock_fps(fps)->count(), ns) << fps;
  for (double bad : {0.5, 121.0, std::nan(""), double(INFINITY)})
    EXPECT_EQ(validate_live_clock_fps(bad).error(), "Live clock FPS must be finite and between 1 and 120") << bad;
  OutputHarness h;
  EXPECT_EQ(h.call("start_live_performance_clock", R"({"targetFps":"fast"})")->text.rfind("invalid args `targetFps`", 0),
            0u);
  EXPECT_EQ(h.call("start_live_performance_clock", R"({"targetFps":60})", "settings")->text,
            "window settings is not allowed to use this canvas output command");
}

TEST(LiveClockCommands, GenerationsDecideWhatUpdateAndStopReach) {
  OutputHarness h;
  PulseLog log;
  log.attach(h.app);
  EXPECT_EQ(h.call("start_live_performance_clock", R"({"targetFps":60})")->text, "1");
  EXPECT_EQ(h.call("start_live_performance_clock", R"({"targetFps":60})")->text, "2");
  EXPECT_EQ(h.call("update_live_performance_clock", R"({"generation":1,"targetFps":30})")->text, "false");
  EXPECT_EQ(h.call("update_live_performance_clock", R"({"generation":2,"targetFps":60})")->text, "true");
  ASSERT_TRUE(h.app.wait_for_event("quorvane:live-performance-clock-pulse", 2s));
  // A new rate starts the sequence again at 1.
  EXPECT_EQ(h.call("update_live_performance_clock", R"({"generation":2,"targetFps":120})")->text, "true");
  std::size_t before = log.size();
  std::this_thread::sleep_for(100ms);
  auto seqs = log.sequences();
  ASSERT_GT(seqs.size(), before);
  EXPECT_EQ(seqs[before], 1u);
  EXPECT_EQ(h.call("stop_live_performance_clock", R"({"generation":2})")->text, "true");
  EXPECT_EQ(h.call("stop_live_performance_clock", R"({"generation":2})")->text, "false");
  EXPECT_FALSE((*h.app.state().get<LivePerformanceClockState>().slot.lock())->pulse_activity);

  // Closing the editor window stops the pulses; the next start takes the following generation.
  EXPECT_EQ(h.call("start_live_performance_clock", R"({"targetFps":60})")->text, "3");
  on_window_close_requested(h.app, "main");
  EXPECT_EQ(h.call("update_live_performance_clock", R"({"generation":3,"targetFps":30})")->text, "false");
  EXPECT_EQ(h.call("start_live_performance_clock", R"({"targetFps":60})")->text, "4");
  on_page_load_started(h.app, "main");
}

TEST(LiveClockCadence, SixtyASecondKeepsItsScheduleAndStopsAtOnce) {
  OutputHarness h;
  PulseLog log;
  log.attach(h.app);
  auto started = Clock::now();
  ASSERT_EQ(h.call("start_live_performance_clock", R"({"targetFps":60})")->text, "1");
  std::this_thread::sleep_until(started + 2s);
  // The window ends when the stop is asked for, not when this thread was meant to wake.
  const double window_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  ASSERT_EQ(h.call("stop_live_performance_clock", R"({"generation":1})")->text, "true");
  std::size_t at_stop = log.size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.size(), at_stop);  // none after the stop

  std::lock_guard lock(log.mutex);
  ASSERT_GE(log.pulses.size(), 2u);
  EXPECT_GE(log.pulses.front().first - started, 16ms);  // the first one period after the start
  // A starved pulse thread skips the deadlines it slept through rather than making them up, so on
  // a loaded machine fewer pulses arrive and the ends of the window may lose some. What must hold:
  // no more pulses than deadlines, pulses until the stop, and most of them on one grid of the
  // period (a clock that sleeps a period after each pulse drifts off any grid).
  constexpr double period_ms = 1000.0 / 60;
  std::vector<double> gaps, phases;
  for (std::size_t i = 0; i < log.pulses.size(); ++i) {
    const double at = std::chrono::duration<double, std::milli>(log.pulses[i].first - started).count();
    phases.push_back(std::fmod(at, period_ms));
    if (i == 0) continue;
    gaps.push_back(std::chrono::duration<double, std::milli>(log.pulses[i].first - log.pulses[i - 1].first).count());
    EXPECT_EQ(*log.pulses[i].second.find("sequence")->as_u64(), i + 1);
  }
  const double last_ms = std::chrono::duration<double, std::milli>(log.pulses.back().first - started).count();
  EXPECT_LE(double(log.pulses.size()), window_ms / period_ms + 1) << "missed deadlines were made up in a burst";
  EXPECT_GE(last_ms, window_ms - 10 * period_ms) << "the pulses stopped before the clock did";
  // The largest share of phases within 2 ms of each other, around the period's circle.
  std::sort(phases.begin(), phases.end());
  std::size_t on_grid = 0;
  for (std::size_t i = 0, n = phases.size(); i < n; ++i) {
    std::size_t k = 0;
    for (double p : phases) k += std::fmod(p - phases[i] + period_ms, period_ms) <= 2.0;
    on_grid = std::max(on_grid, k);
  }
  EXPECT_GE(on_grid * 2, phases.size()) << on_grid << " of " << phases.size() << " pulses on one grid";
  // The spread under load is the benchmark's figure (bench/outputs); here the schedule itself:
  // the median interval is the period.
  std::sort(gaps.begin(), gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], 16.667, 1.5);
  EXPECT_EQ(*log.pulses[0].second.find("targetFps")->as_f64(), 60.0);
  EXPECT_EQ(*log.pulses[0].second.find("generation")->as_u64(), 1u);
}

// A shell whose main thread is busy: work posted to it waits until the test runs it.
class StalledMainApp : public FakeApp {
 public:
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(queue_mutex);
    queued.push_back(std::move(fn));
  }
  std::size_t run_queued() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(queue_mutex);
      now.swap(queued);
    }
    for (auto& fn : now) fn();
    return now.size();
  }
  std::mutex queue_mutex;
  std::vector<std::function<void()>> queued;
};

TEST(LiveClockCadence, AStalledMainThreadGetsTheNewestPulseOnly) {
  StalledMainApp app;
  PulseLog log;
  log.attach(app);
  auto& clock = app.state().get<LivePerformanceClockState>();
  ASSERT_EQ(*start_live_performance_clock(app, clock, 60), 1u);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app.run_queued(), 1u);
  auto seqs = log.sequences();
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_GE(seqs[0], 25u);  // the newest of the half second, not the first
  // Once the main thread runs again, pulses keep their pace: no burst of the missed ones.
  std::this_thread::sleep_for(100ms);
  app.run_queued();
  EXPECT_EQ(log.size(), 2u);
  ASSERT_TRUE(*stop_live_performance_clock(clock, 1));
  app.run_queued();
  EXPECT_EQ(log.size(), 2u);  // a pulse queued before the stop is not delivered after it
}

}  // namespace
}  // namespace qv::testing
