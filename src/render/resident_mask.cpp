#include "render/resident_mask.hpp"

#include <algorithm>
#include <vector>

#include "gpu/context.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pipeline.hpp"
#include "gpu/pipeline_registry.hpp"
#include "render/layer_mask.hpp"
#include "render/resident_composite.hpp"
#include "render/resident_matte_mask.hpp"
#include "render/resident_walk.hpp"
#include "render/stack_queries.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

constexpr std::uint32_t kSourceAlpha = 0, kSourceLuminance = 1, kSourceNone = 2;
constexpr std::uint32_t kFlagInvert = 1, kFlagMatte = 2;

// The children stay on the GPU: the mask pass reads their picture where the walk left it.
Result<LayerImage> walk_resident(std::span<const document::StackItem> items, LayerImage start,
                                 const StackRenderContext& ctx, const std::string& prefix) {
  return resident_walk_in_new_scope(items, std::move(start), ctx, prefix);
}

// The masked layer, recorded into the batch. Without a picture (nothing drawn) the layer stands
// in the mask's binding and is not read there.
Result<LayerImage> record_mask_pass(const gpu::GpuContext& gpu, ResidentBatch& batch, EffectCache* cache,
                                    const gpu::LayerMaskParams& params, const LayerImage* picture,
                                    const LayerImage& layer, const LayerImage& base) {
  const auto* pipelines = gpu::find_shared_kernel("layer_mask");
  if (!pipelines) return Err{"the layer mask kernel is missing from the pipeline registry"};
  auto layer_buffer = layer_image_to_gpu(layer, gpu);
  if (!layer_buffer.ok()) return Err{layer_buffer.error()};
  auto mask_buffer = picture ? layer_image_to_gpu(*picture, gpu) : layer_buffer;
  if (!mask_buffer.ok()) return Err{mask_buffer.error()};
  auto base_buffer = params.flags & kFlagMatte ? layer_image_to_gpu(base, gpu) : layer_buffer;
  if (!base_buffer.ok()) return Err{base_buffer.error()};
  auto out = record_into_resident_batch(batch, gpu, cache, 1, [&](gpu::CommandEncoder& enc) -> Result<gpu::GpuLayerBuffer> {
    const gpu::KernelPass pass{*pipelines,  "main",        gpu::pass_labels("quorvane.gpu.layer_mask"),
                               std::uint64_t(params.width) * params.height * 4, params.width, params.height};
    auto buffer = gpu::record_kernel_pass(
        gpu, enc, pass, gpu::params_bytes(params),
        {(*mask_buffer)->buffer, (*layer_buffer)->buffer, (*base_buffer)->buffer, nullptr});
    if (!buffer.ok()) return Err{buffer.error()};
    return gpu::GpuLayerBuffer{*buffer, params.width, params.height};
  });
  if (!out.ok()) return Err{out.error()};
  return make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
}

// As the CPU composite decides: a matte's mixed result replaces the image below when it is
// normal at full opacity, ungated and not forced over (the mix already holds the base).
bool matte_replaces(const LayerFields& f) {
  const bool normal = !f.blend_mode || *f.blend_mode == "normal";
  return normal && f.opacity >= 1 && !f.force_over &&
         (!f.channel_opacity || channel_opacity_is_identity(*f.channel_opacity));
}

}  // namespace

bool masked_composite_fits_gpu(const LayerImage& base, const LayerImage& output) {
  if (base.width != output.width || base.height != output.height) return false;
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok() || gpu::gpu_device_lost() || !gpu::find_shared_kernel("layer_mask") ||
      !gpu::find_shared_kernel("composite") || !gpu::find_shared_kernel("composite_masked"))
    return false;
  return gpu::check_binding_size(**device, std::uint64_t(output.width) * output.height * 4, "quorvane.gpu.layer_mask.out")
      .ok();
}

Result<LayerImage> composite_masked_resident(const document::MaskGroup& mask, bool matte, const LayerFields& fields,
                                             const LayerImage& base, const LayerImage& output, ResidentBatch& batch,
                                             const StackRenderContext& ctx) {
  const std::vector<document::StackItem> children = collect_enabled_stack_items(mask.children, ctx.timeline_time);
  const std::uint32_t drawn_source =
      mask.interpretation == document::MaskInterpretation::Alpha ? kSourceAlpha : kSourceLuminance;
  const float opacity = std::min(fields.opacity, 1.0f);
  const std::uint32_t mode_id = document::blend_mode_id(fields.blend_mode);
  // A layer that is not a matte is composited over even when normal at full opacity (its
  // masked-out pixels show the base), through the mask in the same pass.
  const MaskedLayerComposite how{drawn_source, mask.invert ? kFlagInvert : 0, opacity, mode_id, fields.channel_opacity};
  if (!matte)
    if (auto folded = composite_through_own_matte(mask, children, how, base, output, batch, ctx))
      return std::move(*folded);

  // The children's own batch reads `output`: what made it is submitted first.
  if (auto s = flush_resident_batch(batch, ctx.cache); !s.ok()) return Err{s.error()};
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const gpu::GpuContext& gpu = **device;
  const std::uint32_t w = output.width, h = output.height;
  std::optional<LayerImage> picture;
  if (!children.empty()) {
    auto drawn = render_mask_stack(mask, children, w, h, ctx, &output, walk_resident);
    if (!drawn.ok()) return drawn;
    picture = std::move(*drawn);
  }
  const gpu::LayerMaskParams params{
      .width = w,
      .height = h,
      .source = picture ? drawn_source : kSourceNone,
      .flags = how.flags | (matte ? kFlagMatte : 0),
  };
  // Without a picture the layer stands in the mask's binding, its bytes unused.
  if (!matte)
    return composite_masked_layer_gpu(gpu, batch, ctx.cache, base, output,
                                      {picture ? *picture : output, params.source, params.flags}, opacity, mode_id,
                                      fields.channel_opacity);
  auto masked = record_mask_pass(gpu, batch, ctx.cache, params, picture ? &*picture : nullptr, output, base);
  if (!masked.ok() || matte_replaces(fields)) return masked;
  return composite_layer_gpu(gpu, batch, ctx.cache, base, *masked, w, h, opacity, mode_id, fields.channel_opacity);
}

}  // namespace qv
