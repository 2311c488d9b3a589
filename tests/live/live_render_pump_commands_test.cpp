// The Live render pump through its commands, as the page calls them: refusals, the state
// machine's exact answers, frames on the cadence grid and clean-up that leaves no thread.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_exit.hpp"
#include "audio/live_session.hpp"
#include "live/live_render_pump_worker.hpp"
#include "state/live_state.hpp"
#include "json/number_format.hpp"
#include "live_pump_fixture.hpp"
#include "testing/process_memory.hpp"

namespace qv {
namespace {

using namespace testing;

class LiveRenderPump : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = h.app.state().get<ImageStateManager>().create_blank_canvas_image(64, 48, CanvasColorSpace::Srgb,
                                                                                 Rgba8{10, 20, 30, 255});
    ASSERT_TRUE(made.ok()) << made.error();
    s = open_live_session();
  }
  void TearDown() override {
    end_live_runs(h);
    withdraw_native_presenter();
  }

  std::string call(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
    return answer_text(h, command, args, window);
  }

  // Prepares and arms a run of an empty stack; answers its id.
  std::uint64_t start_run(double fps = 60) {
    const auto prepared = parsed(call("prepare_live_render_pump", live_request(s, "[]", fps)));
    const std::uint64_t id = u64_at(prepared, "runId");
    EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
    return id;
  }

  Harness h;
  LiveSession s;
};

TEST_F(LiveRenderPump, PrepareRefusesBadRequestsWithTheirTexts) {
  auto req = [&](std::string_view project, double scale, double start, double fps, std::string_view identity) {
    return R"({"request":{"project":)" + std::string(project) + R"(,"effects":[],"scale":)" + json::display_f64(scale) +
           R"(,"startTimeSeconds":)" + json::display_f64(start) + R"(,"targetFps":)" + json::display_f64(fps) +
           std::string(identity) + "}}";
  };
  const std::string p4 = live_project(4, 30);
  const std::string id = R"(,"nativePresentSession":5,"nativePresentEpoch":0,"nativePresentHandoffNonce":1)";
  const std::pair<std::string, std::string> cases[] = {
      {req(p4, 0, 0, 60, id), "Live render pump scale must be finite and in (0, 1], got 0"},
      {req(p4, 1.0000001, 0, 60, id), "Live render pump scale must be finite and in (0, 1], got 1.0000001"},
      {req(p4, -0.5, 0, 60, id), "Live render pump scale must be finite and in (0, 1], got -0.5"},
      {req(live_project(0, 30), 1, 0, 60, id), "Live render pump timeline duration must be finite and positive, got 0"},
      {req(live_project(4, 0), 1, 0, 60, id), "Live render pump authored frame rate must be finite and positive, got 0"},
      {req(live_project(1e300, 1e300), 1, 0, 60, id), "Live render pump authored frame count is out of range"},
      {req(p4, 1, 4, 60, id), "Live render pump start time must be within [0, 4), got 4"},
      {req(p4, 1, 4.5, 60, id), "Live render pump start time must be within [0, 4), got 4.5"},
      {req(p4, 1, 0, 0.5, id), "Live render pump target FPS must be finite and between 1 and 120, got 0.5"},
      {req(p4, 1, 0, 120.5, id), "Live render pump target FPS must be finite and between 1 and 120, got 120.5"},
      {req(p4, 1, 0, 60, R"(,"nativePresentSession":0,"nativePresentEpoch":0,"nativePresentHandoffNonce":1)"),
       "Live render pump native presenter identities must be positive"},
      {req(p4, 1, 0, 60, R"(,"nativePresentSession":5,"nativePresentEpoch":0)"),
       "Live render pump native presenter identity must include session, epoch, and handoff"},
      {req(p4, 1, 0, 60, id + R"(,"windowsSharedFrameDocumentGeneration":"")"),
       "Live render pump Windows document generation must contain 1 to 128 bytes"},
      {req(p4, 1, 0, 60, R"(,"liveAudioProgram":{"bindings":[]})"),
       "Native Live audio program requires NativePresent transport"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(call("prepare_live_render_pump", args), error) << args;

  // The window is checked before any value; reader errors name the argument and the command.
  EXPECT_EQ(call("prepare_live_render_pump", req(p4, 0, 0, 60, id), "preferences"),
            "Live render pump commands require the main window, got preferences");
  EXPECT_TRUE(call("prepare_live_render_pump", "{}").starts_with("invalid args `request` for command "
                                                                 "`prepare_live_render_pump`"));
  EXPECT_TRUE(call("prepare_live_render_pump", req(p4, 1, 0, 60, R"(,"nativePresentSession":5.0)"))
                  .starts_with("invalid args `request`"));
  // Bounds themselves and a start of -0 are accepted (here answered by the transport check).
  for (const auto& args : {req(p4, 1, -0.0, 1, id), req(p4, 1, 0, 120, id)})
    EXPECT_EQ(call("prepare_live_render_pump", args), R"({"prepared":false,"reason":"transportUnavailable"})");
}

TEST_F(LiveRenderPump, EveryCommandRefusesAnotherWindow) {
  const std::pair<std::string, std::string> calls[] = {
      {"arm_live_render_pump", R"({"runId":1})"},
      {"stop_live_render_pump", "{}"},
      {"get_live_render_pump_status", "{}"},
      {"settle_live_render_pump_presentation", R"({"runId":1,"sequence":1,"disposition":"presented"})"},
      {"finalize_live_render_pump_presentation", R"({"runId":1})"},
      {"update_live_render_pump_parameters", R"({"runId":1,"revision":1,"changes":[]})"},
      {"update_live_render_pump_audio_overrides", R"({"runId":1,"revision":1,"overrides":[]})"},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(call(command, args, "preferences"), "Live render pump commands require the main window, got preferences");
    // The output window's own allow-list answers first.
    EXPECT_EQ(call(command, args, "realtime-output"), "canvas output window is not allowed to invoke " + command);
  }
}

TEST_F(LiveRenderPump, IneligibleStacksAndMissingTransportRegisterNothing) {
  const std::string crop = R"([{"kind":"effect","id":"c","type":"crop","enabled":true,"order":0,"parameters":{}}])";
  EXPECT_EQ(call("prepare_live_render_pump", live_request(s, crop)), R"({"prepared":false,"reason":"ineligible"})");
  LiveSession stale = s;
  stale.nonce = 99;  // never admitted
  EXPECT_EQ(call("prepare_live_render_pump", live_request(stale)), R"({"prepared":false,"reason":"transportUnavailable"})");
  EXPECT_EQ(call("get_live_render_pump_status"), "null");
  EXPECT_EQ(call("stop_live_render_pump"), "null");
}

// A presentation session that changes after the run is registered makes the run stale: it is
// stopped and finalized, and prepare answers as if there were no transport.
TEST_F(LiveRenderPump, ASessionThatChangesWhilePreparingLeavesNoRunToArm) {
  auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
  pump.before_final_identity_check = [this] { s = open_live_session(); };
  EXPECT_EQ(call("prepare_live_render_pump", live_request(s)), R"({"prepared":false,"reason":"transportUnavailable"})");
  pump.before_final_identity_check = nullptr;
  const std::string status = call("get_live_render_pump_status");
  EXPECT_NE(status.find(R"("phase":"stopped","stopReason":"requested")"), std::string::npos) << status;
  const std::uint64_t stale = u64_at(parsed(status), "runId");
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(stale) + "}"), "false");
  EXPECT_GT(start_run(), stale) << "the new session prepares and arms as usual";
}

