/*
 * Joins an item's output to the image below it. When the two have the same size and a device
 * exists, the blend goes to the GPU composite with the open batch. Otherwise both images are
 * brought into main memory and blended there as bytes. If the sizes differ, the batch is flushed
 * before that, so work still recorded in it is submitted before pixels are read.
 */
#include "render/resident_walk_composite.hpp"

#include <cmath>

#include "gpu/context.hpp"
#include "render/layer_blend.hpp"
#include "render/resident_composite.hpp"
#include "render/stack_queries.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

Result<LayerImage> composite_bytes(const LayerFields& f, const Bytes& base, std::uint32_t bw, std::uint32_t bh,
                                   Bytes layer, std::uint32_t lw, std::uint32_t lh) {
  auto out = composite_layer_cpu(base, bw, bh, std::move(layer), lw, lh, f.opacity, f.blend_mode, f.force_over,
                                 f.channel_opacity);
  // The blended size comes from the result, not from either operand, because the two may differ
  // here.
  if (!out.ok()) return Err{std::move(out).error()};
  return make_cpu_layer_image(std::move(out->pixels), out->width, out->height);
}

}  // namespace

bool replaces_plainly(const LayerFields& f) {
  const bool normal = !f.blend_mode || *f.blend_mode == "normal";
  // An opacity of 0.9999995 counts as full for an effect layer but not for an image layer, which
  // is then composited.
  const bool opaque = f.image_layer ? f.opacity >= 1 : std::fabs(f.opacity - 1.0f) <= 1e-6f;
  const bool identity = !f.channel_opacity || channel_opacity_is_identity(*f.channel_opacity);
  return normal && opaque && identity && !f.mask_active && !f.force_over;
}

Result<LayerImage> composite_item_output(const LayerFields& f, const LayerImage& base, LayerImage output,
                                         ResidentBatch& batch, EffectCache* cache, RenderPathProbe* trace) {
  const auto& device = gpu::shared_gpu_device();
  const gpu::GpuContext* ctx = device.ok() ? *device : nullptr;
  if (base.width == output.width && base.height == output.height) {
    if (ctx)
      return composite_layer_gpu(*ctx, batch, cache, base, output, output.width, output.height, f.opacity,
                                 document::blend_mode_id(f.blend_mode), f.channel_opacity);
    // With no device, equal-sized images can still be blended, but only if both are already in
    // main memory.
    if (layer_image_is_gpu(base)) return Err{"GPU buffer present without context (composite path)"};
    if (layer_image_is_gpu(output)) return Err{"GPU buffer present without context (composite result)"};
  } else if (auto s = flush_resident_batch(batch, cache); !s.ok()) {
    return Err{s.error()};
  }
  // Read before `output` is moved into the operands, since its size is still needed for the blend.
  const std::uint32_t width = output.width, height = output.height;
  auto operands = cpu_composite_operands(base, std::move(output), ctx, "dim-changing composite", trace);
  if (!operands.ok()) return Err{operands.error()};
  return composite_bytes(f, *operands->base, base.width, base.height, std::move(operands->layer), width, height);
}

}  // namespace qv
