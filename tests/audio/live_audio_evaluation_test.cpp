// A live audio program at work: validation against the run's tracks with its texts, the source
// features of one analysis frame, and the per-frame direct and motion evaluation.
#include "live/live_audio_evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "audio/live_audio_features.hpp"

namespace qv {
namespace {

using namespace audio;
using document::RenderAnimationTrack;
using document::RenderKeyframe;

// Checks the path of a live audio binding from validation to the values it writes. The helpers
// build one track and one binding that name the same target and parameter, so a test changes only
// what it is about. Compile tests look at the error text, feature tests turn a hand-made analysis
// frame into levels, onsets and beat events, and evaluation tests start a run and call evaluate
// with advancing clocks. A run keeps state between those calls, so in the motion tests the first
// call sets the starting position and marks the onsets already there as old.
RenderAnimationTrack eval_track(std::vector<RenderKeyframe> keys = {}) {
  return {"trk", "fx", "amount", std::move(keys)};
}

// The id comes from the time, so two keys at the same time would share an id.
RenderKeyframe eval_key(double t, json::Value v) {
  RenderKeyframe k;
  k.id = "k" + std::to_string(t);
  k.timestamp = t;
  k.value = std::move(v);
  return k;
}

// A valid binding on eval_track's parameter. The envelope passes a level through unchanged and the
// amplitude is 100 %, so expected values can be read straight off the frame.
NativeLiveAudioBinding eval_binding(std::string id = "b") {
  NativeLiveAudioBinding b;
  b.instance_id = std::move(id);
  b.track_id = "trk";
  b.target_id = "fx";
  b.parameter_path = "amount";
  b.end_time_seconds = 100;
  b.amplitude_pct = 100;
  b.source.envelope = {0, 0, 1, 0};
  return b;
}

// Gives an empty string on success, so tables can list accepted and refused bindings in the same
// column.
std::string compile_error(const std::vector<NativeLiveAudioBinding>& bindings,
                          std::vector<RenderAnimationTrack> tracks = {eval_track()}) {
  auto s = compile_native_live_audio_program(bindings, tracks);
  return s.ok() ? "" : s.error();
}

// A curve that does not loop, with the value 1 at each key. The times are taken as given,
// unsorted, so that a test can pass a bad order.
document::Curve curve_of(std::vector<double> times, double duration = 2) {
  document::Curve c{duration, false, {}};
  for (double t : times) c.keyframes.push_back({t, 1, document::KeyframeInterpolation::Linear});
  return c;
}

TEST(LiveAudioCompile, RefusesWithTheFirstFailuresText) {
  const std::string identity = "Native Live audio binding identity is invalid or duplicate";
  const std::string numeric = "Native Live audio binding contains invalid numeric control data";
  const std::string range = "Native Live audio range or band is invalid";
  const std::string curve = "Native Live audio generated curve is invalid";
  const std::string budget = "Native Live audio linked program exceeds its numeric or keyframe budget";
  // Returns an edit for the table. It captures the program by value because the edit runs later,
  // when the arguments are gone.
  auto linked = [](document::LinkedProgram p, double warp = 0) {
    return [p, warp](NativeLiveAudioBinding& b) { b.linked = LinkedBinding{warp, p}; };
  };
  struct Row {
    std::string name;
    std::function<void(NativeLiveAudioBinding&)> edit;
    std::string error;
  };
  // Many rows come in pairs on both sides of a limit. A length of 0.001 s is accepted and 0.0009 s
  // is not, band 7 passes while 7.5 and 8 do not, and equal key times are allowed but falling ones
  // are not. The bytes C2 85 are a control character, while C2 A0 is a no-break space and counts
  // as text.
  const std::vector<Row> rows = {
      {"plain", [](auto&) {}, ""},
      {"tab in the id", [](auto& b) { b.instance_id = "a\tb"; }, identity},
      {"U+0085 in the id", [](auto& b) { b.instance_id = "a\xC2\x85"; }, identity},
      {"U+00A0 is text", [](auto& b) { b.instance_id = "a\xC2\xA0"; }, ""},
      {"empty target", [](auto& b) { b.target_id = ""; }, identity},
      {"another track's path", [](auto& b) { b.parameter_path = "other"; },
       "Native Live audio binding must name its exact prepared animation track"},
      {"NaN baseline", [](auto& b) { b.baseline_value = NAN; }, numeric},
      {"infinite band edge", [](auto& b) { b.source.band_low_hz = INFINITY; }, numeric},
      {"negative start", [](auto& b) { b.start_time_seconds = -1; }, numeric},
      {"end before start", [](auto& b) { b.start_time_seconds = 5, b.end_time_seconds = 4; }, numeric},
      {"band 7", [](auto& b) { b.source.band = 7; }, ""},
      {"band 7.5", [](auto& b) { b.source.band = 7.5; }, range},
      {"band 8", [](auto& b) { b.source.band = 8; }, range},
      {"range of span 0", [](auto& b) { b.range = {1, 1}; }, ""},
      {"min over max", [](auto& b) { b.range = {2, 1}; }, range},
      {"beat interval 16", [](auto& b) { b.source.beat_interval = 16; }, ""},
      {"beat interval 16.01", [](auto& b) { b.source.beat_subdivision = 16.01; },
       "Native Live audio beat ratio must be within 1 to 16"},
      {"NaN time warp", linked(document::Drift{1, 1}, NAN), "Native Live audio time warp must be finite"},
      {"drift too short", linked(document::Drift{1, 0.0009}), budget},
      {"cycle", linked(document::Cycle{1, 0.001}), ""},
      {"curve with equal times", linked(curve_of({0, 1, 1, 2})), ""},
      {"curve going back", linked(curve_of({0, 2, 1})), curve},
      {"curve past its duration", linked(curve_of({0, 3})), curve},
      {"curve too short", linked(curve_of({0}, 0.0009)), budget},
  };
  // Each row edits a fresh valid binding, so no row inherits the change of another.
  for (const auto& row : rows) {
    auto b = eval_binding();
    row.edit(b);
    EXPECT_EQ(compile_error({b}), row.error) << row.name;
  }
  // Both bindings are valid alone; only the repeated id is refused.
  EXPECT_EQ(compile_error({eval_binding("x"), eval_binding("x")}), identity);
  auto path = eval_binding();
  // The limit is 512 characters. The track gets the same long path each time, so that the 513th
  // character fails on length and not on a path that matches no track.
  path.parameter_path = std::string(512, 'p');
  EXPECT_EQ(compile_error({path}, {{"trk", "fx", path.parameter_path, {}}}), "");
  path.parameter_path += "p";
  EXPECT_EQ(compile_error({path}, {{"trk", "fx", path.parameter_path, {}}}), identity);
}

TEST(LiveAudioCompile, CountsBindingsAndKeyframesAcrossTheProgram) {
  std::vector<NativeLiveAudioBinding> many;
  for (int i = 0; i < 512; ++i) many.push_back(eval_binding(std::to_string(i)));
  EXPECT_EQ(compile_error(many), "");
  auto bad = eval_binding("bad");
  bad.track_id = "";  // never inspected: the count is judged first
  many.push_back(bad);
  EXPECT_EQ(compile_error(many), "Native Live audio program exceeds 512 bindings");

  // Two curves of 131,072 keys make 262,144 together, which is still accepted. The single key of a
  // third binding goes over, so the budget is summed over the program and not kept for each
  // binding.
  std::vector<double> times(131072, 0.5);
  auto a = eval_binding("a"), b = eval_binding("b");
  a.linked = LinkedBinding{0, curve_of(times)};
  b.linked = a.linked;
  EXPECT_EQ(compile_error({a, b}), "");
  auto c = eval_binding("c");
  c.linked = LinkedBinding{0, curve_of({1})};
  EXPECT_EQ(compile_error({a, b, c}), "Native Live audio linked program exceeds its numeric or keyframe budget");
}

TEST(LiveAudioFeatures, LevelsOfContinuousAndOnsetSources) {
  LiveAudioAnalysisFrame f;
  f.rms = 0.5f;
  f.bands = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  // 32 bands need 33 edges. Band i covers i * 100 to (i + 1) * 100 Hz and holds i / 32.
  for (int i = 0; i <= 32; ++i) f.detailed_band_edges_hz.push_back(float(i * 100));
  for (int i = 0; i < 32; ++i) f.detailed_bands[i] = float(i) / 32;
  auto src = [](AudioFeature feature) {
    AudioSource s;
    s.feature = feature;
    s.envelope = {0, 0, 1, 0};
    return s;
  };
  EXPECT_FLOAT_EQ(audio_source_level(src(AudioFeature::Band), f), 0.1f);  // no band reads band 0
  auto range = src(AudioFeature::BandRange);
  // Equal halves of 1/32 and 2/32 average to 1.5/32.
  range.band_low_hz = 250, range.band_high_hz = 150;  // read as 150..250 Hz: halves of bands 1 and 2
  EXPECT_NEAR(audio_source_level(range, f), 1.5 / 32, 1e-6);
  // With 32 edges left the bands no longer line up with them, and the range reads as level 0.
  f.detailed_band_edges_hz.pop_back();
  EXPECT_EQ(audio_source_level(range, f), 0);
  // The floor is moved to 0 and the span up to 1 is stretched: (0 + 0.5) / (1 + 0.5) = 1/3.
  range.envelope.floor = -0.5;  // only a negative floor lifts the missing level
  EXPECT_NEAR(audio_source_level(range, f), 0.5 / 1.5, 1e-9);
  auto gained = src(AudioFeature::Rms);
  // The level of 0.5 is raised past the top and held at 1.
  gained.envelope = {0, 0, 3, 0.2};
  EXPECT_EQ(audio_source_level(gained, f), 1);

  // An onset starts with its id, age in seconds and strength; the last three numbers are strengths
  // for kinds of drum. The older one is the stronger, 0.9 against 0.8, so a level of 0.8 shows
  // that its age was taken into account.
  LiveAudioOnset now{1, 0, 0.8f, {}, 0.3f, 0.6f, 1.4f}, old{2, 0.5f, 0.9f, {}, 0, 0, 0};
  f.recent_onsets = {now, old};
  EXPECT_FLOAT_EQ(audio_source_level(src(AudioFeature::Onset), f), 0.8f);  // no decay: only onsets of now
  auto decaying = src(AudioFeature::Onset);
  // The old onset is exactly as old as the decay is long, so it no longer outweighs the new one.
  decaying.envelope.decay_sec = 0.5;
  EXPECT_NEAR(audio_source_level(decaying, f), 0.8, 1e-6);
  auto hihat = src(AudioFeature::Drum);
  hihat.drum_hit_source = DrumHitSource::Hihat;
  EXPECT_EQ(onset_hit_strength(hihat, f.detailed_band_edges_hz, now), 1);  // clamped
  EXPECT_FLOAT_EQ(onset_hit_strength(src(AudioFeature::Drum), f.detailed_band_edges_hz, now), 0.3f);

  auto custom = src(AudioFeature::Drum);
  custom.drum_hit_source = DrumHitSource::Custom;
  // 0 to 100 Hz is exactly band 0, so the hit strength is that band's value.
  custom.band_low_hz = 0, custom.band_high_hz = 100;
  std::vector<float> edges;
  // A full set of edges is built again because the frame's own list lost its last one above.
  for (int i = 0; i <= 32; ++i) edges.push_back(float(i * 100));
  LiveAudioOnset quiet{3, 0, 1, {}, 0, 0, 0};
  quiet.detailed_bands[0] = 0.07f;
  EXPECT_EQ(onset_hit_strength(custom, edges, quiet), 0);  // below 0.08 counts as no hit
  quiet.detailed_bands[0] = 0.5f;
  EXPECT_FLOAT_EQ(onset_hit_strength(custom, edges, quiet), 0.5f);
}

TEST(LiveAudioFeatures, BeatGrids) {
  LiveAudioAnalysisFrame f;
  f.analysis_time_secs = 10;
  AudioSource manual;
  manual.feature = AudioFeature::Beat;
  manual.beat_grid_mode = document::TempoMode::Manual;
  manual.manual_bpm = 120;
  manual.beat_subdivision = 2;
  manual.manual_phase_secs = 0.5;  // one period: the same as phase 0
  // 120 beats a minute are 0.5 s apart, and a subdivision of 2 makes steps of 0.25 s. At 10 s the
  // newest step is 10 / 0.25 = 40. The window of 1 s includes its far end, so steps 40 down to 36
  // give five events.
  auto events = beat_grid_events(f, manual, 1);
  ASSERT_EQ(events.size(), 5u);
  for (std::size_t k = 0; k < events.size(); ++k) {
    EXPECT_EQ(events[k].index, 40 - std::int64_t(k));
    EXPECT_NEAR(events[k].age_secs, 0.25 * double(k), 1e-9);
    // Even steps are whole beats at full strength; the steps between them get 0.65.
    EXPECT_EQ(events[k].strength, k % 2 == 0 ? 1.0 : 0.65);
  }
  // Events run from newest to oldest, but the hits after step 38 come back oldest first.
  const auto hits = collect_new_beat_hits(events, 38);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].index, 39);
  EXPECT_EQ(hits[1].index, 40);

