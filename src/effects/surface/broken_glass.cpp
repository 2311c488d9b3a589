/*
 * Draws a shattered pane over an image by turning the record into the numbers of a per-pixel
 * kernel and running that kernel on the GPU. broken_glass_per_pixel_params does the whole set-up,
 * resolving units, applying ranges and deciding whether anything would show at all. Its answer is
 * either Unchanged or Run with a filled block, and run_broken_glass_effect calls the kernel only
 * for the latter. Size errors are found before the set-up, and a device failure comes back as an
 * error, not as the original pixels.
 */
#include "effects/surface/broken_glass.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BrokenGlassParameters*) {
  using R = BrokenGlassParameters;
  // shardCount, radialCount and seed are registered with lenient, the others with field. The
  // object is built once and shared by reference from then on.
  static const json::RecordDesc d = json::record<R>(
      "BrokenGlassParameters", {json::field<&R::impactX>("impactX").defaulted(),
                                json::field<&R::impactY>("impactY").defaulted(),
                                json::lenient<&R::shardCount>("shardCount").defaulted(),
                                json::field<&R::clusterRadius>("clusterRadius").defaulted(),
                                json::field<&R::radialBias>("radialBias").defaulted(),
                                json::lenient<&R::radialCount>("radialCount").defaulted(),
                                json::field<&R::radialLength>("radialLength").defaulted(),
                                json::field<&R::radialJaggedness>("radialJaggedness").defaulted(),
                                json::field<&R::radialJaggednessUnit>("radialJaggednessUnit").defaulted(),
                                json::field<&R::crackThickness>("crackThickness").defaulted(),
                                json::field<&R::crackThicknessUnit>("crackThicknessUnit").defaulted(),
                                json::field<&R::thicknessFalloff>("thicknessFalloff").defaulted(),
                                json::field<&R::minThickness>("minThickness").defaulted(),
                                json::field<&R::minThicknessUnit>("minThicknessUnit").defaulted(),
                                json::field<&R::highlightColor>("highlightColor").defaulted(),
                                json::field<&R::highlightIntensity>("highlightIntensity").defaulted(),
                                json::field<&R::shadowColor>("shadowColor").defaulted(),
                                json::field<&R::shadowIntensity>("shadowIntensity").defaulted(),
                                json::field<&R::shadowWidth>("shadowWidth").defaulted(),
                                json::field<&R::shadowWidthUnit>("shadowWidthUnit").defaulted(),
                                json::field<&R::shardDisplacement>("shardDisplacement").defaulted(),
                                json::field<&R::shardDisplacementUnit>("shardDisplacementUnit").defaulted(),
                                json::field<&R::shardRotation>("shardRotation").defaulted(),
                                json::field<&R::shardRelief>("shardRelief").defaulted(),
                                json::field<&R::shardLightAngle>("shardLightAngle").defaulted(),
                                json::field<&R::shardSpecular>("shardSpecular").defaulted(),
                                json::field<&R::crackTexture>("crackTexture").defaulted(),
                                json::field<&R::crackTextureFreq>("crackTextureFreq").defaulted(),
                                json::field<&R::shardGap>("shardGap").defaulted(),
                                json::field<&R::shardGapUnit>("shardGapUnit").defaulted(),
                                json::field<&R::gapFill>("gapFill").defaulted(),
                                json::field<&R::gapColor>("gapColor").defaulted(),
                                json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<BrokenGlassParameters, json::JsonError> broken_glass_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BrokenGlassParameters>(parameters);
}

namespace {

// Past this a length is larger than any frame; held here, every position the kernel works out
// stays a number its casts can take.
constexpr float kLongestGlassLength = 16777216.0f;

// NaN and negative lengths fail the test and become 0; infinity is held at the limit.
float glass_length(float pixels) { return pixels > 0.0f ? std::min(pixels, kLongestGlassLength) : 0.0f; }
// Whole turns are dropped before the conversion, which keeps the radians small: 450 degrees
// becomes 90, about 1.571. The sign survives, and NaN or infinity gives 0, since fmod of infinity
// is NaN.
float glass_radians(float degrees) { return std::isfinite(degrees) ? std::fmod(degrees, 360.0f) * 0.017453292f : 0.0f; }

}  // namespace

Result<PerPixelSetup> broken_glass_per_pixel_params(const BrokenGlassParameters& p, std::uint32_t width,
                                                    std::uint32_t height, float) {
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  const auto shorter = [&](const std::string& unit, float v) {
    return glass_length(percent_length_to_pixels(unit, 0, width, height, v));
  };
  const float w = float(width), h = float(height), side = std::min(w, h);
  // Cluster radius, crack length and falloff are fractions of the half diagonal. A 300 x 400 frame
  // has 250, so a clusterRadius of 0.4 reaches 100 px.
  const float half_diagonal = 0.5f * std::sqrt(w * w + h * h);
  gpu::BrokenGlass3dParams b;
  // The impact may lie up to half a frame outside the image. At a width of 101, impactX 0.5 lands
  // on 50 and 1.5 on 150.
  b.impact_x = clamp_range(p.impactX, -0.5f, 1.5f) * (w - 1.0f);
  b.impact_y = clamp_range(p.impactY, -0.5f, 1.5f) * (h - 1.0f);
  b.cluster = half_diagonal * clamp_range(p.clusterRadius, 0.0f, 4.0f);
  b.radial_length = half_diagonal * clamp_range(p.radialLength, 0.05f, 3.0f);
  b.radial_bias = clamp_unit(p.radialBias);
  b.radial_count = float(std::min(p.radialCount, 16u));
  // Cell size follows from the count: 50 shards on 1000 x 800 give sqrt(16000) x 0.92, about 116
  // px. With 3 shards the same formula gives about 475, and 0.45 of the shorter side cuts it to
  // 360. Under 3 shards the shorter side itself is used.
  const std::uint32_t shards = std::min(p.shardCount, 1000u);
  b.shard_count = float(shards);
  // A frame under 5 pixels a side has no room for the cells' usual range; they stay at 2.
  if (shards >= 3 && b.cluster > 1.0f)
    b.cell = std::max(std::min(std::sqrt(w * h / float(shards)) * 0.92f, 0.45f * side), 2.0f);
  else
    b.cell = std::max(side, 2.0f);
  b.seed = p.seed;
  b.thickness = shorter(p.crackThicknessUnit, p.crackThickness);
  b.min_thickness = shorter(p.minThicknessUnit, p.minThickness);
  b.shadow_width = shorter(p.shadowWidthUnit, p.shadowWidth);
  b.gap = shorter(p.shardGapUnit, p.shardGap);
  b.displacement = shorter(p.shardDisplacementUnit, p.shardDisplacement);
  b.rotation = glass_radians(p.shardRotation);
  b.relief = clamp_unit(p.shardRelief);
  b.specular = clamp_unit(p.shardSpecular);
  b.highlight_r = p.highlightColor[0], b.highlight_g = p.highlightColor[1], b.highlight_b = p.highlightColor[2];
  b.highlight = clamp_unit(p.highlightIntensity);
  b.shadow_r = p.shadowColor[0], b.shadow_g = p.shadowColor[1], b.shadow_b = p.shadowColor[2];
  b.shadow = clamp_unit(p.shadowIntensity);
  b.gap_r = p.gapColor[0], b.gap_g = p.gapColor[1], b.gap_b = p.gapColor[2];
  // The mode is 3 for the crack colour, in either spelling, 2 for "color" and 1 for any other
  // word. With no gap the block's default mode stays.
  if (b.gap > 0.0f)
    b.gap_mode = p.gapFill == "crackColor" || p.gapFill == "crack_color" ? 3.0f : p.gapFill == "color" ? 2.0f : 1.0f;
  b.jaggedness = glass_length(percent_length_to_pixels(p.radialJaggednessUnit, 3, width, height, p.radialJaggedness));
  b.texture = clamp_unit(p.crackTexture);
  b.texture_frequency = clamp_range(p.crackTextureFreq, 0.0001f, 1000.0f);
  b.light_angle = glass_radians(p.shardLightAngle);
  // Held to at least 1 px even when the fraction is tiny: 0.002 of 250 px would be 0.5.
  b.falloff = std::max(half_diagonal * clamp_range(p.thicknessFalloff, 0.001f, kLongestGlassLength), 1.0f);
  // This repeats the test that chose the cell size; the two must change together, or shards would
  // get the cell meant for an unshattered pane.
  const bool shattered = shards >= 3 && b.cluster > 1.0f;
  const bool cracked = b.radial_count >= 1.0f && b.radial_length > 1.0f;
  constexpr float kNone = 0.001f;
  // Amounts at or below 0.001 count as absent. Skipping needs both `still` and `undrawn`, because
  // shards that move, turn, part or show relief alter the image even when the crack lines have no
  // width or no strength.
  const bool still = b.displacement <= kNone && std::abs(b.rotation) <= kNone && b.relief <= kNone && b.gap <= kNone;
  const bool undrawn =
      (b.thickness <= kNone && b.min_thickness <= kNone) || (b.highlight <= kNone && b.shadow <= kNone);
  if ((!shattered && !cracked) || (still && undrawn)) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(b, width, height)};
}

Result<Bytes> run_broken_glass_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const BrokenGlassParameters& parameters) {
  // Multiplied in 64 bits, since 65536 x 16384 x 4 would wrap to 0 in 32.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Broken Glass: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return pixels;
  auto setup = broken_glass_per_pixel_params(parameters, width, height, 1);
  if (!setup.ok()) return Err{setup.error()};
  // A set-up with nothing to show returns here without using the device, so it also works where
  // there is no adapter.
  if (setup->kind == PerPixelSetup::Kind::Unchanged) return pixels;
  auto out = gpu::run_per_pixel_kernel(setup->params, pixels);
  if (!out.ok()) return Err{"Broken Glass requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
