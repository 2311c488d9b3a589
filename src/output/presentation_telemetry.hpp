// What reached the screen of Canvas Output: publications against the output page's reports,
// the accept-to-present lag and the presentation interval, counted per telemetry session.
// Everything here is guarded by the main lock of `RealtimeOutputState`.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/presentation_diagnostics.hpp"
#include "utils/result.hpp"

namespace qv {

inline constexpr std::size_t kAcceptedStampLimit = 512;
inline constexpr std::size_t kPresentSampleLimit = 262144;
inline constexpr std::size_t kRecentPresentLimit = 512;
inline constexpr std::size_t kPresentationBatchLimit = 32;

struct OutputFrameTimeline {
  std::deque<std::uint64_t> recent_present_times;  // whole ms, non-decreasing
  std::uint64_t last_reported_sequence = 0;
  std::uint64_t skipped_sequences = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_frame_size;
};

struct PresentationTelemetry {
  std::optional<std::uint64_t> accepted_sequence;
  std::optional<std::uint64_t> app_presented_sequence;
  std::optional<double> lag_max_ms;
  std::optional<double> interval_max_ms;
  std::optional<double> last_presented_at_ms;
  OutputFrameTimeline timeline;
  std::deque<std::pair<std::uint64_t, double>> accepted_stamps;
  std::deque<double> lag_samples;
  std::deque<double> interval_samples;
  std::uint64_t session = 0;
  std::uint64_t sequence_base = 0;
  std::uint64_t accepted_frames = 0;
  std::uint64_t app_presented_frames = 0;
  std::uint64_t lag_sample_count = 0;
  double lag_sum_ms = 0;
  std::uint64_t interval_sample_count = 0;
  double interval_sum_ms = 0;
  std::array<std::uint64_t, 12> path_counts{};
  std::array<std::uint64_t, 7> error_counts{};
  std::uint64_t client_dropped_samples = 0;
  std::uint64_t accepted_stamp_evictions = 0;
  std::uint64_t timestamp_skew_samples = 0;
};

Result<std::uint64_t> start_realtime_output_presentation_session(PresentationTelemetry& t,
                                                                 std::uint64_t published_frame_count);
void reset_output_frame_timeline(PresentationTelemetry& t, std::uint64_t published_frame_count);
void record_realtime_output_publication(PresentationTelemetry& t, std::uint64_t sequence, double time_ms);
// Takes one batch of the output page's reports; answers the session number afterwards.
Result<std::uint64_t> take_presentation_reports(PresentationTelemetry& t, const RealtimeOutputPresentationBatch& b);

// Nearest-rank percentiles of the retained samples; average and maximum over the session.
PresentLagStats present_stats(const std::deque<double>& samples, std::uint64_t count, double sum,
                              std::optional<double> max);

// The metrics of a session as it stood (before a reset this read made); sorts the samples, so
// it runs on a copy taken under the lock, not under it.
RealtimeOutputPresentationMetrics presentation_metrics(const PresentationTelemetry& t, bool active,
                                                       std::optional<std::uint64_t> next_session);

// With QUORVANE_TEST_OUTPUT_TELEMETRY_DUMP set to a path prefix, writes the retained lag and
// interval samples a read of the metrics is computed from to "<prefix>.<session>.json", so a
// benchmark can check the figures against its own computation on the same samples.
void dump_presentation_samples(const PresentationTelemetry& t);

}  // namespace qv
