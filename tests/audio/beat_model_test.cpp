// The beat model contract on the designed models the build generates: the digest check, the
// missing file, the chunk layout and chunked answers equal to the whole-input ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/beat_model.hpp"

namespace qv::audio {
namespace {

const std::filesystem::path kDesignedBeatModels = std::filesystem::path(QV_BEAT_MODELS) / kBeatModelFolder;

// What the designed model answers for one frame: the weights of make_beat_models.py.
float designed_beat_logit(const float* frame) {
  float sum = 0;
  for (std::size_t b = 0; b < kBeatMelBands; ++b) sum += (float(int(b % 7) - 3) / 64.0f) * frame[b];
  return sum - 0.5f;
}

std::vector<float> ramp_spectrogram(std::size_t frames) {
  std::vector<float> values(frames * kBeatMelBands);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float((i * 37) % 101) / 50.0f;
  return values;
}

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
    std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(40);
    const char c = char(f.get());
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
  const std::atomic<bool> running{false};
  for (std::size_t frames : {std::size_t(501), std::size_t(3001)}) {
    const auto values = ramp_spectrogram(frames);
    std::vector<double> fractions;
    auto activations = infer_beat_activations(**session, values, running, [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(activations) << activations.error();
    ASSERT_EQ(activations->size(), frames);
    for (std::size_t f = 0; f < frames; ++f)
      ASSERT_NEAR((*activations)[f], designed_beat_logit(&values[f * kBeatMelBands]), 1e-5f) << frames << " frame " << f;
    ASSERT_EQ(fractions.size(), beat_chunk_starts(frames).size());
    EXPECT_DOUBLE_EQ(fractions.back(), 0.99);
  }
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(infer_beat_activations(**session, ramp_spectrogram(10), cancelled, {}).error(), "audio analysis cancelled");
}

}  // namespace
}  // namespace qv::audio
