// The pump's building blocks on their own: the cadence grid and timeline positions, the run
// registry's stop and finalize rules, and the native hand-off's identity, headers and mailbox.
#include <gtest/gtest.h>

#include <map>

#include "live/live_render_pump_cadence.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "live/live_render_pump_worker.hpp"
#include "live/native_present_handoff.hpp"
#include "testing/fake_app.hpp"

namespace qv {
namespace {

using std::chrono::nanoseconds;

// Slot offsets are worked out from slot zero and not by adding up a rounded period: slot 3 at 30
// fps is exactly 100,000,000 ns, where three times the rounded 33,333,333 ns would be one short. A
// pump that added periods would drift.
TEST(LiveCadence, SlotsFallOnTheNanosecondGridAndLateFramesTakeTheLatestDueSlot) {
  EXPECT_EQ(*live_render_pump_slot_offset(1, 30), nanoseconds(33'333'333));
  EXPECT_EQ(*live_render_pump_slot_offset(3, 30), nanoseconds(100'000'000));
  EXPECT_EQ(*live_render_pump_due_slot(nanoseconds(0), 30), 0u);
  EXPECT_EQ(*live_render_pump_due_slot(nanoseconds(33'333'332), 30), 0u);
  // A true period is 33,333,333.33 ns, so a plain floor of elapsed time over period would still
  // give slot 0 here. The due slot has to agree with the rounded offset checked above, or a frame
  // woken exactly at its deadline would be handed the slot before it.
  EXPECT_EQ(*live_render_pump_due_slot(nanoseconds(33'333'333), 30), 1u);
  // A render of 2.5 periods started at slot 4 ends in slot 6's period: the next frame takes 6.
  EXPECT_EQ(*live_render_pump_due_slot(nanoseconds(4 * 33'333'333 + 83'333'333), 30), 6u);
  // The last bad rate is finite and positive, but its period of about 0.67 ns is below the clock's
  // resolution. 1e9 fps, one whole nanosecond a frame, is accepted.
  for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY), 1.5e9}) EXPECT_FALSE(live_render_pump_rate_is_schedulable(bad));
  EXPECT_TRUE(live_render_pump_rate_is_schedulable(1e9));
  // At 1e-6 fps a period is 1e15 ns, so this slot lies near 1.8e34 ns, far past a 64-bit
  // nanosecond count. It must come back as an error and not as a wrapped deadline.
  EXPECT_EQ(live_render_pump_slot_offset(UINT64_MAX, 1e-6).error(), "frame cadence deadline overflowed");
}

TEST(LiveCadence, TimelinePositionWrapsAndSnapsToTheFrameStep) {
  document::RenderAnimationProject p;
  p.duration = 2;
  p.frame_rate = 30;
  p.frame_step = 2;
  // t = 2.55 s: base 2.5 plus slot 3 at 60 fps.
  auto pos = live_render_pump_timeline_position(p, 3, 2.5, 60);
  ASSERT_TRUE(pos.ok());
  // The two-second duration is taken off once: 2.55 - 2 = 0.55 s.
  EXPECT_NEAR(pos->timeline_time_seconds, 0.55, 1e-9);
  // 0.55 s x 30 fps = 16.5, which goes down to 16, already a multiple of the frame step 2. The
  // authored time below is that ordinal's time and not the unsnapped 0.55 s.
  EXPECT_EQ(pos->authored_ordinal, 16u);
  EXPECT_DOUBLE_EQ(pos->authored_time_seconds, 16.0 / 30);
  // The unwrapped ordinal keeps the finished loop: 60 frames + 16 = 76. The total stays 2 s x 30
  // fps = 60, not divided by the frame step.
  EXPECT_EQ(pos->unwrapped_authored_ordinal, 76u);
  EXPECT_EQ(pos->total_frame_count, 60u);
  EXPECT_EQ(live_render_pump_timeline_position(p, 0, INFINITY, 60).error(), "Live render pump timeline overflowed");
}

std::shared_ptr<PreparedLiveRenderPumpRun> prepared_run() {
  auto p = std::make_shared<PreparedLiveRenderPumpRun>();
  p->project.duration = 1;
  p->project.frame_rate = 30;
  return p;
}

