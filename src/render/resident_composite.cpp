/*
 * Puts one layer over a base image, either as a pass recorded into the frame's batch or by
 * blending bytes on the CPU. The plain composite picks between the two and submits the batch
 * before going to the CPU; the masked one has the GPU route alone, and both share
 * record_composite. The operand helper at the end serves CPU composites done elsewhere: it shares
 * the base's bytes and gives the caller its own copy of the layer's, without touching a batch.
 */
#include "render/resident_composite.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/composite.hpp"
#include "gpu/pipeline.hpp"
#include "render/layer_blend.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

// NaN is tested first because it compares false with both bounds and would pass through the clamp.
// 1.5 becomes 1 and -0.2 becomes 0.
float clamp_unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Through the mask's picture when there is one, by its own kernel.
Result<LayerImage> record_composite(const gpu::GpuContext& ctx, const gpu::KernelPipelines& pipelines,
                                    ResidentBatch& batch, EffectCache* cache, const LayerImage& base,
                                    const LayerImage& layer, const CompositeMask* mask, std::uint32_t w,
                                    std::uint32_t h, float opacity, std::uint32_t mode_id,
                                    const std::optional<document::ChannelOpacity>& channels) {
  // The operands become buffers before the batch is touched, so a failure here records nothing. A
  // buffer may still be the output of a pending per-pixel run; record_into_resident_batch records
  // that run ahead of this pass.
  auto base_buffer = layer_image_to_gpu(base, ctx);
  if (!base_buffer.ok()) return Err{base_buffer.error()};
  auto layer_buffer = layer_image_to_gpu(layer, ctx);
  if (!layer_buffer.ok()) return Err{layer_buffer.error()};
  // Without a mask the layer's buffer stands in to give the variable a value; the unmasked branch
  // below does not read it.
  auto mask_buffer = mask ? layer_image_to_gpu(mask->picture, ctx) : layer_buffer;
  if (!mask_buffer.ok()) return Err{mask_buffer.error()};
  const gpu::ChannelOpacity gates = composite_channel_gates(channels);
  // The lambda captures by reference, which holds because it is called before
  // record_into_resident_batch returns. Either branch records one pass, matching the count of 1.
  auto out = record_into_resident_batch(batch, ctx, cache, 1, [&](gpu::CommandEncoder& enc) {
    if (!mask)
      return gpu::encode_composite_pass(pipelines, ctx, enc, (*base_buffer)->buffer, (*layer_buffer)->buffer, w, h,
                                        mode_id, opacity, gates);
    const gpu::MaskedCompositeParams params{
        {w, h, mode_id, opacity, gates.red, gates.green, gates.blue, gates.alpha}, mask->source, mask->flags};
    return gpu::encode_masked_composite_pass(pipelines, ctx, enc, (*base_buffer)->buffer, (*layer_buffer)->buffer,
                                             (*mask_buffer)->buffer, params);
  });
  if (!out.ok()) return Err{out.error()};
  return make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
}

// Reads both images as bytes and answers a CPU image. A failed read of either one returns its
// error, and no blend is made.
Result<LayerImage> composite_on_cpu(const gpu::GpuContext& ctx, const LayerImage& base, const LayerImage& layer,
                                    std::uint32_t w, std::uint32_t h, float opacity, std::uint32_t mode_id,
                                    const std::optional<document::ChannelOpacity>& channels) {
  auto base_bytes = layer_image_to_cpu(base, ctx);
  if (!base_bytes.ok()) return Err{base_bytes.error()};
  auto layer_bytes = layer_image_to_cpu(layer, ctx);
  if (!layer_bytes.ok()) return Err{layer_bytes.error()};
  // Mode 0 has its own blend function; other ids are turned into the mode's text for blend_images.
  Bytes out = mode_id == 0 ? composite_normal_bytes(**base_bytes, **layer_bytes, opacity)
                           : blend_images(**base_bytes, **layer_bytes, blend_mode_text(mode_id), opacity);
  // Comes after the blend because it works on the blended result together with the base bytes.
  if (channels) apply_channel_opacity(**base_bytes, out, *channels);
  return make_cpu_layer_image(std::move(out), w, h);
}

}  // namespace

gpu::ChannelOpacity composite_channel_gates(const std::optional<document::ChannelOpacity>& c) {
  // No gates given means a default-constructed ChannelOpacity, without any clamping.
  if (!c) return {};
  return {clamp_unit(c->red), clamp_unit(c->green), clamp_unit(c->blue), clamp_unit(c->alpha)};
}