// A worker that fails before its first frame ends the run, and arm answers the worker's text.
TEST_F(LiveRenderPump, ArmAnswersTheTextOfAWorkerThatFailsBeforeItsFirstFrame) {
  const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", live_request(s))), "runId");
  {
    auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
    std::lock_guard l(pump.registry_lock);
    ASSERT_TRUE(pump.active_slot);
    pump.active_slot->target_fps = 0;  // prepare refuses this rate; the worker checks it again
  }
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"),
            "frame rate must be finite, greater than zero, and schedulable at nanosecond resolution");
  const std::string status = call("get_live_render_pump_status");
  EXPECT_NE(status.find(R"("phase":"stopped","stopReason":"renderFailed")"), std::string::npos) << status;
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "false");
}

TEST_F(LiveRenderPump, RunsThroughPrepareArmSupersedeSettleStopAndFinalize) {
  const auto first = parsed(call("prepare_live_render_pump", live_request(s)));
  const std::uint64_t a = u64_at(first, "runId");
  EXPECT_EQ(json::write_compact(first), R"({"prepared":true,"runId":)" + std::to_string(a) + R"(,"transport":"nativePresent"})");
  const std::string zero =
      R"("counters":{"renderedFrames":0,"presentedFrames":0,"droppedPresentations":0,"skippedDeadlines":0,"staleOutputs":0,)"
      R"("gpuResidentFrames":0,"cpuMaterializedFrames":0,"tailReadbacks":0,"seedUploads":0,"editorNativeGpuSubmissions":0,)"
      R"("editorNativeByteSubmissions":0,"editorSharedBufferWrites":0,"outputReadbacks":0,"temporalPreviousCaptures":0,)"
      R"("temporalHistoryRingCopies":0,"temporalHistoryRingCopyBytes":0})";
  EXPECT_EQ(call("get_live_render_pump_status"), R"({"runId":)" + std::to_string(a) +
                                                     R"(,"presentationContract":"nativeProducerUiObserver","phase":"prepared",)" +
                                                     zero + "}");
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(a + 100) + "}"), "false");
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(a) + R"(,"continuationTimeSeconds":4})"),
            "Live continuation phase must be within the prepared project duration");

  // That refusal came before the slot was claimed: the same run still arms.
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(a) + "}"), "true");
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(a) + "}"), "false");
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-frame", std::chrono::seconds(5)));
  const auto frame = parsed(h.app.take_events().at(0).payload);
  EXPECT_EQ(u64_at(frame, "runId"), a);
  EXPECT_EQ(u64_at(frame, "sequence"), 1u);
  EXPECT_EQ(u64_at(frame, "width"), 64u);
  EXPECT_EQ(frame.find("nativePresented")->as_bool(), true);
  EXPECT_EQ(frame.find("realtimeOutputCandidate"), nullptr);

  // A native run's observer settles without candidates; the settle hands the newest frame on.
  EXPECT_EQ(call("settle_live_render_pump_presentation",
                 R"({"runId":)" + std::to_string(a) + R"(,"sequence":1,"disposition":"presented","realtimeOutputCandidate":"live-render-pump:)" +
                     std::to_string(a) + R"(:1"})"),
            "native Live observer acknowledgements cannot resolve output candidates");
  EXPECT_EQ(call("settle_live_render_pump_presentation",
                 R"({"runId":)" + std::to_string(a) + R"(,"sequence":1,"disposition":"presented","realtimeOutputCandidate":"live-render-pump:)" +
                     std::to_string(a) + R"(:2"})"),
            "Live render pump settlement candidate identity mismatch");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const auto settled =
      parsed(call("settle_live_render_pump_presentation", R"({"runId":)" + std::to_string(a) + R"(,"sequence":1,"disposition":"presented"})"));
  EXPECT_EQ(u64_at(settled, "settledSequence"), 1u);
  EXPECT_EQ(u64_at(*settled.find("status")->find("counters"), "presentedFrames"), 1u);
  ASSERT_NE(settled.find("nextFrame"), nullptr);
  EXPECT_GT(u64_at(*settled.find("nextFrame"), "sequence"), 1u);
  EXPECT_EQ(call("settle_live_render_pump_presentation", R"({"runId":)" + std::to_string(a) + R"(,"sequence":1,"disposition":"presented"})"),
            "null");
  EXPECT_EQ(call("finalize_live_render_pump_presentation", R"({"runId":)" + std::to_string(a) + "}"), "false");

  // A newer prepare supersedes the running run, waits for its worker and finalizes it.
  const std::uint64_t b = u64_at(parsed(call("prepare_live_render_pump", live_request(s))), "runId");
  EXPECT_EQ(b, a + 1);
  EXPECT_TRUE(h.app.wait_for_event("live-render-pump-stopped", std::chrono::seconds(5)));
  std::string stopped_a;
  for (const auto& e : h.app.take_events())
    if (e.name == "live-render-pump-stopped") stopped_a = e.payload;
  EXPECT_NE(stopped_a.find(R"("phase":"stopped","stopReason":"superseded")"), std::string::npos) << stopped_a;
  EXPECT_EQ(stopped_a.find(R"("error")"), std::string::npos);  // left out when the run did not fail
  EXPECT_EQ(call("finalize_live_render_pump_presentation", R"({"runId":)" + std::to_string(a) + "}"), "true");

  // Stopping a run by another id stops nothing; stopping it answers its status, then its last frame.
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(b) + "}"), "true");
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-frame", std::chrono::seconds(5)));
  EXPECT_EQ(call("stop_live_render_pump", R"({"runId":)" + std::to_string(a) + "}"), "null");
  const std::string stop = call("stop_live_render_pump", R"({"runId":)" + std::to_string(b) + "}");
  EXPECT_TRUE(stop.starts_with(R"({"runId":)" + std::to_string(b) +
                               R"(,"presentationContract":"nativeProducerUiObserver","phase":"stopped","stopReason":"requested","counters":{"renderedFrames":)"))
      << stop;
  EXPECT_NE(stop.find(R"(},"terminalFrame":{"runId":)"), std::string::npos) << stop;
  EXPECT_EQ(call("finalize_live_render_pump_presentation", R"({"runId":)" + std::to_string(b) + "}"), "true");
  EXPECT_EQ(call("finalize_live_render_pump_presentation", R"({"runId":)" + std::to_string(b) + "}"), "true");
  EXPECT_NE(call("get_live_render_pump_status").find(R"("stopReason":"requested")"), std::string::npos);
}

