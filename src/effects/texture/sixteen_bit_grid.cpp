/*
 * Reads the grid's settings from JSON and draws the effect through the shared per-pixel pass.
 * Between the two, the settings and the image size are turned into plain numbers for the kernel:
 * cell sizes in pixels, a code for the quantisation, an edge colour and a light direction.
 * Out-of-range settings are brought into range at that step and not when the record is read, so
 * the record still holds what the JSON gave.
 */
#include "effects/texture/sixteen_bit_grid.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

#include "effects/hex_color.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// Trims white space at both ends, then drops every leading '#', so " ##101018 " gives (16, 16,
// 24). "#abc" has too few digits and "# 101018" keeps an inner space, so both take the fallback,
// which equals the default colour.
std::array<float, 3> edge_colour(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const bool six = text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
                     // The cast is needed because isxdigit is undefined for a negative char, which
                     // a byte of non-ASCII text can be.
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  if (!six) return {16, 16, 24};
  const auto rgba = parse_hex_color_rgba_or_black(text);
  // Scaled to 0..255 to match the edge alpha of 255; rounding removes the small error left by the
  // float steps.
  return {std::round(rgba[0] * 255.0f), std::round(rgba[1] * 255.0f), std::round(rgba[2] * 255.0f)};
}

// A cell count held to 1..the side (no number counts as 1), then the cell at least one pixel.
float cell_size(std::uint32_t side, float count) {
  // The comparison is false for NaN, which therefore counts as 1. On a side of 640, a count of 64
  // gives cells of 10 pixels, and 1000 is cut to 640 and gives 1.
  const float n = count > 1.0f ? std::min(count, float(std::max(side, 1u))) : 1.0f;
  // n never exceeds a side of at least 1, so this floor matters only for a side of 0.
  return std::max(float(side) / n, 1.0f);
}

}  // namespace

const json::RecordDesc& record_desc(const SixteenBitGridParameters*) {
  using R = SixteenBitGridParameters;
  static const json::RecordDesc d = json::record<R>(
      "SixteenBitGridParameters", {json::field<&R::bitGridColumns>("bitGridColumns").defaulted(),
                                   json::field<&R::bitGridRows>("bitGridRows").defaulted(),
                                   json::field<&R::bitGridThickness>("bitGridThickness").defaulted(),
                                   json::field<&R::bitGridQuantMode>("bitGridQuantMode").defaulted(),
                                   json::lenient<&R::bitGridLevels>("bitGridLevels").defaulted(),
                                   json::field<&R::bitGridEdgeColor>("bitGridEdgeColor").defaulted(),
                                   json::field<&R::bitGridAntialias>("bitGridAntialias").defaulted(),
                                   json::field<&R::bitGridRelief>("bitGridRelief").defaulted(),
                                   json::field<&R::bitGridLightAngle>("bitGridLightAngle").defaulted()});
  return d;
}

Result<SixteenBitGridParameters, json::JsonError> sixteen_bit_grid_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<SixteenBitGridParameters>(parameters);
}

gpu::PerPixelParams sixteen_bit_grid_per_pixel_params(const SixteenBitGridParameters& p, std::uint32_t width,
                                                      std::uint32_t height) {
  const auto edge = edge_colour(p.bitGridEdgeColor);
  // Degrees to radians, with NaN or infinity taken as 0. The default 135 gives light_x and light_y
  // both about -0.707, since the sine is negated below.
  const float angle = std::isfinite(p.bitGridLightAngle) ? p.bitGridLightAngle * 0.017453292f : 0.0f;
  // Only "none" and "levels" are matched, and exactly; any other text, "rgb565" or a misspelling
  // alike, gives 2.
  const float quant = p.bitGridQuantMode == "none" ? 0.0f : p.bitGridQuantMode == "levels" ? 1.0f : 2.0f;
  // The initialisers must stay in the order the struct declares its members. A thickness that is
  // negative or NaN becomes 0 and one of 0.6 becomes 0.45; levels of 0 become 2 and 100 become 64,
  // whatever the mode.
  return gpu::per_pixel_params(
      gpu::SixteenBitGridParams{.cell_w = cell_size(width, p.bitGridColumns),
                                .cell_h = cell_size(height, p.bitGridRows),
                                .thickness = p.bitGridThickness > 0 ? std::min(p.bitGridThickness, 0.45f) : 0.0f,
                                .quant_mode = quant,
                                .levels = float(std::clamp(p.bitGridLevels, 2u, 64u)),
                                .mix_amount = 1,
                                .antialias = p.bitGridAntialias ? 1.0f : 0.0f,
                                .relief = clamp_unit(p.bitGridRelief),
                                .edge_r = edge[0],
                                .edge_g = edge[1],
                                .edge_b = edge[2],
                                .edge_a = 255,
                                .light_x = std::cos(angle),
                                .light_y = -std::sin(angle)},
      width, height);
}

Result<Bytes> run_sixteen_bit_grid_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const SixteenBitGridParameters& parameters) {
  return run_per_pixel_effect("16-bit grid", pixels, sixteen_bit_grid_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
