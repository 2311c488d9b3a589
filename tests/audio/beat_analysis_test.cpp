// The beat spectrogram's framing, beat tracking's peaks, windows and tempo, and the analysis
// store's runs, eviction order and poisoned parts.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "audio/analysis_store.hpp"
#include "audio/beat_spectrogram.hpp"
#include "audio/beat_tracking.hpp"
#include "audio/offline_analysis.hpp"

namespace qv::audio {
namespace {

using document::MusicCategory;

// A fixed seed gives the same noise on every run, so a failure can be repeated. The state wraps at
// 2^32; its upper 24 bits, which a float holds exactly, are divided by 2^24 and shifted into the
// range -0.5 up to but not including 0.5.
std::vector<float> beat_test_noise(std::size_t n) {
  std::vector<float> x(n);
  std::uint32_t s = 12345;
  for (auto& v : x) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
  }
  return x;
}

TEST(BeatSpectrogram, FramesDoNotDependOnHowSamplesArrive) {
  // The second length ends on a frame centre, whose frame reflects about the last sample.
  for (std::size_t length : {22050u + 300u, 441u * 60u}) {
    // Frames lie 441 samples apart, 20 ms at 22050 Hz. The lengths are 22350 samples, giving 51
    // frames, and 26460, giving 61, with 128 values in each frame.
    auto x = beat_test_noise(length);
    BeatSpectrogram whole(22050);
    whole.push(x);
    // `finish` is called on an rvalue and uses the spectrogram up, so each block size below starts
    // with a new one.
    auto expected = std::move(whole).finish();
    ASSERT_EQ(expected.values.size(), (x.size() / 441 + 1) * 128);
    EXPECT_FLOAT_EQ(expected.duration_secs, static_cast<double>(x.size()) / 22050);
    // The sizes run from single samples through exactly one frame step (441) and blocks that
    // straddle steps (1000) to nearly the whole input at once. The last block is cut to what is
    // left.
    for (std::size_t block : {1u, 7u, 441u, 1000u, 20000u}) {
      BeatSpectrogram pieces(22050);
      for (std::size_t at = 0; at < x.size(); at += block)
        pieces.push(std::span<const float>(x).subspan(at, std::min(block, x.size() - at)));
      auto got = std::move(pieces).finish();
      // Compared exactly, not within a tolerance: the block size must not change even the rounding
      // of a value.
      ASSERT_EQ(got.values, expected.values) << "blocks of " << block;
      EXPECT_EQ(got.peak, expected.peak);
    }
    for (float v : expected.values) ASSERT_GE(v, 0.0f);
  }
}

// The count is the length at 22050 Hz divided by 441, plus one: 220500 samples give 501 frames,
// and one second at 44100 Hz gives 51. A single sample gives none, although the formula alone
// would give one.
TEST(BeatSpectrogram, FrameCountsAndSilence) {
  struct Case {
    std::uint32_t rate;
    std::size_t samples;
    std::size_t frames;
  } cases[] = {{22050, 441, 2}, {22050, 1, 0}, {22050, 0, 0}, {44100, 44100, 51}, {22050, 220500, 501}};
  for (const auto& c : cases) {
    BeatSpectrogram s(c.rate);
    s.push(std::vector<float>(c.samples, 0.0f));
    auto out = std::move(s).finish();
    EXPECT_EQ(out.values.size(), c.frames * 128) << c.rate << " " << c.samples;
    EXPECT_EQ(out.peak, 0.0f);
    for (float v : out.values) ASSERT_EQ(v, 0.0f);
  }
}

// The floor of -5 lies below the thresholds used here, so just the listed frames can become beats.
// There are 50 frames in a second, so frame 50 is at 1.0 s.
std::vector<float> activations_with_peaks(std::size_t n, const std::vector<std::pair<std::size_t, float>>& peaks) {
  std::vector<float> a(n, -5.0f);
  for (auto [at, v] : peaks) a[at] = v;
  return a;
}

// A peak must exceed 0 for Pop, while -0.5 is enough for Classical. Equal neighbours merge into
// their mean, so frames 100 and 101 give 100.5 / 50 = 2.01 s. Of two peaks three frames apart just
// the higher one stays. Frame 150 is at 3.0 s, which is not before a duration of 3, so it is
// dropped.
TEST(BeatTracking, PeaksThresholdsAndPlateaus) {
  struct Case {
    const char* name;
    std::vector<float> activations;
    MusicCategory category;
    double duration;
    std::vector<double> times;
  } cases[] = {
      {"all below", std::vector<float>(200, -0.1f), MusicCategory::Pop, 4, {}},
      {"equal to the threshold", activations_with_peaks(200, {{50, 0.0f}}), MusicCategory::Pop, 4, {}},
      {"classical takes -0.5", activations_with_peaks(200, {{50, -0.5f}}), MusicCategory::Classical, 4, {1.0}},
      {"plateau of two", activations_with_peaks(200, {{100, 2.0f}, {101, 2.0f}}), MusicCategory::Auto, 4, {2.01}},
      {"a higher neighbour wins",
       activations_with_peaks(200, {{100, 2.0f}, {103, 3.0f}}),
       MusicCategory::Auto,
       4,
       {2.06}},
      {"at the duration dropped",
       activations_with_peaks(200, {{50, 1.0f}, {150, 1.0f}}),
       MusicCategory::Auto,
       3,
       {1.0}},
  };
  for (const auto& c : cases) {
    auto r = track_beats(c.activations, c.category, c.duration);
    ASSERT_EQ(r.beats.size(), c.times.size()) << c.name;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_NEAR(r.beats[i].time, c.times[i], 1e-9) << c.name;
      EXPECT_EQ(r.beats[i].index, i);
    }
    // Without beats there is no tempo, and no windows are counted even though the audio lasts 4 s.
    if (c.times.empty()) {
      EXPECT_FALSE(r.tempo) << c.name;
      EXPECT_EQ(r.window_count, 0u);
    }
  }
  auto none = track_beats({}, MusicCategory::Auto, 0);
  EXPECT_TRUE(none.beats.empty() && !none.tempo && none.candidates.empty());
}

