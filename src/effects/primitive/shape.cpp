/*
 * Turns a list of shapes given in mixed units into pixel geometry and paints it over an RGBA
 * layer. Both entries, run_shape_effect and record_shape_kernel, take the same path:
 * resolve_shapes drops what cannot be drawn, build_shape_primitive_table flattens the rest, and
 * the table goes to the shape kernel. The first has its pixels in memory and can fall back to the
 * CPU compositor with that same table; the second records into the caller's encoder and hands a
 * failure back. List order is kept throughout, because later shapes paint over earlier ones.
 */
#include "effects/primitive/shape.hpp"

#include <algorithm>
#include <cmath>

#include "effects/hex_color.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ShapeParameters*) {
  using R = ShapeParameters;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The unnamed pointer argument just selects the overload and is not read.
  static const json::RecordDesc d =
      json::record<R>("ShapeParameters", {json::field<&R::shapes>("shapes").defaulted(),
                                          json::field<&R::antiAlias>("antiAlias").defaulted(),
                                          json::field<&R::defaultKind>("defaultKind").defaulted(),
                                          json::field<&R::defaultColor>("defaultColor").defaulted(),
                                          json::field<&R::defaultOpacity>("defaultOpacity").defaulted(),
                                          json::field<&R::defaultFill>("defaultFill").defaulted(),
                                          json::field<&R::defaultStrokeWidth>("defaultStrokeWidth").defaulted(),
                                          json::field<&R::defaultStrokeWidthUnit>("defaultStrokeWidthUnit").defaulted(),
                                          json::lenient<&R::defaultPolygonSides>("defaultPolygonSides").defaulted()});
  return d;
}

// Applies no range limits of its own; resolve_shape clamps the values when the shapes are drawn.
Result<ShapeParameters, json::JsonError> shape_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ShapeParameters>(parameters);
}

namespace {

bool is_percent(std::string_view unit) { return unit == "percent" || unit == "%"; }

// No unit: a fraction of the side; percent of it; anything else pixels at the render scale.
float shape_length(float v, const std::optional<std::string>& unit, std::uint32_t side, float scale) {
  // On a side of 800, 0.25 without a unit, 25 with "%" and 200 with a pixel unit at scale 1 all
  // give 200. Render scale touches the pixel case alone, since the other two already follow the
  // size of the side.
  if (!unit) return v * float(side);
  if (is_percent(*unit)) return v * float(side) / 100;
  return v * scale;
}

// Stroke and feather: percent of the shorter side, else pixels at the render scale.
float shape_thickness(float v, std::string_view unit, std::uint32_t width, std::uint32_t height, float scale) {
  if (is_percent(unit)) return v * float(std::min(width, height)) / 100;
  return v * scale;
}

// The match is exact and case-sensitive, and it cannot fail: "Star" falls through to the rectangle
// just as an unknown word does.
gpu::ShapeKind shape_kind(std::string_view kind) {
  if (kind == "ellipse") return gpu::kShapeEllipse;
  if (kind == "line") return gpu::kShapeLine;
  if (kind == "triangle") return gpu::kShapeTriangle;
  if (kind == "star") return gpu::kShapeStar;
  if (kind == "polygon") return gpu::kShapePolygon;
  return gpu::kShapeRectangle;
}

bool positive_finite(float v) { return v > 0 && std::isfinite(v); }

// Points on the unit circle stretched so that they fill -1..1 on each axis, then the half-extents.
void stretch_to_box(std::vector<std::array<float, 2>>& points, float hx, float hy) {
  // Needs at least one point. Each axis is centred and scaled by itself: a pentagon runs from -1
  // to about 0.809 in y, so its middle is -0.095 and its span 1.809, and the ends land on -1 and
  // 1.
  for (int axis = 0; axis < 2; ++axis) {
    float lo = points[0][axis], hi = points[0][axis];
    for (const auto& p : points) lo = std::min(lo, p[axis]), hi = std::max(hi, p[axis]);
    const float mid = (lo + hi) / 2, span = hi - lo;
    // An axis with almost no spread collapses to 0 instead of being divided by a span near zero.
    for (auto& p : points) p[axis] = span <= 0.000001f ? 0.0f : (p[axis] - mid) * 2 / span;
  }
  for (auto& p : points) p[0] *= hx, p[1] *= hy;
}

}  // namespace

