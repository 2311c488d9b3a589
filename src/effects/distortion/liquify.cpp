/*
 * Moves pixels around a set of anchors by working out, for each output pixel, which source
 * position it should read. Anchors are first resolved to pixel units and those without effect
 * dropped; both the CPU pass and the GPU recording start from that same list, so a change to the
 * resolving reaches both. The CPU pass then sums the anchors' displacements per pixel, applies the
 * edge rule and samples. The GPU path copies the list into the kernel's layout and records a
 * dispatch instead. When no anchor is left, either path gives back its input.
 */
#include "effects/distortion/liquify.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/row_loops.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "gpu/distortion/liquify_kernel.hpp"
#include "gpu/pipeline.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LiquifyParameters*) {
  using R = LiquifyParameters;
  static const json::RecordDesc d = json::record<R>(
      "LiquifyParameters",
      {json::field<&R::anchors>("anchors").defaulted(), json::field<&R::radiusUnit>("radiusUnit").defaulted(),
       json::field<&R::bilinear>("bilinear").defaulted(), json::field<&R::boundary>("boundary").defaulted()});
  return d;
}

Result<LiquifyParameters, json::JsonError> liquify_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LiquifyParameters>(parameters);
}

namespace {

constexpr std::size_t kMaxAnchors = 32;

// The GPU block receives these as numbers, so the order here is part of the agreement with the
// kernel.
enum class LiquifyEdge : std::uint8_t { Clamp, Wrap, Mirror };

// A source coordinate against a side of n pixels; one that is no number (an overflowed
// displacement) reads the first pixel.
float liquify_edge(float c, float n, LiquifyEdge edge) {
  if (n <= 0) return 0;
  if (edge == LiquifyEdge::Wrap) {
    // Flooring the quotient keeps the result non-negative, which fmod would not: -3 on a side of
    // 10 gives 7. A tiny negative coordinate can round up to n itself, hence the test that
    // follows.
    const float m = c - std::floor(c / n) * n;
    c = m >= n ? 0.0f : m;
  } else if (edge == LiquifyEdge::Mirror) {
    // The pattern repeats every two sides, with the edge pixel doubled: on a side of 10,
    // coordinate 10 reads 9, 12 reads 7 and -1 reads 0. The clamp catches fractions in the last
    // pixel of the period, such as 19.5, which would give -0.5.
    const float m = c - std::floor(c / (2 * n)) * (2 * n);
    c = m < n ? m : std::clamp(2 * n - 1 - m, 0.0f, n - 1);
  } else {
    c = std::clamp(c, 0.0f, n - 1);
  }
  return std::isfinite(c) ? c : 0.0f;
}

LiquifyEdge liquify_edge_of(const std::string& boundary) {
  return boundary == "mirror" ? LiquifyEdge::Mirror : boundary == "wrap" ? LiquifyEdge::Wrap : LiquifyEdge::Clamp;
}

// Borrows the source pixels and the anchor list, so both must outlive it. The per-pixel call
// changes no member and writes just the four bytes at its output, so pixels can be worked out in
// any order.
struct LiquifyWalk {
  const std::uint8_t* src;
  std::uint32_t width, height;
  LiquifyEdge edge;
  bool bilinear;
  const std::vector<ResolvedLiquifyAnchor>* anchors;

