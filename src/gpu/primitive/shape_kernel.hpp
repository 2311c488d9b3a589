// The shape kernel: a table of bounded signed-distance primitives (rectangles, ellipses, lines,
// triangles, stars, polygons) composited over the layer in table order. The CPU rows evaluate the
// same records with the same operations, so both give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"
#include "utils/bytes.hpp"

namespace qv::gpu {

enum ShapeKind : uint32_t {
  kShapeRectangle = 0,
  kShapeEllipse = 1,
  kShapeLine = 2,
  kShapeTriangle = 3,
  kShapeStar = 4,
  kShapePolygon = 5
};

inline constexpr std::size_t kMaxShapeVertices = 32;

struct ShapeParams {
  uint32_t width = 0, height = 0, shape_count = 0, _pad0 = 0;
};
static_assert(sizeof(ShapeParams) == 16);

struct ShapePrimitive {
  float cx = 0, cy = 0, hx = 0, hy = 0;
  float bbox_half = 0, stroke_width = 0, cos = 1, sin = 0;
  float softness = 0, _soft1 = 0, _soft2 = 0, _soft3 = 0;
  float r = 1, g = 1, b = 1, a = 1;
  uint32_t kind = kShapeRectangle, fill = 1, anti_alias = 1, vertex_count = 0;
  float verts[kMaxShapeVertices][2] = {};
};
static_assert(sizeof(ShapePrimitive) == 336);

// One pass over the layer into a new buffer; an empty table answers `input` itself.
Result<BufferHandle> dispatch_shape_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                           CommandEncoder& encoder, std::span<const ShapePrimitive> table,
                                           const BufferHandle& input, uint32_t width, uint32_t height);

// The same model over straight RGBA8 on the CPU, one row a task; untouched pixels keep their
// bytes.
Bytes composite_shapes_cpu(const Bytes& pixels, uint32_t width, uint32_t height,
                           std::span<const ShapePrimitive> table);

}  // namespace qv::gpu