std::vector<AudioBeat> beats_at(const std::vector<double>& times) {
  std::vector<AudioBeat> b;
  // The size is read before the push, so the beats are numbered from 0.
  for (double t : times) b.push_back({t, 0.75f, static_cast<std::uint32_t>(b.size())});
  return b;
}

TEST(BeatTracking, TempoIsFittedOverTheBeatsThemselves) {
  // Beats every 25 frames: exactly 120 BPM.
  std::vector<std::pair<std::size_t, float>> every25;
  // Frames 10, 35 and so on up to 985 give 40 beats. 25 frames are 0.5 s, and the first beat at 10
  // / 50 = 0.2 s sets the phase.
  for (std::size_t f = 10; f < 1000; f += 25) every25.push_back({f, 2.0f});
  auto r = track_beats(activations_with_peaks(1000, every25), MusicCategory::Auto, 20);
  ASSERT_TRUE(r.tempo);
  EXPECT_NEAR(r.tempo->bpm, 120.0, 1e-9);
  EXPECT_NEAR(r.tempo->interval_secs, 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(r.tempo->phase_secs, 0.2);
  // The confidence is the activation passed through the logistic function: 2.0 gives about 0.881.
  EXPECT_NEAR(r.tempo->confidence, 1 / (1 + std::exp(-2.0f)), 1e-6);

  // Beats snapped to the 20 ms grid read their true tempo, not 125 or 130.4; a missed beat
  // keeps the others' numbering.
  for (double bpm : {128.0, 150.0, 100.0, 75.0, 90.0, 133.0}) {
    std::vector<double> times;
    // At 128 BPM a beat lasts 23.4375 frames, so rounded gaps are 23 or 24 frames, which alone
    // would read as 130.4 or 125. Only a fit over the whole run recovers 128. Leaving out beat 17
    // makes one double gap, which has to count as two steps.
    for (int i = 0; i < 40; ++i)
      if (i != 17) times.push_back(std::round((0.13 + i * 60.0 / bpm) * 50) / 50);
    auto t = estimate_tempo_from_beats(beats_at(times));
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->bpm, bpm, 0.5) << bpm;
  }
  // One beat has no interval, and two beats at the same time have an interval of zero, so neither
  // yields a tempo.
  EXPECT_FALSE(estimate_tempo_from_beats(beats_at({1.0})));
  EXPECT_FALSE(estimate_tempo_from_beats(beats_at({1.0, 1.0})));
}

