// Native presentation in a window: switching it on and off through the real command, the
// worker drawing what producers hand over (and only what is still current), a producer that
// never finishes its frame, and the picture the worker composes.
#include <cstring>
#include <regex>
#include <thread>

#include "image/color_convert.hpp"
#include "live/native_present_compose.hpp"
#include "live/native_present_diagnostics.hpp"
#include "live/native_present_lifecycle.hpp"
#include "live/native_present_worker.hpp"
#include "live_pump_fixture.hpp"

namespace qv {
namespace {

using namespace testing;
using namespace std::chrono_literals;

Bytes presented_frame_body(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Bytes b(9 + std::size_t{w} * h * 4, 0);
  std::memcpy(b.data(), &w, 4);
  std::memcpy(b.data() + 4, &h, 4);
  for (std::size_t i = 9; i < b.size(); i += 4) std::memcpy(b.data() + i, rgba.data(), 4);
  return b;
}

std::map<std::string, std::string> handoff_headers(std::uint64_t session, std::uint64_t nonce) {
  return {{std::string(kNativePresentSessionHeader), std::to_string(session)},
          {std::string(kNativePresentNonceHeader), std::to_string(nonce)}};
}

bool worker_thread_alive() {
  for (const auto& [id, name] : process_threads())
    if (name == "qv-native-pres") return true;
  return false;
}
// A joined thread can still be listed in /proc for a moment: the kernel wakes the joiner before
// it removes the task.
bool worker_thread_gone() {
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(5ms))
    if (!worker_thread_alive()) return true;
  return false;
}
// The worker names itself once it runs.
bool worker_thread_started() {
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(5ms))
    if (worker_thread_alive()) return true;
  return false;
}

std::array<std::uint8_t, 4> pixel_at(const RecordingCanvas::Picture& p, std::uint32_t x, std::uint32_t y) {
  std::array<std::uint8_t, 4> out{};
  std::memcpy(out.data(), p.rgba.data() + (std::size_t{y} * p.width + x) * 4, 4);
  return out;
}

