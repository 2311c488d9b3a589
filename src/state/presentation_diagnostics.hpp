// How the two presentation paths report their health to the page: the native presenter of
// the editor window (its performance, host window and layer) and Canvas Output (lag and
// interval statistics, counts by path and by failing stage), plus the output page's own
// reports of what it presented. The reports are only read, the rest only written; the figures
// are computed elsewhere and carried unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv {

// How a frame reaches the output page, what paints it there, and where presenting failed.
enum class PresentationTransport : std::uint8_t { Inline, WindowsShared, WindowsNative, LinuxNative };
enum class PresentationPresenter : std::uint8_t { Webgl, Canvas2d, Webgpu };
enum class PresentationStage : std::uint8_t {
  FramePull,
  FrameParse,
  SharedConsume,
  PresenterSetup,
  WebglPaint,
  Canvas2dPaint,
  NativePresent
};

struct NativePresentTimingStats {
  std::uint64_t samples = 0;
  double mean_ms = 0;
  double max_ms = 0;
};

// One session's figures; the playback ones count only frames presented during playback.
struct NativePresentPerformance {
  bool runtime_enabled = false;
  bool capture_enabled = false;
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t mailbox_submissions = 0;
  std::uint64_t mailbox_displacements = 0;
  std::uint64_t outcomes = 0;
  std::uint64_t presented = 0;
  std::uint64_t occluded = 0;
  std::uint64_t rejected = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> last_outcome;
  std::optional<double> last_outcome_age_ms;
  std::optional<double> last_presented_age_ms;
  NativePresentTimingStats presentation_intervals;
  double delivered_fps = 0;
  NativePresentTimingStats upload;
  NativePresentTimingStats acquire;
  NativePresentTimingStats encode_submit_present;
  std::uint64_t playback_outcomes = 0;
  std::uint64_t playback_presented = 0;
  std::uint64_t playback_occluded = 0;
  std::uint64_t playback_rejected = 0;
  std::uint64_t playback_failed = 0;
  NativePresentTimingStats playback_presentation_intervals;
  double playback_delivered_fps = 0;
  NativePresentTimingStats playback_upload;
  NativePresentTimingStats playback_acquire;
  NativePresentTimingStats playback_encode_submit_present;
  std::uint64_t viewport_updates = 0;
  std::uint64_t viewport_applied = 0;
  std::uint64_t viewport_presented = 0;
  std::uint64_t viewport_occluded = 0;
  std::uint64_t viewport_geometry_rejected = 0;
  std::uint64_t viewport_present_failed = 0;
  std::uint64_t viewport_panicked = 0;
  std::optional<std::string> last_viewport_disposition;
  std::optional<double> last_viewport_disposition_age_ms;
};

struct NativePresentCompletedSession {
  bool drained = false;
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t handoff_nonce = 0;
  std::optional<std::string> completion_boundary;  // left out when absent
  std::optional<std::string> composition_backend;  // left out when absent
  std::uint64_t pending_frames = 0;
  std::uint64_t in_flight_frames = 0;
  std::uint64_t pending_viewports = 0;
  std::uint64_t in_flight_viewports = 0;
  NativePresentPerformance performance;
};

struct NativeHostWindowDiagnostics {
  bool opaque = false;
  double alpha_value = 0;
  bool visible = false;
  bool key_window = false;
  bool main_window = false;
  std::uint64_t occlusion_state_bits = 0;  // as the window system reports them
  bool occlusion_visible = false;
  std::array<double, 4> background_rgba{};
};

struct NativeLayerDiagnostics {
  bool attached_to_superlayer = false;
  bool hidden = false;
  bool opaque = false;
  double frame_x_points = 0;
  double frame_y_points = 0;
  double frame_width_points = 0;
  double frame_height_points = 0;
  double contents_scale = 0;
  double drawable_width = 0;  // pixels
  double drawable_height = 0;
  std::uint32_t configured_width = 0;
  std::uint32_t configured_height = 0;
  bool layer_revealed = false;
  bool has_viewport = false;
  std::optional<std::uint32_t> retained_frame_width;  // null when no frame is retained
  std::optional<std::uint32_t> retained_frame_height;
};

// The answer of get_native_present_diagnostics.
struct NativePresentDiagnostics {
  bool native_present_active = false;
  std::optional<std::uint64_t> active_session;
  std::optional<std::string> completion_boundary;  // left out when absent
  std::optional<std::string> composition_backend;  // left out when absent
  NativePresentPerformance performance;            // the current session's
  std::optional<NativePresentCompletedSession> last_completed;
  NativeHostWindowDiagnostics host_window;
  bool layer_busy = false;
  std::optional<NativeLayerDiagnostics> layer;
};