std::optional<ResolvedShape> resolve_shape(const Shape& shape, std::uint32_t width, std::uint32_t height,
                                           float render_scale, bool anti_alias) {
  // A negative scale counts as 0, which reduces lengths in pixels to nothing.
  const float scale = std::max(render_scale, 0.0f);
  ResolvedShape r;
  r.kind = shape_kind(shape.kind);
  const auto rgba = parse_hex_color_rgba_or(shape.color, {1, 1, 1, 1});
  r.r = rgba[0], r.g = rgba[1], r.b = rgba[2];
  // The colour's own alpha multiplies the opacity: opacity 0.5 with a colour alpha of 0.5 draws at
  // 0.25.
  r.alpha = std::clamp(shape.opacity * rgba[3], 0.0f, 1.0f);
  // Written as a negated comparison so that a NaN alpha, which passes through the clamp, is
  // dropped too.
  if (!(r.alpha > 0.0001f)) return std::nullopt;
  r.stroke_width = shape_thickness(shape.strokeWidth, shape.strokeWidthUnit, width, height, scale);
  r.feather = std::max(shape_thickness(shape.feather, shape.featherUnit, width, height, scale), 0.0f);
  // An infinite or NaN feather becomes a hard edge; the shape itself is still drawn.
  if (!std::isfinite(r.feather)) r.feather = 0;
  const float x = shape_length(shape.x, shape.xUnit, width, scale);
  const float y = shape_length(shape.y, shape.yUnit, height, scale);
  const float w = shape_length(shape.width, shape.widthUnit, width, scale);
  const float h = shape_length(shape.height, shape.heightUnit, height, scale);
  const float rotation = shape.rotation * 0.017453292f;
  float angle;
  // A line reads width and height as a vector from end to end, so their signs matter. With w 30
  // and h 40 the half-length hx is 25 and the direction about 53 degrees, to which the rotation is
  // added.
  if (r.kind == gpu::kShapeLine) {
    r.hx = std::hypot(w, h) / 2;
    // The stroke is the line's thickness, and the floor of half a pixel keeps a hairline one pixel
    // thick.
    r.hy = std::max(r.stroke_width / 2, 0.5f);
    angle = std::atan2(h, w) + rotation;
    if (!positive_finite(r.hx) || std::isinf(r.hy)) return std::nullopt;
  } else {
    // A negative size gives the same box as a positive one; x and y are not moved to make up for
    // it.
    r.hx = std::abs(w) / 2;
    r.hy = std::abs(h) / 2;
    angle = rotation;
    if (!positive_finite(r.hx) || !positive_finite(r.hy)) return std::nullopt;
  }
  if (r.kind == gpu::kShapeTriangle) {
    // The apex is at the middle of the top edge and the base fills the bottom, so this shape
    // already fits its box and needs no stretching.
    r.vertices = {{0, -r.hy}, {r.hx, r.hy}, {-r.hx, r.hy}};
  } else if (r.kind == gpu::kShapePolygon || r.kind == gpu::kShapeStar) {
    const double pi = 3.14159265358979323846;
    if (r.kind == gpu::kShapePolygon) {
      // The clamp guarantees at least three points, which stretch_to_box relies on when it reads
      // the first one.
      const std::uint32_t n = std::clamp<std::uint32_t>(shape.polygonSides, 3, 16);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Subtracting a quarter turn puts the first vertex at (0, -1), the same side as the
        // triangle's apex.
        const double a = double(i) * 2 * pi / n - pi / 2;
        r.vertices.push_back({float(std::cos(a)), float(std::sin(a))});
      }
    } else {
      const std::uint32_t p = std::clamp<std::uint32_t>(shape.starPoints, 3, 16);
      const float inner = std::clamp(shape.starInnerRatio, 0.05f, 0.95f);
      // Tips and notches alternate, so 5 star points give 10 vertices, 36 degrees apart, with the
      // even ones on the outer radius.
      for (std::uint32_t j = 0; j < 2 * p; ++j) {
        const double a = double(j) * pi / p - pi / 2;
        const float radius = j % 2 == 0 ? 1.0f : inner;
        r.vertices.push_back({float(std::cos(a)) * radius, float(std::sin(a)) * radius});
      }
    }
    // Has to follow the generation of all the points, as it measures their extent before scaling
    // them to the half-extents.
    stretch_to_box(r.vertices, r.hx, r.hy);
  }
  r.cos = std::cos(angle), r.sin = std::sin(angle);
  // Offset of the anchor from the centre in the unrotated frame: anchor 0.5 gives 0, anchor 0
  // gives -hx. Rotating it before subtracting keeps the anchor on x, y at any angle, so the shape
  // turns about its anchor and not its centre.
  const float ax = r.hx * (2 * shape.anchorX - 1), ay = r.hy * (2 * shape.anchorY - 1);
  r.cx = x - (r.cos * ax - r.sin * ay);
  r.cy = y - (r.sin * ax + r.cos * ay);
  // Half-side of an upright square around the centre that holds the rotated box, its stroke and
  // feather, plus one pixel of margin. With hx 30, hy 10, stroke 2, no feather and no rotation it
  // is 33.
  r.bbox_half = r.feather + r.stroke_width + std::max(r.hx, r.hy) * (std::abs(r.cos) + std::abs(r.sin)) + 1;
  r.fill = shape.fill;
  r.anti_alias = anti_alias;
  return r;
}