TEST(NativePresentWindow, EnablingOpensASessionTheWindowShowsFramesOfAndDisablingEndsIt) {
  Harness h;
  const json::Value on = parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})"));
  const std::uint64_t session = u64_at(on, "session");
  ASSERT_NE(session, 0u) << answer_text(h, "get_native_present_lifecycle", "{}");
  EXPECT_EQ(on.find("initialized")->as_bool(), true);
  EXPECT_EQ(on.find("revealed")->as_bool(), false);
  EXPECT_TRUE(h.app.attached_canvases().contains("main"));
  EXPECT_TRUE(worker_thread_started());
  // Asked again while on: the same session, nothing rebuilt.
  EXPECT_EQ(u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session"), session);

  auto canvas = h.app.canvas("main");
  ASSERT_TRUE(canvas);
  EXPECT_EQ(raw_call(h, "native_present_frame", presented_frame_body(4, 4, {255, 0, 0, 255}), handoff_headers(session, 1)).text,
            "null");
  ASSERT_TRUE(canvas->wait_for_pictures(1, 5s));
  const auto picture = canvas->pictures().back();
  EXPECT_EQ(picture.width, 64u);
  EXPECT_EQ(picture.height, 48u);
  // Without a viewport the frame is fitted and centred: red in the middle.
  EXPECT_EQ(pixel_at(picture, 32, 24), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  const std::string shown = R"({"session":)" + std::to_string(session) + R"(,"epoch":)" +
                            std::to_string(native_present_lifecycle().epoch.load()) +
                            R"(,"initialized":true,"revealed":true,"presentSequence":1,"handoffNonce":1})";
  for (int i = 0; i < 200 && answer_text(h, "get_native_present_lifecycle", "{}") != shown; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(answer_text(h, "get_native_present_lifecycle", "{}"), shown);

  const std::uint64_t epoch = native_present_lifecycle().epoch.load();
  EXPECT_EQ(answer_text(h, "set_native_present_enabled", R"({"enabled":false})"),
            R"({"session":0,"epoch":0,"initialized":false,"revealed":false,"presentSequence":0,"handoffNonce":0})");
  EXPECT_GT(native_present_lifecycle().epoch.load(), epoch);
  EXPECT_FALSE(h.app.attached_canvases().contains("main"));
  EXPECT_TRUE(worker_thread_gone());
  EXPECT_FALSE(native_presenter_shared());
  // A frame for the ended session reaches nothing.
  EXPECT_EQ(raw_call(h, "native_present_frame", presented_frame_body(1, 1, {0, 0, 0, 255}), handoff_headers(session, 1)).text,
            "null");
  EXPECT_EQ(canvas->pictures().size(), 1u);
}

TEST(NativePresentWindow, AFailedOrOvertakenEnableLeavesPresentationOff) {
  Harness h;
  h.app.failing_window_ops.insert("canvas");
  EXPECT_EQ(u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session"), 0u);
  EXPECT_TRUE(worker_thread_gone());
  h.app.failing_window_ops.clear();

  // An intent that a newer one overtook is skipped; the newer one decides.
  auto older = next_native_present_intent();
  auto newer = next_native_present_intent();
  ASSERT_TRUE(older.ok() && newer.ok());
  ASSERT_TRUE(apply_native_present_intent(h.app, "main", true, *older).ok());
  EXPECT_EQ(native_present_lifecycle().session.load(), 0u);
  ASSERT_TRUE(apply_native_present_intent(h.app, "main", true, *newer).ok());
  EXPECT_NE(native_present_lifecycle().session.load(), 0u);
  disable_native_presentation(&h.app);
  EXPECT_EQ(native_present_lifecycle().session.load(), 0u);
  EXPECT_TRUE(worker_thread_gone());
}

TEST(NativePresentWindow, TheWorkerDrawsOnlyCurrentReadyFramesAndOutlivesAProducerThatNeverFinishes) {
  Harness h;
  const std::uint64_t session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(session, 0u);
  ASSERT_TRUE(admit_native_present_handoff(session, 1));
  auto canvas = h.app.canvas("main");
  const std::uint64_t epoch = native_present_lifecycle().epoch.load();
  auto live_frame = [&](std::uint64_t frame_epoch, std::shared_ptr<NativePresentTicket> ticket) {
    NativePresentFrame f;
    f.session = session;
    f.handoff_nonce = 1;
    f.epoch = frame_epoch;
    f.width = f.height = 2;
    f.payload.assign(16, 200);
    f.ticket = std::move(ticket);
    return f;
  };

  // A producer that hands a frame over and then never publishes it (it died).
  auto stuck = std::make_shared<NativePresentTicket>();
  ASSERT_EQ(enqueue_native_present_frame(live_frame(epoch, stuck)), NativeEnqueue::Accepted);
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 400 && native_present_counters().abandoned == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(native_present_counters().abandoned, 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - began, kNativePresentTicketWait - 50ms);
  EXPECT_FALSE(make_native_present_ticket_ready(*stuck));  // too late: the frame was given up

  // A frame of an old epoch is refused; a ready one of the current epoch is drawn.
  ASSERT_EQ(enqueue_native_present_frame(live_frame(epoch - 1, nullptr)), NativeEnqueue::Accepted);
  for (int i = 0; i < 400 && native_present_counters().rejected == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(native_present_counters().rejected, 1u);
  auto ready = std::make_shared<NativePresentTicket>();
  ASSERT_EQ(enqueue_native_present_frame(live_frame(epoch, ready)), NativeEnqueue::Accepted);
  EXPECT_TRUE(make_native_present_ticket_ready(*ready));
  EXPECT_TRUE(canvas->wait_for_pictures(1, 5s));
  for (int i = 0; i < 400 && native_present_counters().presented == 0; ++i) std::this_thread::sleep_for(5ms);
  const NativePresentCounters c = native_present_counters();
  EXPECT_EQ(c.presented, 1u);
  EXPECT_EQ(c.failed, 0u);
  EXPECT_EQ(canvas->pictures().size(), 1u);  // neither the abandoned nor the stale frame was shown

  // A clear that drains waits for the worker and still succeeds with it running.
  const std::string cleared = answer_text(
      h, "clear_pending_native_frame",
      R"({"expectedSession":)" + std::to_string(session) + R"(,"expectedEpoch":)" + std::to_string(epoch) +
          R"(,"expectedHandoffNonce":1,"drainBeforeClear":true})");
  EXPECT_EQ(cleared, R"({"cleared":true,"epoch":)" + std::to_string(epoch + 1) + "}");
  disable_native_presentation(&h.app);
}

// A frame that reached the screen is recorded only for the identity still current and while the
// present sequence has a number left; the last number is set directly, as no run reaches it.
TEST(NativePresentWindow, APresentIsRecordedOnlyWhileItsIdentityIsCurrentAndTheSequenceLasts) {
  Harness h;
  const std::uint64_t session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(session, 0u);
  ASSERT_TRUE(admit_native_present_handoff(session, 2));
  auto& l = native_present_lifecycle();
  const std::uint64_t epoch = l.epoch.load();
  struct Case {
    std::uint64_t session, epoch, nonce;
  };
  for (const Case c : {Case{session + 1, epoch, 2}, Case{session, epoch + 1, 2}, Case{session, epoch, 1}, Case{0, epoch, 0}})
    EXPECT_FALSE(record_native_present_presented(c.session, c.epoch, c.nonce)) << c.session << "/" << c.epoch << "/" << c.nonce;
  EXPECT_EQ(l.present_sequence.load(), 0u);
  EXPECT_TRUE(record_native_present_presented(session, epoch, 2));
  EXPECT_EQ(l.present_sequence.load(), 1u);
  EXPECT_EQ(l.presented_handoff_nonce.load(), 2u);

  // Through the worker: the frame is shown, but with no number left it is counted failed and
  // the sequence does not wrap to look like a new session's first frame.
  auto canvas = h.app.canvas("main");
  l.present_sequence.store(UINT64_MAX);
  ASSERT_EQ(raw_call(h, "native_present_frame", presented_frame_body(2, 2, {9, 9, 9, 255}), handoff_headers(session, 2)).text,
            "null");
  for (int i = 0; i < 1000 && native_present_counters().failed == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(native_present_counters().failed, 1u);
  EXPECT_EQ(native_present_counters().presented, 0u);
  EXPECT_EQ(canvas->pictures().size(), 1u);
  EXPECT_EQ(l.present_sequence.load(), UINT64_MAX);
  disable_native_presentation(&h.app);
}

// A canvas laid out at 4 x 4 that refuses every picture it is handed.
struct RefusingCanvas final : NativeCanvas {
  Size pixel_size() const override { return {4, 4}; }
  void show(NativeCanvasPicture) override { throw std::runtime_error("canvas refused the picture"); }
  bool on_screen() const override { return true; }
  Tally tally() const override { return {}; }
};

TEST(NativePresentWindow, AFailedRepresentAfterAViewportIsCountedAsSuch) {
  const LiveSession s = open_live_session();
  withdraw_native_presenter();
  ASSERT_TRUE(start_native_present_worker(s.session, std::make_shared<RefusingCanvas>()).ok());
  configure_native_present_capture(true, true, s.session, s.epoch);
  NativePresentFrame f;
  f.session = s.session;
  f.handoff_nonce = s.nonce;
  f.epoch = s.epoch;
  f.width = f.height = 1;
  f.payload.assign(4, 255);
  ASSERT_EQ(enqueue_native_present_frame(std::move(f)), NativeEnqueue::Accepted);
  for (int i = 0; i < 1000 && native_present_counters().failed == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(native_present_counters().failed, 1u);
  NativeViewportPayload look;
  look.width = look.height = 4;
  ASSERT_TRUE(offer_native_present_viewport({s.session, s.nonce}, look));
  json::Value p = parsed(native_present_performance_json());
  for (int i = 0; i < 1000 && p.find("lastViewportDisposition")->is_null(); ++i) {
    std::this_thread::sleep_for(2ms);
    p = parsed(native_present_performance_json());
  }
  EXPECT_EQ(u64_at(p, "viewportPresentFailed"), 1u);
  EXPECT_EQ(u64_at(p, "viewportApplied"), 0u);
  EXPECT_EQ(json::write_compact(*p.find("lastViewportDisposition")), R"("presentFailed")");
  configure_native_present_capture(false, true, s.session, s.epoch);
  stop_native_present_worker();
  reset_native_present_session();
}

// A drain ends with the reason it could not finish; its deadline is fixed before anything waits.
TEST(NativePresentHandoff, ADrainSaysWhyItCouldNotFinish) {
  using Clock = std::chrono::steady_clock;
  EXPECT_EQ(native_present_drain_deadline(Clock::time_point::max()).error(), "native presentation drain deadline overflowed");
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(*native_present_drain_deadline(now), now + kNativePresentDrainWait);

  // No worker takes the frame, so the drain waits until something else ends it.
  enum class End { Deadline, WorkerStops, SessionEnds, SessionReplaced };
  const std::pair<End, std::string> cases[] = {
      {End::Deadline, "native presentation worker did not drain within 5 seconds"},
      {End::WorkerStops, "native presentation worker stopped during drain"},
      {End::SessionEnds, "native presenter session changed during drain"},
      {End::SessionReplaced, "native presenter session changed during drain"},
  };
  for (const auto& [end, text] : cases) {
    const LiveSession s = open_live_session();
    NativePresentFrame f;
    f.session = s.session;
    f.handoff_nonce = s.nonce;
    f.width = f.height = 1;
    f.payload.assign(4, 0);
    ASSERT_EQ(enqueue_native_present_frame(std::move(f)), NativeEnqueue::Accepted);
    const auto deadline = Clock::now() + (end == End::Deadline ? 50ms : 20s);
    std::optional<Status<>> drained;
    std::thread drain([&] { drained = drain_native_presenter(s.session, deadline); });
    std::this_thread::sleep_for(20ms);
    if (end == End::SessionEnds) reset_native_present_session();
    if (end == End::SessionReplaced) begin_native_present_session();
    if (end != End::Deadline) withdraw_native_presenter();
    drain.join();
    ASSERT_TRUE(drained && !drained->ok());
    EXPECT_EQ(drained->error(), text);
    // The barrier is lifted in every case: the session's frames are taken again.
    if (auto presenter = native_presenter_shared()) {
      EXPECT_FALSE(presenter->drain_session);
    }
    withdraw_native_presenter();
  }
}

TEST(NativePresentWindow, AViewportPlacesTheFrameAndRedrawsTheRetainedOne) {
  Harness h;
  const std::uint64_t session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(session, 0u);
  auto canvas = h.app.canvas("main");
  ASSERT_EQ(raw_call(h, "native_present_frame", presented_frame_body(2, 2, {0, 0, 255, 255}), handoff_headers(session, 1)).text,
            "null");
  ASSERT_TRUE(canvas->wait_for_pictures(1, 5s));
  // Canvas at (8, 4), 16 x 8; grey background, no grid.
  const std::string payload = "[0,0,64,48,8,4,16,8,1,[1,1,1,1],[0,0,0,1],4,[0.5,0.5,0.5,1],[0,0,0,0],20,1]";
  EXPECT_EQ(answer_text(h, "set_native_present_viewport",
                        R"({"payload":)" + payload + R"(,"expectedSession":)" + std::to_string(session) +
                            R"(,"handoffNonce":1})"),
            "null");
  ASSERT_TRUE(canvas->wait_for_pictures(2, 5s));
  const auto p = canvas->pictures().back();
  EXPECT_EQ(pixel_at(p, 7, 4), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  EXPECT_EQ(pixel_at(p, 8, 4), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel_at(p, 23, 11), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel_at(p, 24, 11), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  EXPECT_EQ(pixel_at(p, 16, 12), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  // A viewport of no device pixel ratio is refused: the frame stays where it was.
  const std::string flat = "[0,0,64,48,0,0,64,48,0,[1,1,1,1],[0,0,0,1],4,[0.5,0.5,0.5,1],[0,0,0,0],20,1]";
  EXPECT_EQ(answer_text(h, "set_native_present_viewport",
                        R"({"payload":)" + flat + R"(,"expectedSession":)" + std::to_string(session) +
                            R"(,"handoffNonce":1})"),
            "null");
  ASSERT_EQ(raw_call(h, "native_present_frame", presented_frame_body(2, 2, {0, 0, 255, 255}), handoff_headers(session, 1)).text,
            "null");
  ASSERT_TRUE(canvas->wait_for_pictures(3, 5s));
  EXPECT_EQ(pixel_at(canvas->pictures().back(), 7, 4), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  const auto pictures = canvas->pictures();
  ASSERT_EQ(pictures.size(), 3u);
  // The new look composed its surroundings once; the next frame in it reused them.
  EXPECT_NE(pictures[1].surroundings, pictures[0].surroundings);
  EXPECT_EQ(pictures[2].surroundings, pictures[1].surroundings);
  disable_native_presentation(&h.app);
}

TEST(NativePresentWindow, HealthTellsWhenTheCanvasCanBeTrusted) {
  Harness h;
  EXPECT_EQ(answer_text(h, "get_native_present_health", "{}"),
            R"({"admission":{"state":"known","owner":null},"session":0,"epoch":0,"initialized":false,"revealed":false,)"
            R"("presentSequence":0,"handoffNonce":0,"healthy":false,"layerBusy":false,"layerAttached":false,"layerVisible":false})");
  const std::uint64_t session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(session, 0u);
  auto canvas = h.app.canvas("main");
  ASSERT_EQ(raw_call(h, "native_present_frame", presented_frame_body(2, 2, {0, 255, 0, 255}), handoff_headers(session, 1)).text,
            "null");
  ASSERT_TRUE(canvas->wait_for_pictures(1, 5s));
  auto health = [&] { return parsed(answer_text(h, "get_native_present_health", "{}")); };
  // Shown, but the page has not placed it yet: not to be trusted.
  json::Value before = health();
  for (int i = 0; i < 200 && before.find("revealed")->as_bool() != true; ++i) before = health();
  EXPECT_EQ(before.find("layerAttached")->as_bool(), true);
  EXPECT_EQ(before.find("layerVisible")->as_bool(), true);
  EXPECT_EQ(before.find("healthy")->as_bool(), false);
  EXPECT_EQ(u64_at(*before.find("admission")->find("owner"), "handoffNonce"), 1u);

  const std::string payload = "[0,0,64,48,0,0,64,48,1,[1,1,1,1],[0,0,0,1],4,[0,0,0,1],[0,0,0,0],20,1]";
  answer_text(h, "set_native_present_viewport",
              R"({"payload":)" + payload + R"(,"expectedSession":)" + std::to_string(session) + R"(,"handoffNonce":1})");
  ASSERT_TRUE(canvas->wait_for_pictures(2, 5s));
  EXPECT_EQ(health().find("healthy")->as_bool(), true);

  // A probe that finds the worker's mailbox taken reports busy instead of waiting.
  auto shared = native_presenter_shared();
  {
    std::lock_guard held(shared->mailbox_lock);
    const json::Value busy = health();
    EXPECT_EQ(busy.find("layerBusy")->as_bool(), true);
    EXPECT_EQ(json::write_compact(*busy.find("admission")), R"({"state":"busy"})");
  }
  disable_native_presentation(&h.app);
}

TEST(NativePresentWindow, ALiveRunInTheEnabledWindowIsPreparedAndItsFramesReachTheCanvas) {
  Harness h;
  ASSERT_TRUE(h.app.state().get<ImageStateManager>().create_blank_canvas_image(16, 8, CanvasColorSpace::Srgb,
                                                                            Rgba8{10, 20, 30, 255}).ok());
  LiveSession s;
  s.session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(s.session, 0u);
  ASSERT_TRUE(admit_native_present_handoff(s.session, s.nonce));
  s.epoch = native_present_lifecycle().epoch.load();
  const json::Value prepared = parsed(answer_text(h, "prepare_live_render_pump", live_request(s, "[]", 30)));
  ASSERT_EQ(prepared.find("prepared")->as_bool(), true) << json::write_compact(prepared);
  const std::uint64_t id = u64_at(prepared, "runId");
  ASSERT_EQ(answer_text(h, "arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
  auto canvas = h.app.canvas("main");
  EXPECT_TRUE(canvas->wait_for_pictures(3, 10s));
  end_live_runs(h);
  const auto pictures = canvas->pictures();
  ASSERT_FALSE(pictures.empty());
  // The canvas colour of the blank picture, fitted into the middle of the surface.
  EXPECT_EQ(pixel_at(pictures.back(), 32, 24), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
  disable_native_presentation(&h.app);
}

TEST(NativePresentWindow, ParkedFramesAreReleasedByGenerationOnceAndNotAfterANewEpoch) {
  Harness h;
  const std::uint64_t session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(session, 0u);
  ASSERT_TRUE(admit_native_present_handoff(session, 1));
  auto canvas = h.app.canvas("main");
  const std::uint64_t epoch = native_present_lifecycle().epoch.load();
  auto park = [&](std::uint64_t generation, std::uint8_t lane, std::uint64_t nonce = 1) {
    return park_native_present_frame({Bytes(16, 90), session, epoch, nonce, generation, 2, 2, 0, lane});
  };
  EXPECT_FALSE(park(0, 0));     // no generation
  EXPECT_FALSE(park(7, 0, 2));  // a nonce the page has not handed over
  for (std::uint64_t g = 1; g <= 4; ++g) ASSERT_TRUE(park(g, 0));
  ASSERT_TRUE(park(4, 0));  // the same generation again replaces its entry
  ASSERT_TRUE(park(4, 1));
  EXPECT_EQ(parked_native_present_frames(), kParkedNativeFrames);
  auto release = [&](std::uint64_t generation, std::string lane, std::uint64_t nonce = 1) {
    return answer_text(h, "present_pending_frame",
                       R"({"generation":)" + std::to_string(generation) + lane + R"(,"expectedSession":)" +
                           std::to_string(session) + R"(,"expectedHandoffNonce":)" + std::to_string(nonce) + "}");
  };
  const std::pair<std::pair<std::uint64_t, std::string>, std::string> cases[] = {
      {{1, ""}, "false"},                                    // pushed out by newer parks
      {{4, R"(,"lane":2)"}, "unknown native present lane: 2"},
      {{4, R"(,"lane":1)"}, "true"},
      {{4, R"(,"lane":1)"}, "false"},                        // released once
      {{4, ""}, "true"},                                     // no lane means lane 0
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(release(request.first, request.second), want) << request.first;
  EXPECT_TRUE(canvas->wait_for_pictures(1, 5s));
  EXPECT_EQ(release(3, "", 5), "false");  // another nonce
  {
    std::lock_guard gate(native_present_lifecycle_gate());
    std::unique_lock write(native_present_identity_lock());
    (void)begin_native_present_epoch();
  }
  EXPECT_EQ(parked_native_present_frames(), 0u);
  EXPECT_EQ(release(3, ""), "false");
  disable_native_presentation(&h.app);
}

TEST(NativePresentWindow, ARenderParksItsFrameOrPresentsItDirectlyAndSaysSoInItsDeliveryByte) {
  Harness h;
  ASSERT_TRUE(h.app.state().get<ImageStateManager>().create_blank_canvas_image(8, 4, CanvasColorSpace::Srgb,
                                                                            Rgba8{0, 200, 0, 255}).ok());
  const std::uint64_t session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(session, 0u);
  ASSERT_TRUE(admit_native_present_handoff(session, 1));
  auto canvas = h.app.canvas("main");
  auto render = [&](std::string extra) {
    auto a = h.call("render_effect_stack", R"({"items":[],"scale":1)" + extra + "}");
    return a ? *a : Answer::error("no answer");
  };
  const std::string native = R"(,"presentNative":true,"nativePresentSession":)" + std::to_string(session) +
                             R"(,"nativePresentHandoffNonce":1)";
  const std::string stale = R"(,"presentNative":true,"nativePresentSession":)" + std::to_string(session) +
                            R"(,"nativePresentHandoffNonce":9)";
  // Without the current identity the pixels only go to the page.
  for (const std::string& extra : {std::string(), stale}) {
    const Answer plain = render(extra);
    ASSERT_EQ(plain.kind, Answer::Kind::Bytes) << plain.text;
    EXPECT_EQ(plain.bytes.size(), 18u + 8 * 4 * 4);
    EXPECT_EQ(plain.bytes[17], 0);
  }
  // Interactive: the pixels go to the page and a copy waits for release by its generation.
  const Answer parked = render(native);
  ASSERT_EQ(parked.kind, Answer::Kind::Bytes) << parked.text;
  ASSERT_EQ(parked.bytes.size(), 18u + 8 * 4 * 4);
  std::uint64_t generation = 0;
  std::memcpy(&generation, parked.bytes.data() + 9, 8);
  ASSERT_NE(generation, 0u);
  EXPECT_EQ(parked.bytes[17], 1);
  EXPECT_EQ(answer_text(h, "present_pending_frame",
                        R"({"generation":)" + std::to_string(generation) + R"(,"lane":1,"expectedSession":)" +
                            std::to_string(session) + R"(,"expectedHandoffNonce":1})"),
            "true");
  ASSERT_TRUE(canvas->wait_for_pictures(1, 5s));
  // An animation frame is presented at once.
  const std::size_t before = canvas->pictures().size();
  const Answer direct = render(native + R"(,"forAnimation":true)");
  ASSERT_EQ(direct.kind, Answer::Kind::Bytes) << direct.text;
  EXPECT_EQ(direct.bytes[17], 1);
  ASSERT_TRUE(canvas->wait_for_pictures(before + 1, 5s));
  EXPECT_EQ(pixel_at(canvas->pictures().back(), 32, 24), (std::array<std::uint8_t, 4>{0, 200, 0, 255}));
  disable_native_presentation(&h.app);
}

TEST(NativePresentWindow, DiagnosticsCountWhileCaptureIsOnAndShowTheLastDrainedClear) {
  Harness h;
  const std::uint64_t session = u64_at(parsed(answer_text(h, "set_native_present_enabled", R"({"enabled":true})")), "session");
  ASSERT_NE(session, 0u);
  auto canvas = h.app.canvas("main");
  auto configure = [&](bool enabled, bool reset) {
    return answer_text(h, "configure_native_present_diagnostics",
                       std::string(R"({"enabled":)") + (enabled ? "true" : "false") + R"(,"reset":)" +
                           (reset ? "true" : "false") + "}");
  };
  // Waits until the worker has counted the frame as presented.
  auto push = [&](std::uint64_t presented) {
    ASSERT_EQ(raw_call(h, "native_present_frame", presented_frame_body(2, 2, {9, 9, 9, 255}), handoff_headers(session, 1)).text,
              "null");
    for (int i = 0; i < 1000 && native_present_counters().presented < presented; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(native_present_counters().presented, presented);
  };
  auto performance = [&] {
    const json::Value d = parsed(answer_text(h, "get_native_present_diagnostics", "{}"));
    EXPECT_EQ(d.find("nativePresentActive")->as_bool(), true);
    EXPECT_EQ(u64_at(d, "activeSession"), session);
    return *d.find("performance");
  };
  push(1);  // before capture: not counted
  ASSERT_EQ(configure(true, true), "null");
  push(2);
  push(3);
  json::Value p = performance();
  EXPECT_EQ(u64_at(p, "presented"), 2u);
  EXPECT_EQ(u64_at(p, "mailboxSubmissions"), 2u);
  EXPECT_EQ(u64_at(p, "session"), session);
  EXPECT_EQ(json::write_compact(*p.find("lastOutcome")), R"("presented")");
  EXPECT_EQ(u64_at(*p.find("presentationIntervals"), "samples"), 1u);
  ASSERT_EQ(configure(true, false), "null");  // the same identity: the counters stay
  EXPECT_EQ(u64_at(performance(), "presented"), 2u);
  ASSERT_EQ(configure(false, true), "null");
  push(4);
  p = performance();
  EXPECT_EQ(p.find("captureEnabled")->as_bool(), false);
  EXPECT_EQ(u64_at(p, "presented"), 0u);

  const std::uint64_t epoch = native_present_lifecycle().epoch.load();
  auto clear = [&](std::uint64_t at, bool drain) {
    return answer_text(h, "clear_pending_native_frame",
                       R"({"expectedSession":)" + std::to_string(session) + R"(,"expectedEpoch":)" + std::to_string(at) +
                           R"(,"expectedHandoffNonce":1,"drainBeforeClear":)" + (drain ? "true" : "false") + "}");
  };
  // The report's own text, for its key order.
  auto last_completed = [&] {
    const std::string report = answer_text(h, "get_native_present_diagnostics", "{}");
    const std::size_t from = report.find(R"("lastCompleted":)"), to = report.find(R"(,"hostWindow")");
    return from == std::string::npos || to == std::string::npos ? report : report.substr(from + 16, to - from - 16);
  };
  EXPECT_EQ(last_completed(), "null");
  ASSERT_EQ(clear(epoch, true), R"({"cleared":true,"epoch":)" + std::to_string(epoch + 1) + "}");
  EXPECT_EQ(last_completed(), R"({"drained":true,"session":)" + std::to_string(session) + R"(,"epoch":)" +
                                  std::to_string(epoch) +
                                  R"(,"handoffNonce":1,"pendingFrames":0,"inFlightFrames":0,"pendingViewports":0,"inFlightViewports":0})");
  ASSERT_EQ(clear(epoch + 1, false), R"({"cleared":true,"epoch":)" + std::to_string(epoch + 2) + "}");
  EXPECT_EQ(last_completed(), "null");
  disable_native_presentation(&h.app);
}

// The summaries count 60 of their events each and start afresh; Live outcomes and presenting
// viewports count for the worker, other outcomes and applied viewports do not.
TEST(NativePresentDiagnostics, WorkerAndMailboxSummariesComeEverySixtyEvents) {
  std::vector<PerfSummary> seen;
  observe_native_present_summaries([&](const PerfSummary& s) { seen.push_back(s); });
  auto fields = [](const PerfSummary& s) {
    std::string out = s.message + ":";
    for (const auto& f : s.fields) out += " " + std::string(f.name) + "=" + f.value;
    return out;
  };
  using O = NativePresentOutcome;
  using V = NativeViewportDisposition;
  auto outcome = [](O o, bool live) { note_native_present_outcome(o, live, std::nullopt, std::nullopt); };
  configure_native_present_capture(true, true, 7, 3);
  for (int i = 0; i < 50; ++i) outcome(O::Presented, true);
  for (int i = 0; i < 5; ++i) outcome(O::Occluded, true);
  for (int i = 0; i < 3; ++i) outcome(O::Failed, false);
  for (int i = 0; i < 3; ++i) outcome(O::Rejected, true);
  note_native_viewport_disposition(V::Applied);
  note_native_viewport_disposition(V::GeometryRejected);
  note_native_viewport_disposition(V::Occluded);
  EXPECT_TRUE(seen.empty()) << "59 counted outcomes";
  note_native_viewport_disposition(V::PresentFailed);
  ASSERT_EQ(seen.size(), 1u);
  const std::string worker = fields(seen[0]);
  EXPECT_TRUE(worker.starts_with("native present worker summary: session=7 epoch=3 outcomes=60 presented=50 "
                                 "occluded=6 rejected=3 failed=1 interval_samples=49 interval_mean_ms="))
      << worker;
  EXPECT_TRUE(std::regex_search(worker, std::regex(R"( interval_max_ms=\d+\.\d\d delivered_fps=\d+\.\d$)"))) << worker;
  // The next window's first interval runs from the last presented frame of the one before.
  for (int i = 0; i < 60; ++i) outcome(O::Presented, true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(fields(seen[1]).find(" outcomes=60 presented=60 occluded=0 rejected=0 failed=0 interval_samples=60 "),
            std::string::npos) << fields(seen[1]);

  seen.clear();
  for (int i = 0; i < 59; ++i) note_native_present_mailbox_event(i % 4 == 0);
  EXPECT_TRUE(seen.empty());
  note_native_present_mailbox_event(false);
  note_native_present_mailbox_event(true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(fields(seen[0]), "native present mailbox summary: session=7 epoch=3 submissions=60 displaced=15");
  for (int i = 0; i < 59; ++i) note_native_present_mailbox_event(false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(fields(seen[1]), "native present mailbox summary: session=7 epoch=3 submissions=60 displaced=1");

  // Neither capture nor perf logging: nothing is recorded.
  seen.clear();
  configure_native_present_capture(false, true, 7, 3);
  for (int i = 0; i < 60; ++i) outcome(O::Presented, true), note_native_present_mailbox_event(false);
  EXPECT_TRUE(seen.empty());
  observe_native_present_summaries(nullptr);
}

TEST(NativePresentCompose, BackgroundGridCheckerboardAndFrameEachTakeTheirPixels) {
  // A 4 x 2 frame, left half red, right half transparent, drawn into (4, 2) 8 x 4 of a 20 x 12
  // surface; checker cells of 2, grid lines 1 wide every 5.
  Bytes frame(4 * 2 * 4, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) frame[(y * 4 + x) * 4] = 255, frame[(y * 4 + x) * 4 + 3] = 255;
  NativeViewportPayload look;
  look.x = 4, look.y = 2, look.width = 8, look.height = 4;
  look.checker_a = {1, 1, 1, 1};
  look.checker_b = {0, 0, 0, 1};
  look.checker_cell = 2;
  look.background = {0, 0, 1, 1};
  look.grid_color = {0, 1, 0, 0.5f};
  look.grid_spacing = 5, look.grid_line_width = 1;
  const NativeCanvasPicture picture = compose_native_canvas(20, 12, look, {frame, 4, 2, 0});
  // The canvas rectangle is a layer of its own over a transparent hole in the surroundings.
  EXPECT_EQ((std::array{picture.x, picture.y, picture.rect_width, picture.rect_height}), (std::array{4u, 2u, 8u, 4u}));
  int transparent = 0;
  for (std::size_t i = 3; i < picture.surroundings->size(); i += 4) transparent += (*picture.surroundings)[i] == 0;
  EXPECT_EQ(transparent, 8 * 4);
  const Bytes out = flatten_native_picture(picture);
  auto at = [&](int x, int y) {
    std::array<std::uint8_t, 4> px{};
    std::memcpy(px.data(), out.data() + (y * 20 + x) * 4, 4);
    return px;
  };
  using Px = std::array<std::uint8_t, 4>;
  const std::pair<std::pair<int, int>, Px> cases[] = {
      {{1, 1}, {0, 0, 255, 255}},    // background
      {{15, 1}, {0, 128, 127, 255}}, // half-transparent grid line over the background
      {{1, 10}, {0, 128, 127, 255}}, // grid row
      {{4, 2}, {255, 0, 0, 255}},    // the frame's red half
      {{7, 5}, {255, 0, 0, 255}},
      {{8, 2}, {255, 255, 255, 255}},  // checkerboard behind the transparent half
      {{10, 2}, {0, 0, 0, 255}},
      {{10, 4}, {255, 255, 255, 255}},
      {{11, 5}, {255, 255, 255, 255}},  // a grid column inside the canvas stays checkerboard
      {{12, 2}, {0, 0, 255, 255}},      // just right of the canvas
  };
  for (const auto& [xy, want] : cases) EXPECT_EQ(at(xy.first, xy.second), want) << xy.first << "," << xy.second;

  // A Display P3 frame is shown in sRGB.
  Bytes p3 = {200, 100, 50, 255};
  Bytes srgb = p3;
  ASSERT_TRUE(image::convert_rgba_color_space(srgb, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok());
  ASSERT_NE(srgb, p3);
  NativeViewportPayload whole = look;
  whole.x = whole.y = 0, whole.width = 2, whole.height = 2;
  const Bytes shown = flatten_native_picture(compose_native_canvas(2, 2, whole, {p3, 1, 1, 1}));
  EXPECT_EQ(Bytes(shown.begin(), shown.begin() + 4), srgb);
  // Nonsense geometry draws the surroundings only, and no frame pixels are read past the end.
  whole.x = std::nan(""), whole.width = -5;
  const NativeCanvasPicture nonsense = compose_native_canvas(2, 2, whole, {p3, 1, 1, 1});
  EXPECT_TRUE(nonsense.well_formed());
  EXPECT_EQ(nonsense.rect_rgba.size(), 0u);
  EXPECT_EQ(flatten_native_picture(nonsense), compose_native_surroundings(2, 2, whole));
  // Surroundings of another size are composed afresh rather than laid under the wrong surface.
  const auto small = std::make_shared<const Bytes>(compose_native_surroundings(2, 2, look));
  EXPECT_EQ(compose_native_canvas(20, 12, look, {frame, 4, 2, 0}, small).surroundings->size(), 20u * 12 * 4);
}

}  // namespace
}  // namespace qv