  void pixel(std::uint32_t x, std::uint32_t y, std::uint8_t* out) const {
    const float px = float(x), py = float(y);
    // Each anchor measures from the undisplaced pixel and the offsets add up, so one anchor does
    // not shift the area another acts on.
    float ddx = 0, ddy = 0;
    for (const ResolvedLiquifyAnchor& a : *anchors) {
      const float dx = px - a.center_x, dy = py - a.center_y, d2 = dx * dx + dy * dy;
      if (d2 > a.cutoff_sq) continue;
      // The weight is 1 at the centre and about 0.607 one sigma away.
      float w = std::exp(-d2 * a.inv_two_sigma_sq);
      if (d2 > a.taper_start_sq) {
        // A smooth step fades the weight to exactly 0 at the cutoff; without it the weight would
        // drop from about 0.002 to nothing there, a jump that strong pushes could show. Halfway
        // through the band t is 0.5 and the weight is halved. The floor on the divisor avoids a
        // division by zero.
        const float t =
            std::clamp((d2 - a.taper_start_sq) / std::max(a.cutoff_sq - a.taper_start_sq, 1e-6f), 0.0f, 1.0f);
        w *= 1 - t * t * (3 - 2 * t);
      }
      switch (a.kind) {
        case LiquifyKind::ForwardWarp:
          // Subtracted because the offset says where to read: to move content 10 pixels right, a
          // pixel reads 10 pixels to its left.
          ddx -= a.push_x * w, ddy -= a.push_y * w;
          break;
        case LiquifyKind::Twirl: {
          // The offset from the centre is rotated by the weighted angle and the original offset
          // taken away again, leaving the displacement alone.
          const float th = a.strength * w, c = std::cos(th), s = std::sin(th);
          ddx += c * dx - s * dy - dx, ddy += s * dx + c * dy - dy;
          break;
        }
        case LiquifyKind::Pucker:
          // Reading further out draws the content inwards: at weight 1 and strength 0.5, a pixel
          // 10 from the centre reads at 15. Bloat has the opposite sign and reads at 5.
          ddx += dx * a.strength * w, ddy += dy * a.strength * w;
          break;
        case LiquifyKind::Bloat:
          ddx -= dx * a.strength * w, ddy -= dy * a.strength * w;
          break;
      }
    }
    const float w = float(width), h = float(height);
    const float sx = liquify_edge(px + ddx, w, edge), sy = liquify_edge(py + ddy, h, edge);
    // The edge rule leaves a finite point inside the picture, so the conversions are in range.
    const std::uint32_t x0 = std::uint32_t(std::clamp(std::floor(sx), 0.0f, w - 1));
    const std::uint32_t y0 = std::uint32_t(std::clamp(std::floor(sy), 0.0f, h - 1));
    // Nearest sampling uses the floored position, so 4.9 reads pixel 4.
    if (!bilinear) {
      std::copy_n(src + (std::size_t(y0) * width + x0) * 4, 4, out);
      return;
    }
    // The second tap stops at the last column and row under every edge rule, wrap included.
    const std::uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float fx = std::clamp(sx - float(x0), 0.0f, 1.0f), fy = std::clamp(sy - float(y0), 0.0f, 1.0f);
    const std::uint8_t *p00 = src + (std::size_t(y0) * width + x0) * 4, *p10 = src + (std::size_t(y0) * width + x1) * 4,
                       *p01 = src + (std::size_t(y1) * width + x0) * 4, *p11 = src + (std::size_t(y1) * width + x1) * 4;
    for (int i = 0; i < 4; ++i) {
      // All four channels, alpha too, are blended alike; adding a half before flooring rounds to
      // the nearest byte.
      const float v = (p00[i] * (1 - fx) + p10[i] * fx) * (1 - fy) + (p01[i] * (1 - fx) + p11[i] * fx) * fy;
      out[i] = std::uint8_t(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
    }
  }
};

}  // namespace

// Gives nothing for an anchor that cannot move a pixel or whose numbers are not finite, so the
// per-pixel loop need not test for either. A kind that is not recognised becomes a forward warp.
std::optional<ResolvedLiquifyAnchor> resolve_liquify_anchor(const LiquifyAnchor& a, const std::string& radius_unit,
                                                            std::uint32_t width, std::uint32_t height) {
  const float w = float(width), h = float(height);
  ResolvedLiquifyAnchor r;
  r.kind = a.kind == "twirl"    ? LiquifyKind::Twirl
           : a.kind == "pucker" ? LiquifyKind::Pucker
           : a.kind == "bloat"  ? LiquifyKind::Bloat
                                : LiquifyKind::ForwardWarp;
  // A negative or NaN radius becomes 0 and is then raised to a sigma of half a pixel, which keeps
  // the inverse below finite.
  float radius = a.radius > 0 ? a.radius : 0.0f;
  if (is_percent_unit(radius_unit)) radius = radius * std::min(w, h) / 100.0f;
  const float sigma = std::max(radius, 0.5f);
  if (!std::isfinite(sigma)) return std::nullopt;
  const float factor = std::max(std::min(w, h), 1.0f);
  r.strength = a.strength;
  // The push is a fraction of the shorter side with the strength already multiplied in: dx 0.1 at
  // strength 0.5 on 1920 by 1080 is 54 pixels. The forward warp must therefore not apply the
  // strength again.
  r.push_x = a.dx * factor * a.strength, r.push_y = a.dy * factor * a.strength;
  // A push or strength that is no number moves nothing it could be trusted with.
  if (!std::isfinite(r.push_x) || !std::isfinite(r.push_y) || !std::isfinite(r.strength)) return std::nullopt;
  // The forward warp moves by its push and the other kinds by their strength, so each is tested on
  // the value it uses.
  if (r.kind == LiquifyKind::ForwardWarp ? (r.push_x == 0 && r.push_y == 0) : r.strength == 0) return std::nullopt;
  r.center_x = clamp_unit(a.x) * w, r.center_y = clamp_unit(a.y) * h;
  // Distances are kept squared to spare a square root per pixel. A sigma of 20 gives 0.00125 here,
  // a taper from 50 pixels (2500) and a cutoff at 70 (4900).
  r.inv_two_sigma_sq = 1 / (sigma * (2 * sigma));
  r.taper_start_sq = (2.5f * sigma) * (2.5f * sigma);
  r.cutoff_sq = (3.5f * sigma) * (3.5f * sigma);
  return r;
}

std::vector<ResolvedLiquifyAnchor> collect_liquify_anchors(const std::vector<LiquifyAnchor>& anchors,
                                                           const std::string& radius_unit, std::uint32_t width,
                                                           std::uint32_t height) {
  std::vector<ResolvedLiquifyAnchor> kept;
  // The limit counts anchors as given, before any are dropped: an anchor without effect among the
  // first 32 still uses a place, and the 33rd is not looked at.
  for (std::size_t i = 0; i < anchors.size() && i < kMaxAnchors; ++i)
    if (auto r = resolve_liquify_anchor(anchors[i], radius_unit, width, height)) kept.push_back(*r);
  return kept;
}

Result<Bytes> apply_liquify_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const LiquifyParameters& p) {
  // Widened before multiplying, so that large sizes do not wrap at 32 bits and pass the check by
  // accident.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Liquify: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  const auto anchors = collect_liquify_anchors(p.anchors, p.radiusUnit, width, height);
  if (anchors.empty() || width == 0 || height == 0) return pixels;
  const LiquifyWalk walk{pixels.data(), width, height, liquify_edge_of(p.boundary), p.bilinear, &anchors};
  Bytes out(pixels.size(), 0);
  for_each_row(height, [&](std::uint32_t y) {
    std::uint8_t* row = out.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) walk.pixel(x, y, row + std::size_t(x) * 4);
  });
  return out;
}

