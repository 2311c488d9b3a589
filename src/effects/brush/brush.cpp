/*
 * Paints brush strokes over a picture, on the GPU or the CPU. Stroke records become dabs in
 * pixels, neighbouring dabs with one stroke id become a run, and each run gets a grid that lists
 * the dabs near every cell. Runs are composited in order, each over the result of the one before;
 * within a run only the strongest dab counts at a pixel. The direct and the recorded entry points
 * share this encoding, so both start from the same runs.
 */
#include "effects/brush/brush.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "effects/hex_color.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BrushParameters*) {
  using R = BrushParameters;
  // Entries keep a fixed order with the background colour last.
  static const json::RecordDesc d =
      json::record<R>("BrushParameters", {json::field<&R::strokes>("strokes").defaulted(),
                                          json::field<&R::defaultSize>("defaultSize").defaulted(),
                                          json::field<&R::defaultSizeUnit>("defaultSizeUnit").defaulted(),
                                          json::field<&R::defaultHardness>("defaultHardness").defaulted(),
                                          json::field<&R::defaultColor>("defaultColor").defaulted(),
                                          json::field<&R::defaultOpacity>("defaultOpacity").defaulted(),
                                          json::field<&R::defaultShape>("defaultShape").defaulted(),
                                          json::field<&R::defaultMode>("defaultMode").defaulted(),
                                          json::field<&R::defaultBgColor>("defaultBgColor").defaulted()});
  return d;
}

Result<BrushParameters, json::JsonError> brush_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BrushParameters>(parameters);
}

