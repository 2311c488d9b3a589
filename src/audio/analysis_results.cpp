/*
 * Describes each result struct as an ordered list of members with their JSON keys, and turns the
 * five top-level structs into compact JSON text. A serialize function passes its struct to
 * to_compact, and the overloads of record_desc supply the descriptions, including those of records
 * nested in other records. The descriptions are constant once built, so calls share no changing
 * state. Nothing here checks or computes values: whatever the analysis stored in a member is what
 * gets written.
 */
#include "audio/analysis_results.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::audio {

using namespace qv::json;

// The pointer parameter has no name and is not read; its type alone selects the overload. A null
// pointer of the right type is therefore enough to ask for a description.
const RecordDesc& record_desc(const LiveAudioOnset*) {
  using O = LiveAudioOnset;
  // The function-local static is built on the first call, and C++ guarantees that this happens
  // once even when several threads arrive together. Later calls return the same object. Each key
  // is spelled out by hand, so renaming a member leaves the JSON alone, while editing the string
  // changes what the page receives.
  static const RecordDesc d = record<O>("LiveAudioOnset", {
                                                              field<&O::index>("index"),
                                                              field<&O::age_secs>("ageSecs"),
                                                              field<&O::strength>("strength"),
                                                              field<&O::detailed_bands>("detailedBands"),
                                                              field<&O::kick_strength>("kickStrength"),
                                                              field<&O::snare_strength>("snareStrength"),
                                                              field<&O::hihat_strength>("hihatStrength"),
                                                          });
  return d;
}

// Order in this list is order in the text: index 3, age_secs 0.5 and strength 0.25 give
// {"index":3,"ageSecs":0.5,"strength":0.25}. The same three keys open LiveAudioOnset, but the
// lists are separate, so a change in one has to be repeated in the other if they are to stay
// alike.
const RecordDesc& record_desc(const LiveAudioBeat*) {
  using B = LiveAudioBeat;
  static const RecordDesc d = record<B>(
      "LiveAudioBeat", {field<&B::index>("index"), field<&B::age_secs>("ageSecs"), field<&B::strength>("strength")});
  return d;
}

// Only the live estimate carries the locked flag, which is written last. The record as a whole is
// optional inside the analysis frame, so a missing tempo is told apart from an estimate that is
// present but not locked.
const RecordDesc& record_desc(const LiveTempoEstimate*) {
  using T = LiveTempoEstimate;
  static const RecordDesc d = record<T>("LiveTempoEstimate", {
                                                                 field<&T::bpm>("bpm"),
                                                                 field<&T::confidence>("confidence"),
                                                                 field<&T::interval_secs>("intervalSecs"),
                                                                 field<&T::phase_secs>("phaseSecs"),
                                                                 field<&T::locked>("locked"),
                                                             });
  return d;
}

// Three entries nest other records: recentOnsets and recentBeats are lists, and tempo is a single
// optional one. Their keys come from the overloads above, so a key changed there changes this
// output too. The bands arrays have a fixed length of 8 and 32 by type, whereas the band edges are
// a vector whose length the filling code must get right.
const RecordDesc& record_desc(const LiveAudioAnalysisFrame*) {
  using F = LiveAudioAnalysisFrame;
  static const RecordDesc d =
      record<F>("LiveAudioAnalysisFrame", {
                                              field<&F::rms>("rms"),
                                              field<&F::bands>("bands"),
                                              field<&F::detailed_bands>("detailedBands"),
                                              field<&F::detailed_band_edges_hz>("detailedBandEdgesHz"),
                                              field<&F::recent_onsets>("recentOnsets"),
                                              field<&F::recent_beats>("recentBeats"),
                                              field<&F::tempo>("tempo"),
                                              field<&F::peak>("peak"),
                                              field<&F::analysis_time_secs>("analysisTimeSecs"),
                                              field<&F::t_ms>("tMs"),
                                          });
  return d;
}

// The two members are independent optionals, so the type allows a frame and an error together, or
// neither. A reader has to test each key by itself and not infer one from the other.
const RecordDesc& record_desc(const LiveAudioFrame*) {
  static const RecordDesc d = record<LiveAudioFrame>(
      "LiveAudioFrame", {field<&LiveAudioFrame::frame>("frame"), field<&LiveAudioFrame::error>("error")});
  return d;
}