TEST_F(LiveRenderPump, ParameterEditsNeedARunningRunAndAGrowingRevision) {
  const std::string stack =
      R"([{"kind":"effect","id":"b","type":"data_corruption","enabled":true,"order":0,"parameters":{"effectType":"bit_plane","plane":3}},)"
      R"({"kind":"effect","id":"t","type":"temporal_echo","enabled":false,"order":1,"parameters":{}}])";
  const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", live_request(s, stack))), "runId");
  auto edit = [&](int revision, const std::string& changes) {
    return call("update_live_render_pump_parameters",
                R"({"runId":)" + std::to_string(id) + R"(,"revision":)" + std::to_string(revision) + R"(,"changes":)" + changes + "}");
  };
  const std::string plane4 = R"({"id":"b","parameters":{"effectType":"bit_plane","plane":4}})";
  EXPECT_EQ(edit(1, "[" + plane4 + "]"), "false");  // still prepared
  EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
  const std::pair<std::string, std::string> refused[] = {
      {"[]", "Continuous parameter batch must contain 1 to 512 effects"},
      {"[" + plane4 + "," + plane4 + "]", "Duplicate continuous parameter target"},
      {R"([{"id":"t","parameters":{}}])", "Parameter edit requires a Live route rebuild"},
      {R"([{"id":"b","parameters":{"effectType":"bit_plane"}}])", "Parameter edit requires a Live route rebuild"},
      {R"([{"id":"nope","parameters":{}}])", "Unknown continuous parameter target: nope"},
  };
  for (const auto& [changes, error] : refused) EXPECT_EQ(edit(5, changes), error) << changes;
  EXPECT_EQ(edit(5, "[" + plane4 + "]"), "true");
  EXPECT_EQ(edit(5, "[" + plane4 + "]"), "Continuous parameter revision must increase");
  EXPECT_EQ(edit(6, "[" + plane4 + "]"), "true");
  // Value snapshots are numbered the same way, and only the current run takes them.
  auto snapshot = [&](std::uint64_t run, int revision) {
    return call("update_live_render_pump_audio_overrides",
                R"({"runId":)" + std::to_string(run) + R"(,"revision":)" + std::to_string(revision) + R"(,"overrides":[]})");
  };
  EXPECT_EQ(snapshot(id, 2), "true");
  EXPECT_EQ(snapshot(id, 2), "Live render pump audio override revision must increase beyond 2");
  EXPECT_EQ(snapshot(id + 1, 3), "false");
}

