/*
 * Matches published frames with the output page's reports of having shown them, and turns the
 * matches into lag, interval and coverage figures. A session start wipes the counters and sets a
 * base sequence; publications then leave time stamps, and report batches consume them. Samples go
 * into bounded rings, while counts, sums and maxima run over the whole session, so percentiles may
 * rest on fewer samples than averages. Metrics are computed from this state without changing it.
 */
#include "output/presentation_telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "json/text.hpp"
#include "logging/logging.hpp"
#include "utils/atomic_file.hpp"

#include "utils/saturating.hpp"
#include "utils/try.hpp"

namespace qv {

namespace {

// Compares against the room left, since a + b itself could wrap before the test.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void push_bounded(std::deque<double>& ring, double v) {
  if (ring.size() >= kPresentSampleLimit) ring.pop_front();
  ring.push_back(v);
}

}  // namespace

void reset_output_frame_timeline(PresentationTelemetry& t, std::uint64_t published_frame_count) {
  t.timeline.recent_present_times.clear();
  // Starts at the frames already published so that they do not count as skipped: after 40, a first
  // report of 41 adds 0 and one of 43 adds 2.
  t.timeline.last_reported_sequence = published_frame_count;
  t.timeline.skipped_sequences = 0;
  t.timeline.last_frame_size.reset();
}

Result<std::uint64_t> start_realtime_output_presentation_session(PresentationTelemetry& t,
                                                                 std::uint64_t published_frame_count) {
  if (t.session == UINT64_MAX) return Err{"realtime output presentation session exhausted"};
  std::uint64_t session = t.session + 1;
  // The fresh value zeroes the session too, which is why its number is worked out beforehand and
  // put back.
  t = PresentationTelemetry{};
  t.session = session;
  t.sequence_base = published_frame_count;
  reset_output_frame_timeline(t, published_frame_count);
  return session;
}

void record_realtime_output_publication(PresentationTelemetry& t, std::uint64_t sequence, double time_ms) {
  // Session 0 means that none was started yet.
  if (t.session == 0) return;
  t.accepted_sequence = sequence;
  t.accepted_frames = add_sat(t.accepted_frames, 1);
  // A frame whose stamp is evicted can still count as presented, but gives no lag sample.
  if (t.accepted_stamps.size() >= kAcceptedStampLimit) {
    t.accepted_stamps.pop_front();
    t.accepted_stamp_evictions = add_sat(t.accepted_stamp_evictions, 1);
  }
  t.accepted_stamps.emplace_back(sequence, time_ms);
}

Result<std::uint64_t> take_presentation_reports(PresentationTelemetry& t, const RealtimeOutputPresentationBatch& b) {
  std::size_t n = b.app_presented.size() + b.errors.size();
  if (n > kPresentationBatchLimit)
    return Err{"realtime output presentation batch has " + std::to_string(n) + " samples; maximum is " +
               std::to_string(kPresentationBatchLimit)};
  // A batch for another session is ignored without an error; the answer tells the sender the
  // current one.
  if (b.session != t.session) return t.session;
  // Checked before the first counter changes, so a rejected batch leaves no partial trace.
  QV_TRY(timestamps, check_presentation_timestamps(b));
  t.client_dropped_samples = add_sat(t.client_dropped_samples, b.dropped_samples);
  for (auto report : b.errors) {
    auto& c = t.error_counts[static_cast<std::size_t>(report.identity)];
    c = add_sat(c, 1);
  }
  for (const auto& sample : b.app_presented) {
    std::uint64_t s = sample.sequence;
    double m = sample.presented_at_ms;
    std::uint64_t accepted = t.accepted_sequence.value_or(t.sequence_base);
    std::uint64_t presented = t.app_presented_sequence.value_or(t.sequence_base);
    // Drops repeats, late arrivals and sequences not yet published. With base 40 and 43 accepted,
    // 41 to 43 pass; once 42 is presented, only 43 does.
    if (!(presented < s && s <= accepted)) continue;

    auto& tl = t.timeline;
    if (s > tl.last_reported_sequence) {
      tl.skipped_sequences = add_sat(tl.skipped_sequences, s - tl.last_reported_sequence - 1);
      tl.last_reported_sequence = s;
      auto whole = saturating_cast<std::uint64_t>(m);
      // A time that steps back restarts the list. This keeps it non-decreasing, and the unsigned
      // subtraction below cannot wrap.
      if (!tl.recent_present_times.empty() && whole < tl.recent_present_times.back()) tl.recent_present_times.clear();
      // Then trimmed to the newest 512 times and a span of 2000 ms: with 3001 added, 1000 goes and
      // 1001 stays. The entry just added has distance 0, so the list never runs empty.
      tl.recent_present_times.push_back(whole);
      while (tl.recent_present_times.size() > kRecentPresentLimit) tl.recent_present_times.pop_front();
      while (whole - tl.recent_present_times.front() >= 2001) tl.recent_present_times.pop_front();
    }

    t.app_presented_sequence = s;
    t.app_presented_frames = add_sat(t.app_presented_frames, 1);
    // Three presenters per transport: transport 2 with presenter 1 is slot 7, which
    // presentation_metrics splits again by 7 / 3 and 7 % 3.
    auto& path = t.path_counts[static_cast<std::size_t>(sample.transport) * 3 + static_cast<std::size_t>(sample.presenter)];
    path = add_sat(path, 1);

    if (!t.last_presented_at_ms) {
      t.last_presented_at_ms = m;
    } else if (m < *t.last_presented_at_ms) {
      // The reference time stays at the later value: times 100, 90, 120 give one skew and then an
      // interval of 20.
      t.timestamp_skew_samples = add_sat(t.timestamp_skew_samples, 1);
    } else {
      double d = m - *t.last_presented_at_ms;
      t.interval_sample_count = add_sat(t.interval_sample_count, 1);
      t.interval_sum_ms += d;
      t.interval_max_ms = std::max(t.interval_max_ms.value_or(d), d);
      push_bounded(t.interval_samples, d);
      t.last_presented_at_ms = m;
    }

    auto stamp = std::find_if(t.accepted_stamps.begin(), t.accepted_stamps.end(),
                              [s](const auto& e) { return e.first == s; });
    if (stamp != t.accepted_stamps.end()) {
      if (m < stamp->second) {
        // Counted apart from the interval check, so one report can add two skews.
        t.timestamp_skew_samples = add_sat(t.timestamp_skew_samples, 1);
      } else {
        double lag = m - stamp->second;
        t.lag_sample_count = add_sat(t.lag_sample_count, 1);
        t.lag_sum_ms += lag;
        t.lag_max_ms = std::max(t.lag_max_ms.value_or(lag), lag);
        push_bounded(t.lag_samples, lag);
      }
    }
    // Sequences up to s can no longer pass the window test above, so their stamps are of no more
    // use.
    std::erase_if(t.accepted_stamps, [s](const auto& e) { return e.first <= s; });
  }
  return t.session;
}