  AudioSource automatic = manual;
  automatic.beat_grid_mode = document::TempoMode::Auto;
  EXPECT_TRUE(beat_grid_events(f, automatic, 4).empty());  // no tempo, no grid
  f.tempo = LiveTempoEstimate{120, 1, 0.5f, 0, true};
  // Each beat gives an id, an age and a strength. With two steps to a beat, beats 7 and 6 become
  // steps 14 and 12. Step 13 lies 0.25 s before beat 7, so its age is 0.35 s, and it takes 0.65 of
  // the strength of beat 6, which it follows.
  f.recent_beats = {{7, 0.1f, 0.8f}, {6, 0.6f, 0.9f}};
  events = beat_grid_events(f, automatic, 4);
  ASSERT_EQ(events.size(), 3u);  // 15 is still ahead of the newest beat
  EXPECT_EQ(events[0].index, 14);
  EXPECT_NEAR(events[0].age_secs, 0.1, 1e-6);
  EXPECT_NEAR(events[0].strength, 0.8, 1e-6);
  EXPECT_EQ(events[1].index, 13);
  EXPECT_NEAR(events[1].age_secs, 0.35, 1e-6);
  EXPECT_NEAR(events[1].strength, 0.9 * 0.65, 1e-6);
  EXPECT_EQ(events[2].index, 12);
}

