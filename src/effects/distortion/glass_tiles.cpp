/*
 * Resolves the tile controls to pixels, radians and unit ranges for one frame size and runs the
 * shared per-pixel kernel with them. The small helpers ahead of the builder each settle what a
 * number out of range or not a number becomes, so the block carries finite lengths and angles. The
 * builder answers with a set-up rather than a bare block, because an empty frame has nothing to
 * run. The CPU-side entry point passes that set-up on together with the pixels.
 */
#include "effects/distortion/glass_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const GlassTilesParameters*) {
  using R = GlassTilesParameters;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::RecordDesc d =
      json::record<R>("GlassTilesParameters", {json::field<&R::tileWidth>("tileWidth").defaulted(),
                                               json::field<&R::tileWidthUnit>("tileWidthUnit").defaulted(),
                                               json::field<&R::tileHeight>("tileHeight").defaulted(),
                                               json::field<&R::tileHeightUnit>("tileHeightUnit").defaulted(),
                                               json::field<&R::offsetX>("offsetX").defaulted(),
                                               json::field<&R::offsetY>("offsetY").defaulted(),
                                               json::field<&R::displacement>("displacement").defaulted(),
                                               json::field<&R::displacementUnit>("displacementUnit").defaulted(),
                                               json::field<&R::rotationJitter>("rotationJitter").defaulted(),
                                               json::field<&R::gap>("gap").defaulted(),
                                               json::field<&R::gapUnit>("gapUnit").defaulted(),
                                               json::field<&R::gapColor>("gapColor").defaulted(),
                                               json::field<&R::bevelWidth>("bevelWidth").defaulted(),
                                               json::field<&R::bevelWidthUnit>("bevelWidthUnit").defaulted(),
                                               json::field<&R::bevelStrength>("bevelStrength").defaulted(),
                                               json::field<&R::bevelColor>("bevelColor").defaulted(),
                                               json::field<&R::tileLightAngle>("tileLightAngle").defaulted(),
                                               json::field<&R::tileSpecular>("tileSpecular").defaulted(),
                                               json::field<&R::dispersion>("dispersion").defaulted(),
                                               json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<GlassTilesParameters, json::JsonError> glass_tiles_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GlassTilesParameters>(parameters);
}

namespace {

// Lengths past this are larger than any frame; holding them here keeps every tap position and
// tile index a number the kernel's casts can take.
constexpr float kLongestTileLength = 16777216.0f;

// The comparison is written so that a NaN fails it and takes the least value, while an infinity
// takes the cap. With a least of 1, a tile of 0.3 pixels becomes 1.
float tile_length(float pixels, float least) { return pixels >= least ? std::min(pixels, kLongestTileLength) : least; }
// NaN needs its own test because std::clamp would hand it back unchanged; the infinities end at
// the two bounds.
float tile_signed(float pixels) {
  return std::isnan(pixels) ? 0.0f : std::clamp(pixels, -kLongestTileLength, kLongestTileLength);
}
// Negative values and NaN both fail the comparison and become 0.
float tile_unit(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }
// Whole turns are dropped before the conversion, which keeps large angles precise, and the sign
// survives: 450 becomes 90 degrees, about 1.571, and -450 becomes -90. An infinite or NaN angle
// counts as no turn.
float tile_radians(float degrees) {
  return std::isfinite(degrees) ? std::fmod(degrees, 360.0f) * std::numbers::pi_v<float> / 180.0f : 0.0f;
}

}  // namespace

// The last argument, the render scale, is left unnamed because no value here depends on it.
Result<PerPixelSetup> glass_tiles_per_pixel_params(const GlassTilesParameters& p, std::uint32_t width,
                                                   std::uint32_t height, float) {
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  // The number passed after the unit picks the side a percentage refers to: 0 the shorter side, 1
  // the width, 2 the height. At 1920 by 1080 the default tile of 5 % is 96 by 54 pixels, and the
  // default displacement of 0.8 % is 8.64.
  const auto shorter = [&](const std::string& unit, float v) {
    return percent_length_to_pixels(unit, 0, width, height, v);
  };
  // Tiles are held to at least one pixel, whereas gap and bevel may be 0. The offsets are pixels
  // already and skip the unit step. Colours go in as floats still on the 0 to 255 scale, so they
  // must not be divided here unless the kernel changes with them.
  const gpu::GlassTilesParams block{
      .tile_w = tile_length(percent_length_to_pixels(p.tileWidthUnit, 1, width, height, p.tileWidth), 1.0f),
      .tile_h = tile_length(percent_length_to_pixels(p.tileHeightUnit, 2, width, height, p.tileHeight), 1.0f),
      .displacement = tile_signed(shorter(p.displacementUnit, p.displacement)),
      .max_rotation = tile_radians(p.rotationJitter),
      .gap = tile_length(shorter(p.gapUnit, p.gap), 0.0f),
      .bevel = tile_length(shorter(p.bevelWidthUnit, p.bevelWidth), 0.0f),
      .bevel_strength = tile_unit(p.bevelStrength),
      .seed = p.seed,
      .offset_x = tile_signed(p.offsetX),
      .offset_y = tile_signed(p.offsetY),
      .light_angle = tile_radians(p.tileLightAngle),
      .specular = tile_unit(p.tileSpecular),
      .gap_r = float(p.gapColor[0]),
      .gap_g = float(p.gapColor[1]),
      .gap_b = float(p.gapColor[2]),
      .gap_a = float(p.gapColor[3]),
      .bevel_r = float(p.bevelColor[0]),
      .bevel_g = float(p.bevelColor[1]),
      .bevel_b = float(p.bevelColor[2]),
      .bevel_a = float(p.bevelColor[3]),
      .dispersion = tile_unit(p.dispersion)};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_glass_tiles_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const GlassTilesParameters& parameters) {
  return run_per_pixel_setup("Glass Tiles", pixels, width, height, glass_tiles_per_pixel_params(parameters, width, height, 1));
}

}  // namespace qv::effects
