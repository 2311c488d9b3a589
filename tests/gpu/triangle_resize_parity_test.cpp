/*
 * Holds the GPU triangle resize to the exact output of its CPU counterpart, and checks the spans
 * and weights behind it. Images go through upload, encode and download in one helper, so a failure
 * at any stage comes back as an error text. The later tests look at state kept in the units: each
 * has its own pipelines and its own small cache of coefficients, keyed by input and output size.
 */
#include <gtest/gtest.h>

#include "gpu/triangle_resize.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// A span holds the first input index, the offset of its first weight and the number of weights.
// With 5 to 5, span 0 has two weights and span 1 has three, so span 2 starts at offset 5.
TEST(TriangleSpans, EqualSizesAndAHalvingAxis) {
  std::vector<TriangleSpan> spans;
  std::vector<float> weights;
  compute_triangle_spans(5, 5, spans, weights);
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[0], (TriangleSpan{0, 0, 2, 0})) << "clamped at the left edge";
  EXPECT_EQ(spans[2], (TriangleSpan{1, 5, 3, 0}));
  EXPECT_EQ(std::vector<float>(weights.begin() + 5, weights.begin() + 8), (std::vector<float>{0, 1, 0}));

  spans.clear();
  weights.clear();
  compute_triangle_spans(4, 2, spans, weights);
  ASSERT_EQ(spans.size(), 2u);
  // Output 0 is centred at 1.0 on the input axis. The inputs at 0.5, 1.5 and 2.5 lie 0.25, 0.25
  // and 0.75 away once divided by the scale of 2, so they weigh 0.75, 0.75 and 0.25 before
  // division by their sum, 1.75.
  EXPECT_EQ(spans[0], (TriangleSpan{0, 0, 3, 0}));
  EXPECT_EQ(weights[0], 0.75f / 1.75f);
  EXPECT_EQ(weights[1], 0.75f / 1.75f);
  EXPECT_EQ(weights[2], 0.25f / 1.75f);

  spans.clear();
  compute_triangle_spans(4, 0, spans, weights);
  EXPECT_TRUE(spans.empty());
}

Result<std::vector<uint32_t>> resize_on_gpu(TriangleResizeUnit& unit, const GpuContext& ctx,
                                            const std::vector<uint32_t>& image, const TriangleResizeSize& s) {
  auto in = upload_layer_buffer(ctx, testing::as_bytes(image));
  if (!in.ok()) return Err{in.error()};
  auto out = encode_triangle_resize(unit, ctx, *in, s);
  if (!out.ok()) return Err{out.error()};
  // Checked only after encoding, so an empty output size must still be accepted by the encoder;
  // there are just no pixels to download.
  if (s.out_width == 0 || s.out_height == 0) return std::vector<uint32_t>{};
  auto bytes = download_layer_buffer(ctx, out->buffer, out->buffer->size(), s.out_width, s.out_height);
  if (!bytes.ok()) return Err{bytes.error()};
  return testing::as_words(*bytes);
}

TEST_F(GpuTest, TriangleResizeIsBitForBitItsCpuTwin) {
  auto* unit = registry().fft_eq_triangle_resize();
  // Covers equal sizes, shrinking, growing, one axis alone, one axis down while the other goes up,
  // both extremes of a single pixel, and an empty output.
  for (const TriangleResizeSize& s : std::vector<TriangleResizeSize>{{17, 9, 17, 9},
                                                                     {33, 31, 17, 9},
                                                                     {17, 9, 33, 31},
                                                                     {33, 31, 33, 9},
                                                                     {17, 9, 5, 31},
                                                                     {33, 31, 1, 1},
                                                                     {1, 1, 17, 9},
                                                                     {33, 31, 0, 9}}) {
    const auto image = testing::test_image(s.width, s.height, 41);
    std::vector<uint32_t> want(size_t(s.out_width) * s.out_height);
    triangle_resize_cpu(s, image.data(), want.data());
    auto got = resize_on_gpu(*unit, ctx(), image, s);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, want) << s.width << "x" << s.height << " to " << s.out_width << "x" << s.out_height;
    if (s.width == s.out_width && s.height == s.out_height) {
      EXPECT_EQ(*got, image) << "equal sizes are the identity";
    }
  }
  // Two pixels into one: 127 and 128 weigh half each, and the sum 127.5 stores 128.
  auto half = resize_on_gpu(*unit, ctx(), {0x007F7F7Fu, 0x80808080u}, {2, 1, 1, 1});
  ASSERT_TRUE(half.ok());
  // The top byte averages 0 and 0x80 to exactly 0x40, with no rounding involved.
  EXPECT_EQ(*half, (std::vector<uint32_t>{0x40808080u}));
}

