/*
 * Resolves a stretch quad given in fractions of the frame into pixel geometry, flattens that into
 * the kernel's parameter block, and runs the stretch on the CPU or records it for the GPU. Both
 * paths call resolve_pixel_stretch_geometry first and pixel_stretch_gpu_params second, so they
 * work from the same numbers. An empty geometry means the picture passes through unchanged. The
 * resolver also flattens its own nearly finished geometry once, to test the patch for folds.
 */
#include "effects/glitch/pixel_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/length_units.hpp"
#include "gpu/pipeline.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PixelStretchParameters*) {
  using R = PixelStretchParameters;
  static const json::RecordDesc d = json::record<R>(
      "PixelStretchParameters",
      {json::field<&R::corners>("corners").defaulted(), json::field<&R::edgeHandles>("edgeHandles").defaulted(),
       json::lenient<&R::baseEdge>("baseEdge").defaulted(), json::field<&R::extent>("extent").defaulted(),
       json::field<&R::sampleOffset>("sampleOffset").defaulted(),
       json::field<&R::sampleOffsetUnit>("sampleOffsetUnit").defaulted(),
       json::field<&R::feather>("feather").defaulted(), json::field<&R::featherUnit>("featherUnit").defaulted(),
       json::field<&R::startFeather>("startFeather").defaulted(), json::field<&R::endFeather>("endFeather").defaulted(),
       json::field<&R::startFeatherUnit>("startFeatherUnit").defaulted(),
       json::field<&R::endFeatherUnit>("endFeatherUnit").defaulted(), json::field<&R::band>("band").defaulted(),
       json::field<&R::bandUnit>("bandUnit").defaulted(), json::lenient<&R::bandTaps>("bandTaps").defaulted(),
       json::field<&R::bilinear>("bilinear").defaulted(), json::field<&R::twistStops>("twistStops").defaulted(),
       json::field<&R::twistInterp>("twistInterp").defaulted()});
  return d;
}

Result<PixelStretchParameters, json::JsonError> pixel_stretch_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PixelStretchParameters>(parameters);
}

namespace {

// Lengths past this are larger than any frame; holding them here keeps every tap position a number
// the kernel's index guard can take.
constexpr float kLongestStretchLength = 16777216.0f;

// At least 0, which no number also gives.
float stretch_length(const std::string& unit, float value, std::uint32_t width, std::uint32_t height) {
  const float px = percent_length_to_pixels(unit, 0, width, height, value);
  return px >= 0.0f ? std::min(px, kLongestStretchLength) : 0.0f;
}

// The point at parameter 0.5 of a cubic Bézier, where the four weights are 1/8, 3/8, 3/8 and 1/8.
Point2 stretch_cubic_mid(const std::array<Point2, 4>& c) {
  return {0.125f * c[0].x + 0.375f * c[1].x + 0.375f * c[2].x + 0.125f * c[3].x,
          0.125f * c[0].y + 0.375f * c[1].y + 0.375f * c[2].y + 0.125f * c[3].y};
}

// Folds ASCII letters by hand, so the result does not depend on the locale. "SMOOTH" matches; a
// text with a space added fails on its length.
bool is_smooth_text(const std::string& s) {
  constexpr std::string_view smooth = "smooth";
  if (s.size() != smooth.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (char(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]) != smooth[i]) return false;
  return true;
}

// A fold shows as the patch's Jacobian taking both signs over a 9 x 9 grid.
bool stretch_patch_folds(const gpu::PixelStretchParams& block) {
  // One sign throughout is no fold, whichever it is, so quads wound either way pass. Values within
  // 0.001 of zero count for neither sign, which keeps rounding at a pinched corner from looking
  // like a fold.
  bool positive = false, negative = false;
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) {
      const float u = float(i) / 8.0f, v = float(j) / 8.0f;
      const gpu::StretchPoint du = gpu::coons_patch_du(block, u, v), dv = gpu::coons_patch_dv(block, u, v);
      const float det = du.x * dv.y - du.y * dv.x;
      positive = positive || det > 0.001f;
      negative = negative || det < -0.001f;
      if (positive && negative) return true;
    }
  return false;
}

}  // namespace

