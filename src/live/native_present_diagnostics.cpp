/*
 * Counts what native presentation does and reports it in two ways: as JSON on request and as a
 * debug summary whenever a window of events is full. The note functions return at once unless
 * capture or perf logging is on; otherwise they update one process-wide record under its lock.
 * Summaries are built under that lock and logged after it is released. Configuring capture binds
 * the record to a session and epoch and decides whether it is cleared. The drain proof is a
 * separate value under its own lock and does not depend on capture.
 */
#include "live/native_present_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "json/number_format.hpp"
#include "logging/logging.hpp"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps count, sum and maximum instead of the samples, so it never grows. Durations of 10, 20 and
// 60 ms give a mean of 30 and a maximum of 60; without samples the mean is 0.
struct DurationStat {
  std::uint64_t samples = 0;
  double total_ms = 0, max_ms = 0;
  void add(Clock::duration d) {
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    ++samples;
    total_ms += ms;
    max_ms = std::max(max_ms, ms);
  }
  double mean_ms() const { return samples ? total_ms / double(samples) : 0; }
};

// `outcomes` is the sum of the four counters beside it. In `add`, the compose time goes into
// `upload` and the show time into `encode`; an absent duration adds no sample, so it does not pull
// the mean down.
struct OutcomeCounts {
  std::uint64_t outcomes = 0, presented = 0, occluded = 0, rejected = 0, failed = 0;
  DurationStat intervals, upload, acquire, encode;
  std::optional<Clock::time_point> previous_present;
  void add(NativePresentOutcome o, Clock::time_point now, std::optional<Clock::duration> compose,
           std::optional<Clock::duration> show) {
    ++outcomes;
    // The outcome's numeric value is the index, so this order has to follow NativePresentOutcome.
    std::uint64_t* by_outcome[] = {&presented, &occluded, &rejected, &failed};
    ++*by_outcome[static_cast<int>(o)];
    if (compose) upload.add(*compose);
    if (show) encode.add(*show);
    // Other outcomes do not end an interval: presents at 0 and 50 ms with an occluded frame at 20
    // ms give one interval of 50 ms.
    if (o != NativePresentOutcome::Presented) return;
    if (previous_present) intervals.add(now - *previous_present);
    previous_present = now;
  }
};

// Read and changed under record_lock. A Live frame is added to `all`, `live` and `window`, another
// frame to `all` alone, and a viewport result to `window` but to neither of the other two.
struct Performance {
  std::uint64_t session = 0, epoch = 0;
  std::uint64_t mailbox_submissions = 0, mailbox_displacements = 0;
  OutcomeCounts all, live;
  std::optional<NativePresentOutcome> last_outcome;
  std::optional<Clock::time_point> last_outcome_at, last_presented_at;
  // `viewport_counts` is indexed by the value of NativeViewportDisposition, so a new disposition
  // needs a larger array and new entries in both viewport text tables.
  std::uint64_t viewport_updates = 0, viewport_counts[5] = {};
  std::optional<NativeViewportDisposition> last_viewport;
  std::optional<Clock::time_point> last_viewport_at;
  // Since the last summaries: Live outcomes with presented, occluded and failed viewports, and
  // mailbox events.
  OutcomeCounts window;
  std::uint64_t window_submissions = 0, window_displacements = 0;
};

// A count of events, not a time: at a steady 60 outcomes a second, a worker summary appears about
// once a second.
constexpr std::uint64_t kSummaryWindow = 60;

// The observer has no lock of its own, so it has to be set while no other thread is noting events.
std::function<void(const PerfSummary&)>& summary_observer() {
  static std::function<void(const PerfSummary&)> observer;
  return observer;
}

// Copied out under the record's lock, logged after it is released.
void log_summary(const std::optional<PerfSummary>& s) {
  if (!s) return;
  log::write(log::Level::Debug, "quorvane::perf", s->message, s->fields);
  // Runs outside record_lock, so an observer may itself call functions that take that lock.
  if (const auto& observe = summary_observer()) observe(*s);
}