Result<LayerImage> composite_layer_gpu(const gpu::GpuContext& ctx, ResidentBatch& batch, EffectCache* cache,
                                       const LayerImage& base, const LayerImage& layer, std::uint32_t width,
                                       std::uint32_t height, float opacity, std::uint32_t mode_id,
                                       const std::optional<document::ChannelOpacity>& channel_opacity) {
  const auto& registry = gpu::shared_gpu_registry();
  // A registry that failed to load leaves the pointer null, which leads to the CPU route just as a
  // missing kernel does.
  const auto* pipelines = registry.ok() ? (*registry)->find("composite") : nullptr;
  // The size is computed in 64 bits at four bytes per pixel, so 1920 x 1080 asks for 8294400
  // bytes.
  const bool bindable =
      gpu::check_binding_size(ctx, std::uint64_t(width) * height * 4, "quorvane.gpu.composite.out").ok();
  if (pipelines && bindable && !gpu::gpu_device_lost())
    return record_composite(ctx, *pipelines, batch, cache, base, layer, nullptr, width, height, opacity, mode_id,
                            channel_opacity);
  // Read-backs must see every pass recorded so far.
  if (auto s = submit_resident_batch(batch, ctx, cache); !s.ok()) return Err{s.error()};
  // The batch has no open encoder at this point; the next recorder starts a new one.
  return composite_on_cpu(ctx, base, layer, width, height, opacity, mode_id, channel_opacity);
}

Result<LayerImage> composite_masked_layer_gpu(const gpu::GpuContext& ctx, ResidentBatch& batch, EffectCache* cache,
                                              const LayerImage& base, const LayerImage& layer,
                                              const CompositeMask& mask, float opacity, std::uint32_t mode_id,
                                              const std::optional<document::ChannelOpacity>& channel_opacity) {
  const auto& registry = gpu::shared_gpu_registry();
  const auto* pipelines = registry.ok() ? (*registry)->find("composite_masked") : nullptr;
  // There is no CPU fallback here, so a missing kernel is an error for the caller.
  if (!pipelines) return Err{"the masked composite kernel is missing from the pipeline registry"};
  // The pass takes its size from the layer, so the base has to be of that size too.
  return record_composite(ctx, *pipelines, batch, cache, base, layer, &mask, layer.width, layer.height, opacity,
                          mode_id, channel_opacity);
}

namespace {

Result<std::shared_ptr<const Bytes>> cpu_pixels_for_composite(const LayerImage& image, const gpu::GpuContext* ctx,
                                                              const std::string& role, RenderPathProbe* trace) {
  if (!layer_image_is_gpu(image)) {
    const auto& bytes = std::get<std::shared_ptr<const Bytes>>(image.pixels);
    // A null pointer becomes an empty byte array, which keeps the operands' base from ever being
    // null.
    return bytes ? bytes : std::make_shared<const Bytes>();
  }
  if (!ctx) return Err{"GPU buffer present without context (" + role + ")"};
  auto bytes = layer_image_to_cpu(image, *ctx);
  if (!bytes.ok()) return Err{bytes.error()};
  // Counted after the read-back has succeeded; CPU images return earlier and add nothing to the
  // probe.
  count_render_path(trace, RenderPathCount::RgbaReadback);
  return std::move(*bytes);
}

}  // namespace

Result<CpuCompositeOperands> cpu_composite_operands(const LayerImage& base, LayerImage layer,
                                                    const gpu::GpuContext* ctx, std::string_view role,
                                                    RenderPathProbe* trace) {
  auto below = cpu_pixels_for_composite(base, ctx, std::string(role) + " base", trace);
  if (!below.ok()) return Err{below.error()};
  // Avoids a copy when no one else holds the bytes. The layer is read again below, so
  // take_sole_cpu_bytes must leave it intact when it answers nothing.
  if (auto own = take_sole_cpu_bytes(std::move(layer))) return CpuCompositeOperands{std::move(*below), std::move(*own)};
  auto bytes = cpu_pixels_for_composite(layer, ctx, std::string(role) + " result", trace);
  if (!bytes.ok()) return Err{bytes.error()};
  // The bytes may be shared with other images, so the caller gets a copy it can change.
  return CpuCompositeOperands{std::move(*below), Bytes(**bytes)};
}

}  // namespace qv
