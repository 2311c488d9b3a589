/*
 * Runs the blurs and resizes of four-float-per-pixel fields on the device and holds them to CPU
 * versions given the same parameters, within 1e-5 per channel. Each comparison uploads a seeded
 * random field as raw bytes, computes the expected field on the CPU, then reads the device result
 * back and takes the largest difference. Some resizes are also checked against values worked out
 * by hand, which would expose a mistake common to both versions. Calls with too few weights, too
 * small a buffer or an empty input must return their errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "gpu/layer_buffer.hpp"
#include "gpu/linear_rgba_field.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using linear_rgba_field::Texel;
using testing::GpuTest;

std::vector<Texel> field(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  // Values run up to 4, so a kernel that clamped to 1 would not match.
  std::uniform_real_distribution<float> v(0.0f, 4.0f);
  std::vector<Texel> f(size_t(w) * h);
  for (auto& t : f) t = {v(rng), v(rng), v(rng), v(rng)};
  return f;
}

// Builds 2 * radius + 1 bell-shaped weights that sum to 1. Radius 1 gives about 0.319, 0.362,
// 0.319; radius 0 gives the single weight 1, which makes the blur a copy.
std::vector<float> normalised(uint32_t radius) {
  std::vector<float> w(radius * 2 + 1);
  float sum = 0;
  // The radius is cast before it is negated, because negating the unsigned value would wrap to a
  // huge start.
  for (int k = -int(radius); k <= int(radius); ++k) sum += w[size_t(k + int(radius))] = std::exp(-float(k * k) / 8.0f);
  for (auto& x : w) x /= sum;
  return w;
}

Result<BufferHandle> upload(const GpuContext& ctx, const std::vector<Texel>& f) {
  std::vector<uint8_t> bytes(f.size() * sizeof(Texel));
  std::memcpy(bytes.data(), f.data(), bytes.size());
  return upload_layer_buffer(ctx, bytes);
}

std::vector<Texel> download(const GpuContext& ctx, const Result<BufferHandle>& b, size_t texels) {
  EXPECT_TRUE(b.ok()) << b.error();
  // A failed operation is recorded above and yields an empty field, which max_diff turns into
  // infinity, so the comparison fails as well instead of reading a missing buffer.
  if (!b.ok()) return {};
  auto bytes = read_back_gpu_buffer(ctx, *b, texels * sizeof(Texel), "test.linear_rgba_field");
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  std::vector<Texel> out(texels);
  if (bytes.ok()) std::memcpy(out.data(), bytes->data(), bytes->size());
  return out;
}

float max_diff(const std::vector<Texel>& a, const std::vector<Texel>& b) {
  // Fields of different lengths count as infinitely far apart; comparing only their common part
  // could hide a lost result.
  float worst = a.size() == b.size() ? 0.0f : INFINITY;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(a[i][c] - b[i][c]));
  return worst;
}

TEST_F(GpuTest, LinearRgbaFieldBlursMatchTheirCpuTwin) {
  const auto* k = registry().find("linear_rgba_field");
  ASSERT_NE(k, nullptr);
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
    const auto f = field(w, h, 7);
    auto in = upload(ctx(), f);
    ASSERT_TRUE(in.ok());
    // Radius 20 reaches past the field on both axes at both sizes, even from the centre pixel, so
    // the handling of edges takes part in every output pixel.
    for (uint32_t radius : {0u, 1u, 4u, 20u}) {
      const auto weights = normalised(radius);
      for (uint32_t axis : {0u, 1u}) {
        std::vector<Texel> want(f.size());
        blur_linear_rgba_field_cpu({w, h, radius, axis}, weights, f.data(), want.data());
        auto got = download(ctx(), blur_linear_rgba_field(*k, ctx(), *in, w, h, radius, axis, weights), f.size());
        EXPECT_LE(max_diff(got, want), 1e-5f) << "axis " << axis << " radius " << radius << " " << w << "x" << h;
        if (axis == 0) {
          // Angle 0 samples whole pixels: the directional blur is the horizontal one.
          auto along = download(ctx(), blur_linear_rgba_field_directional(*k, ctx(), *in, w, h, radius, 1, 0, weights),
                                f.size());
          EXPECT_LE(max_diff(along, want), 1e-5f) << "radius " << radius;
        }
      }
      // All three directions have length 1, for example 0.28² + 0.96² = 1, so taps stay one pixel
      // apart. The last runs backwards along the y axis.
      for (auto [dx, dy] : {std::pair{0.6f, 0.8f}, {-0.28f, 0.96f}, {0.0f, -1.0f}}) {
        std::vector<Texel> want(f.size());
        blur_linear_rgba_field_directional_cpu({w, h, radius, 0, dx, dy}, weights, f.data(), want.data());
        auto got = download(ctx(), blur_linear_rgba_field_directional(*k, ctx(), *in, w, h, radius, dx, dy, weights),
                            f.size());
        EXPECT_LE(max_diff(got, want), 1e-5f) << "direction " << dx << "," << dy << " radius " << radius;
      }
    }
  }
  auto in = upload(ctx(), field(2, 2, 1));
  auto bad = blur_linear_rgba_field(*k, ctx(), *in, 2, 2, 2, 0, std::vector<float>{1.0f});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "linear RGBA field blur needs 5 weights, got 1");
  // Radius 0 needs just the one weight supplied, so the call gets past the weight count and fails
  // on the size: 2x2 texels of 16 bytes are 64, while 3x2 needs 96.
  auto short_input = blur_linear_rgba_field(*k, ctx(), *in, 3, 2, 0, 0, std::vector<float>{1.0f});
  ASSERT_FALSE(short_input.ok());
  EXPECT_EQ(short_input.error(), "linear RGBA field input of 64 bytes is smaller than 3x2 (96 bytes)");
}

TEST_F(GpuTest, LinearRgbaFieldResizeMatchesItsCpuTwin) {
  const auto* k = registry().find("linear_rgba_field.resize");
  ASSERT_NE(k, nullptr);
  struct Case {
    FieldResizeParams p;
    FieldResize mode;
  };
  // Downsampled sizes round up: 17x9 at scale 4 gives 5x3, whose last column and row each cover a
  // single source pixel. The upsampling cases leave the scales at their defaults.
  for (const Case& c : std::vector<Case>{{{33, 31, 17, 16, 2, 2}, FieldResize::Downsample},
                                         {{17, 9, 5, 3, 4, 4}, FieldResize::Downsample},
                                         {{17, 9, 17, 3, 1, 3}, FieldResize::Downsample},
                                         {{17, 9, 33, 31}, FieldResize::Upsample},
                                         {{5, 3, 17, 9}, FieldResize::Upsample},
                                         {{33, 31, 17, 9}, FieldResize::Upsample}}) {
    const auto f = field(c.p.in_width, c.p.in_height, 9);
    auto in = upload(ctx(), f);
    ASSERT_TRUE(in.ok());
    std::vector<Texel> want(size_t(c.p.out_width) * c.p.out_height);
    resize_linear_rgba_field_cpu(c.p, c.mode, f.data(), want.data());
    auto got = download(ctx(), resize_linear_rgba_field(*k, ctx(), *in, c.p, c.mode), want.size());
    EXPECT_LE(max_diff(got, want), 1e-5f)
        << c.p.in_width << "x" << c.p.in_height << " to " << c.p.out_width << "x" << c.p.out_height;
  }

  // 5x5 of ones weighted by position into 3x3 with scale 2: the last row and column average
  // two pixels, the corner one, the others four.
  std::vector<Texel> ramp(25);
  // The first channel is 1 everywhere, so it stays 1 only if each average divides by the pixels
  // really read; dividing the corner by four would give 0.25. The second and third channels hold x
  // and y.
  for (uint32_t i = 0; i < 25; ++i) ramp[i] = {1.0f, float(i % 5), float(i / 5), 0.0f};
  auto in = upload(ctx(), ramp);
  auto got = download(ctx(), resize_linear_rgba_field(*k, ctx(), *in, {5, 5, 3, 3, 2, 2}, FieldResize::Downsample), 9);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], (Texel{1.0f, 0.5f, 0.5f, 0.0f}));
  // Column 2 reads only source column 4, while row 0 averages rows 0 and 1, hence 4 and 0.5.
  EXPECT_EQ(got[2], (Texel{1.0f, 4.0f, 0.5f, 0.0f}));
  EXPECT_EQ(got[6], (Texel{1.0f, 0.5f, 4.0f, 0.0f}));
  EXPECT_EQ(got[8], (Texel{1.0f, 4.0f, 4.0f, 0.0f}));

  const std::vector<Texel> one{{0.25f, 2.5f, 7.0f, 1.0f}};
  auto single = upload(ctx(), one);
  auto up = download(ctx(), resize_linear_rgba_field(*k, ctx(), *single, {1, 1, 17, 9}, FieldResize::Upsample), 17 * 9);
  EXPECT_EQ(up, std::vector<Texel>(17 * 9, one[0])) << "a 1x1 field enlarges to its one value";

  // The buffer still holds one texel, so the refusal rests on the 0x0 dimensions alone.
  auto empty = resize_linear_rgba_field(*k, ctx(), *single, {0, 0, 2, 2}, FieldResize::Upsample);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "linear RGBA field resize cannot fill 2x2 from an empty 0x0 input");
}

}  // namespace
}  // namespace qv::gpu