// A snapshot is checked whole before it is stored: one bad value refuses it and keeps the last.
TEST_F(LiveRenderPump, ValueSnapshotsAreCheckedWholeBeforeTheyReplaceTheLast) {
  const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", live_request(s))), "runId");
  int revision = 0;
  auto send = [&](const std::string& overrides, std::optional<int> at = std::nullopt) {
    return call("update_live_render_pump_audio_overrides", R"({"runId":)" + std::to_string(id) + R"(,"revision":)" +
                                                               std::to_string(at.value_or(++revision)) +
                                                               R"(,"overrides":)" + overrides + "}");
  };
  auto value = [](const std::string& target, const std::string& path, const std::string& v = "0.5") {
    return R"({"targetId":")" + target + R"(","parameterPath":")" + path + R"(","value":)" + v + "}";
  };
  std::string many = "[";
  for (int i = 0; i < 513; ++i) many += (i ? "," : "") + value("t" + std::to_string(i), "p");
  const std::string target_text = "Live render pump audio override target ID must contain 1 to 256 non-control bytes";
  const std::string path_text = "Live render pump audio override parameter path must contain 1 to 512 non-control bytes";
  const std::pair<std::string, std::string> refused[] = {
      {many + "]", "Live render pump audio override snapshot exceeds 512 values"},
      {"[" + value(std::string(257, 'a'), "p") + "]", target_text},
      {"[" + value("", "p") + "]", target_text},
      {"[" + value("fx", std::string(513, 'p')) + "]", path_text},
      {"[" + value("fx", "a\\tb") + "]", path_text},
      {"[" + value("fx", "a\\u0085b") + "]", path_text},  // a C1 control
      {"[" + value("fx", "p", "null") + "]", "Live render pump audio override values must be numbers, flags or choice texts"},
      {"[" + value("fx", "p") + "," + value("fx", "p", "1") + "]",
       "Live render pump audio override snapshot contains a duplicate target/path pair"},
  };
  for (const auto& [overrides, error] : refused) EXPECT_EQ(send(overrides), error) << overrides.substr(0, 120);
  EXPECT_EQ(send("[]", 0), "Live render pump audio override revision must be positive");
  // The bounds themselves, one target under two paths, flags and choice texts pass.
  EXPECT_EQ(send("[" + value(std::string(256, 'a'), std::string(512, 'p')) + "," + value("fx", "p", "true") + "," +
                 value("fx", "q", R"("look\u00a0b")") + "]"),
            "true");
  {
    auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
    auto run = pump.runs.at(id);
    std::lock_guard a(run->audio_lock);
    ASSERT_TRUE(run->audio_overrides);
    EXPECT_EQ(run->audio_overrides->revision, std::uint64_t(revision));
    EXPECT_EQ(run->audio_overrides->values.size(), 3u);
  }
  EXPECT_EQ(send("[]", revision), "Live render pump audio override revision must increase beyond " + std::to_string(revision));
  EXPECT_NE(call("stop_live_render_pump"), "null");
  EXPECT_EQ(send("[]"), "false");  // a stopped run takes no snapshot
}

// What the presenter was last handed, once a frame after `after` has been published.
Bytes presented_pixels(Harness& h, std::uint64_t run, std::uint64_t after) {
  for (int tries = 0; tries < 500; ++tries) {  // up to 10 s on a loaded machine
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto last = snapshot_last_live_render_pump_frame(*h.app.state().get<LiveRenderPumpRuntimeState>().runs.at(run));
    if (!last || last->sequence <= after + 1) continue;
    auto presenter = native_presenter_shared();
    std::lock_guard l(presenter->mailbox_lock);
    if (presenter->mailbox) return presenter->mailbox->payload;
  }
  return {};
}

TEST_F(LiveRenderPump, AnEditReachesTheNextFramesPixels) {
  auto stack = [](int exposure) {
    return R"([{"kind":"effect","id":"c","type":"image_correction","enabled":true,"order":0,"parameters":{"exposure":{"exposure":)" +
           std::to_string(exposure) + "}}}]";
  };
  auto run_of = [&](int exposure) {
    const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", live_request(s, stack(exposure)))), "runId");
    EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
    return id;
  };
  const std::uint64_t a = run_of(0);
  const Bytes before = presented_pixels(h, a, 0);
  const std::uint64_t edited_at = snapshot_last_live_render_pump_frame(*h.app.state().get<LiveRenderPumpRuntimeState>().runs.at(a))->sequence;
  EXPECT_EQ(call("update_live_render_pump_parameters", R"({"runId":)" + std::to_string(a) +
                                                           R"(,"revision":1,"changes":[{"id":"c","parameters":{"exposure":{"exposure":1}}}]})"),
            "true");
  const Bytes after = presented_pixels(h, a, edited_at);
  ASSERT_EQ(before.size(), 64u * 48 * 4);
  EXPECT_NE(before, after);
  // The edited run shows what a run prepared with the edit shows.
  const std::uint64_t b = run_of(1);
  EXPECT_EQ(presented_pixels(h, b, 0), after);
}

