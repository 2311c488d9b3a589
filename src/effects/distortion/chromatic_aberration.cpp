/*
 * Turns a chromatic aberration record into the per-pixel kernel's block and runs the kernel on a
 * picture's bytes. The set-up resolves the units, bounds the numbers and decides between a block
 * to run and an unchanged picture. The byte route follows that decision, and checks the byte
 * length itself when the kernel is not run.
 */
#include "effects/distortion/chromatic_aberration.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ChromaticAberrationParameters*) {
  using R = ChromaticAberrationParameters;
  static const json::RecordDesc d = json::record<R>(
      "ChromaticAberrationParameters",
      {json::field<&R::strength>("strength").defaulted(), json::field<&R::strengthUnit>("strengthUnit").defaulted(),
       json::field<&R::radial>("radial").defaulted(), json::field<&R::centerX>("centerX").defaulted(),
       json::field<&R::centerY>("centerY").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::sampleMode>("sampleMode").defaulted(), json::lenient<&R::samples>("samples").defaulted()});
  return d;
}

Result<ChromaticAberrationParameters, json::JsonError> chromatic_aberration_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<ChromaticAberrationParameters>(parameters);
}

namespace {

// Past a picture's reach either way, and small enough that a pixel's index plus the offset stays
// an int: the split taps add it to the place in whole pixels.
constexpr float kLongestSplitPx = 1048576.0f;
// The radial centre's fraction, held where the offsets it scales stay within the same bound.
constexpr float kFarthestCentre = 16.0f;

float finite_within(float v, float bound, float fallback) {
  return std::isfinite(v) ? std::clamp(v, -bound, bound) : fallback;
}

}  // namespace

Result<PerPixelSetup> chromatic_aberration_per_pixel_params(const ChromaticAberrationParameters& p, std::uint32_t width,
                                                            std::uint32_t height, float) {
  const float strength = percent_length_to_pixels(p.strengthUnit, 0, width, height, p.strength);
  // Written as a negated "greater than" so that a NaN strength also lands here; a negative
  // strength counts by its size and runs.
  if (width == 0 || height == 0 || !(std::fabs(strength) > 1e-6f))
    return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  const bool continuous = p.sampleMode == "continuous" || p.sampleMode == "transmission";
  // Whole turns are dropped before the conversion, with the sign kept: 725 degrees becomes 5, and
  // -450 becomes -90.
  const float angle = std::isfinite(p.angle) ? std::fmod(p.angle, 360.0f) * std::numbers::pi_v<float> / 180.0f : 0.0f;
  // The centre may lie outside the frame, up to 16 widths or heights away; 0.5 of a 1920 width is
  // 960. A sample count of 0 becomes 1.
  const gpu::ChromaticAberrationParams block{
      .strength = std::clamp(strength, -kLongestSplitPx, kLongestSplitPx),
      .centre_x = finite_within(p.centerX, kFarthestCentre, 0.5f) * float(width),
      .centre_y = finite_within(p.centerY, kFarthestCentre, 0.5f) * float(height),
      .radial = p.radial ? 1.0f : 0.0f,
      .angle = angle,
      .continuous = continuous ? 1.0f : 0.0f,
      .samples = float(std::clamp(p.samples, 1u, 256u))};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_chromatic_aberration_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                              const ChromaticAberrationParameters& parameters) {
  // The set-up has no failing path, so its result is read without an ok() test; adding an error
  // there means adding the test here.
  auto setup = chromatic_aberration_per_pixel_params(parameters, width, height, 1);
  if (setup->kind == PerPixelSetup::Kind::Run)
    return run_per_pixel_effect("Chromatic aberration", pixels, setup->params);
  // Widened before multiplying: 65536 by 65536 pixels would wrap to 0 in 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Chromatic aberration: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  return pixels;
}

}  // namespace qv::effects