TEST(BeatTracking, TenSecondWindowsFormCandidates) {
  // 120 BPM in the first window, 123 in the second (joins it), 127 in the third (its own: 4.5 %
  // from the joined mean).
  std::vector<float> a(1150 * 1, -5.0f);
  // 1150 frames are 23 s, which makes windows of 10, 10 and 3 s. The bursts keep clear of the
  // window edges so that each tempo stays in its own window.
  auto put = [&](double from, double to, double bpm) {
    for (double t = from; t < to; t += 60 / bpm) a[static_cast<std::size_t>(std::lround(t * 50))] = 1.0f;
  };
  put(0.2, 9.8, 120);
  put(10.2, 19.8, 123);
  put(20.2, 22.9, 127);
  auto r = track_beats(a, MusicCategory::Auto, 23);
  EXPECT_EQ(r.window_count, 3u);
  ASSERT_EQ(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].windows, 2u);
  // The joined candidate takes the mean of its windows, (120 + 123) / 2 = 121.5. The tolerance
  // covers beats rounded to whole frames.
  EXPECT_NEAR(r.candidates[0].bpm, 121.5, 0.6);
  EXPECT_FLOAT_EQ(r.candidates[0].support, 2.0f / 3);
  EXPECT_EQ(r.candidates[1].windows, 1u);
  // The last window is 3 s long (20 to 23 s).
  EXPECT_NEAR(r.candidates[1].coverage, 5 * (60 / 127.0) / 3, 0.02);
}

// Matching ignores case and finds a word inside a longer tag. A tag that fits no row becomes
// Other.
TEST(MusicCategories, GenreTagsPickTheFirstMatchingRow) {
  struct Case {
    const char* tag;
    MusicCategory expect;
  } cases[] = {{"Drum & Bass", MusicCategory::Electronic}, {"Dubstep", MusicCategory::Electronic},
               {"Folk Rock", MusicCategory::Country},      {"K-Pop", MusicCategory::Pop},
               {"Reggaeton", MusicCategory::Reggae},       {"DEEP HOUSE", MusicCategory::Electronic},
               {"Spoken word", MusicCategory::Other}};
  for (const auto& c : cases) EXPECT_EQ(music_category_from_genre(c.tag), c.expect) << c.tag;
}

// The mark is carried in `rms_max`, so a test can tell which result it got back.
AudioAnalysisResult analysis_marked(float mark) {
  AudioAnalysisResult r;
  r.rms_max = mark;
  return r;
}

TEST(AnalysisStore, KeepsTheFourMostRecentlyUsed) {
  AudioAnalysisStore store;
  // A run goes through begin, store and finish with the same key and flag; the flag tells the
  // store which run is calling. A refused result is also a success, but with a null pointer, so
  // both the status and the pointer are checked.
  auto analyse = [&](const std::string& key) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    begin_analysis_run(store, key, "/" + key, flag);
    auto stored = store_analysis_result(store, key, flag, analysis_marked(1));
    ASSERT_TRUE(stored.ok() && *stored);
    finish_running_analysis(store, key, flag);
  };
  for (const char* k : {"A", "B", "C", "D"}) analyse(k);
  // This lookup is part of the set-up: it makes A the most recently used and leaves B the oldest,
  // so storing E pushes out B. Without it A would go.
  EXPECT_TRUE(find_stored_analysis(store, "A"));
  analyse("E");
  for (const char* k : {"A", "C", "D", "E"}) EXPECT_TRUE(find_stored_analysis(store, k)) << k;
  EXPECT_FALSE(find_stored_analysis(store, "B"));
  EXPECT_TRUE((*store.running.lock())->empty());
}

