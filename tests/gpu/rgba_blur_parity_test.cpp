/*
 * Compares the single-axis RGBA blur kernel with a CPU version of the same blur, over several
 * image shapes, radii and both axes. An image and a normalised weight list go through upload, blur
 * and download, and the words that come back may differ by one step per channel. A second test
 * chains the two axes to show that alpha is untouched, then fixes rounding and clamping with
 * one-pixel images and checks the refusal of a wrong weight count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/rgba_blur.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// Returns 2 * radius + 1 weights with sigma at half the radius but no less than 0.5, which keeps
// the exponent's divisor above zero at radius 0. Radius 3 gives seven weights with sigma 1.5.
std::vector<float> gaussian(uint32_t radius) {
  std::vector<float> w(radius * 2 + 1);
  float sum = 0, sigma = std::max(radius / 2.0f, 0.5f);
  for (int k = -int(radius); k <= int(radius); ++k)
    sum += w[size_t(k + int(radius))] = std::exp(-float(k * k) / (2 * sigma * sigma));
  // Dividing by the sum makes the weights total one up to rounding, so a flat colour keeps its
  // brightness.
  for (auto& v : w) v /= sum;
  return w;
}

Result<std::vector<uint32_t>> blur_on_gpu(const GpuContext& ctx, const KernelPipelines& k,
                                          const std::vector<uint32_t>& image, AxisBlurParams p,
                                          const std::vector<float>& w) {
  auto in = upload_layer_buffer(ctx, testing::as_bytes(image));
  if (!in.ok()) return Err{in.error()};
  auto out = encode_rgba_blur(k, ctx, p, *in, w);
  if (!out.ok()) return Err{out.error()};
  auto bytes = download_layer_buffer(ctx, out->buffer, out->buffer->size(), p.width, p.height);
  if (!bytes.ok()) return Err{bytes.error()};
  return testing::as_words(*bytes);
}

TEST_F(GpuTest, RgbaBlurMatchesItsCpuTwinOnBothAxes) {
  const auto* k = registry().find("rgba_blur");
  ASSERT_NE(k, nullptr);
  // Lines long enough for pixels whose taps all lie inside (300 with radius 7) beside ones that clamp.
  struct Shape {
    uint32_t w, h;
    std::vector<uint32_t> radii;
  };
  // Radius 40 reaches past both ends of a 17 or 33 pixel line from every pixel. Radius 140 on a
  // line of 300 leaves just pixels 140 to 159 with their taps inside.
  for (const Shape& shape : std::vector<Shape>{
           {17, 9, {0, 1, 3, 7, 40}}, {33, 31, {0, 1, 3, 7, 40}}, {300, 3, {7, 140}}, {3, 300, {7, 140}}}) {
    const uint32_t w = shape.w, h = shape.h;
    const auto image = testing::test_image(w, h, 5);
    for (uint32_t radius : shape.radii)
      for (uint32_t axis : {0u, 1u}) {
        AxisBlurParams p{w, h, radius, axis};
        const auto weights = radius == 0 ? std::vector<float>{1.0f} : gaussian(radius);
        std::vector<uint32_t> want(image.size());
        rgba_blur_cpu_rows(p, weights, image.data(), want.data(), 0, h);
        auto got = blur_on_gpu(ctx(), *k, image, p, weights);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_LE(testing::max_channel_diff(*got, want), radius == 0 ? 0 : 1)
            << "radius " << radius << " axis " << axis << " " << w << "x" << h;
        if (radius == 0) {
          EXPECT_EQ(*got, image) << "weight [1] is the identity, alpha included";
        }
      }
  }
}

TEST_F(GpuTest, RgbaBlurKeepsAlphaAcrossBothPassesAndRoundsHalfUp) {
  const auto* k = registry().find("rgba_blur");
  const auto image = testing::test_image(17, 9, 8);
  const auto weights = gaussian(3);
  auto across = blur_on_gpu(ctx(), *k, image, {17, 9, 3, 0}, weights);
  ASSERT_TRUE(across.ok());
  // The second pass reads the first pass's output along the other axis, so an alpha change in
  // either one would show below.
  auto both = blur_on_gpu(ctx(), *k, *across, {17, 9, 3, 1}, weights);
  ASSERT_TRUE(both.ok());
  for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ((*both)[i] >> 24, image[i] >> 24) << i;

  // A red channel of 200 times the weight: 254.6 stores 255, 254.4 stores 254, above 255 clamps.
  struct Case {
    float weight;
    uint32_t red;
  };
  for (const Case& c : std::vector<Case>{{1.273f, 255}, {1.272f, 254}, {2.0f, 255}, {0.0f, 0}}) {
    // The word holds red 200 in its low byte and alpha 0x80 in its high byte. Alpha must stay 0x80
    // whatever the weight, even at 0 and 2.
    auto got = blur_on_gpu(ctx(), *k, {0x800000C8u}, {1, 1, 0, 0}, {c.weight});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ((*got)[0], 0x80000000u | c.red) << c.weight;
  }
  const std::vector<float> one{1.0f};
  // Radius 2 spans 2 * 2 + 1 = 5 taps, so a single weight must be refused.
  auto bad = encode_rgba_blur(*k, ctx(), {1, 1, 2, 0}, *upload_layer_buffer(ctx(), testing::as_bytes({0u})), one);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "rgba blur needs 5 weights, got 1");
}

}  // namespace
}  // namespace qv::gpu