std::vector<ResolvedShape> resolve_shapes(const std::vector<Shape>& shapes, std::uint32_t width,
                                          std::uint32_t height, float render_scale, bool anti_alias) {
  std::vector<ResolvedShape> out;
  // The limit applies to the list as given, so shapes that resolve to nothing still use up places.
  const std::size_t count = std::min(shapes.size(), kMaxShapes);
  for (std::size_t i = 0; i < count; ++i)
    if (auto r = resolve_shape(shapes[i], width, height, render_scale, anti_alias)) out.push_back(std::move(*r));
  return out;
}

std::vector<gpu::ShapePrimitive> build_shape_primitive_table(const std::vector<ResolvedShape>& shapes) {
  std::vector<gpu::ShapePrimitive> table;
  table.reserve(shapes.size());
  for (const ResolvedShape& s : shapes) {
    gpu::ShapePrimitive p;
    p.cx = s.cx, p.cy = s.cy, p.hx = s.hx, p.hy = s.hy;
    p.bbox_half = s.bbox_half, p.stroke_width = s.stroke_width, p.cos = s.cos, p.sin = s.sin;
    p.softness = s.feather;
    p.r = s.r, p.g = s.g, p.b = s.b, p.a = s.alpha;
    p.kind = s.kind, p.fill = s.fill ? 1 : 0, p.anti_alias = s.anti_alias ? 1 : 0;
    // The kernel's vertex array has a fixed size, so the copy is bounded by it; rectangles,
    // ellipses and lines carry no vertices and get a count of 0.
    p.vertex_count = std::uint32_t(std::min(s.vertices.size(), gpu::kMaxShapeVertices));
    for (std::uint32_t i = 0; i < p.vertex_count; ++i) p.verts[i][0] = s.vertices[i][0], p.verts[i][1] = s.vertices[i][1];
    table.push_back(p);
  }
  return table;
}

Result<CpuEffectOutput> run_shape_effect(const CpuEffectCall& call, const ShapeParameters& parameters) {
  const std::uint32_t w = call.width, h = call.height;
  // Widened to 64 bits before multiplying, so large dimensions cannot wrap and match a wrong
  // buffer size.
  const std::uint64_t expected = std::uint64_t(w) * h * 4;
  if (call.pixels.size() != expected)
    return Err{"Shape: image size mismatch (" + std::to_string(call.pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  const auto table =
      build_shape_primitive_table(resolve_shapes(parameters.shapes, w, h, call.render_scale, parameters.antiAlias));
  // Nothing to draw returns the input unchanged and skips the device round trip.
  if (w == 0 || h == 0 || table.empty()) return CpuEffectOutput{call.pixels, w, h};
  auto gpu_out = gpu::run_image_round_trip(
      "quorvane.gpu.shape", call.pixels, w, h,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
        auto out = gpu::dispatch_shape_kernel(registry, ctx, enc, table, input, w, h);
        if (!out.ok()) return Err{out.error()};
        return gpu::GpuLayerBuffer{*out, w, h};
      });
  // No device, no pipeline or a failed read-back: the CPU rows draw the same bytes.
  if (gpu_out.ok() && gpu_out->size() == expected) return CpuEffectOutput{Bytes(std::move(*gpu_out)), w, h};
  return CpuEffectOutput{gpu::composite_shapes_cpu(call.pixels, w, h, table), w, h};
}

Result<gpu::GpuLayerBuffer> record_shape_kernel(const ShapeParameters& parameters, const ResidentKernelCall& call) {
  const auto table = build_shape_primitive_table(
      resolve_shapes(parameters.shapes, call.width, call.height, call.render_scale, parameters.antiAlias));
  // Passes the input buffer itself on as the output, with nothing recorded and no copy made.
  if (table.empty() || call.width == 0 || call.height == 0)
    return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  auto out = gpu::dispatch_shape_kernel(call.registry, call.ctx, call.encoder, table, call.input, call.width,
                                        call.height);
  // There are no CPU rows on this path; the caller gets the kernel's error.
  if (!out.ok()) return Err{out.error()};
  return gpu::GpuLayerBuffer{*out, call.width, call.height};
}

}  // namespace qv::effects
