// Pixelate's grid and block colours against the rule written out here, on whichever path runs
// (the GPU for centre and mean when a device is present, the CPU otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/data_corruption/pixelate.hpp"
#include "gpu/context.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

PixelateParameters params(std::string_view text) {
  return std::move(pixelate_parameters_from_value(std::move(json::parse(text)).value())).value();
}

Bytes fixture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t((i * 131 + i / 7 * 17) % 251);
  return b;
}

// Blocks of whole pixels from offset 0: block (bx, by) covers [bx s, bx s + s) x [by t, by t + t).
Bytes reference(const Bytes& in, std::uint32_t w, std::uint32_t h, std::uint32_t s, std::uint32_t t,
                std::string_view mode) {
  Bytes out(in.size());
  for (std::uint32_t by = 0; by * t < h; ++by)
    for (std::uint32_t bx = 0; bx * s < w; ++bx) {
      const std::uint32_t x0 = bx * s, x1 = std::min(w, x0 + s), y0 = by * t, y1 = std::min(h, y0 + t);
      std::uint8_t colour[4];
      for (int c = 0; c < 4; ++c) {
        std::vector<int> v;
        for (std::uint32_t y = y0; y < y1; ++y)
          for (std::uint32_t x = x0; x < x1; ++x) v.push_back(in[(std::size_t(y) * w + x) * 4 + c]);
        if (mode == "mean") {
          long sum = 0;
          for (int e : v) sum += e;
          colour[c] = std::uint8_t(sum / long(v.size()));
        } else if (mode == "median") {
          std::sort(v.begin(), v.end());
          colour[c] = std::uint8_t(v[v.size() / 2]);
        } else {
          const std::uint32_t cx = std::min(w - 1, x0 + s / 2), cy = std::min(h - 1, y0 + t / 2);
          colour[c] = in[(std::size_t(cy) * w + cx) * 4 + c];
        }
      }
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) std::copy(colour, colour + 4, &out[(std::size_t(y) * w + x) * 4]);
    }
  return out;
}

TEST(Pixelate, BlocksMatchTheRuleWrittenOut) {
  const std::uint32_t w = 37, h = 21;
  const Bytes in = fixture(w, h);
  for (const char* mode : {"mean", "median", "centre"})
    for (auto [s, t] : {std::pair{1u, 1u}, {4u, 3u}, {5u, 8u}, {40u, 40u}}) {
      const std::string text = std::string(R"({"blockWidth":)") + std::to_string(s) + R"(,"blockWidthUnit":"px",)" +
                               R"("blockHeight":)" + std::to_string(t) + R"(,"blockHeightUnit":"px","sample":")" +
                               mode + "\"}";
      auto out = run_pixelate_effect(in, w, h, params(text));
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(*out, reference(in, w, h, s, t, mode)) << text;
    }
  // Block size 1 leaves the picture as it is in every mode.
  for (const char* mode : {"mean", "median", "center"})
    EXPECT_EQ(*run_pixelate_effect(
                  in, w, h, params(std::string(R"({"blockWidth":0,"blockHeight":-3,"sample":")") + mode + "\"}")),
              in);
}

// A read-back that fails gives the CPU's blocks, never a transparent picture passed off as done.
TEST(Pixelate, AFailedReadBackTakesTheCpuPath) {
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) GTEST_SKIP() << "no GPU: " << device.error();
  const Bytes in = fixture(17, 9);
  gpu::test_seam::faults().failing_maps = (*device)->timing_enabled ? 2 : 1;
  auto out = run_pixelate_effect(in, 17, 9, params(R"({"blockWidth":4,"blockWidthUnit":"px","blockHeight":3,)"
                                                   R"("blockHeightUnit":"px","sample":"centre"})"));
  gpu::test_seam::faults().failing_maps = 0;
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, reference(in, 17, 9, 4, 3, "centre"));
}