// The page's control values (MIDI and OSC input regions) reach the presented frames over the
// sampled track, a whole-number parameter takes a whole value, a picker takes its choice's text,
// and an empty snapshot lets the track's own value back.
TEST_F(LiveRenderPump, ControlValueSnapshotsDriveTheFramesOverTheTrack) {
  const std::string stack =
      R"([{"kind":"effect","id":"c","type":"image_correction","enabled":true,"order":0,"parameters":{"exposure":{"exposure":0}}},)"
      R"({"kind":"effect","id":"b","type":"filter","enabled":true,"order":1,"parameters":{"effectType":"blur","radius":0}},)"
      R"({"kind":"effect","id":"l","type":"lut","enabled":true,"order":2,"parameters":{"preset":"kodakPortra400","strength":1}}])";
  // The region's track holds a flat value, which on its own would leave the item in the stable prefix.
  const std::string tracks =
      R"("tracks":[{"id":"t","effectId":"c","parameterPath":"exposure.exposure","keyframes":[{"id":"k","timestamp":0,"value":0,"interpolation":"linear"}]}])";
  auto run_of = [&](const std::string& effects, bool tracked) {
    std::string r = live_request(s, effects);
    if (tracked) r.replace(r.find(R"("tracks":[])"), 11, tracks);
    const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", r)), "runId");
    EXPECT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
    return id;
  };
  auto& runs = h.app.state().get<LiveRenderPumpRuntimeState>().runs;
  // Frames two past the one published after the snapshot was stored were rendered with it.
  auto send = [&](std::uint64_t run, int revision, const std::string& overrides) {
    EXPECT_EQ(call("update_live_render_pump_audio_overrides", R"({"runId":)" + std::to_string(run) + R"(,"revision":)" +
                                                                  std::to_string(revision) + R"(,"overrides":)" + overrides + "}"),
              "true");
    return presented_pixels(h, run, snapshot_last_live_render_pump_frame(*runs.at(run))->sequence);
  };
  const std::uint64_t id = run_of(stack, true);
  const Bytes plain = presented_pixels(h, id, 0);
  ASSERT_EQ(plain.size(), 64u * 48 * 4);
  const Bytes driven = send(id, 1, R"([{"targetId":"c","parameterPath":"exposure.exposure","value":1},)"
                                   R"({"targetId":"b","parameterPath":"radius","value":2},)"
                                   R"({"targetId":"l","parameterPath":"preset","value":"kodakTriX400"}])");
  EXPECT_NE(driven, plain);
  EXPECT_EQ(send(id, 2, "[]"), plain);
  // The same pixels as a run whose stack holds those values.
  std::string fixed = stack;
  fixed.replace(fixed.find(R"("exposure":0)"), 12, R"("exposure":1)");
  fixed.replace(fixed.find(R"("radius":0)"), 10, R"("radius":2)");
  fixed.replace(fixed.find("kodakPortra400"), 14, "kodakTriX400");
  EXPECT_EQ(presented_pixels(h, run_of(fixed, false), 0), driven);
  // The choice alone moves the pixels.
  fixed.replace(fixed.find(R"("exposure":1)"), 12, R"("exposure":0)");
  fixed.replace(fixed.find(R"("radius":2)"), 10, R"("radius":0)");
  EXPECT_NE(presented_pixels(h, run_of(fixed, false), 0), plain);
}

// A live audio program turns the bound capture's newest analysis into the exposure of the
// frames: the capture here is a session whose analysis frames the test writes itself.
TEST_F(LiveRenderPump, ALiveAudioProgramDrivesFramesFromTheCapture) {
  const std::string stack =
      R"([{"kind":"effect","id":"c","type":"image_correction","enabled":true,"order":0,"parameters":{"exposure":{"exposure":0}}}])";
  const std::string track =
      R"("tracks":[{"id":"trk","effectId":"c","parameterPath":"exposure.exposure","keyframes":[{"id":"k","timestamp":0,"value":0,"interpolation":"linear"}]}])";
  auto binding = [](const std::string& track_id) {
    return R"({"bindings":[{"instanceId":"b1","trackId":")" + track_id +
           R"(","targetId":"c","parameterPath":"exposure.exposure","startTimeSeconds":0,"endTimeSeconds":100,)"
           R"("baselineValue":0,"range":{"min":0,"max":1},"overflow":"clamp","source":{"kind":"audio","feature":"rms",)"
           R"("band":null,"bandLowHz":null,"bandHighHz":null,"drumHitSource":null,"beatInterval":null,"beatSubdivision":null,)"
           R"("beatGridMode":null,"manualBpm":null,"manualPhaseSecs":null,"envelope":{"attackSec":0,"decaySec":0,"gain":1,"floor":0}},)"
           R"("mode":"direct","amplitudePct":100,"motion":{"baseRatePctPerSec":0,"audioRatePctPerSec":0,"hitDeltaPct":0,)"
           R"("hitResponse":"jump","hitAccelSec":0,"hitDecelSec":0,"direction":"forward","shape":"ramp"},"linked":null}]})";
  };
  auto request = [&](const std::string& effects, const std::string& program) {
    std::string r = live_request(s, effects, 60, program.empty() ? "" : R"(,"liveAudioProgram":)" + program);
    r.replace(r.find(R"("tracks":[])"), 11, track);
    return r;
  };
  auto arm = [&](std::uint64_t id, const std::string& token) {
    return call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + token + "}");
  };
  auto& live = h.app.state().get<audio::LiveAudioState>();
  auto capture = std::make_shared<audio::LiveCaptureShared>();
  {
    std::lock_guard l(live.session_lock);
    live.session = std::make_unique<audio::LiveAudioSession>();
    live.session->shared = capture;
    live.session->tempo_grid_gate.session_token = "tok";
  }
  auto set_rms = [&](float rms) {
    std::lock_guard l(capture->latest_lock);
    capture->latest_frame = audio::LiveAudioAnalysisFrame{.rms = rms, .analysis_time_secs = rms, .t_ms = 1};
  };

  EXPECT_EQ(call("prepare_live_render_pump", request(stack, binding("other"))),
            "Native Live audio binding must name its exact prepared animation track");
  const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", request(stack, binding("trk")))), "runId");
  EXPECT_EQ(arm(id, ""), "Native Live audio arm requires its exact active capture session");
  EXPECT_EQ(arm(id, R"(,"captureSessionToken":"nope")"), "Native Live audio capture identity is not armed");
  EXPECT_EQ(arm(id, R"(,"captureSessionToken":"tok")"), "true");
  set_rms(0);
  const Bytes quiet = presented_pixels(h, id, 0);
  const auto& runs = h.app.state().get<LiveRenderPumpRuntimeState>().runs;
  set_rms(1);
  const Bytes loud = presented_pixels(h, id, snapshot_last_live_render_pump_frame(*runs.at(id))->sequence);
  const auto last = snapshot_last_live_render_pump_frame(*runs.at(id));
  ASSERT_TRUE(last && last->live_audio_values);
  ASSERT_EQ(last->live_audio_values->size(), 1u);
  EXPECT_EQ(last->live_audio_values->at(0).value, 1);

  // The same pixels as runs whose stack holds those exposures.
  auto run_at = [&](int exposure) {
    std::string fixed = stack;
    fixed.replace(fixed.find(R"("exposure":0)"), 12, R"("exposure":)" + std::to_string(exposure));
    const std::uint64_t plain = u64_at(parsed(call("prepare_live_render_pump", live_request(s, fixed))), "runId");
    EXPECT_EQ(arm(plain, ""), "true");
    return presented_pixels(h, plain, 0);
  };
  ASSERT_EQ(quiet.size(), 64u * 48 * 4);
  EXPECT_NE(quiet, loud);
  EXPECT_EQ(run_at(1), loud);
  EXPECT_EQ(run_at(0), quiet);

  // A parameter read as a whole number (the blur's radius) takes the live value on its track's
  // step: 3.7 is laid over it as 4, where the fraction failed the run.
  const std::string blur = R"([{"kind":"effect","id":"b","type":"filter","enabled":true,"order":0,"parameters":{"effectType":"blur","radius":1}}])";
  std::string stepped = binding("tb");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("targetId":"c","parameterPath":"exposure.exposure")", R"("targetId":"b","parameterPath":"radius")"},
           {R"("range":{"min":0,"max":1})", R"("range":{"min":0,"max":10})"}})
    stepped.replace(stepped.find(from), from.size(), to);
  std::string driven_request = live_request(s, blur, 60, R"(,"liveAudioProgram":)" + stepped);
  driven_request.replace(driven_request.find(R"("tracks":[])"), 11,
                         R"("tracks":[{"id":"tb","effectId":"b","parameterPath":"radius","step":1,"keyframes":[]}])");
  const std::uint64_t driven = u64_at(parsed(call("prepare_live_render_pump", driven_request)), "runId");
  EXPECT_EQ(arm(driven, R"(,"captureSessionToken":"tok")"), "true");
  set_rms(0.37f);
  const Bytes shown_pixels = presented_pixels(h, driven, 0);
  std::string why;
  for (const auto& e : h.app.take_events())
    if (e.name == "live-render-pump-stopped") why = e.payload;
  ASSERT_EQ(shown_pixels.size(), 64u * 48 * 4) << "the driven run presented nothing: " << why;
  const auto shown = snapshot_last_live_render_pump_frame(*runs.at(driven));
  ASSERT_TRUE(shown && shown->live_audio_values);
  EXPECT_NEAR(shown->live_audio_values->at(0).value, 3.7, 1e-5);

  // A capture that stops ends a run that reads it, with the text of the step that found it: the
  // frame's render when it stopped meanwhile, otherwise the checks before and after it.
  const std::uint64_t again = u64_at(parsed(call("prepare_live_render_pump", request(stack, binding("trk")))), "runId");
  EXPECT_EQ(arm(again, R"(,"captureSessionToken":"tok")"), "true");
  h.app.take_events();
  capture->request_stop();
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-stopped", std::chrono::seconds(5)));
  std::string stopped;
  for (const auto& e : h.app.take_events())
    if (e.name == "live-render-pump-stopped") stopped = e.payload;
  EXPECT_NE(stopped.find(R"("stopReason":"renderFailed")"), std::string::npos) << stopped;
  EXPECT_TRUE(stopped.find(R"("error":"Native Live audio capture was stopped or failed")") != std::string::npos ||
              stopped.find(R"("error":"Native Live audio capture was revoked during render")") != std::string::npos)
      << stopped;
  std::lock_guard l(live.session_lock);
  live.session.reset();
}