namespace {

// Records beyond this count are ignored without an error.
constexpr std::size_t kMaxBrushRecords = 100000;
// Used twice: to drop a whole dab while preparing, and to drop a faint contribution at one pixel.
constexpr float kAlphaEpsilon = 0.0001f;

// An unknown mode paints normally, whereas an unknown shape is an error in prepare_brush_dabs.
std::uint8_t brush_mode(const std::string& mode) {
  if (mode == "erase" || mode == "eraser") return gpu::kBrushErase;
  if (mode == "dodge") return gpu::kBrushDodge;
  if (mode == "burn") return gpu::kBrushBurn;
  if (mode == "sponge") return gpu::kBrushSponge;
  return gpu::kBrushNormal;
}

// The cell lattice over the picture: w by h cells, each a square of cell pixels. At least one cell
// exists even for an empty picture.
struct Grid {
  std::uint32_t w = 1, h = 1;
  float cell = 16;
};

// The cells of [centre - half, centre + half] along one axis, or none.
std::pair<std::uint32_t, std::uint32_t> cell_span(float centre, float half, float cell, std::uint32_t cells) {
  // Clamped at 0 before the division so the later cast to unsigned never sees a negative. With
  // centre 20, half 5 and cell 16, the span runs from floor(15 / 16) = 0 to floor(25 / 16) = 1.
  const double first = std::floor(std::max(double(centre) - half, 0.0) / cell);
  const double last = std::min(std::floor((double(centre) + half) / cell), double(cells) - 1);
  // The reversed pair makes the caller's inclusive loop run zero times.
  if (last < first) return {1, 0};
  return {std::uint32_t(first), std::uint32_t(last)};
}

// Bins one run's dabs into grid cells, so that a pixel tests just the dabs listed for its own
// cell.
gpu::BrushGestureRun build_run(std::span<const BrushDab> dabs, std::uint32_t width, std::uint32_t height) {
  float largest = 0;
  for (const BrushDab& d : dabs) largest = std::max(largest, d.half_box);
  Grid grid;
  // A cell at least as wide as the largest dab's box keeps a dab to about two cells per axis. A
  // largest half box of 11 gives cells of 22, and a width of 100 then needs 5 of them.
  grid.cell = std::max(2 * largest, 16.0f);
  grid.w = std::max<std::uint32_t>(std::uint32_t(std::ceil(double(width) / grid.cell)), 1);
  grid.h = std::max<std::uint32_t>(std::uint32_t(std::ceil(double(height) / grid.cell)), 1);
  std::vector<std::vector<std::uint32_t>> cells(std::size_t(grid.w) * grid.h);
  gpu::BrushGestureRun run;
  for (std::uint32_t i = 0; i < dabs.size(); ++i) {
    const BrushDab& d = dabs[i];
    const auto [x0, x1] = cell_span(d.cx, d.half_box, grid.cell, grid.w);
    const auto [y0, y1] = cell_span(d.cy, d.half_box, grid.cell, grid.h);
    // Dabs are visited in order, so each cell's list is ascending; composite_pixel relies on that
    // to settle ties.
    for (std::uint32_t gy = y0; gy <= y1; ++gy)
      for (std::uint32_t gx = x0; gx <= x1; ++gx) cells[std::size_t(gy) * grid.w + gx].push_back(i);
    run.strokes.push_back({d.cx, d.cy, d.inv_radius, d.half_box, d.r, d.g, d.b, d.alpha, d.cos_angle, d.sin_angle,
                           d.hardness, 0, d.shape, d.mode, 0, 0});
  }
  // Flattens the lists: cell c owns the indices from cell_offsets[c] up to cell_offsets[c + 1].
  // Cells with 2, 0 and 1 dabs give offsets 0, 2, 2, 3, hence one entry more than there are cells.
  run.cell_offsets.reserve(cells.size() + 1);
  run.cell_offsets.push_back(0);
  for (const auto& c : cells) {
    run.cell_indices.insert(run.cell_indices.end(), c.begin(), c.end());
    run.cell_offsets.push_back(std::uint32_t(run.cell_indices.size()));
  }
  run.params = {width, height, grid.w, grid.h, grid.cell, 0, 0, 0};
  return run;
}

// Coverage at distance r, where 1 is the dab's radius: full inside the hardness, then a smooth
// fall to 0. With hardness 0.5 and r 0.75, t is 0.5 and the result is 0.5.
float edge_smootherstep(float r, float hardness) {
  const float k = std::clamp(hardness, 0.0f, 1.0f);
  if (r <= 0) return 1;
  if (r >= 1) return 0;  // before the hardness, so a hard dab ends at its radius
  if (r <= k) return 1;
  // The floor bounds the divisor when the hardness is just below 1.
  const float t = (r - k) / std::max(1 - k, 0.000001f);
  return 1 - t * t * t * (t * (6 * t - 15) + 10);
}

// Scales the offset to a distance where 1 is the edge. For an offset of (3, 4) and radius 10, a
// round dab gives 0.5 and an unrotated square 0.4.
float coverage_for(const gpu::BrushStrokeEntry& s, float dx, float dy) {
  float r;
  if (s.shape == gpu::kBrushSquare) {
    // Turns the offset back by the dab's angle, into the square's own axes, where the larger
    // component tells how near the edge is.
    const float lx = dx * s.cos_angle + dy * s.sin_angle;
    const float ly = -dx * s.sin_angle + dy * s.cos_angle;
    r = std::max(std::abs(lx), std::abs(ly)) * s.inv_radius;
  } else {
    r = std::sqrt(dx * dx + dy * dy) * s.inv_radius;
  }
  return edge_smootherstep(r, s.hardness);
}

// Rounds to nearest, so 0.5 gives 128. The clamp comes before the cast because converting an
// out-of-range float is undefined.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v * 255 + 0.5f, 0.0f, 255.0f)); }

// One pixel of one run: its strongest dab over the running pixel `dst`, in place.
void composite_pixel(const gpu::BrushGestureRun& run, std::uint32_t x, std::uint32_t y, const std::uint8_t* base,
                     std::uint8_t* dst) {
  const gpu::BrushRunParams& p = run.params;
  // The upper limit guards the last column against a rounded quotient that reaches grid_w.
  const std::uint32_t gx = std::min(std::uint32_t(float(x) / p.cell_size), p.grid_w - 1);
  const std::uint32_t gy = std::min(std::uint32_t(float(y) / p.cell_size), p.grid_h - 1);
  const std::size_t cell = std::size_t(gy) * p.grid_w + gx;
  float best = 0;
  const gpu::BrushStrokeEntry* winner = nullptr;
  for (std::uint32_t k = run.cell_offsets[cell]; k < run.cell_offsets[cell + 1]; ++k) {
    const gpu::BrushStrokeEntry& s = run.strokes[run.cell_indices[k]];
    const float dx = float(x) - s.cx, dy = float(y) - s.cy;
    // A cheap box test before the distance; a cell also lists dabs that merely touch it elsewhere.
    if (std::abs(dx) > s.half_box || std::abs(dy) > s.half_box) continue;
    const float c = coverage_for(s, dx, dy);
    if (c <= 0) continue;
    const float a = c * s.alpha;
    if (a <= kAlphaEpsilon) continue;
    // The strongest dab wins instead of adding up, so overlapping dabs of one gesture do not
    // darken each other: two at 0.5 stay 0.5. On a tie the later dab wins.
    if (a >= best) {
      best = a;
      winner = &s;
    }
  }
  if (!winner) return;
  const float a = best;
  float v[4];
  for (int c = 0; c < 4; ++c) v[c] = float(dst[c]) / 255;
  switch (winner->mode) {
    case gpu::kBrushErase:
      // Erasing fades back to the effect's input, alpha included, so it removes paint from earlier
      // runs and does not make the picture transparent.
      for (int c = 0; c < 4; ++c) v[c] = v[c] * (1 - a) + float(base[c]) / 255 * a;
      break;
    case gpu::kBrushDodge:
      // Dodge, burn and sponge change colour only and leave alpha alone.
      for (int c = 0; c < 3; ++c) v[c] = std::min(v[c] + a * 0.5f, 1.0f);
      break;
    case gpu::kBrushBurn:
      for (int c = 0; c < 3; ++c) v[c] *= 1 - a * 0.5f;
      break;
    case gpu::kBrushSponge: {
      const float lum = 0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2];
      // Pulls each channel toward the pixel's luma, by at most 0.7 of the way.
      for (int c = 0; c < 3; ++c) v[c] += (lum - v[c]) * (a * 0.7f);
      break;
    }
    default: {
      const float colour[3] = {winner->r, winner->g, winner->b};
      for (int c = 0; c < 3; ++c) v[c] = colour[c] * a + v[c] * (1 - a);
      // Alpha accumulates: 0.5 under a dab of 0.5 gives 0.75. The colour mix above uses the dab's
      // strength alone, whatever alpha was there.
      v[3] = 1 - (1 - v[3]) * (1 - a);
    }
  }
  for (int c = 0; c < 4; ++c) dst[c] = to_byte(v[c]);
}

}  // namespace