// Call with record_lock held. Yields nothing until the window holds 60 outcomes, then formats it
// and starts the next. The delivered rate comes from the mean interval, not from the number of
// outcomes: a mean of 20 ms gives 50.0, and a window without intervals gives 0.0 instead of a
// division by zero.
std::optional<PerfSummary> take_worker_summary(Performance& p) {
  OutcomeCounts& w = p.window;
  if (w.outcomes < kSummaryWindow) return std::nullopt;
  const double mean = w.intervals.mean_ms();
  PerfSummary s{"native present worker summary",
                {{"session", p.session},
                 {"epoch", p.epoch},
                 {"outcomes", w.outcomes},
                 {"presented", w.presented},
                 {"occluded", w.occluded},
                 {"rejected", w.rejected},
                 {"failed", w.failed},
                 {"interval_samples", w.intervals.samples},
                 {"interval_mean_ms", fmt::format("{:.2f}", mean)},
                 {"interval_max_ms", fmt::format("{:.2f}", w.intervals.max_ms)},
                 {"delivered_fps", fmt::format("{:.1f}", mean > 0 ? 1000 / mean : 0.0)}}};
  const auto last_presented = w.previous_present;  // the next window's first interval starts there
  w = OutcomeCounts{};
  // Thanks to this a later window of 60 presented outcomes holds 60 intervals; the first one, with
  // nothing carried over, holds 59.
  w.previous_present = last_presented;
  return s;
}

// Perf logging asks for the summaries, capture for the snapshot; either records.
bool recording() { return native_present_capture_enabled() || perf_logging_enabled(); }

// Atomic so that the note functions can test it without a lock, which keeps them cheap while
// nothing is recorded.
std::atomic<bool>& capture_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::mutex& record_lock() {
  static std::mutex m;
  return m;
}
Performance& record() {
  static Performance p;
  return p;
}

struct DrainProof {
  std::uint64_t session = 0, epoch = 0, handoff_nonce = 0;
};
// Separate from record_lock because the proof is no part of the counters: clearing those leaves it
// in place.
std::mutex& proof_lock() {
  static std::mutex m;
  return m;
}
std::optional<DrainProof>& proof() {
  static std::optional<DrainProof> p;
  return p;
}

std::string stat_json(const DurationStat& s) {
  return R"({"samples":)" + std::to_string(s.samples) + R"(,"meanMs":)" + json::display_f64(s.mean_ms()) +
         R"(,"maxMs":)" + json::display_f64(s.max_ms) + "}";
}
// Gives null for an event that has not happened. The caller passes one `now` for the whole report,
// so its ages refer to the same moment.
std::string age_json(const std::optional<Clock::time_point>& at, Clock::time_point now) {
  return at ? json::display_f64(std::chrono::duration<double, std::milli>(now - *at).count()) : "null";
}
// A mean interval of 25 ms gives 1000 / 25 = 40; without intervals the rate is 0.
std::string fps_json(const DurationStat& intervals) {
  return json::display_f64(intervals.mean_ms() > 0 ? 1000 / intervals.mean_ms() : 0);
}
// Both tables are indexed by the enum's numeric value and must keep its order.
constexpr const char* kOutcomeTexts[] = {"presented", "occluded", "rejected", "failed"};
constexpr const char* kViewportTexts[] = {"applied", "presented", "occluded", "geometryRejected", "presentFailed"};

}  // namespace

bool native_present_capture_enabled() { return capture_flag().load(std::memory_order_acquire); }

void observe_native_present_summaries(std::function<void(const PerfSummary&)> observer) {
  summary_observer() = std::move(observer);
}