std::optional<ResolvedStretchGeometry> resolve_pixel_stretch_geometry(const PixelStretchParameters& p,
                                                                      std::uint32_t width, std::uint32_t height) {
  if (p.corners.size() < 4) return std::nullopt;
  ResolvedStretchGeometry g;
  // Tested apart because a clamp would let a NaN through, and the comparison below would then not
  // stop it.
  g.extent = std::isnan(p.extent) ? 0.0f : std::clamp(p.extent, 0.0f, 1.0f);
  if (g.extent <= 0.0001f) return std::nullopt;
  const float fw = float(width), fh = float(height);
  const auto to_pixels = [&](Point2 q) { return Point2{q.x * fw, q.y * fh}; };
  std::array<Point2, 4> corner;
  for (int i = 0; i < 4; ++i) corner[i] = to_pixels(p.corners[i]);
  std::array<Point2, 8> handle;
  // Handles are taken all together or not at all: a list shorter than eight gives straight edges,
  // and entries past the eighth are ignored.
  const bool given = p.edgeHandles && p.edgeHandles->size() >= 8;
  for (int i = 0; i < 4; ++i) {
    const Point2 a = p.corners[i], b = p.corners[(i + 1) % 4];
    for (int k = 0; k < 2; ++k) {
      // Handles at one and two thirds make the cubic a straight line travelled at even speed. An
      // edge from x 0.35 to 0.65 gets them at 0.45 and 0.55.
      const float t = float(k + 1) / 3.0f;
      handle[2 * i + k] =
          to_pixels(given ? (*p.edgeHandles)[2 * i + k] : Point2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
  }
  // The shoelace sum over the corners alone; bent edges do not change it. Its sign depends on the
  // winding, hence the absolute value below.
  float twice_area = 0;
  for (int i = 0; i < 4; ++i) twice_area += corner[i].x * corner[(i + 1) % 4].y - corner[(i + 1) % 4].x * corner[i].y;
  // Written as a negated comparison so that a NaN area, from a corner that is no number, is
  // rejected too.
  if (!(std::abs(0.5f * twice_area) >= 1.0f)) return std::nullopt;

  // Turns the quad so that the chosen edge becomes the base. With the default 2, c00 and c10 are
  // corners 2 and 3, and c11 and c01 are corners 0 and 1.
  const int t = int(p.baseEdge & 3u);
  const auto at = [&](int i) { return corner[(t + i) % 4]; };
  const auto edge = [&](int i, int k) { return handle[2 * ((t + i) % 4) + k]; };
  g.c00 = at(0), g.c10 = at(1), g.c11 = at(2), g.c01 = at(3);
  g.base = {g.c00, edge(0, 0), edge(0, 1), g.c10};
  // Around the quad this edge runs from c11 to c01, and the left one from c01 to c00. Their
  // handles are swapped so that far runs alongside base and left alongside right; without that the
  // patch would cross itself.
  g.far = {g.c01, edge(2, 1), edge(2, 0), g.c11};
  g.left = {g.c00, edge(3, 1), edge(3, 0), g.c01};
  g.right = {g.c10, edge(1, 0), edge(1, 1), g.c11};

  bool turning = false;
  // Eight is also the most that pixel_stretch_gpu_params copies. Stops past it are dropped in the
  // order given, before sorting.
  for (std::size_t i = 0; i < std::min<std::size_t>(p.twistStops.size(), 8); ++i) {
    const TwistStop& s = p.twistStops[i];
    const float v = std::isnan(s.v) ? 0.0f : std::clamp(s.v, 0.0f, 1.0f);
    const float a = std::isfinite(s.angleDeg) ? s.angleDeg * std::numbers::pi_v<float> / 180.0f : 0.0f;
    turning = turning || a != 0.0f;
    // Insertion from the back, passing only stops with a larger v, so stops at the same v keep
    // their given order and can form a step.
    auto slot = g.twist.end();
    while (slot != g.twist.begin() && std::prev(slot)->first > v) --slot;
    g.twist.insert(slot, {v, a});
  }
  // Stops that all have angle 0 turn nothing. Clearing them keeps the patch from being marked as
  // overlapping below.
  if (!turning) g.twist.clear();
  g.twist_smooth = is_smooth_text(p.twistInterp);

  const std::array<Point2, 4>& b = g.base;
  // The base curve's derivative at its middle, with weights 0.75, 1.5 and 0.75, so the normal
  // follows a bent edge and not just the line between its ends.
  const Point2 d{0.75f * (b[1].x - b[0].x) + 1.5f * (b[2].x - b[1].x) + 0.75f * (b[3].x - b[2].x),
                 0.75f * (b[1].y - b[0].y) + 1.5f * (b[2].y - b[1].y) + 0.75f * (b[3].y - b[2].y)};
  // The floor avoids dividing by zero where the tangent vanishes; the normal is then zero instead
  // of NaN.
  const float len = std::max(std::sqrt(d.x * d.x + d.y * d.y), 0.000001f);
  g.base_normal = {-d.y / len, d.x / len};
  // The quarter turn above may point either way, depending on the winding, so the normal is
  // flipped if it faces away from the far edge's middle. For the default quad at 1000 x 1000 the
  // tangent is (-300, 0) and the normal (0, -1); the far middle lies 500 pixels up, so it stays.
  const Point2 mb = stretch_cubic_mid(g.base), mf = stretch_cubic_mid(g.far);
  if (g.base_normal.x * (mf.x - mb.x) + g.base_normal.y * (mf.y - mb.y) < 0.0f)
    g.base_normal = {-g.base_normal.x, -g.base_normal.y};

  // Does not use stretch_length because the offset may be negative; both signs keep the same
  // limit.
  const float offset = percent_length_to_pixels(p.sampleOffsetUnit, 0, width, height, p.sampleOffset);
  g.sample_offset_px = std::isnan(offset) ? 0.0f : std::clamp(offset, -kLongestStretchLength, kLongestStretchLength);
  g.feather_px = stretch_length(p.featherUnit, p.feather, width, height);
  // Value and unit fall back separately: a startFeather without a startFeatherUnit is read in
  // featherUnit. The end feather follows the same rule.
  g.start_feather_px =
      stretch_length(p.startFeatherUnit.value_or(p.featherUnit), p.startFeather.value_or(p.feather), width, height);
  g.end_feather_px =
      stretch_length(p.endFeatherUnit.value_or(p.featherUnit), p.endFeather.value_or(p.feather), width, height);
  g.band_px = stretch_length(p.bandUnit, p.band, width, height);
  // A band of one pixel or less keeps the single tap. Otherwise a bandTaps of 2 or more is used,
  // or else one tap per pixel, rounded up, and never more than 8: with bandTaps at 1, a band of
  // 2.4 pixels takes 3 taps and one of 40 takes 8.
  if (g.band_px > 1.0f)
    g.band_taps =
        std::min<std::uint32_t>(p.bandTaps >= 2 ? p.bandTaps : std::uint32_t(std::max(std::ceil(g.band_px), 2.0f)), 8);
  g.bilinear = p.bilinear;
  // Has to follow the corners, handles and twist. A twist counts as overlap without the fold test.
  // The block built here serves that test alone; callers build theirs from the finished geometry.
  g.self_overlap = !g.twist.empty() || stretch_patch_folds(pixel_stretch_gpu_params(g, width, height));
  return g;
}

gpu::PixelStretchParams pixel_stretch_gpu_params(const ResolvedStretchGeometry& g, std::uint32_t width,
                                                 std::uint32_t height) {
  gpu::PixelStretchParams m;
  m.width = width, m.height = height;
  m.c00x = g.c00.x, m.c00y = g.c00.y, m.c10x = g.c10.x, m.c10y = g.c10.y;
  m.c01x = g.c01.x, m.c01y = g.c01.y, m.c11x = g.c11.x, m.c11y = g.c11.y;
  // Each edge sends only its two handles, as its ends are the corners written above. The base lies
  // at v = 0 and the far edge at v = 1, the left at u = 0 and the right at u = 1.
  m.v0h0x = g.base[1].x, m.v0h0y = g.base[1].y, m.v0h1x = g.base[2].x, m.v0h1y = g.base[2].y;
  m.v1h0x = g.far[1].x, m.v1h0y = g.far[1].y, m.v1h1x = g.far[2].x, m.v1h1y = g.far[2].y;
  m.u0h0x = g.left[1].x, m.u0h0y = g.left[1].y, m.u0h1x = g.left[2].x, m.u0h1y = g.left[2].y;
  m.u1h0x = g.right[1].x, m.u1h0y = g.right[1].y, m.u1h1x = g.right[2].x, m.u1h1y = g.right[2].y;
  m.base_nx = g.base_normal.x, m.base_ny = g.base_normal.y;
  m.sample_offset_px = g.sample_offset_px, m.extent = g.extent, m.feather_px = g.feather_px, m.band_px = g.band_px;
  m.band_taps = g.band_taps, m.bilinear = g.bilinear, m.self_overlap = g.self_overlap;
  // Bounds the loop that fills the twist arrays, whatever geometry the caller passes.
  m.twist_count = std::uint32_t(std::min<std::size_t>(g.twist.size(), 8));
  m.twist_smooth = m.twist_count > 0 && g.twist_smooth;
  m.start_feather_px = g.start_feather_px, m.end_feather_px = g.end_feather_px;
  for (std::uint32_t k = 0; k < m.twist_count; ++k) m.twist_v[k] = g.twist[k].first, m.twist_a[k] = g.twist[k].second;
  return m;
}

Result<Bytes> run_pixel_stretch_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const PixelStretchParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Pixel stretch: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  const auto geometry = resolve_pixel_stretch_geometry(parameters, width, height);
  // An empty image with finite corners also leaves here, since its quad has no area.
  if (!geometry) return pixels;
  Bytes out(pixels.size());
  // Writes to a second buffer because pixels take their colour from elsewhere in the source, which
  // must stay unchanged meanwhile.
  gpu::pixel_stretch_cpu(pixel_stretch_gpu_params(*geometry, width, height), pixels.data(), out.data());
  return out;
}

// There are three outcomes: a buffer, an empty optional that hands the work to the CPU, or an
// error once the dispatch itself has failed.
Result<std::optional<gpu::GpuLayerBuffer>> record_pixel_stretch_kernel(const PixelStretchParameters& parameters,
                                                                       const ResidentKernelCall& call) {
  const auto geometry = resolve_pixel_stretch_geometry(parameters, call.width, call.height);
  // Hands the input buffer on without recording a pass. This comes before the kernel lookup, so an
  // idle stretch never declines.
  if (!geometry) return std::optional(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const auto* pipelines = call.registry.find("pixel_stretch");
  if (!pipelines) return std::optional<gpu::GpuLayerBuffer>();
  if (!gpu::check_binding_size(call.ctx, std::uint64_t(call.width) * call.height * 4, "quorvane.gpu.pixel_stretch.out")
           .ok())
    return std::optional<gpu::GpuLayerBuffer>();
  auto out = gpu::dispatch_pixel_stretch_kernel(
      *pipelines, call.ctx, call.encoder, pixel_stretch_gpu_params(*geometry, call.width, call.height), call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

}  // namespace qv::effects
