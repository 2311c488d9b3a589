// The mask operations on the GPU against the CPU's byte masks, and the passes each becomes.
#include "effects/resident_mask.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/context.hpp"
#include "gpu/layer_buffer.hpp"

namespace qv::effects {
namespace {

using gpu::MaskPass;

// Runs the operation through mask_op_passes for a 4 x 3 mask and keeps just the mode of each pass,
// so a test can compare the number and order of passes in one step. It takes value() unchecked, so
// give it operations that are expected to succeed.
std::vector<std::uint32_t> modes(const MaskOp& op) {
  std::vector<std::uint32_t> out;
  const auto passes = mask_op_passes(op, 4, 3).value();
  for (const auto& p : passes) out.push_back(p.mode);
  return out;
}

TEST(ResidentMaskOps, MapEachOperationToItsPasses) {
  const auto X = std::uint32_t(MaskPass::BoxBlurX), Y = std::uint32_t(MaskPass::BoxBlurY);
  EXPECT_EQ(modes(MaskBlur{3, 2}), (std::vector<std::uint32_t>{X, Y, X, Y}));
  // A blur with no radius, no rounds or an empty mask records nothing, whereas a dilate of radius
  // 0 below still records its pass.
  EXPECT_TRUE(modes(MaskBlur{0, 2}).empty());
  EXPECT_TRUE(modes(MaskBlur{3, 0}).empty());
  EXPECT_TRUE(mask_op_passes(MaskBlur{3, 1}, 0, 3).value().empty());
  EXPECT_EQ(modes(MaskDilate{0}), std::vector<std::uint32_t>{std::uint32_t(MaskPass::Dilate)});
  EXPECT_EQ(modes(MaskSobel{}), std::vector<std::uint32_t>{std::uint32_t(MaskPass::Sobel)});
  auto first = [](const MaskOp& op) { return mask_op_passes(op, 4, 3).value().at(0); };
  // Byte levels reach the pass divided by 255, so 255 becomes 1.0 and 18 about 0.0706. A threshold
  // is sent as a low and a high that are equal.
  const auto threshold = first(MaskThreshold{255});
  EXPECT_EQ(threshold.low, 1.0f);
  EXPECT_EQ(threshold.high, 1.0f);
  const auto smooth = first(MaskSmoothstep{18, 150});
  EXPECT_FLOAT_EQ(smooth.low, 18 / 255.0f);
  EXPECT_FLOAT_EQ(smooth.high, 150 / 255.0f);
  const auto remap = first(MaskRemap{10, 20, true});
  EXPECT_EQ(remap.placement, 1u);
  const auto offset = first(MaskOffset{-2, 5});
  EXPECT_EQ(offset.dx, -2);
  EXPECT_EQ(offset.dy, 5);
  // The operation holds its radius in a wider type than the pass does: 1 << 32 is 4294967296, one
  // more than a u32 can hold, so it must be refused rather than cut down to 0.
  EXPECT_EQ(mask_op_passes(MaskErode{1ull << 32}, 4, 3).error(), "Mask radius 4294967296 exceeds GPU u32 range");
  EXPECT_EQ(mask_op_passes(MaskBlur{1ull << 33, 1}, 4, 3).error(), "Mask radius 8589934592 exceeds GPU u32 range");
  // The radius is checked only for a blur that runs.
  EXPECT_TRUE(mask_op_passes(MaskBlur{1ull << 33, 0}, 4, 3).ok());
}

// A 23 x 17 mask with an edge, a ramp and a spot: every operation alone, then the chains the
// effects use, each within one step of the CPU (rounding between passes may differ).
TEST(ResidentMaskOps, MatchTheCpuByteMasks) {
  const auto& dev = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!dev.ok() || !registry.ok()) GTEST_SKIP() << "no GPU";
  const std::uint32_t w = 23, h = 17;
  ByteMask mask{std::vector<std::uint8_t>(std::size_t(w) * h), w, h};
  // Columns 0 to 8 ramp from 0 to 224 in steps of 28; from column 9 on, a disc of 255 around (12,
  // 8) lies on a ground of 40. The differences are unsigned and wrap left of or above the centre,
  // but their squares still come out right modulo 2^32: at x = 9 the first is 9.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      mask.data[y * w + x] = x < 9 ? std::uint8_t(x * 28) : (x - 12) * (x - 12) + (y - 8) * (y - 8) < 12 ? 255 : 40;
  std::vector<float> field(mask.data.size());
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = mask.data[i] / 255.0f;
  struct Case {
    std::vector<MaskOp> ops;
    int tolerance;
  };
  // Tolerances are in steps of 1/255. Operations that just move or pick values must match exactly,
  // those that compute new ones may be one step off, and the chains two. Smoothstep with both
  // edges at 90 has no slope left, so it must match exactly too. Blur radius 40 is wider than the
  // whole mask.
  const std::vector<Case> cases{
      {{MaskOffset{3, -2}}, 0},
      {{MaskDilate{2}}, 0},
      {{MaskErode{3}}, 0},
      {{MaskDilate{0}}, 0},
      {{MaskBlur{2, 1}}, 1},
      {{MaskBlur{40, 1}}, 1},
      {{MaskThreshold{100}}, 0},
      {{MaskSmoothstep{18, 150}}, 1},
      {{MaskSmoothstep{90, 90}}, 0},
      {{MaskRemap{30, 200, true}}, 1},
      {{MaskSobel{}}, 1},
      {{MaskSobel{}, MaskSmoothstep{22, 150}, MaskBlur{1, 1}}, 2},
      {{MaskSmoothstep{18, 220}, MaskDilate{2}, MaskBlur{5, 2}}, 2},
  };
  const gpu::GpuContext& ctx = **dev;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    auto buffer = gpu::upload_layer_buffer(
        ctx, {reinterpret_cast<const std::uint8_t*>(field.data()), field.size() * sizeof(float)});
    ASSERT_TRUE(buffer.ok());
    auto enc = gpu::CommandEncoder::create(ctx, "test.mask.enc");
    ASSERT_TRUE(enc.ok());
    // The 7 is an arbitrary flag, which must come out with the result unchanged.
    auto out = encode_mask_ops(**registry, ctx, *enc, ResidentScalarMask{*buffer, w, h, 7}, cases[c].ops);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->flag, 7);
    ASSERT_TRUE(gpu::submit(ctx, std::move(*enc)).ok());
    auto bytes = gpu::download_layer_buffer(ctx, out->buffer, out->buffer->size(), w, h);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    std::vector<float> got(field.size());
    std::memcpy(got.data(), bytes->data(), got.size() * sizeof(float));
    const ByteMask want = apply_mask_ops_cpu(mask, cases[c].ops);
    int worst = 0;
    // The range is checked on the float first: NaN fails these comparisons and so ends the test
    // before it reaches lround.
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_GE(got[i], 0.0f);
      ASSERT_LE(got[i], 1.0f);
      worst = std::max(worst, std::abs(int(std::lround(got[i] * 255)) - int(want.data[i])));
    }
    EXPECT_LE(worst, cases[c].tolerance) << "case " << c;
  }
}

