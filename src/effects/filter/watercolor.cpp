/*
 * Turns a record of watercolour settings into one GPU composite. resolve_watercolor bounds the
 * settings and turns the bleed length into whole pixels; encode_watercolor then records the masks,
 * the optional colour blur and the composite into an encoder it is given. Both entry points go
 * through these two steps in that order: run_watercolor_effect wraps them in a round trip for CPU
 * pixels, while record_watercolor_kernel adds them to its caller's encoder. Reading the record
 * checks no ranges, so a block has to pass through resolve_watercolor before it is encoded.
 */
#include "effects/filter/watercolor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "effects/filter/convolution.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/resident_mask.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/rgba_blur.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is never read; its type alone picks this overload. The description is built on the
// first call and shared after that, so the returned reference stays valid.
const json::RecordDesc& record_desc(const WatercolorParameters*) {
  using R = WatercolorParameters;
  static const json::RecordDesc d = json::record<R>(
      "WatercolorParameters", {json::field<&R::watercolorPower>("watercolorPower").defaulted(),
                               json::lenient<&R::watercolorSteps>("watercolorSteps").defaulted(),
                               json::field<&R::watercolorBleed>("watercolorBleed").defaulted(),
                               json::field<&R::watercolorBleedUnit>("watercolorBleedUnit").defaulted(),
                               json::field<&R::watercolorEdgeStrength>("watercolorEdgeStrength").defaulted(),
                               json::field<&R::watercolorBrightness>("watercolorBrightness").defaulted(),
                               json::field<&R::watercolorPaperGrain>("watercolorPaperGrain").defaulted(),
                               json::field<&R::watercolorGranulation>("watercolorGranulation").defaulted(),
                               json::field<&R::watercolorPigmentPooling>("watercolorPigmentPooling").defaulted(),
                               json::field<&R::watercolorWetEdge>("watercolorWetEdge").defaulted(),
                               json::field<&R::watercolorBloom>("watercolorBloom").defaulted()});
  return d;
}

Result<WatercolorParameters, json::JsonError> watercolor_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WatercolorParameters>(parameters);
}

namespace {

// The quality tier's octave count; the full tier's without a plan.
std::uint32_t plan_octaves(const EffectExecutionPlan* plan) { return plan ? plan->tier_values.octaves : 6; }

}  // namespace

ResolvedWatercolor resolve_watercolor(const WatercolorParameters& p, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t octaves) {
  ResolvedWatercolor out;
  // Rounding comes first because the blur radius is a whole number of pixels: a length of 0.4 px
  // becomes 0 and switches the softening off, while 0.5 px becomes 1.
  const float bleed = std::round(percent_length_to_pixels(p.watercolorBleedUnit, 0, width, height, p.watercolorBleed));
  // The sign test and the cap both come before the cast, since converting a negative or oversized
  // float to unsigned is undefined. A length of 60 px is held to 48.
  out.bleed = bleed > 0 ? std::uint32_t(std::min(bleed, 48.0f)) : 0;  // NaN counts as 0
  gpu::WatercolorParams& b = out.block;
  b.width = width;
  b.height = height;
  // The record may hold any count, even 0, which becomes 2 here; 100 becomes 32.
  b.steps = std::clamp<std::uint32_t>(p.watercolorSteps, 2, 32);
  b.power = clamp_unit(p.watercolorPower);
  b.edge_strength = clamp_unit(p.watercolorEdgeStrength);
  b.brightness = std::clamp(p.watercolorBrightness, -0.5f, 0.5f);
  b.mix_value = 1.0f;
  b.paper_grain = clamp_unit(p.watercolorPaperGrain);
  b.granulation = clamp_unit(p.watercolorGranulation);
  b.pigment_pooling = clamp_unit(p.watercolorPigmentPooling);
  b.wet_edge = clamp_unit(p.watercolorWetEdge);
  b.bloom = clamp_unit(p.watercolorBloom);
  b.noise_octaves = octaves;
  return out;
}