// The frames' slots against the ideal grid, seen only through the pump's events and settles.
TEST_F(LiveRenderPump, FramesKeepTheCadenceGrid) {
  const double fps = 60;
  const std::uint64_t id = start_run(fps);
  struct Seen {
    std::uint64_t sequence, slot, skipped;
    double started_ms, lateness_ms;
  };
  std::vector<Seen> seen;
  auto note = [&](const json::Value& f) {
    seen.push_back({u64_at(f, "sequence"), u64_at(f, "cadenceSlot"), u64_at(f, "skippedDeadlines"),
                    *f.find("renderStartedUnixMs")->as_f64(), *f.find("latenessMs")->as_f64()});
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    if (!h.app.wait_for_event("live-render-pump-frame", std::chrono::milliseconds(200))) continue;
    for (const auto& e : h.app.take_events()) {
      if (e.name != "live-render-pump-frame") continue;
      json::Value frame = parsed(e.payload);
      // Settling at once keeps every frame announced; a settle that finds a newer one hands it on.
      for (;;) {
        note(frame);
        const auto settled = parsed(call("settle_live_render_pump_presentation",
                                         R"({"runId":)" + std::to_string(id) + R"(,"sequence":)" +
                                             std::to_string(u64_at(frame, "sequence")) + R"(,"disposition":"presented"})"));
        const json::Value* next = settled.find("nextFrame");
        if (!next) break;
        frame = *next;
      }
    }
  }
  // 120 slots pass; a loaded machine skips some of them (the skips are checked below).
  ASSERT_GT(seen.size(), 60u);
  std::vector<double> lateness;
  double origin = 1e300;
  for (const auto& f : seen) origin = std::min(origin, f.started_ms - 1000.0 * f.slot / fps);
  std::size_t consecutive = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_GT(seen[i].slot, seen[i - 1].slot);
    if (seen[i].sequence == seen[i - 1].sequence + 1) {
      EXPECT_EQ(seen[i].slot - seen[i - 1].slot, seen[i].skipped + 1) << "frame " << seen[i].sequence;
      ++consecutive;
    }
  }
  EXPECT_GT(consecutive, seen.size() * 9 / 10);
  std::vector<double> reported, outside;
  for (const auto& f : seen) {
    reported.push_back(f.lateness_ms);
    outside.push_back(f.started_ms - 1000.0 * f.slot / fps - origin);
  }
  std::sort(reported.begin(), reported.end());
  std::sort(outside.begin(), outside.end());
  // The 2 ms lateness gate is bench/live's, on quiet cores. Here the grid is what is checked: on
  // a shared machine under load (seen failing at load 29 with the p99 inside half a period) the
  // pump thread waits for a core now and then, so nine frames in ten must be handed over within
  // a period of their deadline (as reported) and start rendering within a period of it (as seen
  // from outside: a frame may start up to a period early). Start times come in whole ms.
  const std::size_t p90 = seen.size() * 9 / 10;
  const double period_ms = 1000.0 / fps;
  EXPECT_LE(reported[p90], period_ms);
  EXPECT_LE(outside[p90], period_ms + 1.0);
}

