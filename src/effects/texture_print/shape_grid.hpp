// The shape grid effect of the texture family: a grid of cells, each holding a symbol that grows
// with the darkness of the image under it; one pass of the shared per-pixel kernel (its CPU twin
// when the GPU is unavailable).
#pragma once

#include <cstdint>
#include <string>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct ShapeGridParameters {
  std::string shapeSet = "crosses";  // one of eight symbols; any other text mixes them per cell
  float shapeCellSize = 1.8f;        // a length
  std::string shapeCellSizeUnit = "%";
  float shapeAngle = 0;  // degrees
  float shapeGap = 0.06f;
  float shapeDensity = 1.35f;
  float shapeRelief = 0;
  float shapeLightAngle = 135;            // degrees
  std::string shapeColorMode = "source";  // "mono": symbols in the ink
  std::string printInkColor = "#141414";  // hexadecimal colour texts
  std::string printPaperColor = "#edf0f2";
};
const json::RecordDesc& record_desc(const ShapeGridParameters*);

Result<ShapeGridParameters, json::JsonError> shape_grid_parameters_from_value(const json::Value& parameters);

// The kernel's block at the render size: the cell in pixels (a percentage of the shorter side), at
// least 4; the set's number ("dots" 1 to "sparkles" 8, any other text mixed); gap 0..0.7, density
// 0..1.5, relief 0..1; colours that do not parse are opaque black.
gpu::PerPixelParams shape_grid_per_pixel_params(const ShapeGridParameters& parameters, std::uint32_t width,
                                                std::uint32_t height);

// Fails only on a byte length that is not the size's ("Shape Grid: image size mismatch (…)").
Result<Bytes> run_shape_grid_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const ShapeGridParameters& parameters);

}  // namespace qv::effects
