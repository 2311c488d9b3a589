// The beat model contract on the designed models the build generates: the digest check, the
// missing file, the chunk layout and chunked answers equal to the whole-input ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <fstream>
#include <vector>

#include "audio/beat_model.hpp"
#include "audio/beat_spectrogram.hpp"
#include "audio/live_beat_model.hpp"

namespace qv::audio {
namespace {

// Checks how beat models are loaded, run in chunks and used live, with models whose answer can be
// worked out by hand. The offline tests load a session against a digest and compare its output
// frame by frame with designed_beat_logit. The live tests hand audio to LiveBeatModel through
// try_request and poll take_result until its thread answers; a model that cannot be loaded shows
// up there as the error of the result. The last test runs no model: it feeds beat lists straight
// to the rule that decides whether they may set a tempo.
const std::filesystem::path kDesignedBeatModels = std::filesystem::path(QV_BEAT_MODELS) / kBeatModelFolder;

// What the designed offline model answers for a frame: its spectral flux over the frame before
// (none before the first), as make_beat_models.py builds it.
float designed_beat_logit(const float* frame, const float* before) {
  // Falls count as 0, so only rising bands add up. With no rise at all the answer is -2, and a
  // total rise of 16 gives 0.125 * 16 - 2 = 0.
  float sum = 0;
  for (std::size_t b = 0; b < kBeatMelBands; ++b) sum += std::max(0.0f, frame[b] - (before ? before[b] : 0.0f));
  return 0.125f * sum - 2.0f;
}

// Fills the cells with a repeatable pattern from 0 to 2 that starts over after 101 cells: 0, 0.74,
// 1.48, then 111 % 101 = 10, which gives 0.2.
std::vector<float> ramp_spectrogram(std::size_t frames) {
  std::vector<float> values(frames * kBeatMelBands);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float((i * 37) % 101) / 50.0f;
  return values;
}

// Regular starts lie 1488 apart, from -6 to 1482. The last start is the frame count minus 1494,
// pulled back from the regular step so that it overlaps the chunk before: 1489 gives -5 and 3001
// gives 1507. At 1488 frames that formula lands on -6 itself, so one chunk is enough.
TEST(BeatModel, ChunkStartsCoverTheInputWithOverlap) {
  EXPECT_EQ(beat_chunk_starts(501), (std::vector<std::int64_t>{-6}));
  EXPECT_EQ(beat_chunk_starts(1488), (std::vector<std::int64_t>{-6}));
  EXPECT_EQ(beat_chunk_starts(1489), (std::vector<std::int64_t>{-6, -5}));
  EXPECT_EQ(beat_chunk_starts(3001), (std::vector<std::int64_t>{-6, 1482, 1507}));
  EXPECT_TRUE(beat_chunk_starts(0).empty());
}

TEST(BeatModel, LoadingChecksTheFileAgainstItsDigest) {
  const auto good = kDesignedBeatModels / kOfflineBeatModelFile;
  ASSERT_TRUE(load_beat_model_session(good, kOfflineBeatModelSha256, 1));
  // The live file's digest is not the offline file's.
  EXPECT_EQ(load_beat_model_session(good, kLiveBeatModelSha256, 1).error(), "Beat model failed integrity verification");

  const auto flipped = std::filesystem::path(testing::TempDir()) / "flipped-beat-model.onnx";
  std::filesystem::copy_file(good, flipped, std::filesystem::copy_options::overwrite_existing);
  {
    // Flips the lowest bit of the byte at offset 40. The length stays the same, so only the
    // content can give the change away. The stream must close before the load below, or the
    // changed byte might still sit in its buffer.
    std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(40);
    const char c = char(f.get());
    // The read moved the position to 41, and a file stream needs a seek between a read and a write
    // in any case.
    f.seekp(40);
    f.put(char(c ^ 1));
  }
  EXPECT_EQ(load_beat_model_session(flipped, kOfflineBeatModelSha256, 1).error(),
            "Beat model failed integrity verification");
  std::filesystem::remove(flipped);

  EXPECT_EQ(load_beat_model_session(kDesignedBeatModels / "absent.onnx", kOfflineBeatModelSha256, 1).error(),
            "Beat model unavailable: No such file or directory");
}

TEST(BeatModel, ChunkedActivationsEqualTheWholeInputAnswer) {
  auto session = load_beat_model_session(kDesignedBeatModels / kOfflineBeatModelFile, kOfflineBeatModelSha256, 1);
  ASSERT_TRUE(session) << session.error();
  // The flag is a request to cancel, so false lets the inference run on.
  const std::atomic<bool> running{false};
  // 501 frames fit in one chunk and 3001 need three. A frame's answer depends on the frame before
  // it, so a frame at a chunk's start would come out wrong if its neighbour were lost at the join.
  for (std::size_t frames : {std::size_t(501), std::size_t(3001)}) {
    const auto values = ramp_spectrogram(frames);
    std::vector<double> fractions;
    auto activations = infer_beat_activations(**session, values, running, [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(activations) << activations.error();
    ASSERT_EQ(activations->size(), frames);
    for (std::size_t f = 0; f < frames; ++f)
      ASSERT_NEAR((*activations)[f], designed_beat_logit(&values[f * kBeatMelBands], f ? &values[(f - 1) * kBeatMelBands] : nullptr), 1e-5f) << frames << " frame " << f;
    // Progress is reported once per chunk, and the last report is 0.99 rather than 1.
    ASSERT_EQ(fractions.size(), beat_chunk_starts(frames).size());
    EXPECT_DOUBLE_EQ(fractions.back(), 0.99);
  }
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(infer_beat_activations(**session, ramp_spectrogram(10), cancelled, {}).error(), "audio analysis cancelled");
}


// Twelve seconds at 44,100 Hz: clicks every half second, or a steady tone.
std::vector<float> live_beat_input(bool clicks) {
  std::vector<float> s(12 * 44'100);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = double(i) / 44'100.0;
    // A click is a 10 ms burst of 1500 Hz, about 441 samples, at the start of each half second;
    // the rest is silence. Twelve seconds hold 24 of them.
    s[i] = clicks ? (std::fmod(t, 0.5) < 0.01 ? float(0.8 * std::sin(2 * M_PI * 1500 * t)) : 0.0f)
                  : float(0.5 * std::sin(2 * M_PI * 440 * t));
  }
  return s;
}

// Polls up to 500 times, 10 ms apart, so it gives up after about 5 s. It then records a failure
// and returns an empty result, because a fatal assertion cannot be used in a function that returns
// a value.
LiveBeatResult wait_for_live_beats(LiveBeatModel& m) {
  for (int i = 0; i < 500; ++i) {
    if (auto r = m.take_result()) return *r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the beat thread never answered";
  return {};
}

TEST(LiveBeatModel, OnlyAudioThatChangesReachesTheModel) {
  auto frames = [](const std::vector<float>& samples) {
    BeatSpectrogram s(44'100);
    s.push(samples);
    return std::move(s).finish().values;
  };
  EXPECT_TRUE(live_spectrogram_changes(frames(live_beat_input(true))));
  EXPECT_FALSE(live_spectrogram_changes(frames(live_beat_input(false)))) << "a steady tone";
  EXPECT_FALSE(live_spectrogram_changes(std::vector<float>(9 * kBeatMelBands, 1.0f))) << "fewer than ten frames";
  // Three changing pairs are needed, and the three frames at each edge do not count.
  std::vector<float> edges(20 * kBeatMelBands, 0.0f);
  // Frames 0, 1, 2 and 17, 18, 19 are the edges. These four raised frames make six changing pairs,
  // twice what is needed, but each pair touches an edge frame and so none counts.
  for (std::size_t f : {0u, 2u, 17u, 19u}) std::fill_n(edges.begin() + f * kBeatMelBands, kBeatMelBands, 1.0f);
  EXPECT_FALSE(live_spectrogram_changes(edges));
  std::fill_n(edges.begin() + 8 * kBeatMelBands, kBeatMelBands, 1.0f);  // pairs (7, 8) and (8, 9)
  EXPECT_FALSE(live_spectrogram_changes(edges));
  // Frame 12 adds the pairs (11, 12) and (12, 13), which makes four inner pairs and passes the
  // limit of three.
  std::fill_n(edges.begin() + 12 * kBeatMelBands, kBeatMelBands, 1.0f);
  EXPECT_TRUE(live_spectrogram_changes(edges));
}

TEST(LiveBeatModel, TheThreadAnswersInStreamTimeAndSkipsRequestsWhileBusy) {
  LiveBeatModel m(kDesignedBeatModels / kLiveBeatModelFile);
  ASSERT_TRUE(m.try_request({live_beat_input(true), 100.0, document::MusicCategory::Electronic}));
  EXPECT_FALSE(m.try_request({live_beat_input(true), 101.0, document::MusicCategory::Auto})) << "busy: skipped";
  const LiveBeatResult r = wait_for_live_beats(m);
  EXPECT_FALSE(r.error) << *r.error;
  // The category and end time are those of the first request, so the skipped one (Auto, 101 s) has
  // not replaced them.
  EXPECT_EQ(r.category, document::MusicCategory::Electronic);
  EXPECT_EQ(r.end_time_secs, 100.0);
  // The request's time marks the end of its audio: 12 s ending at 100 s begin at 88 s, and beats
  // must fall in that stretch of the stream.
  for (const AudioBeat& b : r.beats) {
    EXPECT_GE(b.time, 88.0);
    EXPECT_LE(b.time, 100.0);
  }
  // Answered: the next request goes through; a steady tone gets no beats.
  ASSERT_TRUE(m.try_request({live_beat_input(false), 7.0, document::MusicCategory::Auto}));
  // The tone is the input that live_spectrogram_changes turns down in the test above. No beats is
  // an ordinary answer here, not an error.
  const LiveBeatResult tone = wait_for_live_beats(m);
  EXPECT_FALSE(tone.error);
  EXPECT_TRUE(tone.beats.empty());
}

TEST(LiveBeatModel, AModelThatFailsIsTheAnswerEachTime) {
  const auto flipped = std::filesystem::path(testing::TempDir()) / "flipped-live-beat-model.onnx";
  std::filesystem::copy_file(kDesignedBeatModels / kLiveBeatModelFile, flipped, std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(40);
    const char c = char(f.get());
    f.seekp(40);
    f.put(char(c ^ 1));
  }
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {kDesignedBeatModels / "absent.onnx", "Beat model unavailable: No such file or directory"},
      {flipped, "Beat model failed integrity verification"},
      {kDesignedBeatModels / kOfflineBeatModelFile, "Beat model failed integrity verification"},
  };
  // The third case is an intact file, but the live model checks for the live digest and refuses
  // the offline one.
  for (const auto& [path, error] : cases) {
    LiveBeatModel m(path);
    // The second attempt shows that a failed load does not leave the model busy or silent: it
    // takes a new request and gives the same error again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(m.try_request({live_beat_input(true), 12.0, document::MusicCategory::Auto}));
      const LiveBeatResult r = wait_for_live_beats(m);
      EXPECT_EQ(r.error.value_or("no error"), error) << path << " attempt " << attempt;
    }
  }
  std::filesystem::remove(flipped);
}

// The model's beats: {times, confidence} of up to seven beats, checked against the newest
// analysed audio (at 20 s) and the tracker's own tempo.
TEST(LiveBeatModel, OnlyRegularRecentConfidentBeatsMoveTheTempo) {
  auto beats = [](std::vector<double> times, float strength) {
    std::vector<AudioBeat> out;
    for (double t : times) out.push_back({t, strength, 0});
    return out;
  };
  const std::vector<double> half_seconds = {17.0, 17.5, 18.0, 18.5, 19.0, 19.5};
  // An empty interval means the beats must be refused. The field end is the stream time at which
  // the request's audio ended, and tracker is the tempo in beats per minute, if there is one.
  struct Case {
    const char* what;
    std::vector<AudioBeat> beats;
    double end = 20.0;
    std::optional<float> tracker;
    std::optional<double> interval;
  };
  // Each refused row breaks one rule. The beat at 18.55 makes gaps of 0.55 and 0.45 s, an end of
  // 17.9 is 2.1 s behind the analysis at 20, and gaps of 0.15 s would mean 400 beats a minute. In
  // the row of nine beats, dropping 1.0 and 3.0 leaves seven regular ones.
  std::vector<Case> cases = {
      {"regular and confident", beats(half_seconds, 0.8f), 20.0, std::nullopt, 0.5},
      {"only the newest seven count", beats({1.0, 3.0, 16.5, 17.0, 17.5, 18.0, 18.5, 19.0, 19.5}, 0.8f), 20.0, std::nullopt, 0.5},
      {"just confident enough", beats(half_seconds, 0.56f), 20.0, std::nullopt, 0.5},
      {"two beats", beats({19.0, 19.5}, 0.9f), 20.0, std::nullopt, std::nullopt},
      {"a gap 50 ms off", beats({17.0, 17.5, 18.0, 18.55, 19.0, 19.5}, 0.9f), 20.0, std::nullopt, std::nullopt},
      {"not confident enough", beats(half_seconds, 0.5f), 20.0, 120.0f, std::nullopt},
      {"a confidence above 1", beats(half_seconds, 1.5f), 20.0, std::nullopt, std::nullopt},
      {"a request older than 2 s", beats(half_seconds, 0.9f), 17.9, std::nullopt, std::nullopt},
      {"a request ahead of the analysis", beats(half_seconds, 0.9f), 20.1, std::nullopt, std::nullopt},
      {"too fast", beats({19.0, 19.15, 19.3, 19.45}, 0.9f), 20.0, std::nullopt, std::nullopt},
  };
  // Mixed confidence: agreement with the tracker decides.
  auto mixed = beats(half_seconds, 0.9f);
  // One weak beat among five strong ones. Gaps of 0.5 s mean 120 beats a minute, so a tracker at
  // 118 backs the list and one at 100 does not.
  mixed[2].strength = 0.4f;
  cases.push_back({"mixed, tracker elsewhere", mixed, 20.0, 100.0f, std::nullopt});
  cases.push_back({"mixed, tracker agrees", mixed, 20.0, 118.0f, 0.5});
  for (const Case& c : cases) {
    const auto t = accept_live_model_beats(c.beats, c.end, 20.0, c.tracker);
    // Must be fatal: past this point a tempo in t implies an expected interval, which is
    // dereferenced below.
    ASSERT_EQ(t.has_value(), c.interval.has_value()) << c.what;
    if (!t) continue;
    EXPECT_NEAR(t->interval, *c.interval, 1e-9) << c.what;
    EXPECT_EQ(t->newest_beat, 19.5) << c.what;
  }
}

}  // namespace
}  // namespace qv::audio
