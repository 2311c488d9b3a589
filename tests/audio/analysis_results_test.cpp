// The live audio and analysis results the page reads: keys in its order, every key written,
// null for what is missing and for numbers that are not finite.
#include "audio/analysis_results.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qv::audio {
namespace {

// "[v,v,…]" with the value written n times.
std::string repeated(const std::string& v, std::size_t n) {
  // The comma goes before each element but the first, so a count of 3 gives "[v,v,v]" and a count
  // of 0 gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + v;
  return out + "]";
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// The frame and the error are written independently: an error can be reported while there is still
// no frame.
TEST(LiveAudioFrame, BeforeTheFirstFrameBothAreNull) {
  LiveAudioFrame f;
  EXPECT_EQ(serialize_live_audio_frame(f), R"({"frame":null,"error":null})");
  f.error = "device lost";
  EXPECT_EQ(serialize_live_audio_frame(f), R"({"frame":null,"error":"device lost"})");
}

// The band arrays have fixed lengths, 8 and 32, and a reader finds a band by its position. A value
// that is not finite therefore becomes null in its own place; leaving it out would shift the bands
// after it.
TEST(LiveAudioFrame, FixedBandsKeepEveryPosition) {
  LiveAudioAnalysisFrame f;
  // The 32-bit values are expected in the shortest text that reads back as the same float: 0.1,
  // not the longer digits that appear when 0.1f is widened to a double.
  f.rms = 0.1f;
  f.bands[2] = nan;
  f.bands[7] = std::numeric_limits<float>::infinity();
  // Index 31 is the last detailed band, so this value shows that the whole array is written, down
  // to its end.
  f.detailed_bands[31] = 2;
  f.detailed_band_edges_hz = {20, 40.5f};
  // The reference points into the vector, so the onset is filled in place. It stays valid because
  // nothing more is appended to `recent_onsets` while it is used.
  LiveAudioOnset& onset = f.recent_onsets.emplace_back();
  onset.index = 7;
  onset.age_secs = 0.05f;
  onset.strength = 0.9f;
  onset.detailed_bands[0] = 0.5f;
  onset.kick_strength = 1;
  onset.hihat_strength = nan;
  f.recent_beats = {LiveAudioBeat{3, 0.25f, 1}, LiveAudioBeat{4, 0, 0.5f}};
  f.peak = 0.75f;
  f.analysis_time_secs = 12.5;
  // A number this large is expected in exponent form, with no ".0" added, unlike the whole numbers
  // elsewhere in the frame.
  f.t_ms = 1e21;
  // 31 zeros serve both 32-element arrays. Without its closing bracket the text takes 2.0 as the
  // last element; without its opening bracket it follows 0.5 as the first.
  const std::string zeros = repeated("0.0", 31);
  const std::string head =
      R"({"frame":{"rms":0.1,"bands":[0.0,0.0,null,0.0,0.0,0.0,0.0,null],"detailedBands":)" +
      zeros.substr(0, zeros.size() - 1) + R"(,2.0],"detailedBandEdgesHz":[20.0,40.5],)" +
      R"("recentOnsets":[{"index":7,"ageSecs":0.05,"strength":0.9,"detailedBands":[0.5,)" + zeros.substr(1) +
      R"(,"kickStrength":1.0,"snareStrength":0.0,"hihatStrength":null}],)" +
      R"("recentBeats":[{"index":3,"ageSecs":0.25,"strength":1.0},{"index":4,"ageSecs":0.0,"strength":0.5}],)";
  // The expected text is cut around the tempo key, so the same head and tail serve the frame
  // without a tempo and the one with it.
  const std::string tail = R"(,"peak":0.75,"analysisTimeSecs":12.5,"tMs":1e21},"error":null})";

  LiveAudioFrame frame;
  // The frame is copied in, so the tempo below has to be set through `frame.frame`; a change to
  // `f` would no longer reach the text.
  frame.frame = f;
  EXPECT_EQ(serialize_live_audio_frame(frame), head + R"("tempo":null)" + tail);
  frame.frame->tempo = LiveTempoEstimate{127.5f, 0.8f, 0.47f, 0.1f, true};
  EXPECT_EQ(
      serialize_live_audio_frame(frame),
      head + R"("tempo":{"bpm":127.5,"confidence":0.8,"intervalSecs":0.47,"phaseSecs":0.1,"locked":true})" + tail);
}

TEST(LiveAudioPerformanceSnapshot, EveryKeyInOrder) {
  // These keys come after the session and device keys and do not change when those are filled in,
  // so both expectations end with the same text.
  const std::string counters =
      R"("tempoGridEnabled":false,"monitorPlaybackEnabled":true,"takeRecordingActive":false,"tempoGridEnablements":0,)"
      R"("monitorPlaybackEnablements":2,"takeRecordingStarts":0,"inputCallbacks":18446744073709551615,"inputSamples":0,)"
      R"("inputMonoSamples":0,"inputCallbackTotalMicros":1500.5,"inputCallbackMaxMicros":null,"ringPushedSamples":0,)"
      R"("ringPushDrops":0,"drainIterations":0,"drainIterationsWithSamples":0,"drainedSamples":0,"analysisInputSamples":0,)"
      R"("analyzerProducedHops":0,"frameEmits":9,"throttleSuppressions":0,"drainAnalysisTotalMicros":0.0,)"
      R"("drainAnalysisMaxMicros":0.0,"emitCallbackTotalMicros":0.0,"emitCallbackMaxMicros":0.25})";
  LiveAudioPerformanceSnapshot s;
  s.active = true;
  s.performance_enabled = true;
  s.elapsed_millis = 2000;
  s.monitor_playback_enabled = true;
  s.monitor_playback_enablements = 2;
  // The largest 64-bit count must come out digit by digit. A double holds whole numbers exactly
  // only up to 2^53, so a writer that went through one would round this value.
  s.input_callbacks = std::numeric_limits<std::uint64_t>::max();
  s.input_callback_total_micros = 1500.5;
  // The `std::` is needed: in this namespace plain `nan` is the float constant above, which cannot
  // be called.
  s.input_callback_max_micros = std::nan("");
  s.frame_emits = 9;
  s.emit_callback_max_micros = 0.25;
  // Without a capture device its four keys are null.
  EXPECT_EQ(serialize_live_audio_performance_snapshot(s),
            R"({"active":true,"performanceEnabled":true,"sessionToken":null,"elapsedMillis":2000.0,"deviceId":null,)"
            R"("deviceSampleRate":null,"deviceChannels":null,"deviceSampleFormat":null,)" +
                counters);
  // From here on the session and the device are known. The same snapshot is written again, and
  // just these five keys may differ from the first text.
  s.session_token = "s-1";
  s.device_id = "hw:0";
  s.device_sample_rate = 48000;
  s.device_channels = 2;
  s.device_sample_format = "f32";
  EXPECT_EQ(serialize_live_audio_performance_snapshot(s),
            R"({"active":true,"performanceEnabled":true,"sessionToken":"s-1","elapsedMillis":2000.0,"deviceId":"hw:0",)"
            R"("deviceSampleRate":48000,"deviceChannels":2,"deviceSampleFormat":"f32",)" +
                counters);
}

TEST(AudioResults, DevicesAndPreparedFiles) {
  EXPECT_EQ(serialize_audio_input_device(AudioInputDevice{"System audio", "System audio", false}),
            R"({"id":"System audio","name":"System audio","isDefault":false})");
  // The input holds a real quote and a real line break, while the raw string expects the
  // two-character escapes \" and \n.
  EXPECT_EQ(serialize_audio_input_device(AudioInputDevice{"hw:1", "Mic \"USB\"\n", true}),
            R"({"id":"hw:1","name":"Mic \"USB\"\n","isDefault":true})");
  // A file prepared without a lease still gets its `leaseId` key, with null as the value.
  EXPECT_EQ(serialize_prepared_audio_file(PreparedAudioFile{"/tmp/mix.wav", std::nullopt}),
            R"({"path":"/tmp/mix.wav","leaseId":null})");
  EXPECT_EQ(serialize_prepared_audio_file(PreparedAudioFile{"/tmp/t.wav", "l-1"}),
            R"({"path":"/tmp/t.wav","leaseId":"l-1"})");
}

// Unlike the live frame, the lists here have no fixed length, so empty ones are written as [] and
// no key is left out. The result is written twice: without the optional tempo and genre, then with
// them.
TEST(AudioAnalysisResult, EveryKeyInOrder) {
  AudioAnalysisResult r;
  r.sample_rate = 44100;
  r.window_size = 2048;
  r.hop_size = 512;
  // This is 44100 / 512, the sample rate over the hop size. A double holds it exactly, so all its
  // digits must appear.
  r.rate_hz = 86.1328125;
  r.duration_secs = 3.5;
  r.frame_count = 2;
  r.rms = {0.1f, nan};
  // The second row is empty and must stay as [], since dropping it would move later rows to the
  // wrong frame. The writer does not compare row counts with `frame_count`: `detailed_bands` below
  // has one row against a count of 2.
  r.bands = {{0.5f, 1}, {}};
  r.band_edges_hz = {20, 20000};
  r.detailed_bands = {{0.25f}};
  r.onsets = {AudioOnset{0.5, 0.9f}};
  // With only the snare filled, the kick and hi-hat must still appear as empty lists.
  r.drum_hits.snare = {AudioOnset{1.25, 1}};
  r.beats = {AudioBeat{0.5, 0.8f, 0}, AudioBeat{1.0, 0.7f, 1}};
  r.requested_music_category = document::MusicCategory::Auto;
  r.music_category = document::MusicCategory::HipHop;
  r.rms_max = 0.1f;
  const std::string head =
      R"({"sampleRate":44100,"windowSize":2048,"hopSize":512,"rateHz":86.1328125,"durationSecs":3.5,"frameCount":2,)"
      R"("rms":[0.1,null],"bands":[[0.5,1.0],[]],"bandEdgesHz":[20.0,20000.0],"detailedBands":[[0.25]],)"
      R"("detailedBandEdgesHz":[],"onsets":[{"time":0.5,"strength":0.9}],)"
      R"("drumHits":{"kick":[],"snare":[{"time":1.25,"strength":1.0}],"hihat":[]},)"
      R"("beats":[{"time":0.5,"strength":0.8,"index":0},{"time":1.0,"strength":0.7,"index":1}],)";
  // The categories are written as camel-case names, so HipHop becomes "hipHop". The genre is free
  // text and passes through as it is, space included.
  const std::string categories = R"("requestedMusicCategory":"auto","musicCategory":"hipHop",)";
  const std::string rest =
      R"("spectralFlux":[],"peaks":[],"rmsMax":0.1,"bandMaxes":[],"detailedBandMaxes":[],"spectralFluxMax":0.0})";
  // Without a tempo or a genre: null, and the grid's diagnostics all the same.
  EXPECT_EQ(serialize_audio_analysis_result(r),
            head + R"("tempo":null,"beatGridDiagnostics":{"candidates":[],"windowCount":0},)" + categories +
                R"("genre":null,)" + rest);
  // 120.00000000000001 is the next double above 120, so it shows that the tempo keeps full double
  // precision. The confidence beside it is a 32-bit value and must still read 0.1.
  r.tempo = TempoEstimate{120.00000000000001, 0.1f, 0.5, 0.1};
  r.beat_grid_diagnostics.candidates = {BeatGridCandidate{120, 0.9f, 0.5f, 1, 12}};
  r.beat_grid_diagnostics.window_count = 40;
  r.genre = "hip hop";
  EXPECT_EQ(serialize_audio_analysis_result(r),
            head + R"("tempo":{"bpm":120.00000000000001,"confidence":0.1,"intervalSecs":0.5,"phaseSecs":0.1},)" +
                R"("beatGridDiagnostics":{"candidates":[{"bpm":120.0,"confidence":0.9,"support":0.5,"coverage":1.0,)" +
                R"("windows":12}],"windowCount":40},)" + categories + R"("genre":"hip hop",)" + rest);
}

}  // namespace
}  // namespace qv::audio