// Three outcomes must be kept apart: a buffer holds the result, an empty optional means nothing
// was recorded because the pipeline or the binding size was not available, and an error means the
// dispatch itself failed.
Result<std::optional<gpu::GpuLayerBuffer>> record_liquify_kernel(const LiquifyParameters& p,
                                                                 const ResidentKernelCall& call) {
  const auto anchors = collect_liquify_anchors(p.anchors, p.radiusUnit, call.width, call.height);
  // The input buffer itself is handed back here, not a copy, so the result may be the same buffer
  // as the input.
  if (anchors.empty() || call.width == 0 || call.height == 0)
    return std::optional(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const auto* pipelines = call.registry.find("liquify");
  if (!pipelines) return std::optional<gpu::GpuLayerBuffer>();
  if (!gpu::check_binding_size(call.ctx, std::uint64_t(call.width) * call.height * 4, "quorvane.gpu.liquify.out").ok())
    return std::optional<gpu::GpuLayerBuffer>();
  std::vector<gpu::LiquifyAnchorGpu> list;
  for (const ResolvedLiquifyAnchor& a : anchors)
    list.push_back({.kind = std::uint32_t(a.kind),
                    .center_x = a.center_x,
                    .center_y = a.center_y,
                    .push_x = a.push_x,
                    .push_y = a.push_y,
                    .strength = a.strength,
                    .inv_two_sigma_sq = a.inv_two_sigma_sq,
                    .taper_start_sq = a.taper_start_sq,
                    .cutoff_sq = a.cutoff_sq});
  // The count is taken from the filtered list, so it matches the entries sent with it.
  const gpu::LiquifyParams block{.width = call.width,
                                 .height = call.height,
                                 .anchor_count = std::uint32_t(list.size()),
                                 .boundary = std::uint32_t(liquify_edge_of(p.boundary)),
                                 .bilinear = p.bilinear};
  auto out = gpu::dispatch_liquify_kernel(*pipelines, call.ctx, call.encoder, block, list, call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

}  // namespace qv::effects