// The list follows the declaration order of the struct, which makes the two easy to compare. A new
// counter needs both a member and an entry here. Times are sent as totals and maxima, with no
// averages: a reader divides, for example 1200 total microseconds over 40 callbacks gives 30, and
// must allow for a count of 0, the starting value.
const RecordDesc& record_desc(const LiveAudioPerformanceSnapshot*) {
  using S = LiveAudioPerformanceSnapshot;
  static const RecordDesc d = record<S>("LiveAudioPerformanceSnapshot",
                                        {
                                            field<&S::active>("active"),
                                            field<&S::performance_enabled>("performanceEnabled"),
                                            field<&S::session_token>("sessionToken"),
                                            field<&S::elapsed_millis>("elapsedMillis"),
                                            field<&S::device_id>("deviceId"),
                                            field<&S::device_sample_rate>("deviceSampleRate"),
                                            field<&S::device_channels>("deviceChannels"),
                                            field<&S::device_sample_format>("deviceSampleFormat"),
                                            field<&S::tempo_grid_enabled>("tempoGridEnabled"),
                                            field<&S::monitor_playback_enabled>("monitorPlaybackEnabled"),
                                            field<&S::take_recording_active>("takeRecordingActive"),
                                            field<&S::tempo_grid_enablements>("tempoGridEnablements"),
                                            field<&S::monitor_playback_enablements>("monitorPlaybackEnablements"),
                                            field<&S::take_recording_starts>("takeRecordingStarts"),
                                            field<&S::input_callbacks>("inputCallbacks"),
                                            field<&S::input_samples>("inputSamples"),
                                            field<&S::input_mono_samples>("inputMonoSamples"),
                                            field<&S::input_callback_total_micros>("inputCallbackTotalMicros"),
                                            field<&S::input_callback_max_micros>("inputCallbackMaxMicros"),
                                            field<&S::ring_pushed_samples>("ringPushedSamples"),
                                            field<&S::ring_push_drops>("ringPushDrops"),
                                            field<&S::drain_iterations>("drainIterations"),
                                            field<&S::drain_iterations_with_samples>("drainIterationsWithSamples"),
                                            field<&S::drained_samples>("drainedSamples"),
                                            field<&S::analysis_input_samples>("analysisInputSamples"),
                                            field<&S::analyzer_produced_hops>("analyzerProducedHops"),
                                            field<&S::frame_emits>("frameEmits"),
                                            field<&S::throttle_suppressions>("throttleSuppressions"),
                                            field<&S::drain_analysis_total_micros>("drainAnalysisTotalMicros"),
                                            field<&S::drain_analysis_max_micros>("drainAnalysisMaxMicros"),
                                            field<&S::emit_callback_total_micros>("emitCallbackTotalMicros"),
                                            field<&S::emit_callback_max_micros>("emitCallbackMaxMicros"),
                                        });
  return d;
}

// The id and the name are separate entries, so code that selects a device can use the id and leave
// the name for display.
const RecordDesc& record_desc(const AudioInputDevice*) {
  using D = AudioInputDevice;
  static const RecordDesc d =
      record<D>("AudioInputDevice", {field<&D::id>("id"), field<&D::name>("name"), field<&D::is_default>("isDefault")});
  return d;
}

// The path is a plain string and is written even when empty; only the lease is optional.
const RecordDesc& record_desc(const PreparedAudioFile*) {
  using P = PreparedAudioFile;
  static const RecordDesc d = record<P>("PreparedAudioFile", {field<&P::path>("path"), field<&P::lease_id>("leaseId")});
  return d;
}

// Four lists in an offline analysis use this record: the onsets themselves and the kick, snare and
// hihat hits. A key changed here changes all four.
const RecordDesc& record_desc(const AudioOnset*) {
  static const RecordDesc d =
      record<AudioOnset>("AudioOnset", {field<&AudioOnset::time>("time"), field<&AudioOnset::strength>("strength")});
  return d;
}

// None of the three lists is optional, so a drum without hits is an empty list and not a null.
const RecordDesc& record_desc(const DrumHits*) {
  using H = DrumHits;
  static const RecordDesc d =
      record<H>("DrumHits", {field<&H::kick>("kick"), field<&H::snare>("snare"), field<&H::hihat>("hihat")});
  return d;
}

// Here the index comes last, while LiveAudioBeat writes it first. The position is also given
// differently: time counts from the start of the audio, where the live record has an age.
const RecordDesc& record_desc(const AudioBeat*) {
  using B = AudioBeat;
  static const RecordDesc d =
      record<B>("AudioBeat", {field<&B::time>("time"), field<&B::strength>("strength"), field<&B::index>("index")});
  return d;
}

