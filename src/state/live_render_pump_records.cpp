/*
 * Describes the pump's enums and structs to the JSON layer and turns the structs into compact
 * text. An overload of enum_desc or record_desc gives a type its names or keys, and the serialize
 * functions at the end hand a value to json::to_compact, which works from those descriptions. A
 * description is a function-local static: it is built once, on the first call, even with several
 * threads, and returned by reference from then on. The pointer parameters are unnamed and unread;
 * their type alone selects the overload.
 */
#include "state/live_render_pump_records.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv {

using json::field;
using json::record;

// The strings come without their enumerators, so position is the link: the first stands for
// NativeProducerUiObserver, the second for AcknowledgedFrameSlots. Reordering the enum without
// this list would send the wrong name.
const json::EnumDesc& enum_desc(const LiveRenderPumpPresentationContract*) {
  static const json::EnumDesc d =
      json::make_enum("LiveRenderPumpPresentationContract", {"nativeProducerUiObserver", "acknowledgedFrameSlots"});
  return d;
}
// The enum starts at Prepared = 0, so the value 1 is written as "running".
const json::EnumDesc& enum_desc(const LiveRenderPumpPhase*) {
  static const json::EnumDesc d = json::make_enum("LiveRenderPumpPhase", {"prepared", "running", "stopped"});
  return d;
}
// Six enumerators need six strings in the same order. A reason added in the middle of the enum
// needs its string at the same place here, or the names after it shift by one.
const json::EnumDesc& enum_desc(const LiveRenderPumpStopReason*) {
  static const json::EnumDesc d =
      json::make_enum("LiveRenderPumpStopReason",
                      {"requested", "superseded", "completed", "startupFailed", "renderFailed", "presentFailed"});
  return d;
}
// Written under the disposition key of the settle result, whose default value is the first name.
const json::EnumDesc& enum_desc(const LiveRenderPumpDisposition*) {
  static const json::EnumDesc d = json::make_enum("LiveRenderPumpDisposition", {"presented", "dropped"});
  return d;
}

// No counter is left out when it is zero, so a fresh run sends the full set of keys, each with 0.
// The compiler checks the member pointers but not the key texts, so a misspelt key would only show
// up at the reader.
const json::RecordDesc& record_desc(const LiveRenderPumpCounters*) {
  using C = LiveRenderPumpCounters;
  static const json::RecordDesc d = record<C>(
      "LiveRenderPumpCounters", {
                                    field<&C::rendered_frames>("renderedFrames"),
                                    field<&C::presented_frames>("presentedFrames"),
                                    field<&C::dropped_presentations>("droppedPresentations"),
                                    field<&C::skipped_deadlines>("skippedDeadlines"),
                                    field<&C::stale_outputs>("staleOutputs"),
                                    field<&C::gpu_resident_frames>("gpuResidentFrames"),
                                    field<&C::cpu_materialized_frames>("cpuMaterializedFrames"),
                                    field<&C::tail_readbacks>("tailReadbacks"),
                                    field<&C::seed_uploads>("seedUploads"),
                                    field<&C::editor_native_gpu_submissions>("editorNativeGpuSubmissions"),
                                    field<&C::editor_native_byte_submissions>("editorNativeByteSubmissions"),
                                    field<&C::editor_shared_buffer_writes>("editorSharedBufferWrites"),
                                    field<&C::output_readbacks>("outputReadbacks"),
                                    field<&C::temporal_previous_captures>("temporalPreviousCaptures"),
                                    field<&C::temporal_history_ring_copies>("temporalHistoryRingCopies"),
                                    field<&C::temporal_history_ring_copy_bytes>("temporalHistoryRingCopyBytes"),
                                });
  return d;
}

// Only stopReason can be missing: a running status reads
// {"runId":7,"presentationContract":"acknowledgedFrameSlots","phase":"running","counters":{...}}.
// The counters stay an object of their own instead of joining the status's keys.
const json::RecordDesc& record_desc(const LiveRenderPumpStatus*) {
  using S = LiveRenderPumpStatus;
  static const json::RecordDesc d =
      record<S>("LiveRenderPumpStatus", {
                                            field<&S::run_id>("runId"),
                                            field<&S::presentation_contract>("presentationContract"),
                                            field<&S::phase>("phase"),
                                            field<&S::stop_reason>("stopReason").omit_if_none(),
                                            field<&S::counters>("counters"),
                                        });
  return d;
}

// An element of a frame's liveAudioValues list. No key is optional, so an empty string is still
// written as one.
const json::RecordDesc& record_desc(const LiveAudioValue*) {
  using V = LiveAudioValue;
  static const json::RecordDesc d = record<V>("LiveAudioValue", {
                                                                    field<&V::instance_id>("instanceId"),
                                                                    field<&V::target_id>("targetId"),
                                                                    field<&V::parameter_path>("parameterPath"),
                                                                    field<&V::value>("value"),
                                                                });
  return d;
}

