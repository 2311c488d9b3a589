// Presentation telemetry and output diagnostics: what the output page's reports add, the
// statistics, the flush handshake and the diagnostics mode, through the dispatcher where the
// pages call them.
#include <gtest/gtest.h>

#include <future>

#include "app/app_exit.hpp"
#include "json/text.hpp"
#include "output/frame_queue.hpp"
#include "output_harness.hpp"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

// Fixes the path to inline and Canvas2d, so the record tests below vary the sequence and time
// alone.
RealtimeOutputAppPresentedSample presented(std::uint64_t s, double at) {
  return {s, at, PresentationTransport::Inline, PresentationPresenter::Canvas2d};
}

// Leaves the errors empty and the dropped count at zero; tests that need either fill it in
// themselves or build the batch by hand.
RealtimeOutputPresentationBatch reports(std::uint64_t session, std::vector<RealtimeOutputAppPresentedSample> samples) {
  RealtimeOutputPresentationBatch b;
  b.session = session;
  b.app_presented = std::move(samples);
  return b;
}

// With `reset` the answer still describes the session being closed, and `nextSession` names the
// one that follows. A parse failure is recorded with the raw text before the value is
// dereferenced.
json::Value metrics_of(OutputHarness& h, bool reset = false) {
  auto a = h.call("get_realtime_output_presentation_metrics", reset ? R"({"reset":true})" : "{}");
  auto v = json::parse(a->text);
  EXPECT_TRUE(v.ok()) << a->text;
  return *v;
}

// Reads `a`, or `b` inside the object at `a`; the keys must exist, since the lookups are
// dereferenced unchecked. A value that is no number reads as -1, which no caller expects.
double number(const json::Value& v, std::string_view a, std::string_view b = {}) {
  const json::Value* x = v.find(a);
  if (!b.empty()) x = x->find(b);
  return x->as_f64().value_or(-1);
}

TEST(PresentationTelemetryRecord, ReportsCountOnlyWhatWasPublished) {
  PresentationTelemetry t;
  record_realtime_output_publication(t, 1, 10);  // no session yet
  EXPECT_EQ(t.accepted_frames, 0u);
  // A fresh record is at session 0, so a batch for session 0 matches it. Its dropped samples and
  // its error are added, but sequence 1 was never recorded as published and so is not counted as
  // presented.
  RealtimeOutputPresentationBatch before{0, {presented(1, 20)}, {{PresentationStage::FramePull}}, 3};
  EXPECT_EQ(*take_presentation_reports(t, before), 0u);
  EXPECT_EQ(t.client_dropped_samples, 3u);
  EXPECT_EQ(t.error_counts[0], 1u);
  EXPECT_EQ(t.app_presented_frames, 0u);

  ASSERT_EQ(*start_realtime_output_presentation_session(t, 0), 1u);
  for (std::uint64_t s = 1; s <= 3; ++s) record_realtime_output_publication(t, s, 100.0 * s);
  // Out of order: after 3 is taken, 2 is skipped; 4 is not published yet; an older session is
  // answered with the current one and changes nothing.
  EXPECT_EQ(*take_presentation_reports(t, reports(1, {presented(1, 110), presented(3, 330), presented(2, 340),
                                               presented(4, 350)})),
            1u);
  // Sequences 1 and 3 count. Sequence 4 is refused for lack of a publication, so a page cannot
  // report more frames than were accepted.
  EXPECT_EQ(t.app_presented_frames, 2u);
  EXPECT_EQ(t.app_presented_sequence, 3u);
  EXPECT_EQ(t.timeline.skipped_sequences, 1u);
  // Each lag is presentation minus publication: 110 - 100 = 10 and 330 - 300 = 30. The interval
  // below runs between the two frames taken, 330 - 110 = 220, across the skipped one.
  EXPECT_EQ(t.lag_samples, (std::deque<double>{10, 30}));
  EXPECT_EQ(t.interval_samples, (std::deque<double>{220}));
  // Taking 3 also drops the stamp of the skipped 2, so stamps of frames that never get presented
  // do not pile up.
  EXPECT_TRUE(t.accepted_stamps.empty());
  EXPECT_EQ(*take_presentation_reports(t, reports(0, {presented(3, 999)})), 1u);
  EXPECT_EQ(t.app_presented_frames, 2u);
}