TEST(AnalysisStore, OnlyTheCurrentRunStoresItsResult) {
  AudioAnalysisStore store;
  auto older = std::make_shared<std::atomic<bool>>(false), newer = std::make_shared<std::atomic<bool>>(false);
  begin_analysis_run(store, "k|auto", "/a.wav", older);
  begin_analysis_run(store, "k|pop", "/a.wav", newer);  // same path: stops the older run
  EXPECT_TRUE(older->load());
  // A late result from a stopped run is not an error; it is answered with nothing and not stored.
  auto late = store_analysis_result(store, "k|auto", older, analysis_marked(1));
  ASSERT_TRUE(late.ok());
  EXPECT_FALSE(*late);
  finish_running_analysis(store, "k|auto", older);  // leaves the newer run alone
  EXPECT_EQ((*store.running.lock())->size(), 1u);

  cancel_audio_analyses_of(store, "a.wav");  // another text for the path cancels nothing
  EXPECT_FALSE(newer->load());
  clear_audio_analysis_store(store);
  // Clearing also stops the runs still going. Otherwise a run begun earlier could put its result
  // into the emptied store.
  EXPECT_TRUE(newer->load());
  auto after_clear = store_analysis_result(store, "k|pop", newer, analysis_marked(2));
  ASSERT_TRUE(after_clear.ok());
  EXPECT_FALSE(*after_clear);
  EXPECT_FALSE(find_stored_analysis(store, "k|pop"));
}

TEST(AnalysisStore, PoisonedPartsAnswerTheirOwnText) {
  // Throws while the lock is held, so that unwinding releases it during an exception and marks
  // that part as poisoned. `running` and `results` are locked separately and can be poisoned one
  // at a time.
  auto poison = [](auto& guarded) {
    try {
      auto held = guarded.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  };
  {
    AudioAnalysisStore store;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    begin_analysis_run(store, "k", "/a.wav", flag);
    poison(store.running);
    // The store cannot tell whether this run is still current when the run table is poisoned, so
    // it answers an error and no result.
    auto stored = store_analysis_result(store, "k", flag, analysis_marked(1));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), "audio analysis runs poisoned");
  }
  {
    AudioAnalysisStore store;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    begin_analysis_run(store, "k", "/a.wav", flag);
    poison(store.results);
    // Here the run table still works, so the finished analysis is handed to its caller; only
    // keeping it for later is given up.
    auto stored = store_analysis_result(store, "k", flag, analysis_marked(3));
    ASSERT_TRUE(stored.ok() && *stored);
    EXPECT_EQ((**stored)->rms_max, 3.0f);  // answered, not kept
    EXPECT_FALSE(find_stored_analysis(store, "k"));
    clear_audio_analysis_store(store);  // skips the poisoned part
  }
}

TEST(OfflineBeatModel, SilenceAndShortInputSkipTheModel) {
  std::atomic<bool> cancel{false};
  // A peak of 0 marks silence. The model path does not exist, so success shows that the model was
  // never opened.
  BeatSpectrogramOutput silent{std::vector<float>(128 * 100, 0.0f), 2.0, 0.0f};
  auto r = run_offline_beat_model(silent, MusicCategory::Auto, "/nonexistent.onnx", cancel, {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->beats.empty());
  // 130 values do not divide into frames of 128, and this is refused before the model path
  // matters.
  BeatSpectrogramOutput bad{std::vector<float>(130, 1.0f), 2.0, 1.0f};
  EXPECT_EQ(run_offline_beat_model(bad, MusicCategory::Auto, "/x", cancel, {}).error(), "Invalid beat spectrogram");
  BeatSpectrogramOutput loud{std::vector<float>(128 * 100, 1.0f), 2.0, 1.0f};
  auto missing = run_offline_beat_model(loud, MusicCategory::Auto, "/nonexistent.onnx", cancel, {});
  // Tests just the start of the message, since the rest depends on why loading failed.
  EXPECT_EQ(missing.error().rfind("Beat model unavailable: ", 0), 0u) << missing.error();
  // Once the flag is set, the same loud input answers the cancel text instead of the missing-model
  // error, so the flag is checked before the model is loaded.
  cancel = true;
  EXPECT_EQ(run_offline_beat_model(loud, MusicCategory::Auto, "/x", cancel, {}).error(), "audio analysis cancelled");
}

}  // namespace
}  // namespace qv::audio