TEST(LiveRunRegistry, StopRulesFirstStopWinsAndOnlySupersededReplacesRequested) {
  LiveRenderPumpRuntimeState state;
  const auto a = register_live_render_pump_run(state, prepared_run(), {});
  EXPECT_EQ(a.run_id, 1u);
  // Taken before the second registration, so that the first run's status and stop flag can still
  // be read after it has been superseded.
  auto run_a = state.runs.at(a.run_id);
  const auto b = register_live_render_pump_run(state, prepared_run(), {});
  EXPECT_EQ(b.superseded, std::vector<std::uint64_t>{a.run_id});
  EXPECT_EQ(copy_live_render_pump_status(*run_a).stop_reason, LiveRenderPumpStopReason::Superseded);
  EXPECT_TRUE(run_a->stop.raised);

  auto run_b = state.runs.at(b.run_id);
  // Not current any more: a stop of the old run changes nothing.
  EXPECT_FALSE(mark_live_render_pump_run_stopped(run_a->handle, LiveRenderPumpStopReason::Completed));
  EXPECT_TRUE(mark_live_render_pump_run_stopped(run_b->handle, LiveRenderPumpStopReason::Requested));
  // Stopping the current run clears the token to 0, which is why 0 can't also serve as a run id.
  EXPECT_EQ(state.token->load(), 0u);
  EXPECT_FALSE(mark_live_render_pump_run_stopped(run_b->handle, LiveRenderPumpStopReason::Completed));
  // Superseded may overwrite Requested although the token was already cleared by the first stop.
  // After it nothing changes the reason: the later Requested returns false.
  EXPECT_TRUE(mark_live_render_pump_run_stopped(run_b->handle, LiveRenderPumpStopReason::Superseded));
  EXPECT_FALSE(mark_live_render_pump_run_stopped(run_b->handle, LiveRenderPumpStopReason::Requested));
  EXPECT_EQ(copy_live_render_pump_status(*run_b).stop_reason, LiveRenderPumpStopReason::Superseded);

  // A run id never is 0: the counter wraps to 1.
  state.next_run_id = UINT64_MAX;
  EXPECT_EQ(register_live_render_pump_run(state, prepared_run(), {}).run_id, UINT64_MAX);
  EXPECT_EQ(register_live_render_pump_run(state, prepared_run(), {}).run_id, 1u);
}

TEST(LiveRunRegistry, FinalizeNeedsADrainedRunAndRemembersTheEightNewest) {
  testing::FakeApp app;
  LiveRenderPumpRuntimeState state;
  const auto first = register_live_render_pump_run(state, prepared_run(), {}).run_id;
  auto run = state.runs.at(first);
  {
    // No worker runs in this test, so the phase is set by hand. The block drops the status lock
    // before finalize is called on the same run.
    std::lock_guard s(run->handle.status->lock);
    run->handle.status->status.phase = LiveRenderPumpPhase::Running;
  }
  // The drain record is what finalize waits for: a stop alone isn't enough while the record is not
  // marked, because the worker could still be using the run.
  run->drain = std::make_shared<LiveRenderPumpDrainRecord>();
  EXPECT_FALSE(finalize_live_render_pump_run(state, first, app));  // still running
  (void)stop_live_render_pump_run(state, first);
  EXPECT_FALSE(finalize_live_render_pump_run(state, first, app));  // worker not out yet
  mark_live_render_pump_drained(*run->drain);
  EXPECT_TRUE(finalize_live_render_pump_run(state, first, app));
  // A repeated finalize still succeeds although the run has left the map, because its id is
  // remembered in the history.
  EXPECT_TRUE(finalize_live_render_pump_run(state, first, app));
  EXPECT_EQ(state.runs.count(first), 0u);  // pruned, still known by the history

  // Eight more finalized ids make nine with the first, so the oldest falls out of a history of
  // eight. These runs never get a drain record, and a stop alone lets them finalize.
  for (int i = 0; i < 8; ++i) {
    const auto id = register_live_render_pump_run(state, prepared_run(), {}).run_id;
    (void)stop_live_render_pump_run(state, id);
    EXPECT_TRUE(finalize_live_render_pump_run(state, id, app));
  }
  EXPECT_FALSE(finalize_live_render_pump_run(state, first, app));  // out of the history and pruned
}

TEST(LiveRunRegistry, TheFirstStartupReportStays) {
  LiveRenderPumpStartupSlot slot;
  offer_live_render_pump_outcome(slot, LiveRenderPumpStartupSlot::State::Started);
  // A late report is dropped whole: neither its state nor its text reaches the slot.
  offer_live_render_pump_outcome(slot, LiveRenderPumpStartupSlot::State::Failed, "late");
  EXPECT_EQ(slot.state, LiveRenderPumpStartupSlot::State::Started);
  EXPECT_TRUE(slot.error.empty());
  // The prefix takes 8 characters, leaving the last 7 digits of the run id within the 15 that
  // Linux allows for a thread name.
  EXPECT_EQ(live_render_pump_thread_name(12345678901234ull), "qv-live-8901234");
  EXPECT_LE(live_render_pump_thread_name(UINT64_MAX).size(), 15u);
}