TEST(PresentationTelemetryRecord, BatchesAreRefusedWhole) {
  PresentationTelemetry t;
  ASSERT_TRUE(start_realtime_output_presentation_session(t, 0).ok());
  record_realtime_output_publication(t, 1, 10);
  RealtimeOutputPresentationBatch big = reports(1, {});
  // Samples and errors share one limit: 20 + 13 = 33, although neither list alone exceeds 32.
  big.app_presented.assign(20, presented(1, 20));
  big.errors.assign(13, {PresentationStage::WebglPaint});
  EXPECT_EQ(take_presentation_reports(t, big).error(), "realtime output presentation batch has 33 samples; maximum is 32");
  // The batch also carries 5 dropped samples. They must stay uncounted, which shows that
  // validation ends before the first counter changes.
  auto negative = take_presentation_reports(t, {1, {presented(1, -1)}, {}, 5});
  EXPECT_EQ(negative.error(), "realtime output presentation timestamp must be finite and nonnegative");
  EXPECT_EQ(t.client_dropped_samples, 0u);
  // Negative zero compares equal to zero and passes the check. The refused batches left the stamp
  // of sequence 1 in place, so this report still finds it.
  EXPECT_TRUE(take_presentation_reports(t, reports(1, {presented(1, -0.0)})).ok());
  EXPECT_EQ(t.app_presented_frames, 1u);
  // Earlier than its publication: a skew, no lag, the stamp still goes.
  EXPECT_EQ(t.timestamp_skew_samples, 1u);
  // The lag would be 0 - 10 = -10 ms; it is counted as a skew instead of pulling the averages
  // down.
  EXPECT_TRUE(t.lag_samples.empty());
}

TEST(PresentationTelemetryRecord, TimeRunningBackwardsKeepsTheLaterTime) {
  PresentationTelemetry t;
  ASSERT_TRUE(start_realtime_output_presentation_session(t, 0).ok());
  for (std::uint64_t s = 1; s <= 3; ++s) record_realtime_output_publication(t, s, 0);
  // 90 comes before 100, so it gives a skew and no interval, and 100 stays the reference. The next
  // interval is then 130 - 100 = 30; had 90 been kept it would be 40.
  ASSERT_TRUE(take_presentation_reports(t, reports(1, {presented(1, 100), presented(2, 90), presented(3, 130)})).ok());
  EXPECT_EQ(t.timestamp_skew_samples, 1u);
  EXPECT_EQ(t.interval_samples, (std::deque<double>{30}));
}

TEST(PresentationTelemetryRecord, StampEvictionAndNearestRankPercentiles) {
  PresentationTelemetry t;
  ASSERT_TRUE(start_realtime_output_presentation_session(t, 0).ok());
  // One publication more than the 512 stamps kept, so the stamp of sequence 1 is pushed out.
  for (std::uint64_t s = 1; s <= 513; ++s) record_realtime_output_publication(t, s, 0);
  EXPECT_EQ(t.accepted_stamp_evictions, 1u);
  ASSERT_TRUE(take_presentation_reports(t, reports(1, {presented(1, 5)})).ok());
  // The frame still counts as presented without its stamp; only the lag is lost, because its
  // publication time is gone.
  EXPECT_EQ(t.app_presented_frames, 1u);
  EXPECT_TRUE(t.lag_samples.empty());

  struct Case {
    int n;
    double p50, p95, p99;
  };
  // The samples are 1 to n, so the expected value equals the rank, p times n rounded up. For n =
  // 10, p95 is rank 9.5, rounded up to 10; for n = 2, p50 is rank 1.
  for (const Case& c : std::vector<Case>{{1, 1, 1, 1}, {2, 1, 2, 2}, {10, 5, 10, 10}, {100, 50, 95, 99}}) {
    std::deque<double> samples;
    for (int i = c.n; i >= 1; --i) samples.push_back(i);  // unsorted on purpose
    PresentLagStats s = present_stats(samples, c.n, 0, std::nullopt);
    EXPECT_EQ(std::tuple(*s.p50_ms, *s.p95_ms, *s.p99_ms), std::tuple(c.p50, c.p95, c.p99)) << c.n;
  }
}

