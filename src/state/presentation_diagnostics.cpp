/*
 * Maps presentation measurements to and from JSON. The enum_desc and record_desc overloads tie
 * members to key texts, and the functions at the end use them in two directions: diagnostics and
 * metrics are written as compact text, while batches and lists of presented samples are read from
 * parsed JSON. Reading a batch checks its shape only; the range of its timestamps is a separate
 * step, check_presentation_timestamps, which the caller runs on the parsed batch. Descriptions are
 * function-local statics, built once on first use, and the unnamed pointer parameters serve only
 * to select an overload.
 */
#include "state/presentation_diagnostics.hpp"

#include <cmath>

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv {

using json::field;
using json::record;

// The names are given without their enumerators, so they have to stand in the order in which the
// enum declares them. Inserting a transport in the middle of the enum alone would shift the names
// after it.
const json::EnumDesc& enum_desc(const PresentationTransport*) {
  static const json::EnumDesc d =
      json::make_enum("PresentationTransport", {"inline", "windowsShared", "windowsNative", "linuxNative"});
  return d;
}
// Position ties a name to its enumerator here as well, so a new presenter goes at the same place
// in the enum and in this list.
const json::EnumDesc& enum_desc(const PresentationPresenter*) {
  static const json::EnumDesc d = json::make_enum("PresentationPresenter", {"webgl", "canvas2d", "webgpu"});
  return d;
}
// The strings webglPaint and canvas2dPaint begin like two presenter names but are texts of their
// own: renaming a presenter above does not change them. The order must again be that of the enum.
const json::EnumDesc& enum_desc(const PresentationStage*) {
  static const json::EnumDesc d = json::make_enum(
      "PresentationStage",
      {"framePull", "frameParse", "sharedConsume", "presenterSetup", "webglPaint", "canvas2dPaint", "nativePresent"});
  return d;
}

// Mean and maximum are members written as they stand. Nothing here derives them from samples, so
// the code that fills the struct decides what they hold when samples is 0.
const json::RecordDesc& record_desc(const NativePresentTimingStats*) {
  using T = NativePresentTimingStats;
  static const json::RecordDesc d =
      record<T>("NativePresentTimingStats",
                {field<&T::samples>("samples"), field<&T::mean_ms>("meanMs"), field<&T::max_ms>("maxMs")});
  return d;
}

// No field is marked omit_if_none, so the set of keys is the same for an idle and a busy
// presenter. Ten measures, from outcomes to encodeSubmitPresent, appear a second time with a
// playback prefix; a measure added to one group usually needs its twin in the other. The mailbox,
// last outcome and viewport keys have no such twin. The totals are not checked against each other
// here, for example outcomes against presented, occluded, rejected and failed.
const json::RecordDesc& record_desc(const NativePresentPerformance*) {
  using P = NativePresentPerformance;
  static const json::RecordDesc d = record<P>(
      "NativePresentPerformance", {
                                      field<&P::runtime_enabled>("runtimeEnabled"),
                                      field<&P::capture_enabled>("captureEnabled"),
                                      field<&P::session>("session"),
                                      field<&P::epoch>("epoch"),
                                      field<&P::mailbox_submissions>("mailboxSubmissions"),
                                      field<&P::mailbox_displacements>("mailboxDisplacements"),
                                      field<&P::outcomes>("outcomes"),
                                      field<&P::presented>("presented"),
                                      field<&P::occluded>("occluded"),
                                      field<&P::rejected>("rejected"),
                                      field<&P::failed>("failed"),
                                      field<&P::last_outcome>("lastOutcome"),
                                      field<&P::last_outcome_age_ms>("lastOutcomeAgeMs"),
                                      field<&P::last_presented_age_ms>("lastPresentedAgeMs"),
                                      field<&P::presentation_intervals>("presentationIntervals"),
                                      field<&P::delivered_fps>("deliveredFps"),
                                      field<&P::upload>("upload"),
                                      field<&P::acquire>("acquire"),
                                      field<&P::encode_submit_present>("encodeSubmitPresent"),
                                      field<&P::playback_outcomes>("playbackOutcomes"),
                                      field<&P::playback_presented>("playbackPresented"),
                                      field<&P::playback_occluded>("playbackOccluded"),
                                      field<&P::playback_rejected>("playbackRejected"),
                                      field<&P::playback_failed>("playbackFailed"),
                                      field<&P::playback_presentation_intervals>("playbackPresentationIntervals"),
                                      field<&P::playback_delivered_fps>("playbackDeliveredFps"),
                                      field<&P::playback_upload>("playbackUpload"),
                                      field<&P::playback_acquire>("playbackAcquire"),
                                      field<&P::playback_encode_submit_present>("playbackEncodeSubmitPresent"),
                                      field<&P::viewport_updates>("viewportUpdates"),
                                      field<&P::viewport_applied>("viewportApplied"),
                                      field<&P::viewport_presented>("viewportPresented"),
                                      field<&P::viewport_occluded>("viewportOccluded"),
                                      field<&P::viewport_geometry_rejected>("viewportGeometryRejected"),
                                      field<&P::viewport_present_failed>("viewportPresentFailed"),
                                      field<&P::viewport_panicked>("viewportPanicked"),
                                      field<&P::last_viewport_disposition>("lastViewportDisposition"),
                                      field<&P::last_viewport_disposition_age_ms>("lastViewportDispositionAgeMs"),
                                  });
  return d;
}

// Only completionBoundary and compositionBackend can be missing, so a reader has to allow for
// their absence, while the other keys can be relied on. The drained flag is a member beside the
// four pending and in-flight counts and is not worked out from them, so the code that fills the
// record has to keep them in step.
const json::RecordDesc& record_desc(const NativePresentCompletedSession*) {
  using S = NativePresentCompletedSession;
  static const json::RecordDesc d = record<S>("NativePresentCompletedSession",
                                              {
                                                  field<&S::drained>("drained"),
                                                  field<&S::session>("session"),
                                                  field<&S::epoch>("epoch"),
                                                  field<&S::handoff_nonce>("handoffNonce"),
                                                  field<&S::completion_boundary>("completionBoundary").omit_if_none(),
                                                  field<&S::composition_backend>("compositionBackend").omit_if_none(),
                                                  field<&S::pending_frames>("pendingFrames"),
                                                  field<&S::in_flight_frames>("inFlightFrames"),
                                                  field<&S::pending_viewports>("pendingViewports"),
                                                  field<&S::in_flight_viewports>("inFlightViewports"),
                                                  field<&S::performance>("performance"),
                                              });
  return d;
}

// The fields occlusionStateBits and occlusionVisible are separate members, written side by side.
// The description does not decode one from the other, so both must be set when the struct is
// filled. No key is ever left out.
const json::RecordDesc& record_desc(const NativeHostWindowDiagnostics*) {
  using H = NativeHostWindowDiagnostics;
  static const json::RecordDesc d =
      record<H>("NativeHostWindowDiagnostics", {
                                                   field<&H::opaque>("opaque"),
                                                   field<&H::alpha_value>("alphaValue"),
                                                   field<&H::visible>("visible"),
                                                   field<&H::key_window>("keyWindow"),
                                                   field<&H::main_window>("mainWindow"),
                                                   field<&H::occlusion_state_bits>("occlusionStateBits"),
                                                   field<&H::occlusion_visible>("occlusionVisible"),
                                                   field<&H::background_rgba>("backgroundRgba"),
                                               });
  return d;
}

// The four frame values carry their unit, points, in the key, so a change of unit needs a new key
// and not just new numbers. Drawable, configured and retained sizes are separate pairs and are
// written even when they agree, which lets a reader see where they differ.
const json::RecordDesc& record_desc(const NativeLayerDiagnostics*) {
  using L = NativeLayerDiagnostics;
  static const json::RecordDesc d =
      record<L>("NativeLayerDiagnostics", {
                                              field<&L::attached_to_superlayer>("attachedToSuperlayer"),
                                              field<&L::hidden>("hidden"),
                                              field<&L::opaque>("opaque"),
                                              field<&L::frame_x_points>("frameXPoints"),
                                              field<&L::frame_y_points>("frameYPoints"),
                                              field<&L::frame_width_points>("frameWidthPoints"),
                                              field<&L::frame_height_points>("frameHeightPoints"),
                                              field<&L::contents_scale>("contentsScale"),
                                              field<&L::drawable_width>("drawableWidth"),
                                              field<&L::drawable_height>("drawableHeight"),
                                              field<&L::configured_width>("configuredWidth"),
                                              field<&L::configured_height>("configuredHeight"),
                                              field<&L::layer_revealed>("layerRevealed"),
                                              field<&L::has_viewport>("hasViewport"),
                                              field<&L::retained_frame_width>("retainedFrameWidth"),
                                              field<&L::retained_frame_height>("retainedFrameHeight"),
                                          });
  return d;
}

// The boundary and backend keys are left out when unset, as in the completed session. The fields
// performance, lastCompleted, hostWindow and layer have no such mark, so their keys stay in the
// text even when there is nothing to report. Adding omit_if_none to one of them would change what
// a reader sees from an empty value to a missing key.
const json::RecordDesc& record_desc(const NativePresentDiagnostics*) {
  using N = NativePresentDiagnostics;
  static const json::RecordDesc d =
      record<N>("NativePresentDiagnostics", {
                                                field<&N::native_present_active>("nativePresentActive"),
                                                field<&N::active_session>("activeSession"),
                                                field<&N::completion_boundary>("completionBoundary").omit_if_none(),
                                                field<&N::composition_backend>("compositionBackend").omit_if_none(),
                                                field<&N::performance>("performance"),
                                                field<&N::last_completed>("lastCompleted"),
                                                field<&N::host_window>("hostWindow"),
                                                field<&N::layer_busy>("layerBusy"),
                                                field<&N::layer>("layer"),
                                            });
  return d;
}

// The average, the percentiles and the truncated flag are written as they were computed elsewhere;
// this description does no arithmetic on them. Both sampleCount and retainedSamples are sent, so a
// reader can tell how many samples were counted from how many were kept.
const json::RecordDesc& record_desc(const PresentLagStats*) {
  using S = PresentLagStats;
  static const json::RecordDesc d = record<S>("PresentLagStats", {
                                                                     field<&S::sample_count>("sampleCount"),
                                                                     field<&S::retained_samples>("retainedSamples"),
                                                                     field<&S::truncated>("truncated"),
                                                                     field<&S::average_ms>("averageMs"),
                                                                     field<&S::p50_ms>("p50Ms"),
                                                                     field<&S::p95_ms>("p95Ms"),
                                                                     field<&S::p99_ms>("p99Ms"),
                                                                     field<&S::max_ms>("maxMs"),
                                                                 });
  return d;
}

// Has the same keys as the lag statistics except the last, which is maxStallMs instead of maxMs.
// The two descriptions are separate, so a percentile added to one does not appear in the other by
// itself.
const json::RecordDesc& record_desc(const PresentIntervalStats*) {
  using S = PresentIntervalStats;
  static const json::RecordDesc d =
      record<S>("PresentIntervalStats", {
                                            field<&S::sample_count>("sampleCount"),
                                            field<&S::retained_samples>("retainedSamples"),
                                            field<&S::truncated>("truncated"),
                                            field<&S::average_ms>("averageMs"),
                                            field<&S::p50_ms>("p50Ms"),
                                            field<&S::p95_ms>("p95Ms"),
                                            field<&S::p99_ms>("p99Ms"),
                                            field<&S::max_stall_ms>("maxStallMs"),
                                        });
  return d;
}

// An entry counts frames for one pair of transport and presenter. With four transport names and
// three presenter names, 4 x 3 = 12 different pairs can be expressed. Merging entries with the
// same pair is left to the code that builds the list.
const json::RecordDesc& record_desc(const PresentationPathCount*) {
  using C = PresentationPathCount;
  static const json::RecordDesc d =
      record<C>("PresentationPathCount", {field<&C::transport>("transport"), field<&C::presenter>("presenter"),
                                          field<&C::app_presented_frames>("appPresentedFrames")});
  return d;
}

// Pairs an identity with its count; the samples of a batch bring the identity alone, under the
// same key.
const json::RecordDesc& record_desc(const PresentationErrorCount*) {
  using C = PresentationErrorCount;
  static const json::RecordDesc d =
      record<C>("PresentationErrorCount", {field<&C::identity>("identity"), field<&C::count>("count")});
  return d;
}

// The boundary and backend keys are not marked omit_if_none here, unlike in the native
// diagnostics, so they are part of the text whatever they hold. The fields appPresentationCoverage
// and sequenceLag are members of their own and are not worked out here from the accepted and
// presented values beside them, so they have to be brought up to date before the metrics are
// written. Dropped samples, evicted stamps and skewed timestamps are counted apart, which keeps
// lost measurements distinguishable from lost frames.
const json::RecordDesc& record_desc(const RealtimeOutputPresentationMetrics*) {
  using M = RealtimeOutputPresentationMetrics;
  static const json::RecordDesc d = record<M>("RealtimeOutputPresentationMetrics",
                                              {
                                                  field<&M::session>("session"),
                                                  field<&M::next_session>("nextSession"),
                                                  field<&M::active>("active"),
                                                  field<&M::completion_boundary>("completionBoundary"),
                                                  field<&M::composition_backend>("compositionBackend"),
                                                  field<&M::accepted_sequence>("acceptedSequence"),
                                                  field<&M::app_presented_sequence>("appPresentedSequence"),
                                                  field<&M::accepted_frames>("acceptedFrames"),
                                                  field<&M::app_presented_frames>("appPresentedFrames"),
                                                  field<&M::app_presentation_coverage>("appPresentationCoverage"),
                                                  field<&M::sequence_lag>("sequenceLag"),
                                                  field<&M::accept_to_app_present_lag_ms>("acceptToAppPresentLagMs"),
                                                  field<&M::app_present_interval_ms>("appPresentIntervalMs"),
                                                  field<&M::path_counts>("pathCounts"),
                                                  field<&M::error_counts>("errorCounts"),
                                                  field<&M::client_dropped_samples>("clientDroppedSamples"),
                                                  field<&M::accepted_stamp_evictions>("acceptedStampEvictions"),
                                                  field<&M::timestamp_skew_samples>("timestampSkewSamples"),
                                              });
  return d;
}

// Read from input, both inside a batch and as a bare list. None of the four fields is marked
// defaulted, unlike three of the batch's, so a sample is expected to bring them all. The time is a
// plain number at this point; its range is not part of the description.
const json::RecordDesc& record_desc(const RealtimeOutputAppPresentedSample*) {
  using S = RealtimeOutputAppPresentedSample;
  static const json::RecordDesc d =
      record<S>("RealtimeOutputAppPresentedSample", {
                                                        field<&S::sequence>("sequence"),
                                                        field<&S::presented_at_ms>("presentedAtMs"),
                                                        field<&S::transport>("transport"),
                                                        field<&S::presenter>("presenter"),
                                                    });
  return d;
}

// Stays an object with one key rather than a bare value, so an error is sent as {"identity":...}.
// Further keys can join it without changing the shape of the list.
const json::RecordDesc& record_desc(const RealtimeOutputPresentationErrorSample*) {
  using S = RealtimeOutputPresentationErrorSample;
  static const json::RecordDesc d =
      record<S>("RealtimeOutputPresentationErrorSample", {field<&S::identity>("identity")});
  return d;
}

// Only the session has to be sent. The three defaulted fields may be left out, so a sender with
// nothing but errors can omit appPresented and droppedSamples, and a batch with just a session is
// accepted too. A field added here without the mark would turn away senders that do not know it
// yet.
const json::RecordDesc& record_desc(const RealtimeOutputPresentationBatch*) {
  using B = RealtimeOutputPresentationBatch;
  static const json::RecordDesc d =
      record<B>("RealtimeOutputPresentationBatch", {
                                                       field<&B::session>("session"),
                                                       field<&B::app_presented>("appPresented").defaulted(),
                                                       field<&B::errors>("errors").defaulted(),
                                                       field<&B::dropped_samples>("droppedSamples").defaulted(),
                                                   });
  return d;
}

std::string serialize_native_present_diagnostics(const NativePresentDiagnostics& d) { return json::to_compact(d); }
std::string serialize_realtime_output_presentation_metrics(const RealtimeOutputPresentationMetrics& m) {
  return json::to_compact(m);
}

// Failures come back as json::JsonError, not as the plain text that the timestamp check returns,
// so a caller using both handles two kinds of error. A batch that parses may still hold a negative
// time.
Result<RealtimeOutputPresentationBatch, json::JsonError> realtime_output_presentation_batch_from_value(
    const json::Value& v) {
  return json::from_value<RealtimeOutputPresentationBatch>(v);
}
// Takes the list itself, without a session or the batch's other keys around it. The timestamp
// check accepts a whole batch, so samples read this way must be placed in one before they can be
// checked.
Result<std::vector<RealtimeOutputAppPresentedSample>, json::JsonError> realtime_output_app_presented_samples_from_value(
    const json::Value& v) {
  return json::from_value<std::vector<RealtimeOutputAppPresentedSample>>(v);
}

// Stops at the first bad sample and refuses the whole batch, so there is no partial acceptance.
// The finite test is needed beside the sign test because NaN < 0 is false and positive infinity is
// not negative either. For example, 0 and 12.5 pass, while -1 and NaN fail. A batch without
// presented samples passes, and its errors and dropped count are not looked at.
Status<> check_presentation_timestamps(const RealtimeOutputPresentationBatch& batch) {
  for (const RealtimeOutputAppPresentedSample& s : batch.app_presented)
    if (!std::isfinite(s.presented_at_ms) || s.presented_at_ms < 0)
      return Err{"realtime output presentation timestamp must be finite and nonnegative"};
  return ok_unit;
}

}  // namespace qv
