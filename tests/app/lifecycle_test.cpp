// The exit guard, window and page-load teardown, and the liveness probe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <thread>

#include "app/app_exit.hpp"
#include "control_input/osc.hpp"
#include "control_input/service.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "output/live_clock.hpp"
#include "output/realtime_output.hpp"
#include "state/live_state.hpp"
#include "state/media_state.hpp"
#include "state/webview_health.hpp"
#include "support.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// A UDP port that was free a moment ago: the kernel picks one for a socket bound to 0.
std::uint16_t free_loopback_port() {
  auto probe = control_input::bind_osc_loopback_socket(0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Binding to 0 leaves the choice to the kernel, so the number has to be read back from the
  // socket; it comes in network byte order.
  getsockname(probe->get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Counts over the app's whole event list, so a result covers everything sent since the harness was
// built, not since the last count.
std::size_t count_events(const testing::FakeApp& app, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : app.events()) n += e.name == name;
  return n;
}

// A true result means the exit is held and the page is asked; false lets it go ahead. Each held
// request sends its own event, so two requests give two.
TEST(ExitGuard, HoldsQuitsOnlyWhileReadyAndNotApproved) {
  Harness h;
  auto& guard = h.app.state().get<AppExitGuard>();
  EXPECT_FALSE(on_exit_requested(h.app, 0));
  EXPECT_EQ(count_events(h.app, "quorvane:request-app-exit"), 0u);

  h.call("set_app_exit_guard_ready", R"({"ready":true})");
  EXPECT_TRUE(on_exit_requested(h.app, 0));
  EXPECT_TRUE(on_exit_requested(h.app, std::nullopt));
  auto events = h.app.events();
  ASSERT_EQ(count_events(h.app, "quorvane:request-app-exit"), 2u);
  EXPECT_EQ(events.back().payload, "null");
  EXPECT_EQ(events.back().window, "main");
  // A restart passes even while the guard is ready and nothing has been approved.
  EXPECT_FALSE(on_exit_requested(h.app, kRestartExitCode));

  EXPECT_EQ(h.call("approve_app_exit")->text, "null");
  EXPECT_TRUE(guard.approved.load());
  // Approving requests the exit itself, with code 0. The guard must then let that request through,
  // or the approved exit would be held again.
  EXPECT_EQ(h.app.exit_requests(), std::vector<int>{0});
  EXPECT_FALSE(on_exit_requested(h.app, 0));
}

TEST(ExitGuard, AHeldExitGoesAheadOnlyWhenThePageIsSilent) {
  for (bool page_answers : {true, false}) {
    Harness h;
    auto& guard = h.app.state().get<AppExitGuard>();
    guard.page_silence = {100ms, 80ms};
    // Nonce 0 records that the page has answered at least once. Without such a first answer no
    // probe starts, as the liveness tests show; the ping for the held exit is then answered with
    // 1.
    h.call("ack_webview_alive", R"({"nonce":0})");
    h.call("set_app_exit_guard_ready", R"({"ready":true})");
    EXPECT_TRUE(on_exit_requested(h.app, 0));
    if (page_answers) h.call("ack_webview_alive", R"({"nonce":1})");
    // Silence lets the exit through after 180 ms, however late a busy machine gets there; an
    // answer must hold it for well past that.
    for (int i = 0; i < (page_answers ? 40 : 500) && h.app.exit_requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    // Forty waits of 10 ms give an answering page 400 ms, over twice the 180 ms of allowed
    // silence. A silent page gets up to 5 s, and the loop ends as soon as an exit request appears.
    EXPECT_EQ(h.app.exit_requests(), page_answers ? std::vector<int>{} : std::vector<int>{0}) << page_answers;
    EXPECT_EQ(guard.approved.load(), !page_answers);
  }
}

TEST(ExitGuard, EditorCloseIsHeldButLiveOutputsStillEnd) {
  Harness h;
  // The fake window has to exist first, or its absence after the close would prove nothing.
  h.app.windows.insert("realtime-output");
  auto& output = h.app.state().get<RealtimeOutputState>();
  output.enabled = true;
  (*output.main.lock())->active = true;
  auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
  const auto run_id = register_live_render_pump_run(pump, std::make_shared<PreparedLiveRenderPumpRun>(), {}).run_id;
  // Copied out before the close, because the registry no longer holds the run by the time the test
  // ends.
  const auto run = pump.runs.at(run_id);
  h.call("set_app_exit_guard_ready", R"({"ready":true})");

  // Holding the editor's close and ending the live outputs happen in the same call: the window
  // stays, while the output is switched off and its window goes.
  EXPECT_TRUE(on_window_close_requested(h.app, "main"));
  auto events = h.app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "quorvane:request-app-exit");
  EXPECT_EQ(events.back().window, std::nullopt);  // to every webview
  EXPECT_FALSE(output.enabled.load());
  EXPECT_FALSE(h.app.has_window("realtime-output"));
  // The run is superseded at once and finalized by the drain thread.
  EXPECT_EQ(copy_live_render_pump_status(*run).stop_reason, LiveRenderPumpStopReason::Superseded);
  // The registry may be read only after this join, since the drain thread is what moves the run
  // from runs to finalized_history.
  pump.join_threads(std::chrono::seconds(10));
  std::lock_guard registry(pump.registry_lock);
  EXPECT_TRUE(pump.runs.empty());
  EXPECT_EQ(pump.finalized_history, std::deque<std::uint64_t>{run_id});
}

TEST(ExitGuard, ClosingTheOutputWindowAnnouncesOnlyAnActiveSession) {
  Harness h;
  auto& output = h.app.state().get<RealtimeOutputState>();
  // Closing the output window is not held in either case; the active flag decides only whether an
  // event is sent.
  EXPECT_FALSE(on_window_close_requested(h.app, "realtime-output"));
  EXPECT_EQ(count_events(h.app, "quorvane:realtime-output-state"), 0u);
  (*output.main.lock())->active = true;
  EXPECT_FALSE(on_window_close_requested(h.app, "realtime-output"));
  auto events = h.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvane:realtime-output-state");
  EXPECT_EQ(events[0].payload, "false");
}

TEST(PageLoad, EditorReloadEndsLiveSessionsButKeepsTheGuard) {
  Harness h;
  h.call("set_app_exit_guard_ready", R"({"ready":true})");
  auto& video = h.app.state().get<LiveVideoState>();
  (*video.sessions->lock())->emplace("s1", LiveVideoSession{"camera"});
  auto& control = h.app.state().get<control_input::ControlInputState>();
  // A real session on a free port, so that the page load has something to end.
  ASSERT_TRUE(control_input::start_control_input(control, {std::nullopt, free_loopback_port()}).ok());
  auto& clock = h.app.state().get<LivePerformanceClockState>();
  // The counter is reached without the harness and may have been moved by other tests, so only the
  // difference is checked.
  std::uint64_t runs_before = shared_playback_run_counter().load();

  on_page_load_started(h.app, "main");
  EXPECT_TRUE((*video.sessions->lock())->empty());
  EXPECT_FALSE((*control.slot.lock())->session);
  // The start of the load moves the epoch from its fresh value to 1, and the end of the load must
  // leave it there.
  EXPECT_EQ((*clock.slot.lock())->pulse_epoch, 1u);
  EXPECT_EQ(shared_playback_run_counter().load(), runs_before + 1);
  EXPECT_TRUE(h.app.state().get<AppExitGuard>().ready.load());

  on_page_load_finished(h.app, "main");
  EXPECT_EQ((*clock.slot.lock())->pulse_epoch, 1u);
}

TEST(Generations, WrapToOneAndNeverZero) {
  // Adding 1 to the largest 64-bit value gives 0, which is skipped, so the result is 1.
  EXPECT_EQ(next_generation(0), 1u);
  EXPECT_EQ(next_generation(41), 42u);
  EXPECT_EQ(next_generation(UINT64_MAX), 1u);
}

class Liveness : public ::testing::Test {
 protected:
  // The harness must be declared before health, whose initializer takes a reference out of it.
  Harness h;
  WebviewHealth& health = h.app.state().get<WebviewHealth>();
  // The first time is the wait after the first ping, the second the wait after the repeated one.
  LivenessTimings fast{200ms, 150ms};

  // Waits up to 5 s for the probe to clear its flag, then 20 ms more, so that work the probe does
  // just after clearing it can still finish.
  void wait_idle() {
    for (int i = 0; i < 500 && health.probe_in_flight.load(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);
  }
};

TEST_F(Liveness, NoProbeBeforeThePageFirstAnswers) {
  start_liveness_probe(h.app, health, fast);
  // Both checks can follow at once, as no probe was started.
  EXPECT_TRUE(h.app.events().empty());
  EXPECT_FALSE(health.probe_in_flight.load());
}

TEST_F(Liveness, AnsweredPingEndsTheProbe) {
  // The first answer is what allows probes at all; the ping that follows carries nonce 1.
  h.call("ack_webview_alive", R"({"nonce":0})");
  start_liveness_probe(h.app, health, fast);
  start_liveness_probe(h.app, health, fast);  // a second focus during the probe starts nothing
  h.call("ack_webview_alive", R"({"nonce":1})");
  wait_idle();
  auto events = h.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvane:liveness-ping");
  EXPECT_EQ(events[0].payload, "1");
  EXPECT_TRUE(h.app.reloads().empty());
}

TEST_F(Liveness, SilentPageIsPingedTwiceThenReloaded) {
  h.call("ack_webview_alive", R"({"nonce":0})");
  start_liveness_probe(h.app, health, fast);
  // With the fast timings the second ping follows after 200 ms and the reload after another 150
  // ms, about 350 ms in all.
  wait_idle();
  EXPECT_EQ(count_events(h.app, "quorvane:liveness-ping"), 2u);
  EXPECT_EQ(h.app.reloads(), std::vector<std::string>{"main"});
  // A late answer still raises the acknowledged nonce, and a lower one never lowers it.
  h.call("ack_webview_alive", R"({"nonce":1})");
  h.call("ack_webview_alive", R"({"nonce":0})");
  EXPECT_EQ(health.acknowledged_nonce.load(), 1u);
}

TEST_F(Liveness, AnswerToTheRepeatedPingAvoidsTheReload) {
  h.call("ack_webview_alive", R"({"nonce":0})");
  // The answer follows the repeated ping, with a second wait long enough that a busy machine
  // cannot let the reload pass before the answer goes out.
  start_liveness_probe(h.app, health, {200ms, 1000ms});
  for (int i = 0; i < 500 && count_events(h.app, "quorvane:liveness-ping") < 2; ++i) std::this_thread::sleep_for(10ms);
  // Nonce 1 is still accepted as the answer after the second ping.
  h.call("ack_webview_alive", R"({"nonce":1})");
  wait_idle();
  EXPECT_EQ(count_events(h.app, "quorvane:liveness-ping"), 2u);
  EXPECT_TRUE(h.app.reloads().empty());
}

}  // namespace
}  // namespace qv
