/*
 * Composites a layer through a mask whose one child is a feathered matte, by recording the matte's
 * feather passes and the masked composite together into the open batch. A check on the descriptors
 * first decides whether the child qualifies and yields its kernel values; the recording step then
 * finds the three kernels, puts the layer and the base on the GPU and encodes the passes. An empty
 * optional means nothing was recorded and the caller draws the mask by walking it, while an error
 * inside the optional ends the composite.
 */
#include "render/resident_matte_mask.hpp"

#include "effects/effect_registry.hpp"
#include "effects/execution_plan.hpp"
#include "effects/select_mask/matte.hpp"
#include "gpu/context.hpp"
#include "gpu/matte_feather.hpp"
#include "render/render_path.hpp"
#include "render/resident_composite.hpp"
#include "render/resident_walk_composite.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

// The matte the walk would run on the GPU's feather passes as the mask's whole picture: drawn on
// the layer, replacing it plainly, resident, feathered within the passes' radius. Parameters the
// walk would fail on are left to it.
std::optional<effects::MatteKernel> own_feathered_matte(const document::MaskGroup& mask,
                                                        std::span<const document::StackItem> children,
                                                        std::uint32_t width, std::uint32_t height,
                                                        float render_scale) {
  if (mask.source != document::MaskSource::Image || children.size() != 1) return std::nullopt;
  const auto* effect = std::get_if<document::EffectDescriptor>(&children[0]);
  // A matte that does not plainly replace what it keys would need a composite of its own inside
  // the mask, which these passes do not record.
  if (!effect || effect->type != "matte" || !replaces_plainly(layer_fields_of(children[0])) ||
      !effects::effect_resident_eligible(effect->type, effect->parameters))
    return std::nullopt;
  // Only the plan's success counts here; the plan itself is discarded.
  if (!effects::build_effect_execution_plan(effect->type, effect->parameters, effects::render_quality_tier(render_scale)).ok())
    return std::nullopt;
  auto parameters = effects::matte_parameters_from_value(effect->parameters);
  if (!parameters.ok()) return std::nullopt;
  const effects::MatteKernel k = effects::matte_kernel(*parameters, width, height);
  // A feather of 0.3 is turned away by the first test, while 0.5 goes on to the radius check,
  // which can still refuse it.
  if (k.feather < 0.5f || !gpu::matte_feather_radius(k.feather).ok()) return std::nullopt;
  return k;
}

}  // namespace

std::optional<Result<LayerImage>> composite_through_own_matte(const document::MaskGroup& mask,
                                                              std::span<const document::StackItem> children,
                                                              const MaskedLayerComposite& how, const LayerImage& base,
                                                              const LayerImage& output, ResidentBatch& batch,
                                                              const StackRenderContext& ctx) {
  const std::uint32_t w = output.width, h = output.height;
  const auto matte = own_feathered_matte(mask, children, w, h, ctx.preview_scale);
  const auto *feather = gpu::find_shared_kernel("matte_feather"), *box = gpu::find_shared_kernel("box_blur"),
             *folded = gpu::find_shared_kernel("matte_feather_composite");
  // Refusals up to the device check leave the batch untouched. From the uploads on, a failure
  // comes back as an error, and the caller returns it without trying the walk.
  if (!matte || !feather || !box || !folded) return std::nullopt;
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return std::nullopt;
  const gpu::GpuContext& gpu = **device;
  auto input = layer_image_to_gpu(output, gpu);
  if (!input.ok()) return Err{input.error()};
  auto below = layer_image_to_gpu(base, gpu);
  if (!below.ok()) return Err{below.error()};
  const gpu::ChannelOpacity gates = composite_channel_gates(how.channel_opacity);
  const gpu::MaskedCompositeParams params{
      {w, h, how.mode_id, how.opacity, gates.red, gates.green, gates.blue, gates.alpha}, how.source, how.flags};
  // No flush comes first: the passes join the encoder that may still hold the work that made
  // `output`.
  auto out = record_into_resident_batch(batch, gpu, ctx.cache, 1, [&](gpu::CommandEncoder& enc) {
    return gpu::encode_matte_feather_composite(*feather, *box, *folded, gpu, enc, matte->params, (*input)->buffer,
                                               matte->feather, (*below)->buffer, params);
  });
  if (!out.ok()) return Err{out.error()};
  const auto& effect = std::get<document::EffectDescriptor>(children[0]);
  // The matte does not pass through render_resident_group on this route, so its trace entry is
  // written here.
  note_render_path_effect(ctx.trace, {effect.id, effect.type, "gpuResident",
                                      layer_image_is_gpu(output) ? "gpu" : "cpu", "gpu"});
  return make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
}

}  // namespace qv
