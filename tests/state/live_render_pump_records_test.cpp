// What the live render pump tells the page: keys in a fixed order, keys left out only where
// the page expects their absence, non-finite figures as null.
#include "state/live_render_pump_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qv {
namespace {

// Must stay above the strings built from it: globals in one source file are initialized in order
// of definition, so a later position would leave them joining a string not yet constructed.
const std::string zero_counters =
    R"({"renderedFrames":0,"presentedFrames":0,"droppedPresentations":0,"skippedDeadlines":0,"staleOutputs":0,)"
    R"("gpuResidentFrames":0,"cpuMaterializedFrames":0,"tailReadbacks":0,"seedUploads":0,)"
    R"("editorNativeGpuSubmissions":0,"editorNativeByteSubmissions":0,"editorSharedBufferWrites":0,)"
    R"("outputReadbacks":0,"temporalPreviousCaptures":0,"temporalHistoryRingCopies":0,"temporalHistoryRingCopyBytes":0})";

const std::string prepared =
    R"({"runId":3,"presentationContract":"acknowledgedFrameSlots","phase":"prepared","counters":)" + zero_counters +
    "}";

// The record behind the prepared text. Its empty stop reason means the stopReason key is left out
// altogether, not written as null.
LiveRenderPumpStatus prepared_run() {
  return {.run_id = 3,
          .presentation_contract = LiveRenderPumpPresentationContract::AcknowledgedFrameSlots,
          .phase = LiveRenderPumpPhase::Prepared,
          .stop_reason = std::nullopt,
          .counters = {}};
}

// Leaves generation, slot, the realtime output fields and the live audio values unset, so the bare
// text also proves that their keys are omitted. The figures agree with each other: 30 frames in
// 1.0 second put 0.5 s at ordinal 15 and 11.5 s at ordinal 345.
LiveRenderPumpFrame frame() {
  LiveRenderPumpFrame f;
  f.run_id = 3;
  f.sequence = 41;
  f.cadence_slot = 42;
  f.width = 1920;
  f.height = 1080;
  f.color_space = CanvasColorSpace::DisplayP3;
  f.render_started_unix_ms = 1767225600123.5;
  f.render_ms = 4.25;
  // A number that is not finite has no JSON form, so this one must come out as null with its key
  // kept.
  f.lateness_ms = std::nan("");
  f.skipped_deadlines = 1;
  f.timeline_time_seconds = 1.5;
  f.authored_time_seconds = 0.5;
  f.unwrapped_timeline_time_seconds = 11.5;
  f.authored_ordinal = 15;
  f.unwrapped_authored_ordinal = 345;
  f.total_frame_count = 30;
  f.timeline_duration_seconds = 1.0;
  f.native_presented = true;
  return f;
}

// Whole doubles keep a fraction, as in 1.0 for the duration, while integer fields such as the
// ordinals are written without one.
const std::string bare_frame =
    R"({"runId":3,"sequence":41,"cadenceSlot":42,"width":1920,"height":1080,"colorSpace":"display-p3",)"
    R"("renderStartedUnixMs":1767225600123.5,"renderMs":4.25,"latenessMs":null,"skippedDeadlines":1,)"
    R"("timelineTimeSeconds":1.5,"authoredTimeSeconds":0.5,"unwrappedTimelineTimeSeconds":11.5,"authoredOrdinal":15,)"
    R"("unwrappedAuthoredOrdinal":345,"totalFrameCount":30,"timelineDurationSeconds":1.0,"nativePresented":true})";

TEST(LiveRenderPumpRecords, Status) {
  LiveRenderPumpStatus s = prepared_run();
  EXPECT_EQ(serialize_live_render_pump_status(s), prepared);

  s.phase = LiveRenderPumpPhase::Stopped;
  s.stop_reason = LiveRenderPumpStopReason::StartupFailed;
  s.counters.rendered_frames = 120;
  // The largest 64-bit count must keep every digit. Passing it through a double would round it to
  // 18446744073709551616, one more than the value expected below.
  s.counters.temporal_history_ring_copy_bytes = UINT64_MAX;
  const std::string written = serialize_live_render_pump_status(s);
  // The search text runs from phase to the first counter, so it fixes the place of stopReason
  // between them as well as its value.
  EXPECT_NE(written.find(R"("phase":"stopped","stopReason":"startupFailed","counters":{"renderedFrames":120,)"),
            std::string::npos)
      << written;
  EXPECT_TRUE(written.ends_with(R"("temporalHistoryRingCopyBytes":18446744073709551615}})")) << written;
}

TEST(LiveRenderPumpRecords, Frame) {
  LiveRenderPumpFrame f = frame();
  EXPECT_EQ(serialize_live_render_pump_frame(f), bare_frame);

  // Once set, generation and slot appear right after cadenceSlot, not at the end, while the
  // realtime output and audio keys follow nativePresented.
  f.generation = 7;
  f.slot = 2;
  f.realtime_output_candidate = "cand-9";
  // False is a set value and is written; only an unset optional drops the key.
  f.realtime_output_resolved = false;
  // An engaged but empty list is written as [], which keeps "no values" apart from the missing key
  // of an unset list.
  f.live_audio_values = std::vector<LiveAudioValue>{};
  f.lateness_ms = -0.5;
  // Infinity becomes null just as NaN does, while the lateness, now a finite negative, is written
  // as it is.
  f.render_ms = INFINITY;
  EXPECT_EQ(serialize_live_render_pump_frame(f),
            R"({"runId":3,"sequence":41,"cadenceSlot":42,"generation":7,"slot":2,"width":1920,"height":1080,)"
            R"("colorSpace":"display-p3","renderStartedUnixMs":1767225600123.5,"renderMs":null,"latenessMs":-0.5,)"
            R"("skippedDeadlines":1,"timelineTimeSeconds":1.5,"authoredTimeSeconds":0.5,)"
            R"("unwrappedTimelineTimeSeconds":11.5,"authoredOrdinal":15,"unwrappedAuthoredOrdinal":345,)"
            R"("totalFrameCount":30,"timelineDurationSeconds":1.0,"nativePresented":true,)"
            R"("realtimeOutputCandidate":"cand-9","realtimeOutputResolved":false,"liveAudioValues":[]})");

  // Works because the list was engaged above; the row's four members are written in the order they
  // are given here.
  f.live_audio_values->push_back({"fx-1", "glow", "params.intensity", 0.75});
  EXPECT_TRUE(serialize_live_render_pump_frame(f).ends_with(
      R"("liveAudioValues":[{"instanceId":"fx-1","targetId":"glow","parameterPath":"params.intensity","value":0.75}]})"));
}

TEST(LiveRenderPumpRecords, StopAndSettle) {
  // With no terminal frame the key stays and holds null, whereas an empty error drops its key. The
  // run id appears twice, once beside the status and once inside it.
  LiveRenderPumpStopPayload payload{.run_id = 3, .status = prepared_run(), .terminal_frame = {}, .error = {}};
  EXPECT_EQ(serialize_live_render_pump_stop_payload(payload),
            R"({"runId":3,"status":)" + prepared + R"(,"terminalFrame":null})");
  payload.terminal_frame = frame();
  payload.error = "GPU device lost";
  EXPECT_EQ(
      serialize_live_render_pump_stop_payload(payload),
      R"({"runId":3,"status":)" + prepared + R"(,"terminalFrame":)" + bare_frame + R"(,"error":"GPU device lost"})");

  // An absent result is the bare word null, not an empty object.
  EXPECT_EQ(serialize_live_render_pump_stop_result(std::nullopt), "null");
  LiveRenderPumpStatus stopped = prepared_run();
  stopped.phase = LiveRenderPumpPhase::Stopped;
  stopped.stop_reason = LiveRenderPumpStopReason::Completed;
  // Unlike the stop payload, the stop result has no status key: the status members lie directly in
  // the outer object and terminalFrame follows the counters.
  EXPECT_EQ(serialize_live_render_pump_stop_result(LiveRenderPumpStopResult{stopped, std::nullopt}),
            R"({"runId":3,"presentationContract":"acknowledgedFrameSlots","phase":"stopped","stopReason":"completed",)"
            R"("counters":)" +
                zero_counters + R"(,"terminalFrame":null})");

  EXPECT_EQ(serialize_live_render_pump_settle_result(std::nullopt), "null");
  // Here both empty optionals drop their keys, so a missing nextFrame means there is none, in
  // contrast to the null terminalFrame of the stop records.
  LiveRenderPumpSettleResult settled{.status = prepared_run(),
                                     .settled_sequence = 41,
                                     .disposition = LiveRenderPumpDisposition::Dropped,
                                     .realtime_output_resolved = {},
                                     .next_frame = {}};
  EXPECT_EQ(serialize_live_render_pump_settle_result(settled),
            R"({"status":)" + prepared + R"(,"settledSequence":41,"disposition":"dropped"})");
  // With both optionals set, they follow the disposition in a fixed order, and the nested frame is
  // the same text as the frame serializer writes alone.
  settled.disposition = LiveRenderPumpDisposition::Presented;
  settled.realtime_output_resolved = true;
  settled.next_frame = frame();
  EXPECT_EQ(serialize_live_render_pump_settle_result(settled), R"({"status":)" + prepared +
                                                                   R"(,"settledSequence":41,"disposition":"presented",)"
                                                                   R"("realtimeOutputResolved":true,"nextFrame":)" +
                                                                   bare_frame + "}");
}

}  // namespace
}  // namespace qv
