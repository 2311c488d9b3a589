/*
 * Turns a JSON parameters object into a cracked ice record, the record into a numeric block for
 * the shared per-pixel kernel, and runs that kernel over RGBA bytes. The record descriptor drives
 * the JSON reading; the set-up then resolves lengths to pixels, holds the strengths to their
 * ranges and decides whether a pass is needed. The run function checks the buffer size, asks the
 * set-up and returns the input pixels when nothing would change. Nothing is kept between calls
 * except the descriptor.
 */
#include "effects/surface/cracked_ice.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The unnamed pointer only selects the overload by its type and is not read, so a null one will
// do. The descriptor is built on the first call and the reference stays good for the rest of the
// program.
const json::RecordDesc& record_desc(const CrackedIceParameters*) {
  using R = CrackedIceParameters;
  static const json::RecordDesc d = json::record<R>(
      "CrackedIceParameters",
      {json::field<&R::iceScale>("iceScale").defaulted(), json::field<&R::iceScaleUnit>("iceScaleUnit").defaulted(),
       json::field<&R::iceRefraction>("iceRefraction").defaulted(),
       json::field<&R::iceRefractionUnit>("iceRefractionUnit").defaulted(),
       json::field<&R::iceCrackWidth>("iceCrackWidth").defaulted(),
       json::field<&R::iceCrackWidthUnit>("iceCrackWidthUnit").defaulted(),
       json::field<&R::iceCrackDensity>("iceCrackDensity").defaulted(),
       json::field<&R::iceBranching>("iceBranching").defaulted(), json::field<&R::iceFrost>("iceFrost").defaulted(),
       json::field<&R::iceAbsorption>("iceAbsorption").defaulted(),
       json::field<&R::iceCaustics>("iceCaustics").defaulted(), json::field<&R::iceRelief>("iceRelief").defaulted(),
       json::field<&R::iceDispersion>("iceDispersion").defaulted(),
       json::field<&R::iceLightAngle>("iceLightAngle").defaulted(),
       json::field<&R::iceSpecular>("iceSpecular").defaulted(), json::field<&R::iceAmbient>("iceAmbient").defaulted(),
       json::field<&R::iceTint>("iceTint").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<CrackedIceParameters, json::JsonError> cracked_ice_parameters_from_value(const json::Value& parameters) {
  return json::from_value<CrackedIceParameters>(parameters);
}

// The render scale is unnamed and has no effect: lengths depend on their unit, the value and the
// frame size alone. A caller therefore passes the size actually being rendered.
Result<PerPixelSetup> cracked_ice_per_pixel_params(const CrackedIceParameters& p, std::uint32_t width,
                                                   std::uint32_t height, float) {
  auto length = [&](const std::string& unit, float value) {
    return percent_length_to_pixels(unit, 0, width, height, value);
  };
  gpu::CrackedIceParams b;
  b.scale = std::max(length(p.iceScaleUnit, p.iceScale), 2.0f);
  b.refraction = std::max(length(p.iceRefractionUnit, p.iceRefraction), 0.0f);
  b.crack_width = std::max(length(p.iceCrackWidthUnit, p.iceCrackWidth), 0.0f);
  b.crack_density = clamp_unit(p.iceCrackDensity);
  b.branching = clamp_unit(p.iceBranching);
  b.frost = clamp_unit(p.iceFrost);
  b.absorption = clamp_unit(p.iceAbsorption);
  b.caustics = clamp_unit(p.iceCaustics);
  b.relief = clamp_unit(p.iceRelief);
  // Dispersion is a share of the refraction already resolved above, so it must follow it, and no
  // refraction means no dispersion. With 10 pixels of refraction and 0.22 it is 10 x 0.22 x 0.85 =
  // 1.87 pixels.
  b.dispersion = b.refraction * clamp_unit(p.iceDispersion) * 0.85f;
  b.light_angle = p.iceLightAngle * 0.017453292f;
  b.specular = clamp_unit(p.iceSpecular);
  b.ambient = clamp_unit(p.iceAmbient);
  b.tint_r = p.iceTint[0];
  b.tint_g = p.iceTint[1];
  b.tint_b = p.iceTint[2];
  b.tint_a = p.iceTint[3];
  b.seed = p.seed;
  // A scale in percent keeps the slopes of a 1080-pixel frame at any size.
  if (p.iceScaleUnit == "%" && width > 0 && height > 0) {
    // The size test above keeps g from being 0, which would divide by zero in the next step. With
    // a shorter side of 2160, g is 2 and a scale of 60 gives 2 x 1.95 / 2.5 = 1.56; at 1080 both
    // clamps agree and the factor is 1.
    const float g = float(std::min(width, height)) / 1080.0f;
    b.gradient_factor = g * std::clamp(b.scale / g * 0.065f, 0.7f, 2.5f) / std::clamp(b.scale * 0.065f, 0.7f, 2.5f);
  }
  constexpr float kNone = 0.0001f;
  // The smaller of crack width and density is tested because either one near zero is enough to
  // remove the cracks. The tint takes no part, so a tint alone does not start a pass.
  const bool unchanged = b.refraction <= kNone && b.dispersion <= kNone &&
                         std::min(b.crack_width, b.crack_density) <= kNone && b.branching <= kNone &&
                         b.frost <= kNone && b.absorption <= kNone && b.caustics <= kNone && b.relief <= kNone &&
                         b.specular <= kNone && std::abs(b.ambient - 1.0f) <= kNone;
  if (unchanged) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(b, width, height)};
}

Result<Bytes> run_cracked_ice_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const CrackedIceParameters& parameters) {
  // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion and would wrap in 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Cracked Ice: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return pixels;
  auto setup = cracked_ice_per_pixel_params(parameters, width, height, 1);
  if (!setup.ok()) return Err{setup.error()};
  // Answered before the kernel is called, so an ice without effect succeeds even where there is no
  // GPU.
  if (setup->kind == PerPixelSetup::Kind::Unchanged) return pixels;
  auto out = gpu::run_per_pixel_kernel(setup->params, pixels);
  if (!out.ok()) return Err{"Cracked Ice requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
