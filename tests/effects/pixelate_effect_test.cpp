// Pixelate through the CPU dispatcher: the grid's units and aspect, spans with an offset, the three
// samples and the size error.
#include <gtest/gtest.h>

#include "cpu_effect_call.hpp"
#include "effects/pixelate.hpp"

namespace qv {
namespace {

// Drops the opening brace of `parameters` and splices the remainder in after the effect type. The
// text must therefore start with a brace and hold at least one field, or a dangling comma would be
// left.
Result<Bytes> pixelate(const std::string& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect("data_corruption", R"({"effectType":"pixelate",)" + parameters.substr(1), in, w,
                                     h);
}

TEST(PixelateGrid, UnitsAspectAndSamples) {
  effects::PixelateParameters p;
  p.blockWidth = 10;
  p.blockHeight = 10;
  auto g = effects::pixelate_gpu_params(p, 640, 480);
  // The default unit is percent of the matching side: 10 % of 640 is 64 and 10 % of 480 is 48.
  EXPECT_EQ(std::pair(g.block_width, g.block_height), std::pair(64.0f, 48.0f));
  EXPECT_EQ(g.sample_mode, 1);
  p.lockAspect = true;
  p.pixelAspect = 2;
  p.sample = "center";
  g = effects::pixelate_gpu_params(p, 640, 480);
  // With the aspect locked, the height follows from the width, 64 / 2 = 32, and `blockHeight` no
  // longer counts.
  EXPECT_EQ(std::pair(g.block_height, g.sample_mode), std::pair(32.0f, std::uint8_t(0)));
  p.pixelAspect = 0;
  p.sample = "Centre";
  g = effects::pixelate_gpu_params(p, 640, 480);
  // An aspect of 0 acts as 0.01, giving 64 / 0.01 = 6400 instead of a division by zero. Sample
  // names are exact, so `Centre` falls back to mode 1.
  EXPECT_EQ(std::pair(g.block_height, g.sample_mode), std::pair(6400.0f, std::uint8_t(1)));
  p.blockWidth = -3;
  EXPECT_EQ(effects::pixelate_gpu_params(p, 640, 480).block_width, 1.0f);

  // Six pixels in blocks of two, shifted by one: the spans are half open, and the first and last
  // are cut to one pixel each.
  const auto spans = effects::build_spans(6, 1, 2);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(std::pair(spans[0].first, spans[0].end), std::pair(0u, 1u));
  EXPECT_EQ(std::pair(spans[1].first, spans[1].end), std::pair(1u, 3u));
  EXPECT_EQ(std::pair(spans[3].first, spans[3].end), std::pair(5u, 6u));
}

TEST(RunPixelateEffect, BlocksOfOneColour) {
  Bytes in(6 * 4 * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 29 + 3);
  for (const char* sample : {"mean", "centre", "median"}) {
    const std::string p =
        std::string(R"({"blockWidth":1,"blockWidthUnit":"px","blockHeight":1,"blockHeightUnit":"px",)") +
        R"("sample":")" + sample + "\"}";
    auto same = pixelate(p, in, 6, 4);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(*same, in) << sample << ": one-pixel blocks are the picture";
  }
  // One 2 x 1 block of (10, 20): mean 15, median the upper value 20.
  const Bytes pair = {10, 10, 10, 10, 20, 20, 20, 20};
  const std::string two = R"({"blockWidth":2,"blockWidthUnit":"px","blockHeight":1,"blockHeightUnit":"px","sample":")";
  EXPECT_EQ(*pixelate(two + R"(mean"})", pair, 2, 1), (Bytes{15, 15, 15, 15, 15, 15, 15, 15}));
  EXPECT_EQ(*pixelate(two + R"(median"})", pair, 2, 1), (Bytes{20, 20, 20, 20, 20, 20, 20, 20}));
  // With an even width, the centre sample takes the pixel right of the middle.
  EXPECT_EQ(*pixelate(two + R"(centre"})", pair, 2, 1), (Bytes{20, 20, 20, 20, 20, 20, 20, 20}));
  // Only success is asked for here: sizes and offsets far beyond any integer range must not make
  // the effect fail.
  auto huge = pixelate(R"({"blockWidth":1e30,"blockHeight":1e30,"offsetX":-1e30})", in, 6, 4);
  ASSERT_TRUE(huge.ok()) << huge.error();
  auto bad = pixelate(R"({"sample":"mean"})", Bytes(3), 1, 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Pixelate: image size mismatch (3 vs 4)");
}

}  // namespace
}  // namespace qv