TEST(PresentationTelemetryRecord, RingsAreBoundedButTheSessionCountsEverything) {
  PresentationTelemetry t;
  ASSERT_TRUE(start_realtime_output_presentation_session(t, 0).ok());
  // Fills the ring by hand with intervals of 1 ms and sets the count and sum to agree with it. The
  // last presentation at 0 makes the next one, at 3, an interval of 3 ms that pushes one old
  // sample out.
  t.interval_samples.assign(kPresentSampleLimit, 1.0);
  t.interval_sample_count = kPresentSampleLimit;
  t.interval_sum_ms = kPresentSampleLimit;
  t.last_presented_at_ms = 0;
  record_realtime_output_publication(t, 1, 0);
  ASSERT_TRUE(take_presentation_reports(t, reports(1, {presented(1, 3)})).ok());
  auto v = json::parse(serialize_realtime_output_presentation_metrics(presentation_metrics(t, false, std::nullopt)));
  const json::Value& interval = *v->find("appPresentIntervalMs");
  EXPECT_EQ(interval.find("sampleCount")->as_u64(), kPresentSampleLimit + 1);
  EXPECT_EQ(interval.find("retainedSamples")->as_u64(), kPresentSampleLimit);
  EXPECT_EQ(interval.find("truncated")->as_bool(), true);
  // The average covers the whole session, including the sample pushed out: a sum of limit + 3 over
  // limit + 1 intervals. An average of the ring alone would divide limit + 2 by limit.
  EXPECT_DOUBLE_EQ(*interval.find("averageMs")->as_f64(), (kPresentSampleLimit + 3.0) / (kPresentSampleLimit + 1));
  EXPECT_EQ(interval.find("maxStallMs")->as_f64(), 3.0);
}

TEST(PresentationTelemetryCommands, MetricsReadAndResetThroughTheDispatcher) {
  OutputHarness h;
  auto empty = metrics_of(h);
  EXPECT_EQ(empty.find("session")->as_u64(), 0u);
  // With no accepted frames there is nothing to divide by, so coverage is null rather than zero.
  // The path and error lists already have their full length.
  EXPECT_TRUE(empty.find("appPresentationCoverage")->is_null());
  EXPECT_EQ(empty.find("pathCounts")->as_array()->size(), 12u);
  EXPECT_EQ(empty.find("errorCounts")->as_array()->size(), 7u);
  // Keys in the page's order.
  auto text = h.call("get_realtime_output_presentation_metrics")->text;
  // Compared as raw text, because looking keys up by name would not show a changed order.
  EXPECT_TRUE(text.starts_with(
      R"({"session":0,"nextSession":null,"active":false,"completionBoundary":null,"compositionBackend":null,)"))
      << text;

  std::uint64_t g = h.activate();
  Bytes px(4, 0);
  for (int i = 0; i < 4; ++i) {
    // Queuing alone publishes nothing; the accepted resolve that follows does. Each round finishes
    // with candidate "f" before the name is used again, giving sequences 1 to 4.
    ASSERT_EQ(*enqueue_realtime_output_frame(h.output(), g, "f", 0, 0, 1, 1, false, px), EnqueueOutcome::Queued);
    ASSERT_EQ(h.call("resolve_realtime_output_frame", R"({"candidate":"f","accepted":true})")->text, "true");
  }
  // Read from the output's own clock after the four publications, so `now + s` is never earlier
  // than a stamp and all three reports yield a lag.
  double now = realtime_output_clock_ms();
  std::string batch = R"({"batch":{"session":1,"appPresented":[)";
  for (int s = 1; s <= 3; ++s)
    batch += std::string(s > 1 ? "," : "") + R"({"sequence":)" + std::to_string(s) + R"(,"presentedAtMs":)" +
             std::to_string(now + s) + R"(,"transport":"inline","presenter":"webgl"})";
  batch += R"(],"errors":[{"identity":"webglPaint","detail":"lost"}]}})";
  EXPECT_EQ(h.call("report_realtime_output_app_presentations", batch, "realtime-output")->text, "1");
  // An unknown transport fails while the arguments are parsed, so sequence 4 stays unpresented for
  // the figures below.
  EXPECT_EQ(h.call("report_realtime_output_app_presentations",
                   R"({"batch":{"session":1,"appPresented":[{"sequence":4,"presentedAtMs":1,"transport":"tcp","presenter":"webgl"}]}})",
                   "realtime-output")
                ->text.rfind("invalid args `batch`", 0),
            0u);
  auto m = metrics_of(h, true);
  EXPECT_EQ(m.find("session")->as_u64(), 1u);
  EXPECT_EQ(m.find("nextSession")->as_u64(), 2u);
  EXPECT_EQ(m.find("active")->as_bool(), true);
  // Three of the four accepted frames were reported, 3 / 4 = 0.75, and the newest accepted
  // sequence is 4 - 3 = 1 ahead of the newest presented.
  EXPECT_DOUBLE_EQ(number(m, "appPresentationCoverage"), 0.75);
  EXPECT_EQ(m.find("sequenceLag")->as_u64(), 1u);
  EXPECT_EQ(number(m, "acceptToAppPresentLagMs", "sampleCount"), 3);
  EXPECT_EQ((*m.find("pathCounts")->as_array())[0].find("appPresentedFrames")->as_u64(), 3u);
  EXPECT_EQ((*m.find("errorCounts")->as_array())[4].find("count")->as_u64(), 1u);
  // The reset announces the new session by an event, and the output page can also ask for its
  // number.
  EXPECT_EQ(h.app.events().back().name, "quorvane:realtime-output-presentation-session");
  EXPECT_EQ(h.call("get_realtime_output_presentation_session", "{}", "realtime-output")->text, "2");
}

