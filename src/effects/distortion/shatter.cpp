/*
 * Turns the shatter parameters into the block of numbers the per-pixel kernel reads, then runs it.
 * Lengths become pixels and controls are brought into range in shatter_per_pixel_params, so
 * out-of-range or non-finite settings are settled there, before the block is packed.
 * run_shatter_effect passes that setup on whole, be it a block to run, an unchanged frame or an
 * error.
 */
#include "effects/distortion/shatter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ShatterParameters*) {
  using R = ShatterParameters;
  static const json::RecordDesc d = json::record<R>(
      "ShatterParameters",
      {json::field<&R::cellSize>("cellSize").defaulted(), json::field<&R::cellSizeUnit>("cellSizeUnit").defaulted(),
       json::field<&R::displacement>("displacement").defaulted(),
       json::field<&R::displacementUnit>("displacementUnit").defaulted(),
       json::field<&R::rotationJitter>("rotationJitter").defaulted(), json::field<&R::gap>("gap").defaulted(),
       json::field<&R::gapUnit>("gapUnit").defaulted(), json::field<&R::gapColor>("gapColor").defaulted(),
       json::field<&R::bevelWidth>("bevelWidth").defaulted(),
       json::field<&R::bevelWidthUnit>("bevelWidthUnit").defaulted(),
       json::field<&R::bevelStrength>("bevelStrength").defaulted(),
       json::field<&R::bevelColor>("bevelColor").defaulted(), json::field<&R::jitter>("jitter").defaulted(),
       json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<ShatterParameters, json::JsonError> shatter_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ShatterParameters>(parameters);
}

namespace {

// Lengths past this are larger than any frame; holding them here keeps every tap position and
// cell index a number the kernel's casts can take.
constexpr float kLongestShardLength = 16777216.0f;

// The comparison is false for NaN, which therefore takes the least value along with anything too
// small. With a least of 1, both 0.4 and NaN give 1, and infinity gives the longest length.
float shard_length(float pixels, float least) {
  return pixels >= least ? std::min(pixels, kLongestShardLength) : least;
}

}  // namespace

// The render scale is unnamed because it plays no part here; the lengths depend on the frame's
// size alone.
Result<PerPixelSetup> shatter_per_pixel_params(const ShatterParameters& p, std::uint32_t width, std::uint32_t height,
                                               float) {
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  const auto shorter = [&](const std::string& unit, float v) {
    return percent_length_to_pixels(unit, 0, width, height, v);
  };
  // Displacement may be negative, so it cannot go through shard_length. It is held on both sides
  // instead, with NaN tested first because std::clamp would let it through.
  const float displacement = shorter(p.displacementUnit, p.displacement);
  // Jitter and bevel strength use the same NaN-rejecting comparison as shard_length. Rotation
  // drops whole turns and keeps its sign, so 370 degrees becomes 10, about 0.175 radians; the
  // finite test comes first because fmod of infinity is NaN. Colours stay on the 0..255 scale as
  // floats.
  const gpu::ShatterParams block{
      .cell = shard_length(shorter(p.cellSizeUnit, p.cellSize), 1.0f),
      .jitter = p.jitter >= 0.0f ? std::min(p.jitter, 1.0f) : 0.0f,
      .displacement =
          std::isnan(displacement) ? 0.0f : std::clamp(displacement, -kLongestShardLength, kLongestShardLength),
      .max_rotation = std::isfinite(p.rotationJitter)
                          ? std::fmod(p.rotationJitter, 360.0f) * std::numbers::pi_v<float> / 180.0f
                          : 0.0f,
      .gap = shard_length(shorter(p.gapUnit, p.gap), 0.0f),
      .bevel = shard_length(shorter(p.bevelWidthUnit, p.bevelWidth), 0.0f),
      .bevel_strength = p.bevelStrength >= 0.0f ? std::min(p.bevelStrength, 1.0f) : 0.0f,
      .seed = p.seed,
      .gap_r = float(p.gapColor[0]),
      .gap_g = float(p.gapColor[1]),
      .gap_b = float(p.gapColor[2]),
      .gap_a = float(p.gapColor[3]),
      .bevel_r = float(p.bevelColor[0]),
      .bevel_g = float(p.bevelColor[1]),
      .bevel_b = float(p.bevelColor[2]),
      .bevel_a = float(p.bevelColor[3])};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_shatter_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                 const ShatterParameters& parameters) {
  return run_per_pixel_setup("Shatter", pixels, width, height, shatter_per_pixel_params(parameters, width, height, 1));
}

}  // namespace qv::effects
