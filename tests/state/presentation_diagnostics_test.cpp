// The presentation reports: the two diagnostics answers as written, and the output page's
// batches as read.
#include "state/presentation_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv {
namespace {

using namespace qv::json::testing;

// An idle timing record: the sample count is an integer, and both means are 0.0 and not null even
// with no samples. It has to be defined before the performance text, which joins it in while
// globals are being initialized.
const std::string timing = R"({"samples":0,"meanMs":0.0,"maxMs":0.0})";
// The whole performance record in its default state. The last outcome, the last viewport
// disposition and their ages are null until something has happened, while the counters and rates
// start at zero. The same timing text stands for the general figures and again for their playback
// counterparts.
const std::string performance =
    R"({"runtimeEnabled":false,"captureEnabled":false,"session":0,"epoch":0,"mailboxSubmissions":0,)"
    R"("mailboxDisplacements":0,"outcomes":0,"presented":0,"occluded":0,"rejected":0,"failed":0,"lastOutcome":null,)"
    R"("lastOutcomeAgeMs":null,"lastPresentedAgeMs":null,"presentationIntervals":)" +
    timing + R"(,"deliveredFps":0.0,"upload":)" + timing + R"(,"acquire":)" + timing + R"(,"encodeSubmitPresent":)" +
    timing +
    R"(,"playbackOutcomes":0,"playbackPresented":0,"playbackOccluded":0,"playbackRejected":0,"playbackFailed":0,)"
    R"("playbackPresentationIntervals":)" +
    timing + R"(,"playbackDeliveredFps":0.0,"playbackUpload":)" + timing + R"(,"playbackAcquire":)" + timing +
    R"(,"playbackEncodeSubmitPresent":)" + timing +
    R"(,"viewportUpdates":0,"viewportApplied":0,"viewportPresented":0,"viewportOccluded":0,)"
    R"("viewportGeometryRejected":0,"viewportPresentFailed":0,"viewportPanicked":0,"lastViewportDisposition":null,)"
    R"("lastViewportDispositionAgeMs":null})";

TEST(PresentationDiagnostics, NativePresenter) {
  NativePresentDiagnostics d;
  d.host_window.alpha_value = 1;
  // One NaN component becomes null in its own place, so the array keeps its four entries and the
  // others keep their positions.
  d.host_window.background_rgba = {0.1, std::nan(""), 0, 1};
  // The active session, the last completed session and the layer are null when unset, but the
  // unset completion boundary has no key at all. Once set further down, it appears between
  // activeSession and performance.
  EXPECT_EQ(serialize_native_present_diagnostics(d),
            R"({"nativePresentActive":false,"activeSession":null,"performance":)" + performance +
                R"(,"lastCompleted":null,"hostWindow":{"opaque":false,"alphaValue":1.0,"visible":false,)"
                R"("keyWindow":false,"mainWindow":false,"occlusionStateBits":0,"occlusionVisible":false,)"
                R"("backgroundRgba":[0.1,null,0.0,1.0]},"layerBusy":false,"layer":null})");

  d.native_present_active = true;
  d.active_session = 4;
  d.completion_boundary = "presentedHandler";
  d.performance.last_outcome = "presented";
  d.performance.last_outcome_age_ms = 16.5;
  // The optional must be engaged before its members are assigned; whatever is not assigned keeps
  // its default, which is why the pending and in-flight counts are expected as 0.
  d.last_completed.emplace();
  d.last_completed->drained = true;
  d.last_completed->session = 3;
  d.last_completed->epoch = 2;
  d.last_completed->handoff_nonce = 9;
  d.last_completed->composition_backend = "metal";
  d.layer = NativeLayerDiagnostics{};
  d.layer->configured_width = 3840;
  // Only the retained width is set. The height stays null in the expected text, so the two are
  // written independently, while the unset configured height is a plain 0.
  d.layer->retained_frame_width = 1920;
  const std::string written = serialize_native_present_diagnostics(d);
  EXPECT_TRUE(written.starts_with(
      R"({"nativePresentActive":true,"activeSession":4,"completionBoundary":"presentedHandler","performance":)"))
      << written;
  // The nested performance of the last completed session was left at its defaults, with a null
  // outcome, so this text can match only the outer record. The presented age is still null because
  // it is separate from the outcome's age.
  EXPECT_NE(written.find(R"("lastOutcome":"presented","lastOutcomeAgeMs":16.5,"lastPresentedAgeMs":null,)"),
            std::string::npos);
  // The search stops at the performance key: the nested record has the shape already compared in
  // full above.
  EXPECT_NE(written.find(R"("lastCompleted":{"drained":true,"session":3,"epoch":2,"handoffNonce":9,)"
                         R"("compositionBackend":"metal","pendingFrames":0,"inFlightFrames":0,"pendingViewports":0,)"
                         R"("inFlightViewports":0,"performance":)"),
            std::string::npos)
      << written;
  EXPECT_TRUE(written.ends_with(
      R"("layer":{"attachedToSuperlayer":false,"hidden":false,"opaque":false,"frameXPoints":0.0,"frameYPoints":0.0,)"
      R"("frameWidthPoints":0.0,"frameHeightPoints":0.0,"contentsScale":0.0,"drawableWidth":0.0,"drawableHeight":0.0,)"
      R"("configuredWidth":3840,"configuredHeight":0,"layerRevealed":false,"hasViewport":false,)"
      R"("retainedFrameWidth":1920,"retainedFrameHeight":null}})"))
      << written;
}

TEST(PresentationDiagnostics, RealtimeOutputMetrics) {
  RealtimeOutputPresentationMetrics m;
  m.session = 2;
  // In contrast to the native report, an unset value here is null and its key stays, the
  // completion boundary included. The two distributions differ in their last key: the lag ends in
  // maxMs, the interval in maxStallMs.
  EXPECT_EQ(
      serialize_realtime_output_presentation_metrics(m),
      R"({"session":2,"nextSession":null,"active":false,"completionBoundary":null,"compositionBackend":null,)"
      R"("acceptedSequence":null,"appPresentedSequence":null,"acceptedFrames":0,"appPresentedFrames":0,)"
      R"("appPresentationCoverage":null,"sequenceLag":0,"acceptToAppPresentLagMs":{"sampleCount":0,"retainedSamples":0,)"
      R"("truncated":false,"averageMs":null,"p50Ms":null,"p95Ms":null,"p99Ms":null,"maxMs":null},)"
      R"("appPresentIntervalMs":{"sampleCount":0,"retainedSamples":0,"truncated":false,"averageMs":null,"p50Ms":null,)"
      R"("p95Ms":null,"p99Ms":null,"maxStallMs":null},"pathCounts":[],"errorCounts":[],"clientDroppedSamples":0,)"
      R"("acceptedStampEvictions":0,"timestampSkewSamples":0})");

  // A set but non-finite coverage is written exactly like an unset one, so a reader of the report
  // cannot tell the two apart.
  m.app_presentation_coverage = std::nan("");
  // The figures are written as set, not worked out from each other. Whole milliseconds gain a
  // fraction, 8 becoming 8.0, and the infinite maximum becomes null without touching its
  // neighbours.
  m.accept_to_app_present_lag_ms = {.sample_count = 3,
                                    .retained_samples = 2,
                                    .truncated = true,
                                    .average_ms = 8.5,
                                    .p50_ms = 8,
                                    .p95_ms = 9,
                                    .p99_ms = 9,
                                    .max_ms = INFINITY};
  // The rows must come out in the order given, with each enum as its camel-case name.
  m.path_counts = {{PresentationTransport::LinuxNative, PresentationPresenter::Canvas2d, 12},
                   {PresentationTransport::Inline, PresentationPresenter::Webgpu, 1}};
  // The stage is written under the key identity, the same key the batch reader expects for an
  // error.
  m.error_counts = {{PresentationStage::SharedConsume, 2}};
  const std::string written = serialize_realtime_output_presentation_metrics(m);
  EXPECT_NE(written.find(R"("appPresentationCoverage":null,"sequenceLag":0,"acceptToAppPresentLagMs":{"sampleCount":3,)"
                         R"("retainedSamples":2,"truncated":true,"averageMs":8.5,"p50Ms":8.0,"p95Ms":9.0,"p99Ms":9.0,)"
                         R"("maxMs":null})"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("pathCounts":[{"transport":"linuxNative","presenter":"canvas2d","appPresentedFrames":12},)"
                         R"({"transport":"inline","presenter":"webgpu","appPresentedFrames":1}],)"
                         R"("errorCounts":[{"identity":"sharedConsume","count":2}],)"),
            std::string::npos)
      << written;
}

TEST(PresentationDiagnostics, BatchRows) {
  // The closing part of the unknown-variant message. It lists the names in a fixed order, so
  // adding or moving a stage changes this text.
  const std::string stages =
      "one of `framePull`, `frameParse`, `sharedConsume`, `presenterSetup`, `webglPaint`, `canvas2dPaint`, "
      "`nativePresent`";
  // What a batch with nothing but a session reads as: both lists empty and no dropped samples. The
  // object form and the one-element array must both arrive here.
  const std::string empty = R"({"session":5,"appPresented":[],"errors":[],"droppedSamples":0})";
  // Objects and positional arrays may be mixed. A batch needs only its session, but a sample needs
  // all four members, and an array with one too many is refused. The unknown key "late" is
  // ignored, and -1 is accepted because reading does not judge timestamps. A wrong type is
  // reported before later members are missed. Errors read from text add a position: in the last
  // row column 51 is the brace closing the empty object, where the missing identity is noticed.
  run_rows<RealtimeOutputPresentationBatch>({
      reads(R"({"session":5})", AllContexts, empty),
      reads("[5]", AllContexts, empty),
      reads(R"({"session":5,"appPresented":[{"sequence":1,"presentedAtMs":12,"transport":"windowsShared",)"
            R"("presenter":"webgl","late":true},[2,-1,"inline","canvas2d"]],"errors":[{"identity":"webglPaint"},)"
            R"(["nativePresent"]],"droppedSamples":3})",
            AllContexts,
            R"({"session":5,"appPresented":[{"sequence":1,"presentedAtMs":12.0,"transport":"windowsShared",)"
            R"("presenter":"webgl"},{"sequence":2,"presentedAtMs":-1.0,"transport":"inline","presenter":"canvas2d"}],)"
            R"("errors":[{"identity":"webglPaint"},{"identity":"nativePresent"}],"droppedSamples":3})"),
      fails("{}", FromTree, "missing field `session`"),
      fails("[]", FromTree, "invalid length 0, expected struct RealtimeOutputPresentationBatch with 4 elements"),
      fails(R"({"session":5,"appPresented":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"session":5,"appPresented":[{"transport":"inline","presenter":"webgl"}]})", FromTree,
            "missing field `sequence`"),
      fails(R"({"session":5,"appPresented":[{"sequence":1,"transport":"inline","presenter":"webgl"}]})", FromTree,
            "missing field `presentedAtMs`"),
      fails(R"({"session":5,"appPresented":[{"sequence":1,"presentedAtMs":"12"}]})", FromTree,
            "invalid type: string \"12\", expected f64"),
      fails(R"({"session":5,"appPresented":[[1,12,"inline"]]})", FromTree,
            "invalid length 3, expected struct RealtimeOutputAppPresentedSample with 4 elements"),
      fails(R"({"session":5,"appPresented":[[1,12,"inline","webgl",0]]})", FromValue,
            "invalid length 5, expected fewer elements in array"),
      fails(R"({"session":5,"appPresented":[[1,12,"macNative","webgl"]]})", FromTree,
            "unknown variant `macNative`, expected one of `inline`, `windowsShared`, `windowsNative`, `linuxNative`"),
      fails(R"({"session":5,"appPresented":[[1,12,"inline","WebGL"]]})", FromTree,
            "unknown variant `WebGL`, expected one of `webgl`, `canvas2d`, `webgpu`"),
      fails(R"({"session":5,"errors":[{"identity":"WebglPaint"}]})", FromTree,
            "unknown variant `WebglPaint`, expected " + stages),
      fails(R"({"session":5,"errors":[{"identity":"webglPaint"},{}]})", FromText,
            "missing field `identity` at line 1 column 51"),
  });
}

// Both samples pass: -0.0 compares equal to zero and so is not negative, and 1e300 is huge but
// finite.
TEST(PresentationDiagnostics, TimestampsMustBeFiniteAndNonnegative) {
  auto samples = realtime_output_app_presented_samples_from_value(*json::parse(
      R"([[1,-0.0,"inline","webgl"],{"sequence":2,"presentedAtMs":1e300,"transport":"inline","presenter":"webgl"}])"));
  ASSERT_TRUE(samples.ok()) << samples.error().display();
  RealtimeOutputPresentationBatch batch{.session = 1, .app_presented = *samples, .errors = {}, .dropped_samples = 0};
  EXPECT_TRUE(check_presentation_timestamps(batch).ok());
  const double inf = std::numeric_limits<double>::infinity();
  // NaN needs the finiteness test, since a comparison such as NaN < 0 is false and a sign check
  // alone would let it through.
  for (double bad : {-1.0, std::nan(""), inf, -inf}) {
    SCOPED_TRACE(bad);
    // The bad value goes into the second sample while the first stays valid, so a check that
    // looked only at the first would fail this test.
    batch.app_presented[1].presented_at_ms = bad;
    auto st = check_presentation_timestamps(batch);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "realtime output presentation timestamp must be finite and nonnegative");
  }
  // Reading succeeds with -1 and only the separate check refuses it, so code that takes a batch
  // from outside has to call both, the check after the read.
  auto read = realtime_output_presentation_batch_from_value(
      *json::parse(R"({"session":9,"appPresented":[[1,-1,"inline","webgl"]]})"));
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_FALSE(check_presentation_timestamps(*read).ok());
}

}  // namespace
}  // namespace qv
