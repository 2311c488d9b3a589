// The analysis grid's spectral frames, checked against the band layout and the measures a
// sine, silence and a repeated window must give.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "audio/spectral_frames.hpp"

namespace qv::audio {
namespace {

std::vector<float> sine_window(double hz, float amplitude) {
  std::vector<float> out(kAnalysisWindow);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / 44100.0));
  return out;
}

TEST(SpectralFrames, BandEdgesMatchTheLogLayout) {
  const std::vector<double> coarse{20, 48.01, 115.25, 276.64, 664.08, 1594.10, 3826.61, 9185.68, 22050};
  const auto edges = log_band_edges_hz(8);
  ASSERT_EQ(edges.size(), coarse.size());
  for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(edges[i], coarse[i], 0.006) << i;
  const auto detailed = log_band_edges_hz(32);
  ASSERT_EQ(detailed.size(), 33u);
  EXPECT_EQ(detailed.front(), 20.0f);
  EXPECT_EQ(detailed.back(), 22050.0f);
  EXPECT_NEAR(detailed[17], 826.60, 0.006);
  EXPECT_NEAR(detailed[18], 1028.89, 0.006);
}

TEST(SpectralFrames, BinsFallIntoBandsByTheirLowerEdge) {
  const SpectralFrameAnalyzer analyzer;
  const std::array<std::uint32_t, 8> coarse{2, 3, 7, 18, 44, 103, 249, 598};
  EXPECT_EQ(analyzer.band_bin_counts(), coarse);
  const std::array<std::uint32_t, 32> detailed{1,  0,  0,  1,  0,  1,  1,  1,  1,  2,  2,  2,  3,  4,  5,   6,
                                               8,  9,  12, 15, 18, 22, 28, 35, 44, 54, 67, 84, 104, 130, 162, 202};
  EXPECT_EQ(analyzer.detailed_band_bin_counts(), detailed);
  // DC has no band: every bin but bin 0 is counted once.
  EXPECT_EQ(std::accumulate(coarse.begin(), coarse.end(), 0u), 1024u);
}

TEST(SpectralFrames, SineLandsInItsBandsAndItsPeakReadsItsAmplitude) {
  SpectralFrameAnalyzer analyzer;
  const auto frame = analyzer.analyze(sine_window(1000.0, 1.0f));
  const auto loudest = [](const std::vector<float>& v) { return std::max_element(v.begin(), v.end()) - v.begin(); };
  EXPECT_EQ(loudest(frame.bands), 4);
  EXPECT_EQ(loudest(frame.detailed_bands), 17);
  for (std::size_t b : {1u, 2u, 4u}) EXPECT_EQ(frame.detailed_bands[b], 0.0f);

  SpectralFrameAnalyzer centred;
  const double bin_hz = 44100.0 / 2048.0;
  // Bin 100 (2153.3 Hz) sits inside detailed band 21 (bins 93 to 114): the peak reads the
  // amplitude and its two Hann neighbours half of it each, so the band's sum is twice it.
  const auto on_bin = centred.analyze(sine_window(100 * bin_hz, 0.5f));
  EXPECT_NEAR(on_bin.detailed_bands[21] * 22.0f, 0.5f * 2.0f, 0.01f);
}

TEST(SpectralFrames, FluxComparesWithThePreviousWindow) {
  SpectralFrameAnalyzer analyzer;
  const std::vector<float> silence(kAnalysisWindow, 0.0f);
  for (int i = 0; i < 2; ++i) {
    const auto quiet = analyzer.analyze(silence);
    EXPECT_EQ(quiet.flux, 0.0f);
    for (float b : quiet.bands) EXPECT_EQ(b, 0.0f);
  }
  // A constant a reads 2a at bin 0, which has no band but counts in the flux, and leaks a into
  // bin 1 (21.5 Hz, the lowest band's first bin).
  const std::vector<float> dc(kAnalysisWindow, 0.25f);
  const auto first = analyzer.analyze(dc);
  EXPECT_NEAR(first.flux, 0.75f, 1e-4f);
  EXPECT_NEAR(first.bands[0], 0.125f, 1e-4f);
  for (std::size_t b = 1; b < kCoarseBands; ++b) EXPECT_NEAR(first.bands[b], 0.0f, 1e-5f);
  EXPECT_EQ(analyzer.analyze(dc).flux, 0.0f);
  // Falling back to silence only lowers magnitudes: no flux.
  EXPECT_EQ(analyzer.analyze(silence).flux, 0.0f);
}

}  // namespace
}  // namespace qv::audio