TEST(LiveAudioEvaluation, OverflowAndDirectScale) {
  const ParamRange r{0, 10};
  struct Row {
    double x;
    ParamRange range;
    OverflowMode mode;
    double want;
  };
  // Wrap carries the excess over to the other end, and mirror folds it back: 12 is 2 past the top
  // and becomes 8, while 21 has gone up and down once (20) and is at 1 again. Without a minimum
  // there is no span to wrap in, so the value is just clamped.
  for (const Row& row : std::vector<Row>{{12, r, OverflowMode::Wrap, 2},
                                         {-1, r, OverflowMode::Wrap, 9},
                                         {12, r, OverflowMode::Mirror, 8},
                                         {21, r, OverflowMode::Mirror, 1},
                                         {12, r, OverflowMode::Clamp, 10},
                                         {12, {std::nullopt, 10}, OverflowMode::Wrap, 10},
                                         {12, {5, 5}, OverflowMode::Mirror, 5}})
    EXPECT_DOUBLE_EQ(apply_live_overflow(row.x, row.range, row.mode), row.want) << row.x;

  LiveAudioAnalysisFrame f;
  f.rms = 1;
  // At full level the value grows by the size of the baseline: -2 + 2 = 0. Near zero that would
  // leave nothing to move, so the step is 1 instead, as in 0.00005 + 1.
  for (auto [baseline, want] : std::vector<std::pair<double, double>>{{0, 1}, {0.00005, 1.00005}, {-2, 0}}) {
    auto b = eval_binding();
    b.baseline_value = baseline;
    auto run = NativeLiveAudioRun::start({b}, {eval_track()});
    ASSERT_TRUE(run.ok());
    auto v = run->evaluate(f, 1, 1);
    ASSERT_TRUE(v.ok()) << v.error();
    ASSERT_EQ(v->values.size(), 1u);
    EXPECT_DOUBLE_EQ(v->values[0].value, want) << baseline;
    EXPECT_DOUBLE_EQ(v->by_target.at("fx").at("amount"), want);
  }
}