TEST(Pixelate, GridResolution) {
  const PixelateGrid percent = pixelate_gpu_params(params(R"({"blockWidth":10,"blockHeight":10})"), 640, 480);
  EXPECT_FLOAT_EQ(percent.block_width, 64);
  EXPECT_FLOAT_EQ(percent.block_height, 48);
  const PixelateGrid locked =
      pixelate_gpu_params(params(R"({"blockWidth":8,"blockWidthUnit":"px","lockAspect":true,"pixelAspect":2})"), 9, 9);
  EXPECT_FLOAT_EQ(locked.block_height, 4);
  const PixelateGrid zero_aspect =
      pixelate_gpu_params(params(R"({"blockWidth":1,"blockWidthUnit":"px","lockAspect":true,"pixelAspect":0})"), 9, 9);
  EXPECT_FLOAT_EQ(zero_aspect.block_height, 100);
  EXPECT_EQ(pixelate_gpu_params(params(R"({"sample":"Centre"})"), 9, 9).sample, PixelateSampleMode::Mean);
  EXPECT_EQ(pixelate_gpu_params(params(R"({"sample":"center"})"), 9, 9).sample, PixelateSampleMode::Centre);

  // Offset 1, block 2: pixel 0 alone, then 1-2, 3-4, ...
  const AxisSpans spans = build_spans(6, 1, 2);
  ASSERT_EQ(spans.spans.size(), 4u);
  EXPECT_EQ(spans.spans[0].end, 1u);
  EXPECT_EQ(spans.spans[1].first, 1u);
  EXPECT_EQ(spans.spans[1].end, 3u);
  EXPECT_EQ(spans.index, (std::vector<std::uint32_t>{0, 1, 1, 2, 2, 3}));
  // Block 2.5: the first span is pixels 0-1, the range it touches 0-2.
  const auto cells = build_axis_lut(10, 0, 2.5f);
  EXPECT_EQ(cells[0].lo, 0u);
  EXPECT_EQ(cells[0].hi, 3u);
  EXPECT_EQ(cells[1].span_start, 0u);
  EXPECT_EQ(cells[2].span_start, 2u);
  // A far offset saturates instead of wrapping.
  EXPECT_EQ(build_spans(5, 1e30f, 1).spans.size(), 1u);
}

TEST(Pixelate, EvenCountsTakeTheUpperMedian) {
  Bytes in = {10, 10, 10, 255, 20, 20, 20, 255};
  auto out = run_pixelate_effect(in, 2, 1, params(R"({"blockWidth":2,"blockWidthUnit":"px","sample":"median"})"));
  EXPECT_EQ(*out, (Bytes{20, 20, 20, 255, 20, 20, 20, 255}));
}

// Blocks far larger than 2^32 / 255 pixels would wrap 32-bit sums; the mean stays exact.
TEST(Pixelate, HugeBlocksAndExtremeSizesDoNotOverflowOrCrash) {
  const std::uint32_t w = 4200, h = 4100;  // one block of 17.2 million pixels
  Bytes in(std::size_t(w) * h * 4, 255);
  auto out = run_pixelate_effect(in, w, h,
                                 params(R"({"blockWidth":3e9,"blockWidthUnit":"px","blockHeight":3e9,)"
                                        R"("blockHeightUnit":"px"})"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(*out == in);
  for (const char* mode : {"mean", "median", "centre"})
    for (auto [sw, sh] : {std::pair{1u, 1u}, {8000u, 8u}, {1u, 5000u}}) {
      const Bytes img = fixture(sw, sh);
      auto r = run_pixelate_effect(img, sw, sh, params(std::string(R"({"blockWidth":50,"sample":")") + mode + "\"}"));
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->size(), img.size());
    }
  EXPECT_EQ(run_pixelate_effect(in, w, h - 1, params("{}")).error(),
            "Pixelate: image size mismatch (68880000 vs 68863200)");
}

}  // namespace
}  // namespace qv::effects
