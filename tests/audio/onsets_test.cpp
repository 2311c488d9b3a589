// Onset picking on hand-made flux series and drum labelling on hand-made detailed bands.
#include <gtest/gtest.h>

#include <vector>

#include "audio/onsets.hpp"
#include "audio/spectral_frames.hpp"

namespace qv::audio {
namespace {

std::vector<std::size_t> onset_frames(const std::vector<Onset>& onsets) {
  std::vector<std::size_t> frames;
  for (const auto& o : onsets) frames.push_back(std::size_t(std::lround((o.time - analysis_frame_time(0)) * 86.1328125)));
  return frames;
}

TEST(OnsetPicking, CasesOfPeaksThresholdAndSpacing) {
  struct Case {
    const char* name;
    std::vector<float> flux;
    std::vector<std::size_t> frames;
  };
  std::vector<float> spike(40, 0.0f);
  spike[20] = 1.0f;
  std::vector<float> pair(40, 0.0f);
  pair[10] = pair[12] = 1.0f;
  std::vector<float> plateau(40, 0.0f);
  for (std::size_t i = 15; i < 18; ++i) plateau[i] = 1.0f;  // 16 and 17 are too close
  std::vector<float> under_threshold(40, 0.0f);
  under_threshold[5] = 0.01f;  // equal to the threshold over zeros: not above it
  const std::vector<Case> cases{
      {"constant flux", std::vector<float>(50, 0.3f), {}},
      {"one spike", spike, {20}},
      {"two spikes two frames apart", pair, {10}},
      {"plateau of maxima", plateau, {15}},
      {"at the threshold", under_threshold, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(onset_frames(detect_onsets(c.flux)), c.frames) << c.name;
}

TEST(OnsetPicking, StrengthsAreRelativeToTheStrongestAndTimesAreWindowCentres) {
  std::vector<float> flux(120, 0.0f);
  flux[0] = 0.5f;
  flux[86] = 1.0f;
  const auto onsets = detect_onsets(flux);
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_DOUBLE_EQ(onsets[0].time, 0.023219954648526078);
  EXPECT_NEAR(onsets[1].time, 1.0217, 1e-4);
  EXPECT_FLOAT_EQ(onsets[1].strength, 1.0f);
  EXPECT_FLOAT_EQ(onsets[0].strength, (0.5f - 0.01f) / (1.0f - 0.01f));
}

// 60 frames of silent detailed bands; `hit` sets, at one frame, every band lying wholly
// between two frequencies.
struct DrumBands {
  std::vector<float> edges = log_band_edges_hz(kDetailedBands);
  std::vector<std::vector<float>> series = std::vector<std::vector<float>>(kDetailedBands, std::vector<float>(60, 0.0f));
  void hit(std::size_t frame, float lo_hz, float hi_hz, float level) {
    for (std::size_t b = 0; b < kDetailedBands; ++b)
      if (edges[b] >= lo_hz && edges[b + 1] <= hi_hz) series[b][frame] = level;
  }
};

TEST(DrumHitLabels, KicksAndHiHatsGoToTheirOwnLists) {
  DrumBands bands;
  bands.hit(10, 35, 180, 1.0f);      // kick: energy below 180 Hz only
  bands.hit(30, 5000, 18000, 1.0f);  // hi-hat: energy above 5 kHz only
  const std::vector<Onset> onsets{{analysis_frame_time(10), 1.0f}, {analysis_frame_time(30), 0.8f}};
  const auto hits = classify_drum_hits(onsets, bands.series, bands.edges);
  ASSERT_EQ(hits.kick.size(), 1u);
  EXPECT_DOUBLE_EQ(hits.kick[0].time, onsets[0].time);
  EXPECT_FLOAT_EQ(hits.kick[0].strength, 1.0f);
  ASSERT_EQ(hits.hihat.size(), 1u);
  EXPECT_DOUBLE_EQ(hits.hihat[0].time, onsets[1].time);
  EXPECT_FLOAT_EQ(hits.hihat[0].strength, 1.0f);
}

TEST(DrumHitLabels, ListsWithNothingToHoldStayEmpty) {
  DrumBands mids;
  mids.hit(10, 276, 2500, 1.0f);  // nothing below 180 Hz nor above 5 kHz
  const std::vector<Onset> onsets{{analysis_frame_time(10), 1.0f}};
  const auto hits = classify_drum_hits(onsets, mids.series, mids.edges);
  EXPECT_TRUE(hits.kick.empty());
  EXPECT_TRUE(hits.hihat.empty());
  ASSERT_EQ(hits.snare.size(), 1u);
  EXPECT_FLOAT_EQ(hits.snare[0].strength, 1.0f);

  EXPECT_TRUE(classify_drum_hits({}, mids.series, mids.edges).kick.empty());
  const std::vector<std::vector<float>> no_frames(kDetailedBands);
  EXPECT_TRUE(classify_drum_hits(onsets, no_frames, mids.edges).snare.empty());
}

TEST(DrumHitLabels, BandEnergyWeighsPartialOverlapAndTakesTheStrongestNeighbour) {
  const std::vector<float> edges{100, 200, 400};
  const std::vector<std::vector<float>> series{{1, 2, 0}, {4, 0, 8}};
  // 150..300 Hz: half of band 0 and half of band 1; frames 0 and 1 examined around frame 0.
  EXPECT_FLOAT_EQ(band_energy_between(series, edges, 0, 300, 150), std::max(0.5f * 1 + 0.5f * 4, 0.5f * 2));
  EXPECT_FLOAT_EQ(band_energy_between(series, edges, 2, 150, 300), 0.5f * 8);
  EXPECT_FLOAT_EQ(band_energy_between(series, edges, 1, 500, 900), 0.0f);
  EXPECT_FLOAT_EQ(band_energy_between(series, {100, 200}, 1, 100, 200), 0.0f);  // edges do not fit
}

}  // namespace
}  // namespace qv::audio