TEST(LiveAudioEvaluation, SmoothHitsFollowTheirCurve) {
  MotionOptions m;
  m.hit_accel_sec = 0.1, m.hit_decel_sec = 0.1;
  // Speed rises for 0.1 s and falls for 0.1 s, so a hit of 10 peaks at 100 per second. After 0.05
  // s the speed is 50 and the distance 0.5 * 0.05 * 50 = 1.25; the second half mirrors the first.
  for (auto [at, want] : std::vector<std::pair<double, double>>{{0.05, 1.25}, {0.1, 5}, {0.15, 8.75}, {0.2, 10}, {0.3, 10}}) {
    std::vector<std::pair<double, double>> pending{{0, 10}};
    double position = 0;
    // Finished hits move into position and leave the list, while the return value covers those
    // still under way. Only the sum is the true place, and it does not jump when a hit finishes at
    // 0.2 s.
    const double in_flight = advance_motion_hits(pending, at, m, position);
    EXPECT_NEAR(position + in_flight, want, 1e-9) << at;
    EXPECT_EQ(pending.empty(), at >= 0.2) << at;
  }
}

TEST(LiveAudioEvaluation, MotionStartsAtTheTrackAndCountsOnlyNewHits) {
  auto b = eval_binding();
  b.mode = BindingMode::Motion;
  b.range = {0, 10};
  b.start_time_seconds = 1;
  b.source.feature = AudioFeature::Onset;
  b.motion.hit_delta_pct = 10;
  b.motion.base_rate_pct_per_sec = 100;
  // The track's value 3 in a range of 0 to 10 puts the start at 30 %.
  auto run = NativeLiveAudioRun::start({b}, {eval_track({eval_key(0, json::Value(3.0))})});
  ASSERT_TRUE(run.ok());
  LiveAudioAnalysisFrame f;
  f.analysis_time_secs = 1;
  f.recent_onsets = {{4, 0, 1, {}, 0, 0, 0}};
  EXPECT_TRUE(run->evaluate(f, 0.5, 0)->values.empty());  // before its window
  EXPECT_DOUBLE_EQ(run->evaluate(f, 1, 0)->values.at(0).value, 3);  // seeded: no drift, the old onset no hit
  f.analysis_time_secs = 1.1;
  f.recent_onsets.push_back({5, 0, 1, {}, 0, 0, 0});
  // 0.1 s of drift at 100 %/s and one full hit of 10 %, of a span of 10.
  EXPECT_NEAR(run->evaluate(f, 1.1, 0.1)->values.at(0).value, 3 + 1 + 1, 1e-9);
  // The state is kept in percent of the range: 30 + 10 of drift + 10 for the hit.
  EXPECT_NEAR(run->states()[0].position, 50, 1e-9);
  // The analysis clock falls from 1.1 to 0.2 s. The run starts again from the track's 3, and the
  // two onsets still in the frame are not counted as hits.
  f.analysis_time_secs = 0.2;  // the capture started over
  EXPECT_NEAR(run->evaluate(f, 1.2, 0.2)->values.at(0).value, 3, 1e-9);

  // The frame's own clock is checked as well; both times passed to evaluate are finite here.
  f.t_ms = NAN;
  auto bad = run->evaluate(f, 1.3, 0.3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Native Live audio clock is not finite");
}

TEST(LiveAudioEvaluation, AFloodOfSmoothHitsCommitsTheOldestBeyondTheCap) {
  auto b = eval_binding();
  b.mode = BindingMode::Motion;
  b.source.feature = AudioFeature::Onset;
  b.motion.hit_delta_pct = 1;
  b.motion.hit_response = HitResponse::Smooth;
  // Each hit takes 2 s to play out, so at 0.1 s none of them has finished by itself.
  b.motion.hit_accel_sec = b.motion.hit_decel_sec = 1;
  auto run = NativeLiveAudioRun::start({b}, {eval_track()});
  ASSERT_TRUE(run.ok());
  LiveAudioAnalysisFrame f;
  // Without this call on an empty frame, the 300 onsets would be present at activation and count
  // as old.
  ASSERT_TRUE(run->evaluate(f, 1, 0).ok());  // activation: the baseline of onsets
  for (std::uint64_t i = 0; i < 300; ++i) f.recent_onsets.push_back({i + 1, 0, 1, {}, 0, 0, 0});
  ASSERT_TRUE(run->evaluate(f, 1, 0.1).ok());
  const auto& st = run->states()[0];
  // 300 hits less the 256 that may wait leaves 44, at 1 % each.
  EXPECT_EQ(st.pending_hits.size(), 256u);
  EXPECT_DOUBLE_EQ(st.position, 44);  // the 44 oldest hits, committed whole
}

TEST(LiveAudioEvaluation, LinkedProgramsRunOnTheirOwnClock) {
  auto drift = eval_binding("drift");
  drift.start_time_seconds = 2;
  drift.baseline_value = 1;
  drift.linked = LinkedBinding{100, document::Drift{0.5, 1}};  // full level doubles its clock
  auto curve = eval_binding("curve");
  // Rises from 0 to 4 over 2 s and then repeats, so the middle of a pass gives 2.
  document::Curve c{2, true, {{0, 0, document::KeyframeInterpolation::Custom}, {2, 4, document::KeyframeInterpolation::Linear}}};
  curve.linked = LinkedBinding{0, c};
  auto run = NativeLiveAudioRun::start({drift, curve}, {eval_track()});
  ASSERT_TRUE(run.ok());
  LiveAudioAnalysisFrame f;
  f.rms = 1;
  auto v = run->evaluate(f, 5, 0);
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->values.size(), 2u);
  // The binding has run for 5 - 2 = 3 s. At full level the warp of 100 makes that 6 s on its own
  // clock, and the drift adds 0.5 for each of them to the baseline of 1.
  EXPECT_DOUBLE_EQ(v->values[0].value, 1 + 6 * 0.5);
  EXPECT_DOUBLE_EQ(v->values[1].value, 2);  // 5 s loops to 1 s of the curve
  EXPECT_DOUBLE_EQ(v->by_target.at("fx").at("amount"), 2);  // the later binding of the pair wins
}

}  // namespace
}  // namespace qv