// The mailbox has a window of its own, which closes after 60 submissions regardless of how many
// outcomes the worker has noted.
void note_native_present_mailbox_event(bool displaced) {
  if (!recording()) return;
  std::optional<PerfSummary> summary;
  {
    std::lock_guard l(record_lock());
    Performance& p = record();
    ++p.mailbox_submissions;
    ++p.window_submissions;
    if (displaced) ++p.mailbox_displacements, ++p.window_displacements;
    if (p.window_submissions >= kSummaryWindow) {
      summary = PerfSummary{"native present mailbox summary",
                            {{"session", p.session},
                             {"epoch", p.epoch},
                             {"submissions", p.window_submissions},
                             {"displaced", p.window_displacements}}};
      // Cleared together, so the displaced count always refers to the submissions reported beside
      // it.
      p.window_submissions = p.window_displacements = 0;
    }
  }
  log_summary(summary);
}

void note_native_present_outcome(NativePresentOutcome outcome, bool live, std::optional<Clock::duration> compose,
                                 std::optional<Clock::duration> show) {
  if (!recording()) return;
  const auto now = Clock::now();
  std::optional<PerfSummary> summary;
  {
    std::lock_guard l(record_lock());
    Performance& p = record();
    p.all.add(outcome, now, compose, show);
    // The window gets no timings, since its summary reports intervals and counts but no compose or
    // show times.
    if (live) p.live.add(outcome, now, compose, show), p.window.add(outcome, now, std::nullopt, std::nullopt);
    p.last_outcome = outcome;
    p.last_outcome_at = now;
    if (outcome == NativePresentOutcome::Presented) p.last_presented_at = now;
    summary = take_worker_summary(p);
  }
  log_summary(summary);
}

void note_native_viewport_disposition(NativeViewportDisposition disposition) {
  if (!recording()) return;
  const auto now = Clock::now();
  std::optional<PerfSummary> summary;
  {
    std::lock_guard l(record_lock());
    Performance& p = record();
    ++p.viewport_updates;
    ++p.viewport_counts[static_cast<int>(disposition)];
    p.last_viewport = disposition;
    p.last_viewport_at = now;
    using V = NativeViewportDisposition;
    // Applied and GeometryRejected stay in the viewport counters. A presented viewport also ends
    // an interval in the window, so the summary's rate covers redraws for a changed viewport as
    // well as Live frames.
    if (disposition == V::Presented || disposition == V::Occluded || disposition == V::PresentFailed) {
      const auto as_outcome = disposition == V::Presented  ? NativePresentOutcome::Presented
                              : disposition == V::Occluded ? NativePresentOutcome::Occluded
                                                           : NativePresentOutcome::Failed;
      p.window.add(as_outcome, now, std::nullopt, std::nullopt);
    }
    summary = take_worker_summary(p);
  }
  log_summary(summary);
}

// Switching on again for the same identity without `reset` keeps the counts, so repeated calls
// lose nothing; session 0 starts afresh each time. Switching off leaves the last counts readable
// unless `reset` is set.
void configure_native_present_capture(bool enabled, bool reset, std::uint64_t session, std::uint64_t epoch) {
  // Needs record_lock held by the caller.
  auto rebind = [&] {
    record() = Performance{};
    record().session = session;
    record().epoch = epoch;
  };
  if (enabled) {
    std::lock_guard l(record_lock());
    if (reset || session == 0 || record().session != session || record().epoch != epoch) rebind();
    // Stored after the rebinding, so a recorder that starts because of the flag finds the record
    // bound to the new identity.
    capture_flag().store(true, std::memory_order_release);
    return;
  }
  // Switched off before any reset, so the flag lets no further recorder in; one already past its
  // check may still add its event.
  capture_flag().store(false, std::memory_order_release);
  std::lock_guard l(record_lock());
  if (reset) rebind();
}

