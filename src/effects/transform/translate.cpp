/*
 * Moves, scales, skews, rotates, flips and corner-pins an image by mapping each output pixel back
 * to a place in the input. build_translate_inverse_matrix composes the forward transform in pixels
 * and inverts it; the CPU loop and the GPU parameter block both start from that matrix. Both lanes
 * first ask leaves_as_is, which lets an untouched image through without resampling. The matrices
 * use column vectors, so in a product the right-hand factor acts first, and the order of the mul
 * calls is part of the result.
 */
#include "effects/transform/translate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "document/field_index.hpp"
#include "effects/row_loops.hpp"
#include "effects/transform/warp_taps.hpp"
#include "gpu/pipeline.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Chosen by the type of the unnamed pointer, which is never read.
const json::RecordDesc& record_desc(const TranslateParameters*) {
  using R = TranslateParameters;
  // Made once, on first use, and shared by later calls through the returned reference.
  static const json::RecordDesc d = json::record<R>(
      "TranslateParameters",
      {json::field<&R::transform>("transform").defaulted(), json::field<&R::skewX>("skewX").defaulted(),
       json::field<&R::skewY>("skewY").defaulted(), json::field<&R::flipHorizontal>("flipHorizontal").defaulted(),
       json::field<&R::flipVertical>("flipVertical").defaulted(), json::field<&R::lockAspect>("lockAspect").defaulted(),
       json::field<&R::perspectiveTlX>("perspectiveTlX").defaulted(),
       json::field<&R::perspectiveTlY>("perspectiveTlY").defaulted(),
       json::field<&R::perspectiveTrX>("perspectiveTrX").defaulted(),
       json::field<&R::perspectiveTrY>("perspectiveTrY").defaulted(),
       json::field<&R::perspectiveBlX>("perspectiveBlX").defaulted(),
       json::field<&R::perspectiveBlY>("perspectiveBlY").defaulted(),
       json::field<&R::perspectiveBrX>("perspectiveBrX").defaulted(),
       json::field<&R::perspectiveBrY>("perspectiveBrY").defaulted(), json::field<&R::boundary>("boundary").defaulted(),
       json::field<&R::interpolation>("interpolation").defaulted()});
  return d;
}

Result<TranslateParameters, json::JsonError> translate_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TranslateParameters>(parameters);
}

// Takes the value over but reads it through the same path, so both entry points accept the same
// input and give the same errors.
Result<TranslateParameters, json::JsonError> translate_parameters_from_owned_value(json::Value parameters) {
  return translate_parameters_from_value(parameters);
}

std::size_t identify_translate_field(std::string_view key) { return document::field_index<TranslateParameters>(key); }