// Milliseconds from a frame's acceptance to its presentation by the page; each figure is null
// when there is no sample.
struct PresentLagStats {
  std::uint64_t sample_count = 0;
  std::uint64_t retained_samples = 0;
  bool truncated = false;
  std::optional<double> average_ms;
  std::optional<double> p50_ms;
  std::optional<double> p95_ms;
  std::optional<double> p99_ms;
  std::optional<double> max_ms;
};

// Milliseconds between the page's presentations.
struct PresentIntervalStats {
  std::uint64_t sample_count = 0;
  std::uint64_t retained_samples = 0;
  bool truncated = false;
  std::optional<double> average_ms;
  std::optional<double> p50_ms;
  std::optional<double> p95_ms;
  std::optional<double> p99_ms;
  std::optional<double> max_stall_ms;
};

struct PresentationPathCount {
  PresentationTransport transport = PresentationTransport::Inline;
  PresentationPresenter presenter = PresentationPresenter::Webgl;
  std::uint64_t app_presented_frames = 0;
};

struct PresentationErrorCount {
  PresentationStage identity = PresentationStage::FramePull;
  std::uint64_t count = 0;
};

// The answer of get_realtime_output_presentation_metrics; absent values are written as null.
struct RealtimeOutputPresentationMetrics {
  std::uint64_t session = 0;
  std::optional<std::uint64_t> next_session;
  bool active = false;
  std::optional<std::string> completion_boundary;
  std::optional<std::string> composition_backend;
  std::optional<std::uint64_t> accepted_sequence;
  std::optional<std::uint64_t> app_presented_sequence;
  std::uint64_t accepted_frames = 0;
  std::uint64_t app_presented_frames = 0;
  std::optional<double> app_presentation_coverage;
  std::uint64_t sequence_lag = 0;
  PresentLagStats accept_to_app_present_lag_ms;
  PresentIntervalStats app_present_interval_ms;
  std::vector<PresentationPathCount> path_counts;
  std::vector<PresentationErrorCount> error_counts;
  std::uint64_t client_dropped_samples = 0;
  std::uint64_t accepted_stamp_evictions = 0;
  std::uint64_t timestamp_skew_samples = 0;
};

// The output page's reports.
struct RealtimeOutputAppPresentedSample {
  std::uint64_t sequence = 0;
  double presented_at_ms = 0;  // wall clock, milliseconds since the Unix epoch
  PresentationTransport transport = PresentationTransport::Inline;
  PresentationPresenter presenter = PresentationPresenter::Webgl;
};

struct RealtimeOutputPresentationErrorSample {
  PresentationStage identity = PresentationStage::FramePull;
};

struct RealtimeOutputPresentationBatch {
  std::uint64_t session = 0;
  std::vector<RealtimeOutputAppPresentedSample> app_presented;
  std::vector<RealtimeOutputPresentationErrorSample> errors;
  std::uint64_t dropped_samples = 0;
};

const json::EnumDesc& enum_desc(const PresentationTransport*);
const json::EnumDesc& enum_desc(const PresentationPresenter*);
const json::EnumDesc& enum_desc(const PresentationStage*);
const json::RecordDesc& record_desc(const NativePresentTimingStats*);
const json::RecordDesc& record_desc(const NativePresentPerformance*);
const json::RecordDesc& record_desc(const NativePresentCompletedSession*);
const json::RecordDesc& record_desc(const NativeHostWindowDiagnostics*);
const json::RecordDesc& record_desc(const NativeLayerDiagnostics*);
const json::RecordDesc& record_desc(const NativePresentDiagnostics*);
const json::RecordDesc& record_desc(const PresentLagStats*);
const json::RecordDesc& record_desc(const PresentIntervalStats*);
const json::RecordDesc& record_desc(const PresentationPathCount*);
const json::RecordDesc& record_desc(const PresentationErrorCount*);
const json::RecordDesc& record_desc(const RealtimeOutputPresentationMetrics*);
const json::RecordDesc& record_desc(const RealtimeOutputAppPresentedSample*);
const json::RecordDesc& record_desc(const RealtimeOutputPresentationErrorSample*);
const json::RecordDesc& record_desc(const RealtimeOutputPresentationBatch*);

// Compact text, keys in declaration order, non-finite figures as null.
std::string serialize_native_present_diagnostics(const NativePresentDiagnostics& d);
std::string serialize_realtime_output_presentation_metrics(const RealtimeOutputPresentationMetrics& m);

Result<RealtimeOutputPresentationBatch, json::JsonError> realtime_output_presentation_batch_from_value(
    const json::Value& v);
Result<std::vector<RealtimeOutputAppPresentedSample>, json::JsonError> realtime_output_app_presented_samples_from_value(
    const json::Value& v);

// A batch that reads may still hold a presentation time no clock gives: NaN, infinite or
// below zero (negative zero passes). Such a batch is refused as a whole.
Status<> check_presentation_timestamps(const RealtimeOutputPresentationBatch& batch);

}  // namespace qv