Result<gpu::GpuLayerBuffer> encode_watercolor(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                              gpu::CommandEncoder& encoder, const gpu::BufferHandle& source,
                                              const ResolvedWatercolor& resolved) {
  // The frame size is taken from the block, so the block must have been resolved for the size of
  // the source buffer.
  const std::uint32_t w = resolved.block.width, h = resolved.block.height, bleed = resolved.bleed;
  auto base = record_derived_mask(registry, ctx, encoder, gpu::MaskSource::Luminance, source, w, h);
  if (!base.ok()) return Err{base.error()};
  // The wash mask is blurred with at least 1 even when there is no bleed; only the colour
  // softening further down is dropped in that case.
  const std::array<MaskOp, 2> wash_ops{MaskBlur{std::max<std::uint64_t>(bleed, 1), 2}, MaskSmoothstep{8, 245}};
  auto wash = encode_mask_ops(registry, ctx, encoder, *base, wash_ops);
  if (!wash.ok()) return Err{wash.error()};
  // Gradients are taken first, then cut to a range, and the resulting lines blurred last. Half the
  // bleed is held to 1..4: a bleed of 0 gives 1, 6 gives 3, and 8 or more gives 4.
  const std::array<MaskOp, 3> edge_ops{MaskSobel{}, MaskSmoothstep{22, 150},
                                       MaskBlur{std::clamp<std::uint64_t>(bleed / 2, 1, 4), 1}};
  auto edge = encode_mask_ops(registry, ctx, encoder, *base, edge_ops);
  if (!edge.ok()) return Err{edge.error()};
  // The softened slot starts out as the source itself, so with no bleed the composite still has a
  // valid buffer to read there.
  gpu::WatercolorInputs inputs{source, source, wash->buffer, edge->buffer};
  if (bleed > 0) {
    const gpu::KernelPipelines* blur = registry.find("rgba_blur");
    if (!blur) return Err{std::string("gpu_watercolor: the pipeline registry has no RGBA blur")};
    const std::vector<float> weights = gaussian_kernel_weights(std::int32_t(bleed));
    auto softened = gpu::record_separable_rgba_blur(*blur, ctx, encoder, w, h, source, bleed, weights);
    if (!softened.ok()) return Err{softened.error()};
    inputs.softened = softened->buffer;
  }
  // This only records work. The returned buffer has its pixels once the caller's encoder has been
  // submitted and has finished.
  auto out = gpu::dispatch_watercolor_kernel(registry, ctx, encoder, resolved.block, inputs);
  if (!out.ok()) return Err{out.error()};
  return gpu::GpuLayerBuffer{*out, w, h};
}

Result<CpuEffectOutput> run_watercolor_effect(const CpuEffectCall& call, const WatercolorParameters& parameters) {
  // Widening before the product keeps it from wrapping at 32 bits: 40000 x 30000 x 4 is 4.8
  // billion bytes.
  const std::uint64_t expected = std::uint64_t(call.width) * call.height * 4;
  if (call.pixels.size() != expected)
    return Err{"Watercolor: image size mismatch (" + std::to_string(call.pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (call.width == 0 || call.height == 0) return CpuEffectOutput{call.pixels, call.width, call.height};
  const ResolvedWatercolor resolved = resolve_watercolor(parameters, call.width, call.height, plan_octaves(call.plan));
  // The callback holds the resolved settings by reference, so it has to run before this function
  // returns.
  auto out = gpu::run_image_round_trip(
      "quorvane.gpu.watercolor", call.pixels, call.width, call.height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) { return encode_watercolor(registry, ctx, enc, input, resolved); });
  if (!out.ok()) return Err{out.error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

Result<gpu::GpuLayerBuffer> record_watercolor_kernel(const WatercolorParameters& parameters,
                                                     const ResidentKernelCall& call) {
  return encode_watercolor(call.registry, call.ctx, call.encoder, call.input,
                           resolve_watercolor(parameters, call.width, call.height, plan_octaves(call.plan)));
}

}  // namespace qv::effects