class PresentationFlush : public ::testing::Test {
 protected:
  // Activates first, then hooks the events, so the hook sees only what the tests cause. The short
  // timeout keeps the case that waits it out brief.
  void SetUp() override {
    h.output().flush_timeout = 300ms;
    h.activate();
    h.app.on_event = [this](const SentEvent& e) {
      if (e.name != "quorvane:realtime-output-presentation-flush") return;
      auto v = json::parse(e.payload);
      // A promise takes one value only, so a second flush event before `flush_answered_by` renews
      // it would throw.
      request_id.set_value(*v->find("requestId")->as_u64());
    };
  }
  // `rest` is spliced in as raw JSON members; the session is fixed at 1, the one `activate`
  // starts.
  std::string ack(std::uint64_t id, std::string rest) {
    return h.call("acknowledge_realtime_output_presentation_flush",
                  R"({"requestId":)" + std::to_string(id) + R"(,"session":1,)" + rest + "}", "realtime-output")
        ->text;
  }
  // Runs a flush on its own thread and answers it once its event arrived.
  std::string flush_answered_by(const std::function<void(std::uint64_t)>& answer) {
    // The command blocks until it is answered, so it needs a thread of its own while `answer` runs
    // on the test's thread. Waiting for the request id first ensures the flush is pending by then.
    auto flush = std::async(std::launch::async, [this] { return h.call("flush_realtime_output_presentation_metrics")->text; });
    answer(request_id.get_future().get());
    request_id = {};
    return flush.get();
  }
  OutputHarness h;
  std::promise<std::uint64_t> request_id;
};

TEST_F(PresentationFlush, AnsweredDrainedOrWithTheTextCut) {
  EXPECT_EQ(flush_answered_by([&](std::uint64_t id) { EXPECT_EQ(ack(id, R"("success":true)"), "true"); }),
            R"({"session":1,"drained":true})");
  EXPECT_EQ(flush_answered_by([&](std::uint64_t id) { ack(id, R"("success":false)"); }),
            "Canvas Output telemetry flush failed");
  // The page's error text becomes the command's answer, cut from 600 to 512 characters.
  std::string long_error(600, 'e');
  EXPECT_EQ(flush_answered_by([&](std::uint64_t id) { ack(id, R"("success":false,"error":")" + long_error + "\""); }),
            std::string(512, 'e'));
  // Nothing acknowledges this flush: the reset moves on to session 2 and that alone ends the wait.
  // The second flush is refused without disturbing the first.
  EXPECT_EQ(flush_answered_by([&](std::uint64_t id) {
              EXPECT_EQ(h.call("flush_realtime_output_presentation_metrics")->text,
                            "Canvas Output presentation flush is already in progress");
              auto m = metrics_of(h, true);
              EXPECT_EQ(m.find("nextSession")->as_u64(), 2u);
            }),
            "Canvas Output presentation session changed before telemetry drained");
}

TEST_F(PresentationFlush, TimesOutAndALateAnswerIsRefused) {
  std::uint64_t late = 0;
  EXPECT_EQ(flush_answered_by([&](std::uint64_t id) { late = id; }), "Canvas Output telemetry flush timed out after 300 ms");
  // The timed-out request is no longer pending, so its id matches nothing and the acknowledgement
  // is turned down.
  EXPECT_EQ(ack(late, R"("success":true)"), "false");
  ASSERT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
  // With the output off there is no page to wait for, so the flush reports drained at once, still
  // naming session 1.
  EXPECT_EQ(h.call("flush_realtime_output_presentation_metrics")->text, R"({"session":1,"drained":true})");
}