// Five fields may be missing, and omit_if_none goes by whether the optional is set, not by its
// value: slot 0 and a false realtimeOutputResolved are still written. A reader must therefore test
// for the key, not for a zero or false value. The remaining keys are in the text of every frame.
const json::RecordDesc& record_desc(const LiveRenderPumpFrame*) {
  using F = LiveRenderPumpFrame;
  static const json::RecordDesc d = record<F>(
      "LiveRenderPumpFrame", {
                                 field<&F::run_id>("runId"),
                                 field<&F::sequence>("sequence"),
                                 field<&F::cadence_slot>("cadenceSlot"),
                                 field<&F::generation>("generation").omit_if_none(),
                                 field<&F::slot>("slot").omit_if_none(),
                                 field<&F::width>("width"),
                                 field<&F::height>("height"),
                                 field<&F::color_space>("colorSpace"),
                                 field<&F::render_started_unix_ms>("renderStartedUnixMs"),
                                 field<&F::render_ms>("renderMs"),
                                 field<&F::lateness_ms>("latenessMs"),
                                 field<&F::skipped_deadlines>("skippedDeadlines"),
                                 field<&F::timeline_time_seconds>("timelineTimeSeconds"),
                                 field<&F::authored_time_seconds>("authoredTimeSeconds"),
                                 field<&F::unwrapped_timeline_time_seconds>("unwrappedTimelineTimeSeconds"),
                                 field<&F::authored_ordinal>("authoredOrdinal"),
                                 field<&F::unwrapped_authored_ordinal>("unwrappedAuthoredOrdinal"),
                                 field<&F::total_frame_count>("totalFrameCount"),
                                 field<&F::timeline_duration_seconds>("timelineDurationSeconds"),
                                 field<&F::native_presented>("nativePresented"),
                                 field<&F::realtime_output_candidate>("realtimeOutputCandidate").omit_if_none(),
                                 field<&F::realtime_output_resolved>("realtimeOutputResolved").omit_if_none(),
                                 field<&F::live_audio_values>("liveAudioValues").omit_if_none(),
                             });
  return d;
}

// The run id is written twice, at the top and inside the nested status; nothing here compares the
// two, so the code that fills the payload has to keep them equal. The terminalFrame field has no
// omit_if_none, so its key stays with null as its value, while error disappears altogether.
const json::RecordDesc& record_desc(const LiveRenderPumpStopPayload*) {
  using P = LiveRenderPumpStopPayload;
  static const json::RecordDesc d =
      record<P>("LiveRenderPumpStopPayload", {
                                                 field<&P::run_id>("runId"),
                                                 field<&P::status>("status"),
                                                 field<&P::terminal_frame>("terminalFrame"),
                                                 field<&P::error>("error").omit_if_none(),
                                             });
  return d;
}

// Flattening puts the status's keys on the same level as terminalFrame instead of under a "status"
// key, so the text starts with runId and ends with the frame or null. A key named terminalFrame
// must therefore not be added to the status, as the two would collide.
const json::RecordDesc& record_desc(const LiveRenderPumpStopResult*) {
  using R = LiveRenderPumpStopResult;
  static const json::RecordDesc d = record<R>(
      "LiveRenderPumpStopResult", {json::flattened<&R::status>("status"), field<&R::terminal_frame>("terminalFrame")});
  return d;
}

// Unlike in the stop result, the status stays a nested object here. A missing nextFrame drops its
// key, whereas the stop records write null for a missing terminalFrame, so the two absences look
// different to a reader.
const json::RecordDesc& record_desc(const LiveRenderPumpSettleResult*) {
  using R = LiveRenderPumpSettleResult;
  static const json::RecordDesc d = record<R>(
      "LiveRenderPumpSettleResult", {
                                        field<&R::status>("status"),
                                        field<&R::settled_sequence>("settledSequence"),
                                        field<&R::disposition>("disposition"),
                                        field<&R::realtime_output_resolved>("realtimeOutputResolved").omit_if_none(),
                                        field<&R::next_frame>("nextFrame").omit_if_none(),
                                    });
  return d;
}

std::string serialize_live_render_pump_status(const LiveRenderPumpStatus& status) { return json::to_compact(status); }
std::string serialize_live_render_pump_frame(const LiveRenderPumpFrame& frame) { return json::to_compact(frame); }
std::string serialize_live_render_pump_stop_payload(const LiveRenderPumpStopPayload& payload) {
  return json::to_compact(payload);
}
// Passes the optional itself on, so an empty one becomes the JSON text null rather than an empty
// string, and the answer is valid JSON in both cases.
std::string serialize_live_render_pump_stop_result(const std::optional<LiveRenderPumpStopResult>& result) {
  return json::to_compact(result);
}
std::string serialize_live_render_pump_settle_result(const std::optional<LiveRenderPumpSettleResult>& result) {
  return json::to_compact(result);
}

}  // namespace qv
