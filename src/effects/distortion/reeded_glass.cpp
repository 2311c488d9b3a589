/*
 * Prepares the reeded glass effect for the shared per-pixel pass and runs it. The setup turns
 * lengths into pixels, angles into cosine and sine pairs, and names into numeric codes. Values out
 * of range are replaced instead of refused, so the block holds numbers within known limits. The
 * run function passes that setup on together with the pixels.
 */
#include "effects/distortion/reeded_glass.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ReededGlassParameters*) {
  using R = ReededGlassParameters;
  static const json::RecordDesc d = json::record<R>(
      "ReededGlassParameters",
      {json::field<&R::reedWidth>("reedWidth").defaulted(), json::field<&R::reedWidthUnit>("reedWidthUnit").defaulted(),
       json::field<&R::amount>("amount").defaulted(), json::field<&R::amountUnit>("amountUnit").defaulted(),
       json::field<&R::angle>("angle").defaulted(), json::field<&R::profile>("profile").defaulted(),
       json::field<&R::dispersion>("dispersion").defaulted(), json::field<&R::surfaceMode>("surfaceMode").defaulted(),
       json::field<&R::surfaceDepth>("surfaceDepth").defaulted(),
       json::field<&R::surfaceLightAngle>("surfaceLightAngle").defaulted(),
       json::field<&R::surfaceSpecular>("surfaceSpecular").defaulted(),
       json::field<&R::surfaceAmbient>("surfaceAmbient").defaulted(),
       json::field<&R::surfaceRidgeSharpness>("surfaceRidgeSharpness").defaulted()});
  return d;
}

Result<ReededGlassParameters, json::JsonError> reeded_glass_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ReededGlassParameters>(parameters);
}

namespace {

// Lengths past this are larger than any frame; holding them here keeps every tap position a
// number the kernel's casts can take.
constexpr float kLongestReedLength = 16777216.0f;

// Not-a-number fails the comparison and gives 0, like negative values; 1.7 and infinity give 1.
float reed_unit(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }
// Degrees to radians within a turn; no number, or none a float can turn, is 0.
float reed_radians(float degrees) {
  // Whole turns are removed before the conversion, which keeps large angles precise: 450 becomes
  // 90, about 1.571. The sign is kept, so -90 stays -90.
  return std::isfinite(degrees) ? std::fmod(degrees, 360.0f) * std::numbers::pi_v<float> / 180.0f : 0.0f;
}

}  // namespace

Result<PerPixelSetup> reeded_glass_per_pixel_params(const ReededGlassParameters& p, std::uint32_t width,
                                                    std::uint32_t height, float) {
  // An empty picture leaves before its size is used for the percent lengths.
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  const float amount = percent_length_to_pixels(p.amountUnit, 0, width, height, p.amount);
  const float reed = percent_length_to_pixels(p.reedWidthUnit, 0, width, height, p.reedWidth);
  const float angle = reed_radians(p.angle), light = reed_radians(p.surfaceLightAngle);
  // The amount keeps its sign and falls to 0 when it is no number. A reed narrower than 1 pixel,
  // or not a number, becomes 1 pixel wide, so the width is never 0. Unknown profile and surface
  // names take code 0 instead of giving an error.
  const gpu::ReededGlassParams block{
      .amount = std::isnan(amount) ? 0.0f : std::clamp(amount, -kLongestReedLength, kLongestReedLength),
      .angle_cos = std::cos(angle),
      .angle_sin = std::sin(angle),
      .width = reed >= 1.0f ? std::min(reed, kLongestReedLength) : 1.0f,
      .profile = p.profile == "round"      ? 1.0f
                 : p.profile == "sawtooth" ? 2.0f
                                           : 0.0f,
      .dispersion = reed_unit(p.dispersion),
      .depth = reed_unit(p.surfaceDepth),
      .light_cos = std::cos(light),
      .light_sin = std::sin(light),
      .specular = reed_unit(p.surfaceSpecular),
      .surface_mode = p.surfaceMode == "lenticular" ? 1.0f
                      : p.surfaceMode == "grid"     ? 2.0f
                                                    : 0.0f,
      .ambient = reed_unit(p.surfaceAmbient),
      .sharpness = reed_unit(p.surfaceRidgeSharpness)};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_reeded_glass_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const ReededGlassParameters& parameters) {
  // The final 1 is the render scale, which the setup does not read; lengths follow the given width
  // and height alone.
  return run_per_pixel_setup("Reeded glass", pixels, width, height, reeded_glass_per_pixel_params(parameters, width, height, 1));
}

}  // namespace qv::effects