// Two masks into one by each mode (an unknown one subtracts), and a colour through a mask over
// and behind pixels of full, half and no alpha, against the CPU's composite.
TEST(ResidentMaskOps, CombineAndCompositeAsTheCpuDoes) {
  const auto& dev = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!dev.ok() || !registry.ok()) GTEST_SKIP() << "no GPU";
  const gpu::GpuContext& ctx = **dev;
  constexpr std::uint32_t w = 3, h = 2;
  const std::vector<float> a{0, 0, 0.5f, 1, 0.75f, 0.1f}, b{0.5f, 0.25f, 0.2f, 0, 1, 0.6f};
  const auto upload = [&](std::span<const std::uint8_t> bytes) { return gpu::upload_layer_buffer(ctx, bytes).value(); };
  const auto floats = [](const std::vector<float>& v) {
    return std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(float));
  };
  const gpu::BufferHandle ma = upload(floats(a)), mb = upload(floats(b));
  // Gives the callback a fresh encoder, submits what it recorded and then downloads the buffer it
  // returned. The submit must come first, as the recorded work has not run before it.
  const auto run = [&](auto record) {
    auto enc = gpu::CommandEncoder::create(ctx, "test.mask.enc").value();
    auto out = record(enc);
    EXPECT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(gpu::submit(ctx, std::move(enc)).ok());
    return gpu::download_layer_buffer(ctx, *out, (*out)->size(), w, h).value();
  };
  struct Combine {
    std::uint32_t mode;
    std::vector<float> want;
  };
  // Mode 0 is a - b held at 0, mode 1 the larger and mode 2 the smaller. For the third pixel, 0.5
  // and 0.2, they give 0.3, 0.5 and 0.2; for the fifth, 0.75 - 1 is held at 0.
  for (const Combine& c : {Combine{0, {0, 0, 0.3f, 1, 0, 0}}, Combine{1, {0.5f, 0.25f, 0.5f, 1, 1, 0.6f}},
                           Combine{2, {0, 0, 0.2f, 0, 0.75f, 0.1f}}, Combine{7, {0, 0, 0.3f, 1, 0, 0}}}) {
    gpu::MaskPipelineParams p;
    p.width = w, p.height = h, p.mode = c.mode;
    const auto bytes =
        run([&](gpu::CommandEncoder& e) { return gpu::record_combine_mask_pass(**registry, ctx, e, p, ma, mb); });
    std::vector<float> got(a.size());
    std::memcpy(got.data(), bytes.data(), got.size() * sizeof(float));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6) << "mode " << c.mode << " " << i;
  }
  const Bytes pixels{10,  20,  30, 255, 10, 20, 30, 128, 10,  20,  30,  0,
                     200, 100, 50, 128, 0,  0,  0,  0,   255, 255, 255, 255};
  const gpu::BufferHandle layer = upload(pixels);
  // The CPU composite takes byte coverage, so the GPU's float mask is made from the same rounded
  // bytes: 0.5 becomes 128 and then 128/255, about 0.502. Uploading the 0.5 itself would compare
  // two different masks.
  std::vector<std::uint8_t> coverage(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) coverage[i] = std::uint8_t(std::lround(a[i] * 255));
  const std::vector<float> stepped(coverage.begin(), coverage.end());
  std::vector<float> unit(stepped.size());
  for (std::size_t i = 0; i < unit.size(); ++i) unit[i] = stepped[i] / 255.0f;
  const gpu::BufferHandle mask = upload(floats(unit));
  for (const bool over : {false, true}) {
    gpu::MaskPipelineParams p;
    p.width = w, p.height = h, p.opacity = 0.8f, p.placement = over ? 1 : 0;
    p.color[0] = 1, p.color[1] = 128 / 255.0f, p.color[2] = 0;
    const auto got = run(
        [&](gpu::CommandEncoder& e) { return gpu::record_composite_solid_pass(**registry, ctx, e, p, layer, mask); });
    const Bytes want = composite_solid_cpu(pixels, coverage, {255, 128, 0}, 0.8f, over);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_LE(std::abs(int(got[i]) - int(want[i])), 1) << (over ? "over " : "behind ") << i;
    // Uncovered: an opaque pixel stays as it was; behind, a half-transparent one's colour is
    // multiplied by its alpha (nothing divides it back).
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({10, 20, 30, 255}));
    EXPECT_EQ(Bytes(got.begin() + 4, got.begin() + 8), over ? Bytes({10, 20, 30, 128}) : Bytes({5, 10, 15, 128}));
  }
}

}  // namespace
}  // namespace qv::effects
