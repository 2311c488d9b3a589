/*
 * Turns the fields an effect declares into scalar masks on the GPU, keyed by binding. For each
 * binding the input is chosen first, then resolved along one of three routes: derived from the
 * layer, taken from the attached mask, or computed as bytes on the CPU and uploaded. The first two
 * still need their operations, which are recorded into the caller's encoder; the third arrives
 * finished. Warnings travel beside the fields, while an error ends the whole call.
 */
#include "effects/resident_field.hpp"

#include <variant>

#include "gpu/scalar_blur.hpp"

namespace qv::effects {
namespace {

using document::EffectFieldInput;

constexpr const char* kMissingLayerMask =
    "The effect requested an attached layer mask, but none is available; using a zero field";

// Bytes become floats by division by 255, so 51 gives 0.2 and 255 gives 1. The result is labelled
// with the context's size, not the mask's own, so the mask must already have that size.
Result<ResidentScalarMask> upload_field(const ResidentFieldContext& ctx, const ByteMask& mask) {
  std::vector<float> values(mask.data.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(mask.data[i]) / 255.0f;
  auto buffer = gpu::create_scalar_field_buffer(ctx.ctx, values);
  if (!buffer.ok()) return Err{buffer.error()};
  return ResidentScalarMask{*buffer, ctx.width, ctx.height};
}

Result<ResidentScalarMask> resolve_one(const EffectFieldInput& input, const ResidentFieldContext& ctx,
                                       std::optional<FieldWarning>& warning) {
  const std::vector<MaskOp> ops = build_effect_field_mask_ops(input);
  // A placeholder only: each branch below either assigns it or returns before it is read.
  Result<ResidentScalarMask> source = ResidentScalarMask{};
  if (std::holds_alternative<document::SourceAlpha>(input.source) ||
      std::holds_alternative<document::SourceLuminance>(input.source)) {
    const auto kind = std::holds_alternative<document::SourceAlpha>(input.source) ? gpu::MaskSource::Alpha
                                                                                  : gpu::MaskSource::Luminance;
    source = record_derived_mask(ctx.registry, ctx.ctx, ctx.encoder, kind, ctx.layer, ctx.width, ctx.height);
  } else if (std::holds_alternative<document::LayerMaskSource>(input.source)) {
    // Sizes must match exactly: a 64x64 mask in a 128x128 frame takes the zero field and the
    // warning.
    if (ctx.layer_mask && ctx.layer_mask->width == ctx.width && ctx.layer_mask->height == ctx.height) {
      source = *ctx.layer_mask;
    } else {
      warning = FieldWarning{"missing-layer-mask", kMissingLayerMask};
      // The zero field is still run through the operations below, so they decide what the effect
      // finally sees. Widening before the multiplication keeps the byte count from wrapping in 32
      // bits, as 65536 x 65536 would.
      source = upload_field(
          ctx, ByteMask{std::vector<std::uint8_t>(std::size_t(ctx.width) * ctx.height, 0), ctx.width, ctx.height});
    }
  } else {
    // Final bytes (its operations applied), from the CPU resolver's cache when it holds them.
    auto resolved =
        resolve_effect_field(input, FieldContext{.width = ctx.width, .height = ctx.height, .assets = ctx.assets});
    if (!resolved.ok()) return Err{resolved.error()};
    warning = resolved->warning;
    // Returns early because these bytes already include the operations; falling through would
    // apply them twice.
    return upload_field(ctx, resolved->mask);
  }
  if (!source.ok()) return Err{source.error()};
  return encode_mask_ops(ctx.registry, ctx.ctx, ctx.encoder, *source, ops);
}

}  // namespace

Result<ResidentEffectFields> resolve_resident_effect_fields(std::string_view effect_type, const json::Value& parameters,
                                                            std::span<const PlanFieldBinding> bindings,
                                                            const ResidentFieldContext& ctx) {
  ResidentEffectFields fields;
  for (const PlanFieldBinding& binding : bindings) {
    auto input = declared_field_input(effect_type, parameters, binding);
    if (!input.ok()) return Err{input.error()};
    // An empty input means this binding has no field: nothing is stored, and a later find for its
    // key gives null.
    if (!*input) continue;
    std::optional<FieldWarning> warning;
    auto field = resolve_one(**input, ctx, warning);
    if (!field.ok()) return Err{field.error()};
    // emplace keeps an existing entry, so if a key were repeated the first field would stay.
    fields.by_key.emplace(binding.key, std::move(*field));
    if (warning) fields.warnings.emplace_back(binding.key, std::move(*warning));
  }
  return fields;
}

}  // namespace qv::effects