// The keys match the first four of the live estimate, so a reader can share code for them. The
// tempo itself is 64-bit here as well, while confidence stays a 32-bit float in both.
const RecordDesc& record_desc(const TempoEstimate*) {
  using T = TempoEstimate;
  static const RecordDesc d = record<T>("TempoEstimate", {
                                                             field<&T::bpm>("bpm"),
                                                             field<&T::confidence>("confidence"),
                                                             field<&T::interval_secs>("intervalSecs"),
                                                             field<&T::phase_secs>("phaseSecs"),
                                                         });
  return d;
}

// Only bpm is 64-bit; the three scores are 32-bit floats and windows is an unsigned count, so it
// cannot be negative.
const RecordDesc& record_desc(const BeatGridCandidate*) {
  using C = BeatGridCandidate;
  static const RecordDesc d = record<C>("BeatGridCandidate", {
                                                                 field<&C::bpm>("bpm"),
                                                                 field<&C::confidence>("confidence"),
                                                                 field<&C::support>("support"),
                                                                 field<&C::coverage>("coverage"),
                                                                 field<&C::windows>("windows"),
                                                             });
  return d;
}

// Candidates are written in the order the vector holds them. Nothing here sorts them, so any
// ranking must be done before serializing.
const RecordDesc& record_desc(const BeatGridDiagnostics*) {
  using G = BeatGridDiagnostics;
  static const RecordDesc d =
      record<G>("BeatGridDiagnostics", {field<&G::candidates>("candidates"), field<&G::window_count>("windowCount")});
  return d;
}

// Combines most of the offline records above into one object. Tempo and genre are optional, but
// the beat grid diagnostics are a plain member and appear even with no candidates. The frame count
// and the maxima are stored values, not derived here from the vectors, so whoever fills the struct
// must keep them in step. The requested and the resulting music category are separate entries of
// the same enum, both starting as Auto.
const RecordDesc& record_desc(const AudioAnalysisResult*) {
  using R = AudioAnalysisResult;
  static const RecordDesc d =
      record<R>("AudioAnalysisResult", {
                                           field<&R::sample_rate>("sampleRate"),
                                           field<&R::window_size>("windowSize"),
                                           field<&R::hop_size>("hopSize"),
                                           field<&R::rate_hz>("rateHz"),
                                           field<&R::duration_secs>("durationSecs"),
                                           field<&R::frame_count>("frameCount"),
                                           field<&R::rms>("rms"),
                                           field<&R::bands>("bands"),
                                           field<&R::band_edges_hz>("bandEdgesHz"),
                                           field<&R::detailed_bands>("detailedBands"),
                                           field<&R::detailed_band_edges_hz>("detailedBandEdgesHz"),
                                           field<&R::onsets>("onsets"),
                                           field<&R::drum_hits>("drumHits"),
                                           field<&R::beats>("beats"),
                                           field<&R::tempo>("tempo"),
                                           field<&R::beat_grid_diagnostics>("beatGridDiagnostics"),
                                           field<&R::requested_music_category>("requestedMusicCategory"),
                                           field<&R::music_category>("musicCategory"),
                                           field<&R::genre>("genre"),
                                           field<&R::spectral_flux>("spectralFlux"),
                                           field<&R::peaks>("peaks"),
                                           field<&R::rms_max>("rmsMax"),
                                           field<&R::band_maxes>("bandMaxes"),
                                           field<&R::detailed_band_maxes>("detailedBandMaxes"),
                                           field<&R::spectral_flux_max>("spectralFluxMax"),
                                       });
  return d;
}

// These functions return a new string and keep no reference to the argument. They take no lock, so
// the caller must make sure that no other thread changes the struct during the call.
std::string serialize_live_audio_frame(const LiveAudioFrame& f) { return to_compact(f); }
std::string serialize_live_audio_performance_snapshot(const LiveAudioPerformanceSnapshot& s) { return to_compact(s); }
std::string serialize_audio_input_device(const AudioInputDevice& d) { return to_compact(d); }
std::string serialize_prepared_audio_file(const PreparedAudioFile& f) { return to_compact(f); }
// The whole text is built in memory before it is returned, so its size grows with the per-frame
// vectors of the analysis.
std::string serialize_audio_analysis_result(const AudioAnalysisResult& r) { return to_compact(r); }

}  // namespace qv::audio
