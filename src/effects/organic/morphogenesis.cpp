/*
 * Turns morphogenesis settings into a picture on the GPU. JSON is read into a plain record whose
 * numbers and texts are not range-checked; morphogenesis_params later resolves that record against
 * the image size into the numeric block the kernel takes. Both render entries share that builder:
 * one takes CPU pixels through upload, recording, submission and read-back, the other adds its
 * pass to the caller's encoder. Out-of-range and non-finite controls are therefore settled in one
 * place for both.
 */
#include "effects/organic/morphogenesis.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/hex_color.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MorphogenesisParameters*) {
  using R = MorphogenesisParameters;
  // Built on the first call and shared afterwards; the pointer argument is unnamed and just
  // selects this overload. The seed goes through json::lenient where the other fields use
  // json::field.
  static const json::RecordDesc d = json::record<R>(
      "MorphogenesisParameters",
      {json::field<&R::pattern>("pattern").defaulted(), json::field<&R::spacing>("spacing").defaulted(),
       json::field<&R::spacingUnit>("spacingUnit").defaulted(), json::field<&R::thickness>("thickness").defaulted(),
       json::field<&R::bend>("bend").defaulted(), json::field<&R::detail>("detail").defaulted(),
       json::field<&R::stretch>("stretch").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::contourDensity>("contourDensity").defaulted(),
       json::field<&R::sourceInfluence>("sourceInfluence").defaulted(), json::field<&R::phase>("phase").defaulted(),
       json::lenient<&R::seed>("seed").defaulted(), json::field<&R::outputMode>("outputMode").defaulted(),
       json::field<&R::foregroundColor>("foregroundColor").defaulted(),
       json::field<&R::backgroundColor>("backgroundColor").defaulted(), json::field<&R::invert>("invert").defaulted()});
  return d;
}

Result<MorphogenesisParameters, json::JsonError> morphogenesis_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MorphogenesisParameters>(parameters);
}

namespace {

// 2^24; as an upper bound it also turns an infinite spacing into a finite one.
constexpr float kLongestSpacing = 16777216.0f;

// Written as comparisons so that NaN fails the first test and gives 0; std::clamp would pass NaN
// on to the kernel. Infinity gives 1.
float morph_unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

void morph_colour(const std::string& text, std::array<float, 4> fallback, float& r, float& g, float& b) {
  const auto c = parse_hex_color_rgba_or(text, fallback);
  r = c[0] * 255.0f, g = c[1] * 255.0f, b = c[2] * 255.0f;
}

}  // namespace

gpu::MorphogenesisParams morphogenesis_params(const MorphogenesisParameters& p, std::uint32_t width,
                                              std::uint32_t height, float render_scale) {
  gpu::MorphogenesisParams b;
  b.width = width, b.height = height;
  // A percentage is of the shorter side: 6.5 on 1920 x 1080 gives 70.2 pixels. Any other unit text
  // counts as pixels, so 10 at render scale 0.5 gives 5; a negative scale counts as 0.
  const float spacing = p.spacingUnit == "percent" || p.spacingUnit == "%"
                            ? p.spacing * float(std::min(width, height)) / 100.0f
                            : p.spacing * std::max(render_scale, 0.0f);
  // NaN fails the comparison and takes the floor of 2, as do zero and negative spacings.
  b.spacing = spacing > 2.0f ? std::min(spacing, kLongestSpacing) : 2.0f;
  b.thickness = morph_unit(p.thickness);
  b.bend = morph_unit(p.bend);
  b.influence = morph_unit(p.sourceInfluence);
  // Phase is cyclic, so whole turns are dropped and a negative rest moves up by one: 2.25 gives
  // 0.25 and -0.25 gives 0.75. NaN and infinity give 0.
  const float turns = std::isfinite(p.phase) ? p.phase - std::trunc(p.phase) : 0.0f;
  b.phase = turns < 0.0f ? turns + 1.0f : turns;
  b.seed = p.seed;
  // A name outside the chain gives 0, the same number "labyrinth" gets.
  b.pattern = p.pattern == "veins" ? 1 : p.pattern == "spots" ? 2 : p.pattern == "bubbles" ? 3 : p.pattern == "contours" ? 4 : 0;
  morph_colour(p.foregroundColor, {1, 1, 1, 1}, b.fg_r, b.fg_g, b.fg_b);
  b.output = p.outputMode == "duotone" ? 1 : p.outputMode == "tint" ? 2 : 0;
  morph_colour(p.backgroundColor, {0, 0, 0, 1}, b.bg_r, b.bg_g, b.bg_b);
  b.invert = p.invert ? 1 : 0;
  b.detail = morph_unit(p.detail);
  b.stretch = morph_unit(p.stretch);
  // Reduced to one turn while still in degrees: -90 becomes 270, then about 4.712 radians.
  const float degrees = std::isfinite(p.angle) ? std::fmod(p.angle, 360.0f) : 0.0f;
  b.angle = (degrees < 0.0f ? degrees + 360.0f : degrees) * 0.017453292f;
  b.softness = morph_unit(p.softness);
  b.contour_density = p.contourDensity > 1.0f ? std::min(p.contourDensity, 8.0f) : 1.0f;
  return b;
}

Result<CpuEffectOutput> run_morphogenesis_effect(const CpuEffectCall& call, const MorphogenesisParameters& p) {
  const std::uint64_t expected = std::uint64_t(call.width) * call.height * 4;
  // This test precedes the zero-size return, so an image with a zero side must come with no pixels
  // at all.
  if (call.pixels.size() != expected)
    return Err{"Morphogenesis input size mismatch: expected " + std::to_string(expected) + " bytes, got " +
               std::to_string(call.pixels.size())};
  if (call.width == 0 || call.height == 0) return CpuEffectOutput{call.pixels, call.width, call.height};
  const gpu::MorphogenesisParams block = morphogenesis_params(p, call.width, call.height, call.render_scale);
  const auto failed = [](const std::string& why) { return Err{"Morphogenesis render failed: " + why}; };
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return failed(device.error());
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return failed(registry.error());
  const gpu::GpuContext& ctx = **device;
  if (auto s = gpu::check_binding_size(ctx, expected, "quorvane.gpu.morphogenesis.in"); !s.ok()) return failed(s.error());
  auto input = gpu::upload_layer_buffer(ctx, call.pixels);
  if (!input.ok()) return failed(input.error());
  auto enc = gpu::CommandEncoder::create(ctx, "quorvane.gpu.morphogenesis.enc");
  if (!enc.ok()) return failed(enc.error());
  auto out = gpu::record_morphogenesis_kernel_pass(**registry, ctx, *enc, block, *input);
  if (!out.ok()) return failed(out.error());
  // Until now the pass is merely recorded; it has to be submitted before the download can find a
  // result in the output buffer.
  if (auto s = gpu::submit(ctx, std::move(*enc)); !s.ok()) return failed(s.error());
  auto bytes = gpu::download_layer_pixels(ctx, out->buffer, out->buffer->size(), call.width, call.height);
  if (!bytes.ok()) return failed(bytes.error());
  return CpuEffectOutput{std::move(*bytes), call.width, call.height};
}

// Records without submitting, so the returned buffer is filled once the caller submits its
// encoder. The size checks of the CPU entry are not repeated here.
Result<gpu::GpuLayerBuffer> record_morphogenesis_kernel(const MorphogenesisParameters& p,
                                                        const ResidentKernelCall& call) {
  return gpu::record_morphogenesis_kernel_pass(call.registry, call.ctx, call.encoder,
                                               morphogenesis_params(p, call.width, call.height, call.render_scale),
                                               call.input);
}

}  // namespace qv::effects
