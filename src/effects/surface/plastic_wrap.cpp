/*
 * Resolves plastic wrap settings into a per-pixel kernel block and runs the kernel over an RGBA
 * image, unless the settings would leave the picture as it is. The set-up step returns either Run
 * with a block or Unchanged with an empty one, and the caller must look at the kind before using
 * the parameters. Some block values are derived from others already resolved, so the order of the
 * assignments matters.
 */
#include "effects/surface/plastic_wrap.hpp"

#include <algorithm>
#include <string>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Selected by the pointer's type, not its value. The static is built once and shared by later
// calls.
const json::RecordDesc& record_desc(const PlasticWrapParameters*) {
  using R = PlasticWrapParameters;
  static const json::RecordDesc d = json::record<R>(
      "PlasticWrapParameters",
      {json::field<&R::plasticScale>("plasticScale").defaulted(),
       json::field<&R::plasticScaleUnit>("plasticScaleUnit").defaulted(),
       json::field<&R::plasticRefraction>("plasticRefraction").defaulted(),
       json::field<&R::plasticRefractionUnit>("plasticRefractionUnit").defaulted(),
       json::field<&R::plasticTensionAngle>("plasticTensionAngle").defaulted(),
       json::field<&R::plasticStretch>("plasticStretch").defaulted(),
       json::field<&R::plasticCrinkle>("plasticCrinkle").defaulted(),
       json::field<&R::plasticHighlight>("plasticHighlight").defaulted(),
       json::field<&R::plasticRoughness>("plasticRoughness").defaulted(),
       json::field<&R::plasticDispersion>("plasticDispersion").defaulted(),
       json::field<&R::plasticHaze>("plasticHaze").defaulted(),
       json::field<&R::plasticLightAngle>("plasticLightAngle").defaulted(),
       json::field<&R::plasticTint>("plasticTint").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<PlasticWrapParameters, json::JsonError> plastic_wrap_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PlasticWrapParameters>(parameters);
}

// The last argument has no name because its value is ignored: sizes follow from width and height
// alone. No path here returns an error.
Result<PerPixelSetup> plastic_wrap_per_pixel_params(const PlasticWrapParameters& p, std::uint32_t width,
                                                    std::uint32_t height, float) {
  auto length = [&](const std::string& unit, float value) {
    return percent_length_to_pixels(unit, 0, width, height, value);
  };
  constexpr float kRadians = 0.017453292f;
  gpu::PlasticWrapParams b;
  // The floor of 2 pixels also keeps the scale above zero for the gradient division below.
  b.scale = std::max(length(p.plasticScaleUnit, p.plasticScale), 2.0f);
  b.refraction = std::max(length(p.plasticRefractionUnit, p.plasticRefraction), 0.0f);
  b.tension_angle = p.plasticTensionAngle * kRadians;
  b.stretch = clamp_unit(p.plasticStretch);
  b.crinkle = clamp_unit(p.plasticCrinkle);
  b.highlight = clamp_unit(p.plasticHighlight);
  b.roughness = clamp_unit(p.plasticRoughness);
  // Uses the refraction already resolved to pixels, so it must follow that line. With 5.94 pixels
  // of refraction and a setting of 0.16 it gives 5.94 * 0.16 * 0.8, about 0.76; without refraction
  // it is 0.
  b.dispersion = b.refraction * clamp_unit(p.plasticDispersion) * 0.8f;
  b.haze = clamp_unit(p.plasticHaze);
  b.light_angle = p.plasticLightAngle * kRadians;
  b.seed = p.seed;
  b.tint_r = p.plasticTint[0];
  b.tint_g = p.plasticTint[1];
  b.tint_b = p.plasticTint[2];
  b.tint_a = p.plasticTint[3];
  // A scale in percent keeps the slopes of a 1080-pixel frame at any size (not so "percent").
  if (p.plasticScaleUnit == "%" && width > 0 && height > 0) {
    // The shorter side is the divisor below, which is why both sides are tested for zero first.
    const float m = float(std::min(width, height));
    // Compares the clamped slope at 1080 pixels with the one at this size. At 1080 the factor is
    // 1. For a 4 % scale at 2160, b.scale is 86.4, both clamps give 2.5 and the factor is 2; at
    // 540, b.scale is 21.6 and it is 0.5 * 2.5 / 1.836, about 0.68.
    b.gradient_factor = (m / 1080.0f) * std::clamp(b.scale * (1080.0f / m) * 0.085f, 0.65f, 2.5f) /
                        std::clamp(b.scale * 0.085f, 0.65f, 2.5f);
  }
  constexpr float kNone = 0.0001f;
  // Scale, stretch, roughness and tint are left out of the test: on their own they do not cause a
  // run.
  if (b.refraction <= kNone && b.dispersion <= kNone && b.crinkle <= kNone && b.highlight <= kNone && b.haze <= kNone)
    return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(b, width, height)};
}

Result<Bytes> run_plastic_wrap_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const PlasticWrapParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Plastic Wrap: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return pixels;
  auto setup = plastic_wrap_per_pixel_params(parameters, width, height, 1);
  if (!setup.ok()) return Err{setup.error()};
  // Returns before the kernel is called, so settings without effect succeed even where no GPU is
  // present.
  if (setup->kind == PerPixelSetup::Kind::Unchanged) return pixels;
  auto out = gpu::run_per_pixel_kernel(setup->params, pixels);
  if (!out.ok()) return Err{"Plastic Wrap requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