// Copies the keys in the cache's own order, least recently used first. A key is input width, input
// height, output width, output height.
std::vector<std::array<uint32_t, 4>> cached_keys(TriangleResizeUnit& unit) {
  std::vector<std::array<uint32_t, 4>> keys;
  for (const auto& e : **unit.coefficient_cache.lock()) keys.push_back(e.key);
  return keys;
}

TEST_F(GpuTest, TriangleResizeKeepsTheFourMostRecentCoefficientSets) {
  auto& unit = *registry().reaction_diffusion_triangle_resize();
  const auto image = testing::test_image(8, 8, 3);
  // After 1, 2, 3, 4 the cache is full. Asking for 2 again reorders it to 1, 3, 4, 2, and 5 then
  // pushes out 1. Each output width is distinct, so key[2] alone identifies an entry.
  for (uint32_t out : {1u, 2u, 3u, 4u, 2u, 5u}) ASSERT_TRUE(resize_on_gpu(unit, ctx(), image, {8, 8, out, out}).ok());
  std::vector<uint32_t> order;
  for (const auto& key : cached_keys(unit)) order.push_back(key[2]);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 4, 2, 5})) << "1 evicted as least recent; 2 moved to the back when reused";
}

TEST_F(GpuTest, TheRegistryTriangleResizeUnitsShareNothing) {
  auto& fft_eq = *registry().fft_eq_triangle_resize();
  auto& diffusion = *registry().reaction_diffusion_triangle_resize();
  EXPECT_EQ(registry().find("triangle_resize"), nullptr) << "built into the units only";
  EXPECT_NE(fft_eq.pipelines.layout, diffusion.pipelines.layout);
  for (const char* entry : {"vertical", "horizontal"}) {
    ASSERT_NE(fft_eq.pipelines.entry(entry), nullptr) << entry;
    ASSERT_NE(diffusion.pipelines.entry(entry), nullptr) << entry;
    // Labels carry no unit name, so separate pipelines can only be told apart by their pointers.
    EXPECT_NE(fft_eq.pipelines.entry(entry), diffusion.pipelines.entry(entry)) << entry;
    EXPECT_EQ(fft_eq.pipelines.entry(entry)->label, std::string("quorvane.gpu.triangle_resize.") + entry);
  }
  const auto before = cached_keys(fft_eq);
  ASSERT_TRUE(resize_on_gpu(diffusion, ctx(), testing::test_image(6, 6, 5), {6, 6, 3, 7}).ok());
  EXPECT_EQ(cached_keys(fft_eq), before) << "one unit's coefficients never enter the other's cache";
  EXPECT_EQ(cached_keys(diffusion).back(), (std::array<uint32_t, 4>{6, 6, 3, 7}));
}

TEST_F(GpuTest, TriangleResizeRefusesBadInputsWithoutRecording) {
  auto* unit = registry().fft_eq_triangle_resize();
  auto small = upload_layer_buffer(ctx(), std::vector<uint8_t>(16));
  ASSERT_TRUE(small.ok());
  struct Case {
    TriangleResizeSize size;
    std::string error;
  };
  // The 16-byte buffer fails the first case, as 3 x 2 pixels need 24. An empty input needs no
  // bytes, so the second case gets past that check. The third input fits exactly, but 4 x 8388608
  // pixels at 16 bytes each come to 536870912.
  for (const Case& c : std::vector<Case>{
           {{3, 2, 1, 1}, "Triangle resize input buffer has 16 bytes, expected at least 24"},
           {{0, 3, 4, 4}, "Triangle resize cannot fill 4x4 from an empty 0x3 input"},
           {{4, 1, 1, 1u << 23}, "FFT EQ scratch buffer (536870912 bytes) exceeds the GPU buffer limit"},
       }) {
    auto out = encode_triangle_resize(*unit, ctx(), *small, c.size);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.error);
  }
}

}  // namespace
}  // namespace qv::gpu
