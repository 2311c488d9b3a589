/*
 * Turns shape grid settings read from JSON into the block of floats that the shared per-pixel
 * kernel takes, and runs that kernel over an image. The record keeps its values as given;
 * shape_grid_per_pixel_params does the unit conversion, the limits and the text lookups in one
 * place. Out-of-range settings are pulled into range there instead of being reported.
 */
#include "effects/texture_print/shape_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ShapeGridParameters*) {
  using R = ShapeGridParameters;
  static const json::RecordDesc d = json::record<R>(
      "ShapeGridParameters",
      {json::field<&R::shapeSet>("shapeSet").defaulted(), json::field<&R::shapeCellSize>("shapeCellSize").defaulted(),
       json::field<&R::shapeCellSizeUnit>("shapeCellSizeUnit").defaulted(),
       json::field<&R::shapeAngle>("shapeAngle").defaulted(), json::field<&R::shapeGap>("shapeGap").defaulted(),
       json::field<&R::shapeDensity>("shapeDensity").defaulted(),
       json::field<&R::shapeRelief>("shapeRelief").defaulted(),
       json::field<&R::shapeLightAngle>("shapeLightAngle").defaulted(),
       json::field<&R::shapeColorMode>("shapeColorMode").defaulted(),
       json::field<&R::printInkColor>("printInkColor").defaulted(),
       json::field<&R::printPaperColor>("printPaperColor").defaulted()});
  return d;
}

Result<ShapeGridParameters, json::JsonError> shape_grid_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ShapeGridParameters>(parameters);
}

namespace {

// The order is part of the kernel's contract: position plus one is the number passed on, so
// "lines" at index 2 becomes 3. Moving or inserting a name changes which symbol a number selects.
constexpr std::array<std::string_view, 8> kShapeSets{"dots",     "crosses", "lines",     "diamonds",
                                                     "dominoes", "rings",   "triangles", "sparkles"};

std::array<float, 3> print_colour_bytes(std::string_view text) {
  // Any alpha in the text is dropped, and the channels leave on a 0..255 scale: "#141414" gives
  // 20, 20, 20.
  const auto rgba = parse_hex_color_rgba(text).value_or(std::array<float, 4>{0, 0, 0, 1});
  return {rgba[0] * 255.0f, rgba[1] * 255.0f, rgba[2] * 255.0f};
}

// An infinite or NaN angle counts as 0, so the sine and cosine taken from it stay finite.
float radians(float degrees) { return std::isfinite(degrees) ? degrees * 0.017453292f : 0.0f; }

}  // namespace

gpu::PerPixelParams shape_grid_per_pixel_params(const ShapeGridParameters& p, std::uint32_t width,
                                                std::uint32_t height) {
  // The default 1.8 % on a 1000 x 800 render is 14.4 pixels, taken from the side of 800.
  const float cell = percent_length_to_pixels(p.shapeCellSizeUnit, 0, width, height, p.shapeCellSize);
  const auto set = std::find(kShapeSets.begin(), kShapeSets.end(), p.shapeSet);
  const float angle = radians(p.shapeAngle), light = radians(p.shapeLightAngle);
  const auto ink = print_colour_bytes(p.printInkColor), paper = print_colour_bytes(p.printPaperColor);
  // The limits are written as comparisons so that NaN fails them and lands on the lower bound: a
  // NaN cell gives 4 and a NaN gap gives 0. light_y is the negated sine, so 135 degrees gives
  // about (-0.71, -0.71), up and to the left where rows count downward.
  return gpu::per_pixel_params(
      gpu::ShapeGridParams{.cell = cell >= 4.0f ? cell : 4.0f,
                           .cos_angle = std::cos(angle),
                           .sin_angle = std::sin(angle),
                           .shape_set = set == kShapeSets.end() ? 0.0f : float(set - kShapeSets.begin() + 1),
                           .gap = p.shapeGap > 0.0f ? std::min(p.shapeGap, 0.7f) : 0.0f,
                           .density = p.shapeDensity > 0.0f ? std::min(p.shapeDensity, 1.5f) : 0.0f,
                           .relief = clamp_unit(p.shapeRelief),
                           .light_x = std::cos(light),
                           .light_y = -std::sin(light),
                           .mono = p.shapeColorMode == "mono" ? 1.0f : 0.0f,
                           .ink_r = ink[0],
                           .ink_g = ink[1],
                           .ink_b = ink[2],
                           .paper_r = paper[0],
                           .paper_g = paper[1],
                           .paper_b = paper[2]},
      width, height);
}

Result<Bytes> run_shape_grid_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const ShapeGridParameters& parameters) {
  // The runner gets no separate width and height; they travel inside the block.
  return run_per_pixel_effect("Shape Grid", pixels, shape_grid_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
