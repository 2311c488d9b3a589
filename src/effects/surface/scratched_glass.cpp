/*
 * Prepares scratched glass settings for the per-pixel kernel and runs it over an RGBA image. The
 * settings pass through small guards that turn out-of-range, infinite or not-a-number input into
 * finite block values. The set-up then decides whether anything could be seen: if not, it answers
 * Unchanged and the run function hands back a copy of the input without touching the kernel.
 * Otherwise the kernel's image, or its error, becomes the result.
 */
#include "effects/surface/scratched_glass.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer only selects the overload. The static description is made on the first call and
// returned by reference after that.
const json::RecordDesc& record_desc(const ScratchedGlassParameters*) {
  using R = ScratchedGlassParameters;
  static const json::RecordDesc d = json::record<R>(
      "ScratchedGlassParameters",
      {json::field<&R::scratchAngle>("scratchAngle").defaulted(),
       json::field<&R::scratchDensity>("scratchDensity").defaulted(),
       json::field<&R::scratchLength>("scratchLength").defaulted(),
       json::field<&R::scratchLengthUnit>("scratchLengthUnit").defaulted(),
       json::field<&R::scratchWidth>("scratchWidth").defaulted(),
       json::field<&R::scratchWidthUnit>("scratchWidthUnit").defaulted(),
       json::field<&R::scratchRoughness>("scratchRoughness").defaulted(),
       json::field<&R::scratchRefraction>("scratchRefraction").defaulted(),
       json::field<&R::scratchRefractionUnit>("scratchRefractionUnit").defaulted(),
       json::field<&R::scratchDispersion>("scratchDispersion").defaulted(),
       json::field<&R::scratchHaze>("scratchHaze").defaulted(), json::field<&R::scratchTint>("scratchTint").defaulted(),
       json::field<&R::scratchLightAngle>("scratchLightAngle").defaulted(),
       json::field<&R::scratchSpecular>("scratchSpecular").defaulted(),
       json::field<&R::scratchAmbient>("scratchAmbient").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<ScratchedGlassParameters, json::JsonError> scratched_glass_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ScratchedGlassParameters>(parameters);
}

namespace {

// Past this a length is larger than any frame; held here, the grooves' rows and segments stay
// numbers the kernel's casts can take.
constexpr float kLongestScratch = 16777216.0f;

// The comparison is false for NaN, so NaN yields the least value along with anything too small:
// 0.2 with a least of 0.35 gives 0.35. Infinity passes the comparison and is cut to
// kLongestScratch.
float scratch_length(float pixels, float least) { return pixels >= least ? std::min(pixels, kLongestScratch) : least; }
// Whole turns are removed before the conversion, so 450 degrees becomes 90, about 1.5708 radians;
// fmod keeps the sign, so -450 becomes -90. Infinity and NaN must be caught first because fmod
// would return NaN for them.
float scratch_radians(float degrees) {
  return std::isfinite(degrees) ? std::fmod(degrees, 360.0f) * 0.017453292f : 0.0f;
}

}  // namespace

Result<PerPixelSetup> scratched_glass_per_pixel_params(const ScratchedGlassParameters& p, std::uint32_t width,
                                                       std::uint32_t height, float) {
  // The set-up can be called without the run function, so it handles an empty frame itself.
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  const auto shorter = [&](const std::string& unit, float v) {
    return percent_length_to_pixels(unit, 0, width, height, v);
  };
  gpu::ScratchedGlassParams b;
  b.angle = scratch_radians(p.scratchAngle);
  b.density = clamp_unit(p.scratchDensity);
  // The least value differs by use: a groove needs some length and width to exist, while
  // refraction may fall to 0.
  b.groove_length = scratch_length(shorter(p.scratchLengthUnit, p.scratchLength), 1.0f);
  b.width = scratch_length(shorter(p.scratchWidthUnit, p.scratchWidth), 0.35f);
  b.roughness = clamp_unit(p.scratchRoughness);
  b.refraction = scratch_length(shorter(p.scratchRefractionUnit, p.scratchRefraction), 0.0f);
  // Depends on the refraction set just above. The default 0.32 % on a 1080-pixel shorter side is
  // 3.456 pixels, and with a setting of 0.18 the result is 3.456 * 0.18 * 0.85, about 0.53.
  b.dispersion = clamp_unit(p.scratchDispersion) * b.refraction * 0.85f;
  b.specular = clamp_unit(p.scratchSpecular);
  b.haze = clamp_unit(p.scratchHaze);
  b.light_angle = scratch_radians(p.scratchLightAngle);
  b.ambient = clamp_unit(p.scratchAmbient);
  b.seed = p.seed;
  b.tint_r = p.scratchTint[0], b.tint_g = p.scratchTint[1], b.tint_b = p.scratchTint[2], b.tint_a = p.scratchTint[3];
  constexpr float kNone = 0.0001f;
  // Dispersion needs no test of its own, since it cannot exceed 0.85 of the refraction. Density
  // near 0 hides the scratches whatever the other controls say.
  const bool unseen = b.density <= kNone || (b.roughness <= kNone && b.refraction <= kNone && b.specular <= kNone);
  // Haze is tested apart from the scratches, so haze alone is enough to run the kernel.
  if (b.haze <= kNone && unseen) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(b, width, height)};
}

Result<Bytes> run_scratched_glass_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const ScratchedGlassParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Scratched Glass: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return pixels;
  auto setup = scratched_glass_per_pixel_params(parameters, width, height, 1);
  if (!setup.ok()) return Err{setup.error()};
  // Must come before the kernel call, because an Unchanged set-up carries an empty parameter
  // block.
  if (setup->kind == PerPixelSetup::Kind::Unchanged) return pixels;
  auto out = gpu::run_per_pixel_kernel(setup->params, pixels);
  if (!out.ok()) return Err{"Scratched Glass requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
