// The GPU 2-D FFT against FFTW's transform of the same planes: smooth lengths of every radix,
// Bluestein lengths, a single column, and the inverse bringing the planes back times w x h.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

#include "../gpu_fixture.hpp"
#include "gpu/glitch/fft_kernels.hpp"
#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;
using Planes = std::vector<std::complex<float>>;  // three planes of h rows of w values

TEST(FftAxisPlan, FactorsRadicesAndBluesteinLengths) {
  const struct {
    uint32_t n;
    std::vector<uint32_t> factors;
    uint32_t fft_len;
  } cases[] = {{2048, {8, 8, 8, 4}, 2048}, {1000, {8, 5, 5, 5}, 1000},
               {12, {4, 3}, 12},           {16, {8, 2}, 16},
               {49, {7, 7}, 49},           {11, {}, 32},
               {1009, {}, 2048},           {1, {}, 1}};
  for (const auto& c : cases) {
    const FftAxisPlan p = plan_fft_axis(c.n);
    EXPECT_EQ(p.factors, c.factors) << c.n;
    EXPECT_EQ(p.fft_len, c.fft_len) << c.n;
    // Roots, then on a Bluestein axis the chirps and the convolution spectrum.
    EXPECT_EQ(p.plan.size(), 4 * (p.bluestein() ? 2 * p.fft_len + c.n : c.n)) << c.n;
  }
  const FftAxisPlan p = plan_fft_axis(11);
  EXPECT_EQ(bluestein_workspace_bytes({{&p, 7}}, 16), 32u * 7 * 8);
}

Planes random_planes(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> v(-1.0f, 1.0f);
  Planes p(size_t(w) * h * 3);
  for (auto& z : p) z = {v(rng), v(rng)};
  return p;
}

Planes fftw_2d(const Planes& in, uint32_t w, uint32_t h, int sign) {
  Planes out(in.size());
  const size_t plane = size_t(w) * h;
  for (int c = 0; c < 3; ++c) {
    auto* src = reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(in.data() + c * plane));
    auto* dst = reinterpret_cast<fftwf_complex*>(out.data() + c * plane);
    fftwf_plan plan = fftwf_plan_dft_2d(int(h), int(w), src, dst, sign, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
  }
  return out;
}

Planes gpu_2d(const GpuContext& ctx, const GpuPipelineRegistry& registry, const Planes& in, uint32_t w, uint32_t h,
              bool inverse) {
  const FftAxisPlan x = plan_fft_axis(w), y = plan_fft_axis(h);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(in.data()), in.size() * 8);
  auto a = upload_layer_buffer(ctx, bytes);
  auto b = create_output_buffer(ctx, bytes.size(), "test.fft.b");
  EXPECT_TRUE(a.ok() && b.ok());
  std::optional<std::pair<BufferHandle, BufferHandle>> workspace;
  const uint64_t ws = std::max<uint64_t>(bluestein_workspace_bytes({{&x, h}, {&y, w}}, 0), 16);
  workspace.emplace(*create_output_buffer(ctx, ws, "test.fft.ws_a"), *create_output_buffer(ctx, ws, "test.fft.ws_b"));
  FftRadixPipelines radix;
  auto stages = encode_fft_2d(*registry.find("fft_axis"), radix, ctx, x, y, inverse, *a, *b, workspace);
  EXPECT_TRUE(stages.ok()) << stages.error();
  if (!stages.ok()) return {};
  auto enc = CommandEncoder::create(ctx, "test.fft.enc");
  replay_fft_stages(*enc, stages->stages);
  EXPECT_TRUE(submit(ctx, std::move(*enc)).ok());
  auto back = read_back_gpu_buffer(ctx, stages->result_in_b ? *b : *a, bytes.size(), "test.fft");
  EXPECT_TRUE(back.ok()) << back.error();
  Planes out(in.size());
  if (back.ok()) std::memcpy(out.data(), back->data(), back->size());
  return out;
}

float worst(const Planes& a, const Planes& b) {
  float most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

TEST_F(GpuTest, TwoDimensionalFftMatchesFftwForSmoothAndBluesteinLengths) {
  // 17, 31 and 11 x 3 take the chirp-z path; 9, 12, 16, 49 and 10 every stockham radix.
  const std::pair<uint32_t, uint32_t> sizes[] = {{17, 9}, {33, 31}, {16, 12}, {49, 10}, {1, 7}, {64, 1}};
  for (const auto [w, h] : sizes) {
    const Planes in = random_planes(w, h, w * 131 + h);
    const Planes want = fftw_2d(in, w, h, FFTW_FORWARD);
    const Planes got = gpu_2d(ctx(), registry(), in, w, h, false);
    ASSERT_EQ(got.size(), want.size());
    // Values reach about sqrt(w h); f32 rounding over the stages stays far below 1e-3 of that.
    EXPECT_LT(worst(got, want), 2e-3f * std::sqrt(float(w * h))) << w << "x" << h;
    EXPECT_LT(worst(gpu_2d(ctx(), registry(), in, w, h, true), fftw_2d(in, w, h, FFTW_BACKWARD)),
              2e-3f * std::sqrt(float(w * h)))
        << w << "x" << h << " inverse";
    // Forward then inverse gives the planes times w x h.
    Planes round = gpu_2d(ctx(), registry(), got, w, h, true);
    for (auto& z : round) z /= float(w * h);
    EXPECT_LT(worst(round, in), 1e-4f) << w << "x" << h << " round trip";
  }
}

}  // namespace
}  // namespace qv::gpu