TEST(NativePresentHandoff, HeadersParseAsPositiveDecimalIds) {
  const std::string_view h = kNativePresentSessionHeader;
  // An empty expected error means the value is accepted, as with a leading plus. The twenty-digit
  // value is 2^64, one more than fits, and zero parses but gets a message of its own.
  const std::map<std::string, std::string> cases = {
      {"+5", ""},
      {"-5", "invalid x-quorvane-native-present-session request header"},
      {"+", "invalid x-quorvane-native-present-session request header"},
      {"", "invalid x-quorvane-native-present-session request header"},
      {"5a", "invalid x-quorvane-native-present-session request header"},
      {"18446744073709551616", "invalid x-quorvane-native-present-session request header"},
      {"0", "x-quorvane-native-present-session request header must be positive"},
  };
  for (const auto& [value, error] : cases) {
    auto r = parse_native_present_header_id(h, value);
    EXPECT_EQ(r.ok() ? "" : r.error(), error) << value;
  }
  EXPECT_EQ(*parse_native_present_header_id(h, "18446744073709551615"), UINT64_MAX);
  // Stands in for the request's header lookup. The returned views point into the map parameter,
  // which lives until the read has finished.
  auto headers = [](std::map<std::string_view, std::string> m) {
    return read_native_present_handoff_headers([&](std::string_view k) -> std::optional<std::string_view> {
      auto it = m.find(k);
      return it == m.end() ? std::nullopt : std::optional<std::string_view>(it->second);
    });
  };
  EXPECT_EQ(headers({{kNativePresentSessionHeader, "5"}}).error(),
            "missing required x-quorvane-native-present-handoff-nonce request header");
  // Both are checked as text before either is parsed.
  EXPECT_EQ(headers({{kNativePresentSessionHeader, "x"}, {kNativePresentNonceHeader, "\x7f"}}).error(),
            "invalid x-quorvane-native-present-handoff-nonce request header");
  EXPECT_EQ(headers({{kNativePresentSessionHeader, "+5"}, {kNativePresentNonceHeader, "9"}})->handoff_nonce, 9u);
}

// The width serves as a mark to tell two mailbox frames apart.
NativePresentFrame mailbox_frame(std::uint64_t session, std::optional<std::uint64_t> epoch = std::nullopt,
                                 std::uint32_t width = 1, std::shared_ptr<NativePresentTicket> ticket = nullptr) {
  NativePresentFrame f;
  f.session = session;
  f.epoch = epoch;
  f.width = width;
  f.ticket = std::move(ticket);
  return f;
}

TEST(NativePresentHandoff, NoncesOnlyMoveForwardAndTheNewestFrameWins) {
  const auto session = begin_native_present_session();
  EXPECT_TRUE(admit_native_present_handoff(session, 9));
  EXPECT_FALSE(admit_native_present_handoff(session, 7));
  // The newest nonce may be admitted again, while a lower one is refused, and a higher one is
  // refused too when it comes with another session.
  EXPECT_TRUE(admit_native_present_handoff(session, 9));
  EXPECT_TRUE(admit_native_present_handoff(session, 10));
  EXPECT_FALSE(admit_native_present_handoff(session, 9));
  EXPECT_FALSE(admit_native_present_handoff(session + 1, 11));
  const auto epoch = native_present_lifecycle().epoch.load();
  EXPECT_TRUE(is_native_present_identity_current(session, epoch, 10));
  EXPECT_FALSE(is_native_present_identity_current(session, epoch, 9));

  // Presenter and session are process-wide, so the test first removes whatever presenter is there,
  // and clears both again at its end for the tests that follow.
  withdraw_native_presenter();
  EXPECT_EQ(enqueue_native_present_frame(mailbox_frame(session)), NativeEnqueue::Refused);  // no presenter
  auto presenter = publish_native_presenter(session);
  auto waiting = std::make_shared<NativePresentTicket>();
  EXPECT_EQ(enqueue_native_present_frame(mailbox_frame(session + 1)), NativeEnqueue::Refused);
  EXPECT_EQ(enqueue_native_present_frame(mailbox_frame(session, epoch, 1, waiting)),
            NativeEnqueue::Accepted);
  EXPECT_EQ(enqueue_native_present_frame(mailbox_frame(session, epoch, 2)), NativeEnqueue::Accepted);
  // The mailbox has one slot: the second frame replaced the first, which counts as displaced.
  EXPECT_EQ(presenter->mailbox->width, 2u);
  EXPECT_EQ(presenter->displaced_frames, 1u);
  // Displaced while it waited: marked, and it never becomes a presented frame's count twice.
  EXPECT_TRUE(waiting->displaced);
  // A ticket turns ready once. Being displaced doesn't prevent that first change, but being
  // abandoned does, as the next ticket shows.
  EXPECT_TRUE(make_native_present_ticket_ready(*waiting));
  EXPECT_FALSE(make_native_present_ticket_ready(*waiting));
  auto abandoned = std::make_shared<NativePresentTicket>();
  abandon_native_present_ticket(*abandoned);
  EXPECT_FALSE(make_native_present_ticket_ready(*abandoned));
  EXPECT_EQ(abandoned->state, NativePresentTicket::Abandoned);
  withdraw_native_presenter();
  reset_native_present_session();
}

}  // namespace
}  // namespace qv