namespace {

using M3 = TranslateMatrix;

// Applies b first, then a, to a column vector. Swapping the arguments changes the transform:
// turning then moving is not moving then turning.
M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

constexpr M3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The offset sits in the last column, where the homogeneous 1 of a point picks it up.
M3 shift(double x, double y) { return {{{1, 0, x}, {0, 1, y}, {0, 0, 1}}}; }

struct Point {
  double x, y;
};

// The unit square onto the quad TL, TR, BL, BR (the square-to-quad construction).
M3 square_to_quad(Point tl, Point tr, Point bl, Point br) {
  // Zero when the corners form a parallelogram; g and h then vanish and the mapping is plain
  // affine. Otherwise it measures how far the quad departs from one.
  const Point sum{tl.x - tr.x + br.x - bl.x, tl.y - tr.y + br.y - bl.y};
  const Point d1{tr.x - br.x, tr.y - br.y}, d2{bl.x - br.x, bl.y - br.y};
  const double det = d1.x * d2.y - d2.x * d1.y;
  // The determinant is zero when TR, BL and BR lie on one line, as with BR at (0.5, 0.5) in the
  // unit square. Written as a negated >= so that NaN takes this exit too.
  if (!(std::abs(det) >= 1e-12)) return kIdentity;
  // These form the bottom row, which sets the perspective divide. With BR pulled out to (2, 2) and
  // the other corners in place, both are -1/3, so (1, 1) maps to (2/3) / (1/3) = 2 on each axis.
  const double g = (sum.x * d2.y - d2.x * sum.y) / det, h = (d1.x * sum.y - sum.x * d1.y) / det;
  return {{{tr.x - tl.x + g * tr.x, bl.x - tl.x + h * bl.x, tl.x},
           {tr.y - tl.y + g * tr.y, bl.y - tl.y + h * bl.y, tl.y},
           {g, h, 1}}};
}

// Divides the adjugate by the determinant. A scale of zero on either axis makes the determinant 0,
// so the caller gets the identity rather than infinities.
M3 inverse_or_identity(const M3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // The negated comparison catches NaN as well as tiny values; infinity passes it and needs the
  // second test.
  if (!(std::abs(det) >= 1e-12) || !std::isfinite(det)) return kIdentity;
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// False for NaN, so a broken value never counts as the expected one.
bool near(double v, double want) { return std::abs(v - want) <= 1e-9; }

// Matching is exact, and any unknown name means transparent.
WarpEdge warp_edge_of(const std::string& boundary) {
  return boundary == "tile"     ? WarpEdge::Tile
         : boundary == "mirror" ? WarpEdge::Mirror
         : boundary == "clamp"  ? WarpEdge::Clamp
                                : WarpEdge::Transparent;
}

// The identity onto a canvas of the input's size, with nothing outside to fill.
bool leaves_as_is(const TranslateParameters& p, const M3& m, std::uint32_t input_width, std::uint32_t input_height,
                  std::uint32_t output_width, std::uint32_t output_height) {
  // Sizes and boundary are settled first, so the matrix is looked at only when they already match.
  // The matrix passed in is the inverse, which is the identity exactly when the forward one is, or
  // when inversion fell back to it.
  bool identity = output_width == input_width && output_height == input_height && p.boundary == "transparent";
  for (int i = 0; i < 3 && identity; ++i)
    for (int j = 0; j < 3; ++j) identity = identity && near(m[i][j], i == j ? 1 : 0);
  return identity;
}

}  // namespace

// Returns the matrix from output pixels to input pixels. The forward order is scale with flip,
// skew and rotation about the anchor, then translation, perspective and centring on the output
// canvas.
TranslateMatrix build_translate_inverse_matrix(const TranslateParameters& p, std::uint32_t input_width,
                                               std::uint32_t input_height, std::uint32_t output_width,
                                               std::uint32_t output_height) {
  const double w = input_width, h = input_height, rad = std::numbers::pi / 180.0;
  const json::Transform& t = p.transform;
  // A flip is a negative scale, so it mirrors about the anchor. With the anchor at 0.5 of a 400
  // pixel width, x = 10 goes to 390.
  const M3 scale{{{double(t.scale.x) * (p.flipHorizontal ? -1 : 1), 0, 0},
                  {0, double(t.scale.y) * (p.flipVertical ? -1 : 1), 0},
                  {0, 0, 1}}};
  // Skew angles are in degrees; 45 for skewX shifts a point sideways by one pixel for each pixel
  // of height from the anchor.
  const M3 skew{{{1, std::tan(p.skewX * rad), 0}, {std::tan(p.skewY * rad), 1, 0}, {0, 0, 1}}};
  const double c = std::cos(t.rotate * rad), s = std::sin(t.rotate * rad);
  const M3 rotate{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
  const double px = t.anchor.x * w, py = t.anchor.y * h;
  // Read from the inside out: the anchor is moved to the origin, transformed around and moved
  // back. A translate of 0.5 means no movement, so 0.75 on a 400 pixel width moves the image 100
  // pixels right.
  const M3 affine = mul(shift((t.translate.x - 0.5) * w, (t.translate.y - 0.5) * h),
                        mul(shift(px, py), mul(rotate, mul(skew, mul(scale, shift(-px, -py))))));
  M3 perspective = kIdentity;
  // Corners still on the unit square need no perspective step. The size test that follows protects
  // the divisions by w and h.
  const bool square = near(p.perspectiveTlX, 0) && near(p.perspectiveTlY, 0) && near(p.perspectiveTrX, 1) &&
                      near(p.perspectiveTrY, 0) && near(p.perspectiveBlX, 0) && near(p.perspectiveBlY, 1) &&
                      near(p.perspectiveBrX, 1) && near(p.perspectiveBrY, 1);
  if (!square && w > 0 && h > 0) {
    const M3 quad = square_to_quad({p.perspectiveTlX, p.perspectiveTlY}, {p.perspectiveTrX, p.perspectiveTrY},
                                   {p.perspectiveBlX, p.perspectiveBlY}, {p.perspectiveBrX, p.perspectiveBrY});
    // In pixels: (0, 0), (W, 0), (0, H), (W, H) onto the corners scaled by the size.
    const M3 to_pixels{{{w, 0, 0}, {0, h, 0}, {0, 0, 1}}}, to_unit{{{1 / w, 0, 0}, {0, 1 / h, 0}, {0, 0, 1}}};
    // Applied after the affine part, so the corners bend the whole input-sized frame and not the
    // outline of the moved picture.
    perspective = mul(to_pixels, mul(quad, to_unit));
  }
  // Half the difference in size: an input 400 wide on a canvas 600 wide moves right by 100. With
  // equal sizes it is zero.
  const M3 centre = shift((double(output_width) - w) / 2, (double(output_height) - h) / 2);
  return inverse_or_identity(mul(centre, mul(perspective, affine)));
}

// Renders onto a canvas that may differ in size from the input. The length check guards the
// sampler, which gets a bare pointer and the dimensions.
Result<Bytes> translate_image_cpu(const Bytes& pixels, std::uint32_t input_width, std::uint32_t input_height,
                                  std::uint32_t output_width, std::uint32_t output_height,
                                  const TranslateParameters& p) {
  const std::uint64_t expected = std::uint64_t(input_width) * input_height * 4;
  if (pixels.size() != expected)
    return Err{"Translate: size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  const M3 m = build_translate_inverse_matrix(p, input_width, input_height, output_width, output_height);
  // Returning the input is valid only because leaves_as_is also requires equal input and output
  // sizes.
  if (leaves_as_is(p, m, input_width, input_height, output_width, output_height)) return pixels;
  const WarpEdge edge = warp_edge_of(p.boundary);
  const bool nearest = p.interpolation == "nearest";
  const WarpSource src{pixels.data(), input_width, input_height};
  // Zero-filled, so pixels skipped in the loop stay transparent black.
  Bytes out(std::size_t(output_width) * output_height * 4, 0);
  // Each row writes only its own slice of out and otherwise reads shared constants, so rows do not
  // depend on one another.
  for_each_row(output_height, [&](std::uint32_t oy) {
    std::uint8_t* row = out.data() + std::size_t(oy) * output_width * 4;
    const double y = oy + 0.5;
    for (std::uint32_t ox = 0; ox < output_width; ++ox) {
      const double x = ox + 0.5;
      // The perspective divisor; without perspective it is 1.
      const double w = m[2][0] * x + m[2][1] * y + m[2][2];
      // The kernel's guard: a point at infinity has no source.
      if (!(std::abs(w) >= 1e-12)) continue;
      // Sampling runs from pixel centre to pixel centre: 0.5 is added going in and taken off here,
      // so the sampler gets index coordinates. For a shift of 100 pixels, column 100 gives 100.5 -
      // 100 - 0.5 = 0, the first source column.
      const double sx = (m[0][0] * x + m[0][1] * y + m[0][2]) / w - 0.5;
      const double sy = (m[1][0] * x + m[1][1] * y + m[1][2]) / w - 0.5;
      const Rgba8 c = nearest ? sample_nearest(src, sx, sy, edge) : sample_bilinear(src, sx, sy, edge);
      std::copy(c.begin(), c.end(), row + std::size_t(ox) * 4);
    }
  });
  return out;
}

// Keeps the canvas at the input's size, so parts moved beyond it are cut off.
Result<Bytes> run_translate_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const TranslateParameters& parameters) {
  return translate_image_cpu(pixels, width, height, width, height, parameters);
}

// Packs the CPU lane's matrix and choices for the kernel, so both lanes start from the same
// geometry.
gpu::TranslateParams translate_kernel_params(const TranslateParameters& p, std::uint32_t input_width,
                                             std::uint32_t input_height, std::uint32_t output_width,
                                             std::uint32_t output_height) {
  const M3 m = build_translate_inverse_matrix(p, input_width, input_height, output_width, output_height);
  gpu::TranslateParams block;
  block.input_width = input_width, block.input_height = input_height;
  block.output_width = output_width, block.output_height = output_height;
  // Passes the enumerator's number, so reordering WarpEdge changes what the kernel receives.
  block.boundary = std::uint32_t(warp_edge_of(p.boundary));
  block.interpolation = p.interpolation == "nearest" ? 1 : 0;
  // A double beyond the float range has no float to become: it saturates, and the kernel's
  // finiteness checks take it from there.
  constexpr double kMax = std::numeric_limits<float>::max();
  // NaN needs its own case because std::clamp would let it through. The clamp is done in double,
  // before the narrowing.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) block.inv_rows[i][j] = float(std::isnan(m[i][j]) ? 0.0 : std::clamp(m[i][j], -kMax, kMax));
  return block;
}

// Has three outcomes: a buffer, an empty optional when the kernel is not registered or the output
// exceeds the binding limit, and an error only when the dispatch itself fails.
Result<std::optional<gpu::GpuLayerBuffer>> record_translate_kernel(const TranslateParameters& p,
                                                                   const ResidentKernelCall& call) {
  const M3 m = build_translate_inverse_matrix(p, call.width, call.height, call.width, call.height);
  // Hands back the input buffer itself with nothing recorded, so the result can share storage with
  // the input. Empty images leave here too, before any dispatch of zero size.
  if (leaves_as_is(p, m, call.width, call.height, call.width, call.height) || call.width == 0 || call.height == 0)
    return std::optional(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const auto* pipelines = call.registry.find("translate");
  if (!pipelines) return std::optional<gpu::GpuLayerBuffer>();
  if (!gpu::check_binding_size(call.ctx, std::uint64_t(call.width) * call.height * 4, "quorvane.gpu.translate.out")
           .ok())
    return std::optional<gpu::GpuLayerBuffer>();
  auto out = gpu::dispatch_translate_kernel(*pipelines, call.ctx, call.encoder,
                                            translate_kernel_params(p, call.width, call.height, call.width, call.height),
                                            call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

}  // namespace qv::effects
