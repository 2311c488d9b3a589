#include "gpu/matte_feather.hpp"

#include <cmath>
#include <string>

#include "gpu/context.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

std::string radius_text(float radius) {
  std::string s = std::to_string(radius);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The box shader's run length (each invocation writes this many outputs along its axis) and the
// columns one workgroup of the column pass takes side by side.
constexpr std::uint32_t kBoxRun = 32;
constexpr std::uint32_t kBoxColumns = 256;

Result<BufferHandle> dispatch_box_pass(const KernelPipelines& box, const GpuContext& ctx, CommandEncoder& encoder,
                                       const AxisBlurParams& p, const BufferHandle& input) {
  // Invocations, in the pass's 16 x 16 workgroups: the row pass one a run; the column pass one
  // workgroup a run down kBoxColumns columns.
  const std::uint32_t x =
      p.axis == 0 ? (p.width + kBoxRun - 1) / kBoxRun : (p.width + kBoxColumns - 1) / kBoxColumns * 16;
  const std::uint32_t y = p.axis == 0 ? p.height : (p.height + kBoxRun - 1) / kBoxRun * 16;
  const KernelPass pass{box, "main", pass_labels("quorvane.gpu.matte_feather.box"), uint64_t(p.width) * p.height * 4,
                        x,   y};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(p), {input, nullptr});
}

}  // namespace

Result<std::uint32_t> matte_feather_radius(float radius) {
  if (!std::isfinite(radius)) return Err{"Matte feather radius must be finite"};
  const float r = std::round(radius);
  if (r < 1) return 0u;
  if (r > float(kMatteFeatherGpuRadiusCap))
    return Err{"Matte feather radius " + radius_text(radius) + " exceeds GPU shader limit"};
  return std::uint32_t(r);
}

Result<GpuLayerBuffer> encode_matte_feather(const KernelPipelines& matte, const KernelPipelines& box,
                                            const GpuContext& ctx, CommandEncoder& encoder,
                                            const PerPixelParams& params, const BufferHandle& input, float radius) {
  const std::uint32_t w = params.width, h = params.height;
  if (w == 0 || h == 0) {
    auto empty = create_output_buffer(ctx, 4, "quorvane.gpu.matte_feather.empty");
    if (!empty.ok()) return Err{empty.error()};
    return GpuLayerBuffer{*empty, w, h};
  }
  auto r = matte_feather_radius(radius);
  if (!r.ok()) return Err{r.error()};
  if (auto s = check_layer_input(input, w, h, "gpu_matte_feather"); !s.ok()) return Err{s.error()};
  auto derive = matte.entry("derive_keep"), apply = matte.entry("apply_keep");
  if (!derive || !apply) return Err{"gpu_matte_feather: no derive or apply entry point"};
  const std::uint64_t pixels = std::uint64_t(w) * h;
  auto keep = create_output_buffer(ctx, pixels * 4, "quorvane.gpu.matte_feather.keep");
  if (!keep.ok()) return Err{keep.error()};
  auto out = create_output_buffer(ctx, pixels * 4, "quorvane.gpu.matte_feather.out");
  if (!out.ok()) return Err{out.error()};
  auto uniform = create_params_buffer(ctx, params, "quorvane.gpu.matte_feather.derive.params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto derive_group =
      create_bind_group(ctx, matte.layout, {*uniform, input, *keep, *out}, "quorvane.gpu.matte_feather.derive.bg");
  if (!derive_group.ok()) return Err{derive_group.error()};
  encoder.dispatch(derive, *derive_group, workgroups_16(w), workgroups_16(h), 1,
                   "quorvane.gpu.matte_feather.derive.enc");

  BufferHandle field = *keep;
  if (*r >= 1) {
    // Three box blurs of 2r + 1 equal taps each way approximate a Gaussian.
    for (int round = 0; round < 3; ++round)
      for (std::uint32_t axis = 0; axis < 2; ++axis) {
        auto next = dispatch_box_pass(box, ctx, encoder, {w, h, *r, axis}, field);
        if (!next.ok()) return Err{next.error()};
        field = std::move(*next);
      }
  }
  auto apply_group =
      create_bind_group(ctx, matte.layout, {*uniform, input, field, *out}, "quorvane.gpu.matte_feather.apply.bg");
  if (!apply_group.ok()) return Err{apply_group.error()};
  encoder.dispatch(apply, *apply_group, workgroups_16(w), workgroups_16(h), 1, "quorvane.gpu.matte_feather.apply.enc");
  return GpuLayerBuffer{*out, w, h};
}

Result<std::vector<uint8_t>> feather_matte_gpu(const PerPixelParams& params, std::span<const uint8_t> pixels,
                                               float radius) {
  const std::uint64_t expected = std::uint64_t(params.width) * params.height * 4;
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>{};
  if (pixels.size() != expected)
    return Err{"gpu_matte_feather: input " + std::to_string(pixels.size()) + " bytes does not match " +
               size_text(params.width, params.height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const KernelPipelines* matte = (*registry)->find("matte_feather");
  const KernelPipelines* box = (*registry)->find("box_blur");
  if (!matte || !box) return Err{"gpu_matte_feather: the pipeline registry has no matte feather kernel"};
  const GpuContext& ctx = **device;
  if (auto s = check_binding_size(ctx, expected, "quorvane.gpu.matte_feather.out"); !s.ok()) return Err{s.error()};
  auto input = upload_layer_buffer(ctx, pixels);
  if (!input.ok()) return Err{input.error()};
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.matte_feather.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto out = encode_matte_feather(*matte, *box, ctx, *enc, params, *input, radius);
  if (!out.ok()) return Err{out.error()};
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return download_layer_pixels_or_clear(ctx, out->buffer, out->buffer->size(), params.width, params.height);
}

}  // namespace qv::gpu