PresentLagStats present_stats(const std::deque<double>& samples, std::uint64_t count, double sum,
                              std::optional<double> max) {
  PresentLagStats s;
  s.sample_count = count;
  s.retained_samples = samples.size();
  s.truncated = s.sample_count > s.retained_samples;
  if (count) s.average_ms = sum / static_cast<double>(count);
  s.max_ms = max;
  // Without samples the percentiles stay unset.
  if (samples.empty()) return s;
  std::vector<double> sorted(samples.begin(), samples.end());
  // IEEE total order: the samples are finite and non-negative except -0, which sorts first.
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  });
  // For 10 samples, p50 is rank 5 (index 4) and p95 is ceil(9.5) = 10 (index 9). The lower bound
  // of 1 keeps the subtraction from wrapping.
  auto rank = [&](double p) {
    std::size_t n = sorted.size();
    auto r = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * p / 100.0));
    return sorted[std::min(n - 1, std::max<std::size_t>(r, 1) - 1)];
  };
  s.p50_ms = rank(50);
  s.p95_ms = rank(95);
  s.p99_ms = rank(99);
  return s;
}

RealtimeOutputPresentationMetrics presentation_metrics(const PresentationTelemetry& t, bool active,
                                                       std::optional<std::uint64_t> next_session) {
  RealtimeOutputPresentationMetrics m;
  m.session = t.session;
  m.next_session = next_session;
  m.active = active;
  m.accepted_sequence = t.accepted_sequence;
  m.app_presented_sequence = t.app_presented_sequence;
  m.accepted_frames = t.accepted_frames;
  m.app_presented_frames = t.app_presented_frames;
  // Left unset while nothing was accepted, which avoids dividing by zero.
  if (t.accepted_frames)
    m.app_presentation_coverage = static_cast<double>(t.app_presented_frames) / static_cast<double>(t.accepted_frames);
  // Both fall back to the base, so a session without frames shows a lag of 0.
  std::uint64_t a = t.accepted_sequence.value_or(t.sequence_base);
  std::uint64_t p = t.app_presented_sequence.value_or(t.sequence_base);
  m.sequence_lag = a > p ? a - p : 0;
  m.accept_to_app_present_lag_ms = present_stats(t.lag_samples, t.lag_sample_count, t.lag_sum_ms, t.lag_max_ms);
  PresentLagStats interval =
      present_stats(t.interval_samples, t.interval_sample_count, t.interval_sum_ms, t.interval_max_ms);
  m.app_present_interval_ms = {interval.sample_count, interval.retained_samples, interval.truncated,
                               interval.average_ms,   interval.p50_ms,           interval.p95_ms,
                               interval.p99_ms,       interval.max_ms};
  for (std::size_t i = 0; i < t.path_counts.size(); ++i)
    m.path_counts.push_back({PresentationTransport(i / 3), PresentationPresenter(i % 3), t.path_counts[i]});
  for (std::size_t i = 0; i < t.error_counts.size(); ++i)
    m.error_counts.push_back({PresentationStage(i), t.error_counts[i]});
  m.client_dropped_samples = t.client_dropped_samples;
  m.accepted_stamp_evictions = t.accepted_stamp_evictions;
  m.timestamp_skew_samples = t.timestamp_skew_samples;
  return m;
}

void dump_presentation_samples(const PresentationTelemetry& t) {
  const char* prefix = std::getenv("QUORVANE_TEST_OUTPUT_TELEMETRY_DUMP");
  // Does nothing unless the variable holds a prefix and a session has started.
  if (!prefix || !*prefix || t.session == 0) return;
  auto list = [](const std::deque<double>& samples) { return json::Value(json::Value::Array(samples.begin(), samples.end())); };
  json::Value::Object o;
  o["session"] = json::Value(t.session);
  o["lagMs"] = list(t.lag_samples);
  o["intervalMs"] = list(t.interval_samples);
  std::string path = std::string(prefix) + "." + std::to_string(t.session) + ".json";
  // A failed write is only logged; the caller is not told.
  if (auto written = write_file_atomically(path, json::write_compact(json::Value(std::move(o)))); !written.ok())
    log::warn("quorvane::realtime_output", "could not dump the presentation samples", {{"path", path}, {"error", written.error()}});
}

}  // namespace qv
