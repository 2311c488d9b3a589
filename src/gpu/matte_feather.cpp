#include "gpu/matte_feather.hpp"

#include <cmath>
#include <string>

#include "gpu/context.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/pipeline_variant.hpp"

namespace qv::gpu {

namespace {

std::string radius_text(float radius) {
  std::string s = std::to_string(radius);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The box shader's run length (each invocation writes this many outputs of two lines) and the
// line pairs one workgroup takes side by side.
constexpr std::uint32_t kBoxRun = 32;
constexpr std::uint32_t kBoxPairs = 256;

// The fields' bytes: both sides rounded up to even, so that every line of either layout starts
// on a pair (the box shader's layouts).
std::uint64_t field_bytes(std::uint32_t w, std::uint32_t h) {
  return (std::uint64_t(w) + (w & 1)) * (std::uint64_t(h) + (h & 1)) * 4;
}

// The workgroups of a box pass: one a run of kBoxRun outputs down kBoxPairs line pairs.
std::pair<std::uint32_t, std::uint32_t> box_workgroups(const AxisBlurParams& p) {
  const std::uint32_t lines = p.axis == 0 ? p.height : p.width, n = p.axis == 0 ? p.width : p.height;
  const std::uint32_t pairs = lines / 2 + (lines & 1);
  return {(pairs + kBoxPairs - 1) / kBoxPairs, (n + kBoxRun - 1) / kBoxRun};
}

// A pass of the box passes' workgroups over `bindings`, the box pass's block put in at `block_at`;
// `label` is the pass's prefix.
Status<> dispatch_field_pass(const KernelPipelines& kernel, std::string_view entry, const std::string& label,
                             const GpuContext& ctx, CommandEncoder& encoder, const AxisBlurParams& p,
                             std::vector<BufferHandle> bindings, std::size_t block_at) {
  auto pipeline = kernel.entry(entry);
  if (!pipeline) return Err{"gpu_matte_feather: no " + std::string(entry) + " entry point"};
  auto block = create_params_buffer(ctx, p, label + ".params");
  if (!block.ok()) return Err{block.error()};
  bindings.insert(bindings.begin() + std::ptrdiff_t(block_at), *block);
  auto group = create_bind_group(ctx, kernel.layout, bindings, label + ".bg");
  if (!group.ok()) return Err{group.error()};
  const auto [x, y] = box_workgroups(p);
  encoder.dispatch(pipeline, *group, x, y, 1, label + ".enc");
  return ok_unit;
}

// The first or last pass, over the key's bind group: `field` in (unused by the first), `out` out,
// then `extra` (the folded composite's base and block). `name` ends the labels.
Status<> dispatch_key_pass(const KernelPipelines& kernel, std::string_view entry, std::string_view name,
                           const GpuContext& ctx, CommandEncoder& encoder, const BufferHandle& key,
                           const BufferHandle& input, const AxisBlurParams& p, const BufferHandle& field,
                           const BufferHandle& out, std::vector<BufferHandle> extra = {}) {
  std::vector<BufferHandle> bindings{key, input, field, out};
  bindings.insert(bindings.end(), extra.begin(), extra.end());
  return dispatch_field_pass(kernel, entry, "quorvane.gpu.matte_feather." + std::string(name), ctx, encoder, p,
                             std::move(bindings), 2);
}

// The key's block and the field the last column pass sums, its radius whole.
struct FeatherField {
  BufferHandle key, field;
  std::uint32_t radius = 0;
};

// Every pass but the last: three box blurs of 2r + 1 equal taps each way approximate a
// Gaussian, the first row pass deriving the keep (at r = 0 it alone, one tap).
Result<FeatherField> record_feather_field(const KernelPipelines& matte, const KernelPipelines& box,
                                          const GpuContext& ctx, CommandEncoder& encoder,
                                          const PerPixelParams& params, const BufferHandle& input, float radius) {
  const std::uint32_t w = params.width, h = params.height;
  auto r = matte_feather_radius(radius);
  if (!r.ok()) return Err{r.error()};
  if (auto s = check_layer_input(input, w, h, "gpu_matte_feather"); !s.ok()) return Err{s.error()};
  auto key = create_params_buffer(ctx, params, "quorvane.gpu.matte_feather.key.params");
  if (!key.ok()) return Err{key.error()};
  auto field = create_output_buffer(ctx, field_bytes(w, h), "quorvane.gpu.matte_feather.keep");
  if (!field.ok()) return Err{field.error()};
  const bool colour = params.kernel_id == std::uint32_t(KernelId::ColorKey);
  const std::string_view derive = colour ? "derive_colour_rows" : "derive_luma_rows";
  if (auto s = dispatch_key_pass(matte, derive, derive, ctx, encoder, *key, input, {w, h, *r, 0}, input, *field);
      !s.ok())
    return Err{s.error()};
  if (*r == 0) return FeatherField{*key, *field, 0};
  // The box passes take turns between two fields: every pass waits for the one before, so a
  // field is written again only once its reader is done, and the frame pages in two, not five.
  auto spare = create_output_buffer(ctx, field_bytes(w, h), "quorvane.gpu.matte_feather.box.out");
  if (!spare.ok()) return Err{spare.error()};
  BufferHandle from = *field, to = *spare;
  for (const std::uint32_t axis : {1, 0, 1, 0}) {
    if (auto s = dispatch_field_pass(box, "main", "quorvane.gpu.matte_feather.box", ctx, encoder, {w, h, *r, axis},
                                     {from, to}, 0);
        !s.ok())
      return Err{s.error()};
    std::swap(from, to);
  }
  return FeatherField{*key, from, *r};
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
  auto feather = record_feather_field(matte, box, ctx, encoder, params, input, radius);
  if (!feather.ok()) return Err{feather.error()};
  auto out = create_output_buffer(ctx, std::uint64_t(w) * h * 4, "quorvane.gpu.matte_feather.out");
  if (!out.ok()) return Err{out.error()};
  if (auto s = dispatch_key_pass(matte, "apply_columns", "apply_columns", ctx, encoder, feather->key, input,
                                 {w, h, feather->radius, 1}, feather->field, *out);
      !s.ok())
    return Err{s.error()};
  return GpuLayerBuffer{*out, w, h};
}

Result<GpuLayerBuffer> encode_matte_feather_composite(const KernelPipelines& matte, const KernelPipelines& box,
                                                      const KernelPipelines& composite, const GpuContext& ctx,
                                                      CommandEncoder& encoder, const PerPixelParams& key,
                                                      const BufferHandle& input, float radius,
                                                      const BufferHandle& base, const MaskedCompositeParams& params) {
  const std::uint32_t w = key.width, h = key.height;
  if (w == 0 || h == 0 || params.composite.width != w || params.composite.height != h)
    return Err{"gpu_matte_feather: the composite's size " + size_text(params.composite.width, params.composite.height) +
               " is not the key's " + size_text(w, h)};
  if (auto s = check_layer_input(base, w, h, "gpu_matte_feather"); !s.ok()) return Err{s.error()};
  auto feather = record_feather_field(matte, box, ctx, encoder, key, input, radius);
  if (!feather.ok()) return Err{feather.error()};
  auto block = create_params_buffer(ctx, params, "quorvane.gpu.matte_feather.composite.block");
  if (!block.ok()) return Err{block.error()};
  auto out = create_output_buffer(ctx, std::uint64_t(w) * h * 4, "quorvane.gpu.matte_feather.composite.out");
  if (!out.ok()) return Err{out.error()};
  const KernelPipelines specialised =
      specialised_main(ctx, composite, "matte_feather_composite", params.composite.mode_id);
  if (auto s = dispatch_key_pass(specialised, "main", "composite", ctx, encoder, feather->key, input,
                                 {w, h, feather->radius, 1}, feather->field, *out, {base, *block});
      !s.ok())
    return Err{s.error()};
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
  return download_layer_pixels(ctx, out->buffer, out->buffer->size(), params.width, params.height);
}

}  // namespace qv::gpu
