// What the live render pump reports to the page about its runs: a run's status with its
// counters, each published frame, and the answers of the stop and settle commands. The page
// reads them by key, so keys, their order and which of them are left out are fixed; the
// system only writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image_types.hpp"
#include "json/record_desc.hpp"

namespace qv {

enum class LiveRenderPumpPresentationContract : std::uint8_t { NativeProducerUiObserver, AcknowledgedFrameSlots };
enum class LiveRenderPumpPhase : std::uint8_t { Prepared, Running, Stopped };
enum class LiveRenderPumpStopReason : std::uint8_t {
  Requested,
  Superseded,
  Completed,
  StartupFailed,
  RenderFailed,
  PresentFailed
};
enum class LiveRenderPumpDisposition : std::uint8_t { Presented, Dropped };

struct LiveRenderPumpCounters {
  std::uint64_t rendered_frames = 0;
  std::uint64_t presented_frames = 0;
  std::uint64_t dropped_presentations = 0;
  std::uint64_t skipped_deadlines = 0;
  std::uint64_t stale_outputs = 0;
  std::uint64_t gpu_resident_frames = 0;
  std::uint64_t cpu_materialized_frames = 0;
  std::uint64_t tail_readbacks = 0;
  std::uint64_t seed_uploads = 0;
  std::uint64_t editor_native_gpu_submissions = 0;
  std::uint64_t editor_native_byte_submissions = 0;
  std::uint64_t editor_shared_buffer_writes = 0;
  std::uint64_t output_readbacks = 0;
  std::uint64_t temporal_previous_captures = 0;
  std::uint64_t temporal_history_ring_copies = 0;
  std::uint64_t temporal_history_ring_copy_bytes = 0;
};

struct LiveRenderPumpStatus {
  std::uint64_t run_id = 0;
  LiveRenderPumpPresentationContract presentation_contract =
      LiveRenderPumpPresentationContract::NativeProducerUiObserver;
  LiveRenderPumpPhase phase = LiveRenderPumpPhase::Prepared;
  std::optional<LiveRenderPumpStopReason> stop_reason;  // left out until the run stops
  LiveRenderPumpCounters counters;
};

// A parameter value that live audio drove for one frame.
struct LiveAudioValue {
  std::string instance_id;
  std::string target_id;
  std::string parameter_path;
  double value = 0;
};

// One published frame; the optional members are left out when they do not apply.
struct LiveRenderPumpFrame {
  std::uint64_t run_id = 0;
  std::uint64_t sequence = 0;
  std::uint64_t cadence_slot = 0;
  std::optional<std::uint64_t> generation;
  std::optional<std::uint8_t> slot;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CanvasColorSpace color_space = CanvasColorSpace::Srgb;
  double render_started_unix_ms = 0;
  double render_ms = 0;
  double lateness_ms = 0;
  std::uint64_t skipped_deadlines = 0;
  double timeline_time_seconds = 0;
  double authored_time_seconds = 0;
  double unwrapped_timeline_time_seconds = 0;
  std::uint32_t authored_ordinal = 0;
  std::uint64_t unwrapped_authored_ordinal = 0;
  std::uint32_t total_frame_count = 0;
  double timeline_duration_seconds = 0;
  bool native_presented = false;
  std::optional<std::string> realtime_output_candidate;  // the Canvas Output candidate it was offered under
  std::optional<bool> realtime_output_resolved;
  std::optional<std::vector<LiveAudioValue>> live_audio_values;  // an empty list is still written
};

// The payload of "live-render-pump-stopped".
struct LiveRenderPumpStopPayload {
  std::uint64_t run_id = 0;
  LiveRenderPumpStatus status;
  std::optional<LiveRenderPumpFrame> terminal_frame;  // null when the run published none
  std::optional<std::string> error;                   // left out when the run did not fail
};

// The answer of stop_live_render_pump: the status's keys, then the last frame.
struct LiveRenderPumpStopResult {
  LiveRenderPumpStatus status;
  std::optional<LiveRenderPumpFrame> terminal_frame;
};

struct LiveRenderPumpSettleResult {
  LiveRenderPumpStatus status;
  std::uint64_t settled_sequence = 0;
  LiveRenderPumpDisposition disposition = LiveRenderPumpDisposition::Presented;
  std::optional<bool> realtime_output_resolved;   // left out when absent
  std::optional<LiveRenderPumpFrame> next_frame;  // left out when absent
};

const json::EnumDesc& enum_desc(const LiveRenderPumpPresentationContract*);
const json::EnumDesc& enum_desc(const LiveRenderPumpPhase*);
const json::EnumDesc& enum_desc(const LiveRenderPumpStopReason*);
const json::EnumDesc& enum_desc(const LiveRenderPumpDisposition*);
const json::RecordDesc& record_desc(const LiveRenderPumpCounters*);
const json::RecordDesc& record_desc(const LiveRenderPumpStatus*);
const json::RecordDesc& record_desc(const LiveAudioValue*);
const json::RecordDesc& record_desc(const LiveRenderPumpFrame*);
const json::RecordDesc& record_desc(const LiveRenderPumpStopPayload*);
const json::RecordDesc& record_desc(const LiveRenderPumpStopResult*);
const json::RecordDesc& record_desc(const LiveRenderPumpSettleResult*);

// Compact text. The command answers are null when there is no run or nothing was settled.
std::string serialize_live_render_pump_status(const LiveRenderPumpStatus& status);
std::string serialize_live_render_pump_frame(const LiveRenderPumpFrame& frame);
std::string serialize_live_render_pump_stop_payload(const LiveRenderPumpStopPayload& payload);
std::string serialize_live_render_pump_stop_result(const std::optional<LiveRenderPumpStopResult>& result);
std::string serialize_live_render_pump_settle_result(const std::optional<LiveRenderPumpSettleResult>& result);

}  // namespace qv