std::string native_present_performance_json() {
  const auto now = Clock::now();
  const bool capture = native_present_capture_enabled();
  std::lock_guard l(record_lock());
  const Performance& p = record();
  auto counts = [](const OutcomeCounts& c, std::string_view prefix) {
    // An empty prefix leaves the name as it is; with "playback", "outcomes" becomes
    // "playbackOutcomes".
    auto key = [&](std::string_view name) {
      std::string k(prefix);
      if (prefix.empty()) return "\"" + std::string(name) + "\":";
      k += static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      k += name.substr(1);
      return "\"" + k + "\":";
    };
    return key("outcomes") + std::to_string(c.outcomes) + "," + key("presented") + std::to_string(c.presented) + "," +
           key("occluded") + std::to_string(c.occluded) + "," + key("rejected") + std::to_string(c.rejected) + "," +
           key("failed") + std::to_string(c.failed);
  };
  // Assembled by hand in a fixed key order. The inserted texts come from the constant tables
  // above, so nothing needs escaping.
  std::string out = R"({"runtimeEnabled":)" + std::string(capture ? "true" : "false") + R"(,"captureEnabled":)" +
                    (capture ? "true" : "false") + R"(,"session":)" + std::to_string(p.session) + R"(,"epoch":)" +
                    std::to_string(p.epoch) + R"(,"mailboxSubmissions":)" + std::to_string(p.mailbox_submissions) +
                    R"(,"mailboxDisplacements":)" + std::to_string(p.mailbox_displacements) + "," + counts(p.all, "") +
                    R"(,"lastOutcome":)" +
                    (p.last_outcome ? "\"" + std::string(kOutcomeTexts[int(*p.last_outcome)]) + "\"" : "null") +
                    R"(,"lastOutcomeAgeMs":)" + age_json(p.last_outcome_at, now) + R"(,"lastPresentedAgeMs":)" +
                    age_json(p.last_presented_at, now) + R"(,"presentationIntervals":)" + stat_json(p.all.intervals) +
                    R"(,"deliveredFps":)" + fps_json(p.all.intervals) + R"(,"upload":)" + stat_json(p.all.upload) +
                    R"(,"acquire":)" + stat_json(p.all.acquire) + R"(,"encodeSubmitPresent":)" +
                    stat_json(p.all.encode) + "," + counts(p.live, "playback") +
                    R"(,"playbackPresentationIntervals":)" + stat_json(p.live.intervals) +
                    R"(,"playbackDeliveredFps":)" + fps_json(p.live.intervals) + R"(,"playbackUpload":)" +
                    stat_json(p.live.upload) + R"(,"playbackAcquire":)" + stat_json(p.live.acquire) +
                    R"(,"playbackEncodeSubmitPresent":)" + stat_json(p.live.encode) + R"(,"viewportUpdates":)" +
                    std::to_string(p.viewport_updates);
  // Same order as NativeViewportDisposition, because `viewport_counts` is read with the same
  // index.
  constexpr const char* kViewportKeys[] = {"viewportApplied", "viewportPresented", "viewportOccluded",
                                           "viewportGeometryRejected", "viewportPresentFailed"};
  for (int i = 0; i < 5; ++i) out += ",\"" + std::string(kViewportKeys[i]) + "\":" + std::to_string(p.viewport_counts[i]);
  out += R"(,"viewportPanicked":0,"lastViewportDisposition":)" +
         (p.last_viewport ? "\"" + std::string(kViewportTexts[int(*p.last_viewport)]) + "\"" : std::string("null")) +
         R"(,"lastViewportDispositionAgeMs":)" + age_json(p.last_viewport_at, now) + "}";
  return out;
}

void retain_native_present_drain_proof(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce) {
  std::lock_guard l(proof_lock());
  proof() = DrainProof{session, epoch, handoff_nonce};
}

void forget_native_present_drain_proof() {
  std::lock_guard l(proof_lock());
  proof().reset();
}

// Gives the JSON text null when no proof is kept. The zero counts are fixed text, not measured
// here, so a proof may be retained only once a drain has succeeded.
std::string native_present_drain_proof_json() {
  std::lock_guard l(proof_lock());
  if (!proof()) return "null";
  return R"({"drained":true,"session":)" + std::to_string(proof()->session) + R"(,"epoch":)" +
         std::to_string(proof()->epoch) + R"(,"handoffNonce":)" + std::to_string(proof()->handoff_nonce) +
         R"(,"pendingFrames":0,"inFlightFrames":0,"pendingViewports":0,"inFlightViewports":0})";
}

}  // namespace qv