// Resolves strokes to pixels, in input order. Invisible or non-finite ones are skipped, but an
// unknown shape on a visible one fails the whole call.
Result<std::vector<BrushDab>> prepare_brush_dabs(const std::vector<BrushStroke>& strokes, std::uint32_t width,
                                                 std::uint32_t height, float render_scale) {
  std::vector<BrushDab> dabs;
  std::uint64_t run = 0;
  const std::size_t count = std::min(strokes.size(), kMaxBrushRecords);
  for (std::size_t i = 0; i < count; ++i) {
    const BrushStroke& s = strokes[i];
    // Compared with the preceding record, even one that was skipped. Returning to an earlier id
    // opens a new run: ids A, A, B, A give runs 0, 0, 1, 2.
    if (i > 0 && s.strokeId != strokes[i - 1].strokeId) ++run;
    float radius = std::max(s.size, 0.0f);
    // A percentage is taken of the shorter side, so 5 on 800 by 600 is a radius of 30 and needs no
    // render scale; other units count as pixels and are scaled.
    if (s.sizeUnit == "percent" || s.sizeUnit == "%")
      radius *= float(std::min(width, height)) / 100;
    else
      radius *= render_scale;
    // At least half a pixel, which also keeps 1 / radius finite. A NaN size passes through both
    // maxima and is caught by the next test.
    radius = std::max(radius, 0.5f);
    if (!std::isfinite(radius)) continue;
    const std::uint8_t mode = brush_mode(s.mode);
    const auto rgba = parse_hex_color_rgba_or(s.color, {1, 1, 1, 1});
    // An eraser ignores the alpha of its colour and uses the opacity alone.
    const float alpha = std::min(std::max(mode == gpu::kBrushErase ? s.opacity : rgba[3] * s.opacity, 0.0f), 1.0f);
    // Written as a negated comparison so that a NaN alpha is dropped too.
    if (!(alpha > kAlphaEpsilon)) continue;
    std::uint8_t shape;
    if (s.shape == "round")
      shape = gpu::kBrushRound;
    else if (s.shape == "square")
      shape = gpu::kBrushSquare;
    else
      return Err{"Brush: unsupported shape '" + s.shape + "'"};
    const float angle = s.angle * 0.017453292f;
    // A rotated square reaches its half diagonal, and one pixel of margin is added: radius 10
    // gives 11 for round and about 15.14 for square.
    const float half_box = (shape == gpu::kBrushSquare ? 1.4142135f * radius : radius) + 1;
    dabs.push_back(BrushDab{run, std::clamp(s.x, 0.0f, 1.0f) * float(width),
                            std::clamp(s.y, 0.0f, 1.0f) * float(height), 1 / radius, alpha, rgba[0], rgba[1], rgba[2],
                            std::cos(angle), std::sin(angle), half_box, std::clamp(s.hardness, 0.0f, 1.0f), mode,
                            shape});
  }
  return dabs;
}