// Now and then a render of 2.2 periods. The first comes after fast ones and begins just before
// its deadline, so it loses the slot after it, as a render begun at its deadline does. Once one
// has been seen the next begins when the frame before it is handed over, a period ahead of its
// own deadline, so it is late but the slot after it is still produced.
TEST_F(LiveRenderPump, ARenderSlowerThanAPeriodNowAndThenLosesNoSlot) {
  constexpr double kFps = 30;
  constexpr int kSlowFrames = 9;
  const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", live_request(s, "[]", kFps))), "runId");
  auto slowed = std::make_shared<std::atomic<int>>(0);
  {
    auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
    std::lock_guard l(pump.registry_lock);
    ASSERT_TRUE(pump.active_slot);
    pump.active_slot->on_frame_render = [slowed](std::uint64_t slot, std::chrono::steady_clock::time_point) {
      if (slot % 6 != 5 || slowed->load() >= kSlowFrames) return;
      ++*slowed;
      std::this_thread::sleep_for(std::chrono::duration<double>(2.2 / kFps));
    };
  }
  ASSERT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (slowed->load() < kSlowFrames && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The frame after the last slow one reports the slots it jumped over when it is published.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto stopped = parsed(call("stop_live_render_pump"));
  ASSERT_EQ(slowed->load(), kSlowFrames);
  const json::Value* counters = stopped.find("counters");
  ASSERT_NE(counters, nullptr);
  // Without rendering ahead at least one slot per slow frame. Here one for the first (two when a
  // loaded machine also wakes it late), and a loaded machine may delay the start of a later slow
  // render by most of a period now and then.
  EXPECT_LE(u64_at(*counters, "skippedDeadlines"), 2u + 3u);
}

// A trivial stack at 30 fps begins each render shortly before its deadline, not a period early,
// so the audio and control values it samples are a few milliseconds old, not 33.
TEST_F(LiveRenderPump, AFastStackBeginsItsRenderCloseToItsDeadline) {
  constexpr double kFps = 30;
  constexpr std::size_t kFrames = 40;
  const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", live_request(s, "[]", kFps))), "runId");
  struct Starts {
    std::mutex lock;
    std::vector<double> ahead_ms;  // deadline minus render start
  };
  auto starts = std::make_shared<Starts>();
  {
    auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
    std::lock_guard l(pump.registry_lock);
    ASSERT_TRUE(pump.active_slot);
    pump.active_slot->on_frame_render = [starts](std::uint64_t, std::chrono::steady_clock::time_point deadline) {
      const double ahead = std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
      std::lock_guard l(starts->lock);
      starts->ahead_ms.push_back(ahead);
    };
  }
  ASSERT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard l(starts->lock);
      if (starts->ahead_ms.size() >= kFrames) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)call("stop_live_render_pump");
  std::vector<double> ahead;
  {
    std::lock_guard l(starts->lock);
    ahead = starts->ahead_ms;
  }
  // The first renders learn the render time (the first also prepares the stack). Mostly a few
  // ms ahead after that; a loaded machine's late wake-ups widen the lead, so the bound is half
  // a period (rendering ahead by a whole period gives 33 ms).
  ahead.erase(ahead.begin(), ahead.begin() + 5);
  std::sort(ahead.begin(), ahead.end());
  EXPECT_LE(ahead[ahead.size() / 2], 1000.0 / kFps / 2);
}

TEST_F(LiveRenderPump, ReloadsAndCyclesLeaveNoLiveThread) {
  auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
  std::set<std::string> pump_threads;
  auto note_threads = [&] {
    for (int id : pump.thread_ids())
      if (id) pump_threads.insert(std::to_string(id));
  };
  auto cycle = [&] {
    start_run();
    note_threads();
    ASSERT_TRUE(h.app.wait_for_event("live-render-pump-frame", std::chrono::seconds(5)));
    EXPECT_NE(call("stop_live_render_pump"), "null");
  };
  // The first run brings up what every run shares (the renderer, the worker pool); memory is
  // counted from after it, the tails of the runs after it joined first.
  cycle();
  pump.join_threads(std::chrono::seconds(10));
  const std::int64_t before = resident_bytes();
  for (int i = 1; i < 20; ++i) cycle();
  for (int i = 0; i < 5; ++i) {
    start_run();
    note_threads();
    on_page_load_started(h.app, "main");  // a reload drains on a thread of its own
    note_threads();
  }
  EXPECT_GE(pump_threads.size(), 25u);
  pump.join_threads(std::chrono::seconds(10));
  EXPECT_EQ(pump.thread_count(), 0u);
  EXPECT_LT(resident_bytes() - before, std::int64_t(20) << 20) << "20 runs and 5 reloads kept memory";
  for (const auto& [tid, comm] : process_threads()) EXPECT_EQ(pump_threads.count(tid), 0u) << comm;
  std::lock_guard registry(pump.registry_lock);
  EXPECT_LE(pump.runs.size(), 1u);  // the last stopped run waits for its finalize
}

