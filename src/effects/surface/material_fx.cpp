/*
 * Maps one of four material finishes onto a single kernel block and runs it as one GPU pass. The
 * block's general slots (primary, secondary, tertiary, aux0, aux1) mean something different in
 * each mode, so the branch that sets the mode also fills the slots for it. Each branch decides as
 * well whether its finish would show; if not, the set-up says Unchanged and the pixels come back
 * as they were. The small helpers keep NaN, infinity and huge values out of lengths, angles and
 * hue turns.
 */
#include "effects/surface/material_fx.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// All finishes share one flat record, so settings of the finishes not chosen are read as well and
// simply not used. The argument only selects the overload.
const json::RecordDesc& record_desc(const MaterialFxParameters*) {
  using R = MaterialFxParameters;
  static const json::RecordDesc d = json::record<R>(
      "MaterialFxParameters", {json::field<&R::effectType>("effectType").defaulted(),
                               json::field<&R::hologramScale>("hologramScale").defaulted(),
                               json::field<&R::hologramScaleUnit>("hologramScaleUnit").defaulted(),
                               json::field<&R::hologramAngle>("hologramAngle").defaulted(),
                               json::field<&R::hologramIntensity>("hologramIntensity").defaulted(),
                               json::field<&R::hologramShift>("hologramShift").defaulted(),
                               json::field<&R::hologramSaturation>("hologramSaturation").defaulted(),
                               json::field<&R::hologramGrain>("hologramGrain").defaulted(),
                               json::field<&R::chromeScale>("chromeScale").defaulted(),
                               json::field<&R::chromeScaleUnit>("chromeScaleUnit").defaulted(),
                               json::field<&R::chromeWarp>("chromeWarp").defaulted(),
                               json::field<&R::chromeWarpUnit>("chromeWarpUnit").defaulted(),
                               json::field<&R::chromeReflectivity>("chromeReflectivity").defaulted(),
                               json::field<&R::chromeContrast>("chromeContrast").defaulted(),
                               json::field<&R::chromeSmoothness>("chromeSmoothness").defaulted(),
                               json::field<&R::chromeFlow>("chromeFlow").defaulted(),
                               json::field<&R::chromeTint>("chromeTint").defaulted(),
                               json::field<&R::topoSpacing>("topoSpacing").defaulted(),
                               json::field<&R::topoSpacingUnit>("topoSpacingUnit").defaulted(),
                               json::field<&R::topoHeight>("topoHeight").defaulted(),
                               json::field<&R::topoInk>("topoInk").defaulted(),
                               json::field<&R::topoContourWidth>("topoContourWidth").defaulted(),
                               json::field<&R::topoContourWidthUnit>("topoContourWidthUnit").defaulted(),
                               json::field<&R::topoLightAngle>("topoLightAngle").defaulted(),
                               json::field<&R::topoPosterize>("topoPosterize").defaulted(),
                               json::field<&R::topoTint>("topoTint").defaulted(),
                               json::field<&R::neonThreshold>("neonThreshold").defaulted(),
                               json::field<&R::neonIntensity>("neonIntensity").defaulted(),
                               json::field<&R::neonRadius>("neonRadius").defaulted(),
                               json::field<&R::neonRadiusUnit>("neonRadiusUnit").defaulted(),
                               json::field<&R::neonDistortion>("neonDistortion").defaulted(),
                               json::field<&R::neonDistortionUnit>("neonDistortionUnit").defaulted(),
                               json::field<&R::neonHueShift>("neonHueShift").defaulted(),
                               json::field<&R::neonEdgeWidth>("neonEdgeWidth").defaulted(),
                               json::field<&R::neonColor>("neonColor").defaulted(),
                               json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<MaterialFxParameters, json::JsonError> material_fx_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MaterialFxParameters>(parameters);
}

namespace {

// 2^24, up to which a float holds whole numbers exactly.
constexpr float kLongestFinishLength = 16777216.0f;

// Converts to pixels and holds the result between `least` and the cap. The comparison is false for
// NaN, so NaN falls to `least`; infinity goes to the cap.
float finish_length(const std::string& unit, float value, std::uint32_t width, std::uint32_t height, float least) {
  const float pixels = percent_length_to_pixels(unit, 0, width, height, value);
  return pixels >= least ? std::min(pixels, kLongestFinishLength) : least;
}
// Whole turns are dropped before the conversion, which keeps precision for large angles. The sign
// is kept: 450 degrees becomes 90 and -450 becomes -90, or about -1.571 radians. NaN and infinity
// give 0.
float finish_radians(float degrees) {
  return std::isfinite(degrees) ? std::fmod(degrees, 360.0f) * 0.017453292f : 0.0f;
}
// Given as it is, but past 2^24 turns a hue turns no more and no number turns none.
float finish_turns(float v) { return std::isfinite(v) ? std::fmod(v, 16777216.0f) : 0.0f; }

}  // namespace

// The last argument, the render scale, is unnamed and has no effect on the block.
Result<PerPixelSetup> material_fx_per_pixel_params(const MaterialFxParameters& p, std::uint32_t width,
                                                   std::uint32_t height, float) {
  const std::string& finish = p.effectType;
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  gpu::MaterialFxParams b;
  b.mix = 1;
  b.seed = p.seed;
  // Left without a value here, so a new branch must set it before the test below reads it.
  bool invisible;
  // Two names select the same mode, with no difference between them afterwards.
  if (finish == "liquid_chrome" || finish == "molten_metal") {
    b.mode = 1;
    // The scale may not fall under 2 pixels, while the warp below may reach 0, which stands for no
    // warp.
    b.scale = finish_length(p.chromeScaleUnit, p.chromeScale, width, height, 2.0f);
    b.primary = clamp_range(p.chromeReflectivity, 0.0f, 1.5f);
    b.secondary = finish_length(p.chromeWarpUnit, p.chromeWarp, width, height, 0.0f);
    b.tertiary = clamp_range(p.chromeContrast, 0.2f, 3.0f);
    b.aux0 = clamp_unit(p.chromeSmoothness);
    // The flow's fraction towards zero, made 0..1.
    const float whole = std::trunc(p.chromeFlow), fraction = p.chromeFlow - whole;
    // A flow of 2.75 gives 0.75, and -0.25 gives -0.25 + 1 = 0.75, so the flow wraps in both
    // directions. For infinity the subtraction above yields NaN, which this test discards.
    b.aux1 = std::isfinite(p.chromeFlow) ? (fraction < 0.0f ? fraction + 1.0f : fraction) : 0.0f;
    b.tint_r = p.chromeTint[0], b.tint_g = p.chromeTint[1], b.tint_b = p.chromeTint[2], b.tint_a = p.chromeTint[3];
    // Both must be near zero: a warp alone still makes the finish run, even with no reflectivity.
    invisible = b.primary <= 0.0001f && b.secondary <= 0.0001f;
  } else if (finish == "topographic_relief" || finish == "height_map_ink") {
    b.mode = 2;
    b.scale = finish_length(p.topoSpacingUnit, p.topoSpacing, width, height, 1.0f);
    b.angle = finish_radians(p.topoLightAngle);
    b.primary = clamp_range(p.topoHeight, 0.0f, 2.0f);
    b.secondary = clamp_unit(p.topoInk);
    // The width is kept to at least 0.05 pixels, so a zero setting still leaves a thin contour.
    b.tertiary = finish_length(p.topoContourWidthUnit, p.topoContourWidth, width, height, 0.05f);
    b.aux0 = clamp_unit(p.topoPosterize);
    // In this mode the slot carries the frame's shorter side in pixels, not a control: 1080 for
    // 1920x1080.
    b.aux1 = float(std::max(std::min(width, height), 1u));
    b.tint_r = p.topoTint[0], b.tint_g = p.topoTint[1], b.tint_b = p.topoTint[2], b.tint_a = p.topoTint[3];
    invisible = b.primary <= 0.0001f && b.secondary <= 0.0001f;
  } else if (finish == "neon_tube_bloom") {
    b.mode = 3;
    b.scale = finish_length(p.neonRadiusUnit, p.neonRadius, width, height, 1.0f);
    b.primary = clamp_range(p.neonIntensity, 0.0f, 3.0f);
    b.secondary = clamp_unit(p.neonThreshold);
    b.tertiary = finish_length(p.neonDistortionUnit, p.neonDistortion, width, height, 0.0f);
    b.aux0 = finish_turns(p.neonHueShift);
    b.aux1 = clamp_range(p.neonEdgeWidth, 0.25f, 12.0f);
    b.tint_r = p.neonColor[0], b.tint_g = p.neonColor[1], b.tint_b = p.neonColor[2], b.tint_a = p.neonColor[3];
    // Tests the distortion in tertiary, not secondary as the two branches above do, because
    // secondary holds the threshold here.
    invisible = b.primary <= 0.0001f && b.tertiary <= 0.0001f;
  } else {
    // The default "holographic_foil" has no test of its own; it arrives here along with any
    // unknown text.
    b.mode = 0;
    b.scale = finish_length(p.hologramScaleUnit, p.hologramScale, width, height, 2.0f);
    b.angle = finish_radians(p.hologramAngle);
    b.primary = clamp_range(p.hologramIntensity, 0.0f, 2.0f);
    b.secondary = finish_turns(p.hologramShift);
    b.tertiary = clamp_unit(p.hologramSaturation);
    b.aux0 = clamp_unit(p.hologramGrain);
    // This finish has no tint setting, so the tint is fixed at opaque white. Tints go into the
    // block as bytes in 0..255.
    b.tint_r = b.tint_g = b.tint_b = b.tint_a = 255;
    // Grain counts on its own, so a foil of zero intensity still runs while its grain is above
    // 0.0001.
    invisible = b.primary <= 0.0001f && b.aux0 <= 0.0001f;
  }
  // The block is left empty here, so callers must look at the kind before using the params.
  if (invisible) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(b, width, height)};
}

Result<Bytes> run_material_fx_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const MaterialFxParameters& parameters) {
  // Widened to 64 bits before multiplying: 65536 * 65536 would wrap to 0 in 32 bits. The check
  // precedes the empty-frame return, so a frame with no area must also come with no pixels.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Material FX: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return pixels;
  auto setup = material_fx_per_pixel_params(parameters, width, height, 1);
  if (!setup.ok()) return Err{setup.error()};
  if (setup->kind == PerPixelSetup::Kind::Unchanged) return pixels;
  // There is no CPU path here: a failed pass becomes an error carrying the kernel's own message,
  // and the input is not returned in its place.
  auto out = gpu::run_per_pixel_kernel(setup->params, pixels);
  if (!out.ok()) return Err{"Material FX requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