// Splits the dabs into runs. Equal run numbers are always adjacent, since prepare_brush_dabs only
// counts upward, so one forward scan finds each group.
Result<std::vector<gpu::BrushGestureRun>> encode_brush(const std::vector<BrushStroke>& strokes, std::uint32_t width,
                                                       std::uint32_t height, float render_scale) {
  auto dabs = prepare_brush_dabs(strokes, width, height, render_scale);
  if (!dabs.ok()) return Err{dabs.error()};
  std::vector<gpu::BrushGestureRun> runs;
  for (std::size_t first = 0; first < dabs->size();) {
    std::size_t end = first + 1;
    while (end < dabs->size() && (*dabs)[end].run == (*dabs)[first].run) ++end;
    gpu::BrushGestureRun run = build_run(std::span(*dabs).subspan(first, end - first), width, height);
    if (!run.cell_indices.empty()) runs.push_back(std::move(run));
    first = end;
  }
  return runs;
}

// Expects pixels to hold width * height * 4 bytes and does not check it. The input stays untouched
// as the base that erasing returns to.
Bytes composite_brush_runs_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const std::vector<gpu::BrushGestureRun>& runs) {
  Bytes out = pixels;
  // Runs go one after another because each reads what the last one wrote; only the rows inside a
  // run are parallel, as a pixel depends on no neighbour.
  for (const gpu::BrushGestureRun& run : runs) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& rows) {
      for (std::uint32_t y = rows.begin(); y < rows.end(); ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::size_t at = (std::size_t(y) * width + x) * 4;
          composite_pixel(run, x, y, pixels.data() + at, out.data() + at);
        }
    });
  }
  return out;
}

Result<CpuEffectOutput> run_brush_effect(const CpuEffectCall& call, const BrushParameters& parameters) {
  const std::uint32_t w = call.width, h = call.height;
  const std::uint64_t expected = std::uint64_t(w) * h * 4;
  if (call.pixels.size() != expected)
    return Err{"Brush: image size mismatch (" + std::to_string(call.pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  auto runs = encode_brush(parameters.strokes, w, h, call.render_scale);
  if (!runs.ok()) return Err{runs.error()};
  // With nothing to paint the GPU is skipped, and the CPU path below returns a plain copy.
  if (w > 0 && h > 0 && !runs->empty()) {
    auto gpu_out = gpu::run_image_round_trip(
        "quorvane.gpu.brush", call.pixels, w, h,
        [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
            const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
          auto out = gpu::dispatch_brush_kernel(registry, ctx, enc, *runs, input, w, h);
          if (!out.ok()) return Err{out.error()};
          return gpu::GpuLayerBuffer{*out, w, h};
        });
    // A GPU that fails is not an error: the CPU paints the same.
    if (gpu_out.ok()) return CpuEffectOutput{Bytes(std::move(*gpu_out)), w, h};
  }
  return CpuEffectOutput{composite_brush_runs_cpu(call.pixels, w, h, *runs), w, h};
}

// Records the strokes into the caller's encoder for a picture already on the GPU. There is no CPU
// fallback, so a dispatch error is returned.
Result<gpu::GpuLayerBuffer> record_brush_kernel(const BrushParameters& parameters, const ResidentKernelCall& call) {
  auto runs = encode_brush(parameters.strokes, call.width, call.height, call.render_scale);
  if (!runs.ok()) return Err{runs.error()};
  // With nothing to paint the result is the input buffer itself, so a caller must not assume a
  // separate output.
  if (runs->empty() || call.width == 0 || call.height == 0)
    return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  auto out =
      gpu::dispatch_brush_kernel(call.registry, call.ctx, call.encoder, *runs, call.input, call.width, call.height);
  if (!out.ok()) return Err{out.error()};
  return gpu::GpuLayerBuffer{*out, call.width, call.height};
}

}  // namespace qv::effects
