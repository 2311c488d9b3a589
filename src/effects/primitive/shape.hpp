// The shape effect: a list of shapes drawn over the layer in order, later ones over earlier ones,
// with the settings a new shape starts from (the page's, not read by the render). Each shape is
// resolved once into pixels and becomes one primitive of the shape kernel or its CPU rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "effects/primitive/shape_list.hpp"
#include "gpu/primitive/shape_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given; a shape that fails to read fails the whole record.
struct ShapeParameters {
  std::vector<Shape> shapes;
  bool antiAlias = true;
  std::string defaultKind = "rectangle";
  std::string defaultColor = "#ffffff";
  float defaultOpacity = 1;
  bool defaultFill = true;
  float defaultStrokeWidth = 0.1f;
  std::string defaultStrokeWidthUnit = "%";
  std::uint32_t defaultPolygonSides = 5;
};
const json::RecordDesc& record_desc(const ShapeParameters*);

Result<ShapeParameters, json::JsonError> shape_parameters_from_value(const json::Value& parameters);

inline constexpr std::size_t kMaxShapes = 256;

// One shape in pixels: its vertices in its own unrotated frame about its centre.
struct ResolvedShape {
  gpu::ShapeKind kind = gpu::kShapeRectangle;
  std::vector<std::array<float, 2>> vertices;
  float cx = 0, cy = 0, hx = 0, hy = 0, bbox_half = 0;
  float r = 1, g = 1, b = 1, alpha = 1;
  float cos = 1, sin = 0;
  float stroke_width = 0, feather = 0;
  bool fill = true, anti_alias = true;
};

// Nothing for a shape too faint to see or of no size.
std::optional<ResolvedShape> resolve_shape(const Shape& shape, std::uint32_t width, std::uint32_t height,
                                           float render_scale, bool anti_alias);
// The first 256 shapes, those that resolve to nothing left out.
std::vector<ResolvedShape> resolve_shapes(const std::vector<Shape>& shapes, std::uint32_t width,
                                          std::uint32_t height, float render_scale, bool anti_alias);
std::vector<gpu::ShapePrimitive> build_shape_primitive_table(const std::vector<ResolvedShape>& shapes);

// The GPU when there is one and it answers, else the CPU rows; "Shape: image size mismatch (…)".
Result<CpuEffectOutput> run_shape_effect(const CpuEffectCall& call, const ShapeParameters& parameters);
Result<gpu::GpuLayerBuffer> record_shape_kernel(const ShapeParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