TEST_F(PresentationFlush, AResetOrAReloadFailsTheWaitingFlush) {
  EXPECT_EQ(flush_answered_by([&](std::uint64_t) { on_page_load_started(h.app, "realtime-output"); }),
            "Canvas Output document reloaded before telemetry drained");
  // The reloaded page has not repeated its handshake yet.
  EXPECT_EQ(h.call("flush_realtime_output_presentation_metrics")->text, "Canvas Output child is not ready");
  h.page.document = "document-2";
  // A reload keeps activation generation 1; the page only has to prove itself again under its new
  // document.
  ASSERT_TRUE(h.handshake(1, h.page));
  EXPECT_EQ(flush_answered_by([&](std::uint64_t) {
              EXPECT_EQ(h.call("set_realtime_output_enabled", R"({"enabled":false})")->text, "false");
            }),
            "Canvas Output closed before telemetry drained");
}

TEST_F(PresentationFlush, AnUndeliverableRequestLeavesNoFlushPending) {
  h.app.failing_events.insert("quorvane:realtime-output-presentation-flush");
  EXPECT_EQ(h.call("flush_realtime_output_presentation_metrics")->text,
            "could not request Canvas Output telemetry flush: webview is gone");
  h.app.failing_events.clear();
  // Had the failed request stayed pending, this flush would be refused as already in progress.
  EXPECT_EQ(flush_answered_by([&](std::uint64_t id) { EXPECT_EQ(ack(id, R"("success":true)"), "true"); }),
            R"({"session":1,"drained":true})");
}

TEST(OutputDiagnostics, ModeReachesBothWindows) {
  OutputHarness h;
  EXPECT_EQ(h.call("get_output_diagnostics_mode", "{}", "realtime-output")->text, R"("off")");
  EXPECT_EQ(h.call("set_output_diagnostics_mode", R"({"mode":"fps"})")->text, "null");
  auto events = h.app.events();
  // One event per window, the editor's first. The setter itself answers null.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::tuple(events[0].window, events[0].payload), std::tuple(std::optional<std::string>("main"), R"("fps")"));
  EXPECT_EQ(events[1].window, "realtime-output");
  EXPECT_EQ(h.call("get_output_diagnostics_mode")->text, R"("fps")");
  // An unknown mode is refused during argument parsing.
  EXPECT_EQ(h.call("set_output_diagnostics_mode", R"({"mode":"loud"})")->text.rfind("invalid args `mode`", 0), 0u);
}

TEST(OutputDiagnostics, FiguresOfTheLastTwoSeconds) {
  OutputHarness h;
  auto diagnostics = [&] { return h.call("get_output_diagnostics", "{}", "realtime-output")->text; };
  EXPECT_EQ(diagnostics(), R"({"fps":0.0,"frameIntervalMs":null,"size":null,"skippedFrames":0,"presentationErrors":0})");
  // Writes the timeline directly, so the figures do not depend on real frame timing. The lock is
  // released when the lambda returns, before the command runs.
  auto with_times = [&](std::vector<std::uint64_t> times, std::uint64_t dropped) {
    auto main = h.output().main.lock_ignoring_poison();
    main->telemetry.timeline.recent_present_times.assign(times.begin(), times.end());
    main->telemetry.timeline.last_frame_size = std::pair{64u, 48u};
    main->telemetry.client_dropped_samples = dropped;
  };
  auto now = static_cast<std::uint64_t>(realtime_output_clock_ms());
  with_times({now - 3000, now - 50}, 0);  // the first lies outside the two seconds
  // One time left in the window gives no interval, so the rate is null, unlike the 0.0 before any
  // frame was shown.
  EXPECT_EQ(diagnostics(), R"({"fps":null,"frameIntervalMs":null,"size":[64,48],"skippedFrames":0,"presentationErrors":0})");
  with_times({now - 50, now - 34, now - 17, now}, 0);
  auto v = json::parse(diagnostics());
  // Four times make three intervals over 50 ms, about 16.7 ms each, and 1000 * 3 / 50 = 60 frames
  // per second.
  EXPECT_DOUBLE_EQ(*v->find("frameIntervalMs")->as_f64(), 50.0 / 3);
  EXPECT_DOUBLE_EQ(*v->find("fps")->as_f64(), 60.0);
  // Two samples the page dropped leave the skipped count unknown, so it turns null rather than
  // showing a number that may be too low.
  with_times({now - 50, now}, 2);
  EXPECT_EQ(diagnostics(), R"({"fps":null,"frameIntervalMs":null,"size":[64,48],"skippedFrames":null,"presentationErrors":0})");
}

}  // namespace
}  // namespace qv::testing
