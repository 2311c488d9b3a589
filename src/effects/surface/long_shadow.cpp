/*
 * Resolves a long shadow's record into the block of a directional gather and runs that gather on
 * the CPU over a caster mask. The resolver also decides whether there is a shadow to draw; when
 * there is none, the run returns its input. Otherwise the mask bytes and the pixels are unpacked,
 * processed in bands of rows into a separate buffer, and packed again.
 */
#include "effects/surface/long_shadow.hpp"

#include <algorithm>
#include <cmath>

#include "effects/effect_field.hpp"
#include "effects/length_units.hpp"
#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"
#include "gpu/surface/field_gathers.hpp"
#include "logging/logging.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument only selects the overload. The names listed here are the JSON keys, so changing one
// changes which documents can be read.
const json::RecordDesc& record_desc(const LongShadowParameters*) {
  using R = LongShadowParameters;
  static const json::RecordDesc d = json::record<R>(
      "LongShadowParameters", {json::field<&R::longShadowAngle>("longShadowAngle").defaulted(),
                               json::field<&R::longShadowLength>("longShadowLength").defaulted(),
                               json::field<&R::longShadowLengthUnit>("longShadowLengthUnit").defaulted(),
                               json::field<&R::longShadowSoftness>("longShadowSoftness").defaulted(),
                               json::field<&R::longShadowIntensity>("longShadowIntensity").defaulted(),
                               json::field<&R::longShadowThreshold>("longShadowThreshold").defaulted(),
                               json::field<&R::longShadowKnee>("longShadowKnee").defaulted(),
                               json::lenient<&R::longShadowSamples>("longShadowSamples").defaulted(),
                               json::field<&R::longShadowColor>("longShadowColor").defaulted(),
                               json::field<&R::longShadowBlend>("longShadowBlend").defaulted()});
  return d;
}

Result<LongShadowParameters, json::JsonError> long_shadow_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LongShadowParameters>(parameters);
}

std::optional<gpu::DirGatherParams> resolve_long_shadow_params(const LongShadowParameters& p, std::uint32_t width,
                                                               std::uint32_t height) {
  // A negative or NaN length becomes 0 before the conversion, and the outer max drops a negative
  // result.
  const float length = std::max(percent_length_to_pixels(p.longShadowLengthUnit, 0, width, height,
                                                         p.longShadowLength > 0 ? p.longShadowLength : 0.0f),
                                0.0f);
  const float intensity = p.longShadowIntensity > 0 ? p.longShadowIntensity : 0.0f;
  // Opacity is the colour's alpha byte: 128 gives about 0.502.
  const float opacity = std::min(float(p.longShadowColor[3]) / 255.0f, 1.0f);
  // The length test is negated so that a NaN from the conversion also counts as no shadow. A fully
  // transparent colour ends here too, whatever the intensity.
  if (!(length >= 0.001f) || intensity < 0.0001f || opacity < 0.0001f) return std::nullopt;
  // At least one sample, so the gather has something to take, and at most 256, which bounds the
  // work per pixel.
  const std::uint32_t samples = std::clamp(p.longShadowSamples, 1u, 256u);
  log::trace("skelvarin::long_shadow", "resolved long shadow parameters",
             {{"length", double(length)}, {"samples", samples}});
  const float angle = p.longShadowAngle * 0.017453292f;
  // NaN becomes 0 here because std::clamp would return it unchanged.
  const auto unit = [](float v, float hi) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, hi); };
  // The numbered slots have general names, so their order is the contract with the kernel:
  // threshold, knee, softness, intensity, opacity. The ink stays in 0..255 while the opacity is
  // already 0..1. The knee stops at 0.5, unlike the threshold and softness, which go up to 1.
  return gpu::DirGatherParams{.width = width,
                              .height = height,
                              .samples = samples,
                              .dir_x = std::cos(angle),
                              .dir_y = std::sin(angle),
                              .length_px = length,
                              .p0 = unit(p.longShadowThreshold, 1),
                              .p1 = unit(p.longShadowKnee, 0.5f),
                              .p2 = unit(p.longShadowSoftness, 1),
                              .p3 = intensity,
                              .p4 = opacity,
                              .ink_r = float(p.longShadowColor[0]),
                              .ink_g = float(p.longShadowColor[1]),
                              .ink_b = float(p.longShadowColor[2]),
                              .blend_mode = p.longShadowBlend == "normal" || p.longShadowBlend == "source-over" ? 1.0f
                                                                                                              : 0.0f};
}

// A missing plan is an error even if the shadow would turn out invisible, because it is tested
// before the record is resolved.
Result<CpuEffectOutput> run_long_shadow_effect(const CpuEffectCall& call, const LongShadowParameters& parameters) {
  if (!call.plan) return Err{std::string("Long Shadow execution plan missing")};
  if (auto s = optics::check_frame(call, "Long Shadow"); !s.ok()) return Err{s.error()};
  const auto block = resolve_long_shadow_params(parameters, call.width, call.height);
  if (call.width == 0 || call.height == 0 || !block) return CpuEffectOutput{call.pixels, call.width, call.height};
  // Looked up only after the early return, so a call with no visible shadow needs no caster field.
  // Past that point a missing field is an error, not an empty shadow.
  const ResolvedEffectField* field = call.fields ? call.fields->find("casterField") : nullptr;
  if (!field) return Err{std::string("Long Shadow is missing casterField")};
  // The gather takes the mask as floats in 0..1, so a byte of 51 becomes 0.2. The conversion is
  // done once, ahead of the bands that share it.
  std::vector<float> caster(field->mask.data.size());
  for (size_t i = 0; i < caster.size(); ++i) caster[i] = float(field->mask.data[i]) / 255.0f;
  const std::vector<std::uint32_t> in = optics::layer_words(call.pixels);
  std::vector<std::uint32_t> out(in.size());
  // The bands read the unpacked input and write to another buffer, so a gather reaching along the
  // shadow's direction does not pick up finished pixels.
  for_row_bands(call.height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::field_long_shadow_cpu_rows(*block, in.data(), caster.data(), out.data(), y0, y1);
  });
  return CpuEffectOutput{optics::layer_bytes(out), call.width, call.height};
}

}  // namespace qv::effects
