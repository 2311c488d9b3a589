/*
 * Compares the blurs and resizes of single-channel float fields with CPU versions, allowing a
 * difference of 1e-6. Random fields are uploaded, run through a kernel and downloaded, while the
 * same steps run on the CPU with the same weights. Coverage goes from the weight rule, through
 * separable and directional blurs and block resizes, to the combined chain that shrinks, blurs and
 * enlarges. The last test injects a failed readback and expects the input field back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "gpu/layer_buffer.hpp"
#include "gpu/scalar_blur.hpp"
#include "gpu/test_seam.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

std::vector<float> scalar_field(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> v(0.0f, 1.0f);
  std::vector<float> f(size_t(w) * h);
  for (auto& x : f) x = v(rng);
  return f;
}

std::vector<float> download_scalars(const GpuContext& ctx, const Result<BufferHandle>& b, size_t count) {
  // A failure is recorded without leaving the caller, because the fatal assertions need a function
  // returning void. A failed dispatch then yields an empty list.
  EXPECT_TRUE(b.ok()) << b.error();
  if (!b.ok()) return {};
  auto bytes = read_back_gpu_buffer(ctx, *b, count * 4, "test.scalar_field");
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  std::vector<float> out(count);
  if (bytes.ok()) std::memcpy(out.data(), bytes->data(), count * 4);
  return out;
}

float scalar_blur_parity_max_diff(const std::vector<float>& a, const std::vector<float>& b) {
  // A size mismatch counts as an infinite difference, so the empty list from a failed dispatch
  // cannot pass a tolerance check.
  if (a.size() != b.size()) return INFINITY;
  float worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(GaussianBlurWeights, RadiusRuleCapsAndNormalisation) {
  const auto one = gaussian_blur_weights(1.0f, kAxisBlurRadiusCap);
  ASSERT_EQ(one.radius, 3u);
  ASSERT_EQ(one.weights.size(), 7u);
  float sum = 0;
  // With sigma 1 the exponent is -k * k / 2, and the weights are these seven terms divided by
  // their sum.
  for (int k = -3; k <= 3; ++k) sum += std::exp(-float(k * k) / 2.0f);
  for (int k = -3; k <= 3; ++k) EXPECT_NEAR(one.weights[size_t(k + 3)], std::exp(-float(k * k) / 2.0f) / sum, 1e-7f);
  // The same sigma of 100 stops at 200 under one cap and reaches 300 under the other, while even
  // sigma 0.1 keeps one tap on either side.
  EXPECT_EQ(gaussian_blur_weights(100.0f, kAxisBlurRadiusCap).radius, 200u);
  EXPECT_EQ(gaussian_blur_weights(100.0f, kDirectionalBlurRadiusCap).radius, 300u);
  EXPECT_EQ(gaussian_blur_weights(0.1f, kAxisBlurRadiusCap).radius, 1u);
  // Sigma zero gives a centre weight of one, which leaves the field as it is.
  EXPECT_EQ(gaussian_blur_weights(0.0f, kAxisBlurRadiusCap).weights, (std::vector<float>{0, 1, 0}));
}

TEST_F(GpuTest, ScalarBlurAndResizeMatchTheirCpuTwin) {
  const auto* blur = registry().find("scalar_blur");
  const auto* dir = registry().find("scalar_dir");
  const auto* resize = registry().find("scalar_resize");
  ASSERT_TRUE(blur && dir && resize);
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
    const auto f = scalar_field(w, h, 3);
    auto in = create_scalar_field_buffer(ctx(), f);
    ASSERT_TRUE(in.ok());
    for (float sigma : {0.7f, 2.0f, 9.0f}) {
      const auto wx = gaussian_blur_weights(sigma, kAxisBlurRadiusCap);
      std::vector<float> across(f.size()), want(f.size());
      // The expected result blurs along the rows into a scratch field, then down the columns from
      // it, matching the two passes the GPU call makes with one weight list per axis.
      scalar_blur_cpu({w, h, wx.radius, 0}, wx.weights, f.data(), across.data());
      scalar_blur_cpu({w, h, wx.radius, 1}, wx.weights, across.data(), want.data());
      auto got = download_scalars(ctx(), encode_separable_scalar_blur(*blur, ctx(), w, h, *in, wx, wx), f.size());
      EXPECT_LE(scalar_blur_parity_max_diff(got, want), 1e-6f) << "sigma " << sigma << " " << w << "x" << h;

      for (float angle : {0.0f, 0.7f, 2.5f, -1.2f}) {
        const auto wd = gaussian_blur_weights(sigma, kDirectionalBlurRadiusCap);
        std::vector<float> dwant(f.size());
        // The CPU function is given the direction and weights, whereas the GPU dispatch gets the
        // angle and sigma and derives them itself, so this also checks that derivation.
        scalar_dir_cpu({w, h, wd.radius, 0, std::cos(angle), std::sin(angle)}, wd.weights, f.data(), dwant.data());
        auto dgot = download_scalars(ctx(), dispatch_scalar_dir_kernel(*dir, ctx(), *in, w, h, angle, sigma), f.size());
        EXPECT_LE(scalar_blur_parity_max_diff(dgot, dwant), 1e-6f) << "angle " << angle << " sigma " << sigma;
        // Angle 0 has direction (1, 0), so the directional blur must agree with the plain one
        // along axis 0 for the same weights.
        if (angle == 0.0f) {
          std::vector<float> axis(f.size());
          scalar_blur_cpu({w, h, wd.radius, 0}, wd.weights, f.data(), axis.data());
          EXPECT_LE(scalar_blur_parity_max_diff(dgot, axis), 1e-6f) << "angle 0 is the horizontal blur";
        }
      }
    }
    // Compared for exact equality rather than within a tolerance, unlike the blurs above.
    auto copy = download_scalars(ctx(), dispatch_scalar_dir_kernel(*dir, ctx(), *in, w, h, 1.0f, 0.4f), f.size());
    EXPECT_EQ(copy, f) << "sigma 0.4 is a copy";

    // Output sizes round up so that a partial block is kept: 17x9 in 4x4 blocks becomes 5x3. The
    // second case shrinks the width alone, and the third keeps the size with block sizes of zero.
    for (const FieldResizeParams& p : std::vector<FieldResizeParams>{
             {w, h, (w + 3) / 4, (h + 3) / 4, 4, 4}, {w, h, (w + 1) / 2, h, 2, 1}, {w, h, w, h, 0, 0}}) {
      std::vector<float> down(size_t(p.out_width) * p.out_height), up(f.size());
      scalar_resize_cpu(p, FieldResize::Downsample, f.data(), down.data());
      auto gdown = dispatch_scalar_resize_kernel(*resize, ctx(), FieldResize::Downsample, *in, p, "test.down");
      EXPECT_LE(scalar_blur_parity_max_diff(download_scalars(ctx(), gdown, down.size()), down), 1e-6f)
          << "blocks " << p.block_x << "x" << p.block_y;
      const FieldResizeParams back{p.out_width, p.out_height, w, h};
      scalar_resize_cpu(back, FieldResize::Upsample, down.data(), up.data());
      // The buffer is dereferenced as the input of the upsample, so a failed downsample has to
      // stop the test here.
      ASSERT_TRUE(gdown.ok());
      // Each side enlarges its own reduced field, so the tolerance has to cover the error of both
      // steps together.
      auto gup = dispatch_scalar_resize_kernel(*resize, ctx(), FieldResize::Upsample, *gdown, back, "test.up");
      EXPECT_LE(scalar_blur_parity_max_diff(download_scalars(ctx(), gup, up.size()), up), 1e-6f)
          << "blocks " << p.block_x << "x" << p.block_y;
    }
  }
}

TEST_F(GpuTest, ScaledScalarBlurRunsReducedAndReturnsFullSize) {
  const auto* blur = registry().find("scalar_blur");
  const auto* resize = registry().find("scalar_resize");
  const uint32_t w = 1000, h = 500;
  const auto f = scalar_field(w, h, 5);
  auto in = create_scalar_field_buffer(ctx(), f);
  ASSERT_TRUE(in.ok());
  // The same chain on the CPU: 4x4 blocks to 250x125, sigma 12 / 4 = 3, then back up.
  std::vector<float> small(250 * 125), across(small.size()), blurred(small.size()), want(f.size());
  scalar_resize_cpu({w, h, 250, 125, 4, 4}, FieldResize::Downsample, f.data(), small.data());
  const auto wt = gaussian_blur_weights(3.0f, kAxisBlurRadiusCap);
  scalar_blur_cpu({250, 125, wt.radius, 0}, wt.weights, small.data(), across.data());
  scalar_blur_cpu({250, 125, wt.radius, 1}, wt.weights, across.data(), blurred.data());
  scalar_resize_cpu({250, 125, w, h}, FieldResize::Upsample, blurred.data(), want.data());
  // Sigma and reduction factor are given once per axis, with sigma in full-size pixels; the
  // division by four happens inside the call.
  auto out = encode_scaled_scalar_blur(*blur, *resize, ctx(), *in, w, h, 12.0f, 4, 12.0f, 4);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)->size(), uint64_t(w) * h * 4);
  EXPECT_LE(scalar_blur_parity_max_diff(download_scalars(ctx(), out, f.size()), want), 1e-6f);

  // A 1x1 field: every tap lands on the one value.
  const std::vector<float> one{0.75f};
  auto single = create_scalar_field_buffer(ctx(), one);
  // The weights add up to one, so blurring a single value with sigma 5 must return it. The
  // reduction factor is passed as 0 here.
  auto same =
      download_scalars(ctx(), encode_scaled_scalar_blur(*blur, *resize, ctx(), *single, 1, 1, 5.0f, 0, 5.0f, 0), 1);
  EXPECT_NEAR(same[0], 0.75f, 1e-6f);
}

TEST_F(GpuTest, ScalarBlurRoundTripFallsBackToItsInputOnAFailedReadback) {
  const auto* blur = registry().find("scalar_blur");
  const auto f = scalar_field(17, 9, 8);
  const auto wt = gaussian_blur_weights(2.0f, kAxisBlurRadiusCap);
  // Axis 1 with one pass, so the blur runs down the columns only.
  const AxisBlurParams p{17, 9, wt.radius, 1};
  std::vector<float> want(f.size());
  scalar_blur_cpu(p, wt.weights, f.data(), want.data());
  auto good = run_gpu_scalar_blur(*blur, ctx(), p, f, wt.weights);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_LE(scalar_blur_parity_max_diff(*good, want), 1e-6f);

  // One buffer mapping is made to fail, which breaks the readback after the blur. The call must
  // still succeed and hand back the field it was given.
  test_seam::faults().failing_maps = 1;
  auto fallback = run_gpu_scalar_blur(*blur, ctx(), p, f, wt.weights);
  // Reset before the assertion, since a failing ASSERT returns at once and would leave the fault
  // set for later tests.
  test_seam::faults().failing_maps = 0;
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(*fallback, f) << "the input comes back unchanged";

  // A 17x9 field needs 153 values, so five are reported as an error and do not trigger the
  // fallback.
  auto bad = run_gpu_scalar_blur(*blur, ctx(), p, std::vector<float>(5), wt.weights);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "scalar_blur: 5 values for a 17x9 field");
}

}  // namespace
}  // namespace qv::gpu