TEST_F(LiveRenderPump, RunsNoFasterThanTheAnimationHasFrames) {
  // A 30 fps animation asked for at 120: one slot per authored frame, not four.
  const std::string request = R"({"request":{"project":)" + live_project(4, 30) +
                              R"(,"effects":[],"scale":1,"startTimeSeconds":0,"targetFps":120,"nativePresentSession":)" +
                              std::to_string(s.session) + R"(,"nativePresentEpoch":)" + std::to_string(s.epoch) +
                              R"(,"nativePresentHandoffNonce":)" + std::to_string(s.nonce) + "}}";
  const std::uint64_t id = u64_at(parsed(call("prepare_live_render_pump", request)), "runId");
  ASSERT_EQ(call("arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-frame", std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto settled = parsed(call("settle_live_render_pump_presentation",
                                   R"({"runId":)" + std::to_string(id) + R"(,"sequence":1,"disposition":"dropped"})"));
  ASSERT_NE(settled.find("nextFrame"), nullptr);
  const json::Value& next = *settled.find("nextFrame");
  EXPECT_GE(u64_at(next, "cadenceSlot"), 2u);
  EXPECT_EQ(u64_at(next, "unwrappedAuthoredOrdinal"), u64_at(next, "cadenceSlot"));
  EXPECT_EQ(u64_at(*settled.find("status")->find("counters"), "droppedPresentations"), 1u);
}

TEST_F(LiveRenderPump, ReplacingTheCanvasEndsTheRunWithItsText) {
  start_run();
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-frame", std::chrono::seconds(5)));
  ASSERT_TRUE(h.app.state().get<ImageStateManager>().create_blank_canvas_image(32, 16, CanvasColorSpace::Srgb, std::nullopt).ok());
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-stopped", std::chrono::seconds(5)));
  for (const auto& e : h.app.take_events())
    if (e.name == "live-render-pump-stopped") {
      EXPECT_NE(e.payload.find(R"("stopReason":"renderFailed")"), std::string::npos) << e.payload;
      EXPECT_NE(e.payload.find(R"("error":"Live render pump canvas source changed)"), std::string::npos) << e.payload;
    }
}

// The page hands the canvas over again (a frame pushed under a newer nonce): the running run's
// identity is retired, so it ends as a presentation failure, and only a run prepared under the
// new nonce presents.
TEST_F(LiveRenderPump, ANewerHandOffEndsTheRunningRunAndOnlyTheNewNonceStartsAgain) {
  start_run();
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-frame", std::chrono::seconds(5)));
  const std::uint64_t newer = s.nonce + 1;
  Bytes pixel(9 + 4, 0);
  pixel[0] = pixel[4] = 1;
  EXPECT_EQ(raw_call(h, "native_present_frame", pixel,
                     {{std::string(kNativePresentSessionHeader), std::to_string(s.session)},
                      {std::string(kNativePresentNonceHeader), std::to_string(newer)}})
                .text,
            "null");
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-stopped", std::chrono::seconds(5)));
  std::string stopped;
  for (const auto& e : h.app.take_events())
    if (e.name == "live-render-pump-stopped") stopped = e.payload;
  EXPECT_NE(stopped.find(R"("stopReason":"presentFailed")"), std::string::npos) << stopped;
  const bool rejected = stopped.find(R"("error":"native presenter rejected the Live render pump frame")") != std::string::npos;
  const bool changed = stopped.find(R"("error":"native ownership changed before publication")") != std::string::npos;
  EXPECT_TRUE(rejected || changed) << stopped;

  EXPECT_EQ(call("prepare_live_render_pump", live_request(s)).find(R"("prepared":true)"), std::string::npos);
  s.nonce = newer;
  const std::uint64_t again = start_run();
  ASSERT_TRUE(h.app.wait_for_event("live-render-pump-frame", std::chrono::seconds(5)));
  std::string first_frame;
  for (const auto& e : h.app.take_events())
    if (e.name == "live-render-pump-frame" && first_frame.empty()) first_frame = e.payload;
  const auto frame = parsed(first_frame);
  EXPECT_EQ(u64_at(frame, "runId"), again);
  EXPECT_EQ(frame.find("nativePresented")->as_bool(), true);
}

TEST(LiveSharedPlaybackPump, AnswersThatNothingStartsOnThisPlatform) {
  Harness h;
  const std::string start = R"({"project":)" + live_project() + R"(,"items":[],"previewScale":1,"startFrame":0,"dropFrames":false,"documentGeneration":")";
  EXPECT_EQ(answer_text(h, "start_windows_shared_playback_pump", start + R"("})"), "invalid Windows shared-frame document generation");
  EXPECT_EQ(answer_text(h, "start_windows_shared_playback_pump", start + std::string(129, 'g') + R"("})"),
            "invalid Windows shared-frame document generation");
  for (std::size_t n : {1, 128})
    EXPECT_EQ(answer_text(h, "start_windows_shared_playback_pump", start + std::string(n, 'g') + R"("})"),
              R"({"started":false,"runId":0})");
  const std::uint64_t g = shared_playback_run_counter().load();
  EXPECT_EQ(answer_text(h, "stop_windows_shared_playback_pump", R"({"runId":)" + std::to_string(g + 7) + "}"), "false");
  EXPECT_EQ(answer_text(h, "stop_windows_shared_playback_pump", R"({"runId":)" + std::to_string(g) + "}"), "true");
  EXPECT_EQ(answer_text(h, "stop_windows_shared_playback_pump", "{}"), "true");
  EXPECT_EQ(shared_playback_run_counter().load(), g + 2);
}

}  // namespace
}  // namespace qv
