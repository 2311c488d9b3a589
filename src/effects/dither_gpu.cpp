/*
 * Prepares the dither kernel's inputs and runs it in one of two ways. build_dither_gpu produces
 * the threshold matrix, the colour tables and the parameter block; gpu_dither_screen uses them on
 * a byte image, and record_dither_kernel records the same work into a caller's encoder. Both share
 * one plan: with coarsening or a cell under 2 the kernel runs at full size, otherwise the image is
 * shrunk by the cell, dithered small and enlarged again. A change to that plan has to be made in
 * both.
 */
#include "effects/dither_gpu.hpp"

#include <algorithm>
#include <cmath>

#include "effects/dither_screen.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/place_resize.hpp"

namespace qv::effects {

namespace {

// Such settings dither a grey copy made on the CPU, which gpu_dither_screen does and
// record_dither_kernel leaves to its caller.
bool reads_grey_copy(const DitherParameters& p) { return p.quantMode == "levels" && p.channels == "mono"; }

}  // namespace

Result<DitherGpuInputs> build_dither_gpu(std::uint32_t width, std::uint32_t height, const DitherParameters& p) {
  const std::string& method = p.method;
  // Turned down before any table is built. gpu_dither_screen passes the error on, while
  // record_dither_kernel answers with an empty output.
  if (method != "none" && method != "ordered" && method != "random" && method != "procedural")
    return Err{"build_dither_gpu: unsupported method " + method};
  const std::vector<Rgb> palette = p.quantMode == "palette" ? resolve_palette_colors(p) : std::vector<Rgb>{};
  const float gamma = std::clamp(p.gamma, 0.05f, 5.0f);
  const Quantizer q = build_quantizer(p, gamma, palette);
  DitherGpuInputs in;
  in.cell = dither_cell_size(p, width, height);
  in.coarsen = p.densityMode == "coarsen";
  // "none" loads a matrix too, but its strength is set to 0 further down. The other two methods
  // leave the matrix empty.
  if (method == "none" || method == "ordered") {
    ThresholdMatrix m = threshold_matrix_by_name(p.pattern);
    in.matrix = std::move(m.values);
    in.params.matrix_size = m.side;
  }
  // The two tables run in step: entry i of pal_adj is the colour in the metric's own space, entry
  // i of pal_orig the palette's colour. Entries are four floats wide, the last one padding.
  if (q.palette_mode) {
    for (std::size_t i = 0; i < q.palette.size(); ++i) {
      const Rgb a = q.metric == QuantMetric::Oklab ? q.oklab_targets[i] : q.targets[i];
      in.pal_adj.insert(in.pal_adj.end(), {a.r, a.g, a.b, 0});
      in.pal_orig.insert(in.pal_orig.end(), {q.palette[i].r, q.palette[i].g, q.palette[i].b, 0});
    }
  } else {
    // Levels use the same four-float layout with the value in the first place, so the count below
    // works for both kinds.
    for (std::size_t k = 0; k < q.level_values.size(); ++k) {
      in.pal_adj.insert(in.pal_adj.end(), {q.level_targets[k], 0, 0, 0});
      in.pal_orig.insert(in.pal_orig.end(), {q.level_values[k], 0, 0, 0});
    }
  }
  // The field is laid out for the full-size picture. On a shrunk image one pixel stands for a
  // whole cell, so the cell size is passed as its scale; when coarsening, the kernel already sees
  // full-size pixels and the scale is 1.
  const ProceduralField f = build_procedural_field(p, width, height, in.coarsen ? 1.0f : float(in.cell));
  gpu::DitherParams& d = in.params;
  d.width = width, d.height = height;
  // Floats to entries: eight colours fill 32 floats and count as 8.
  d.count = std::uint32_t(in.pal_adj.size() / 4);
  d.quant_mode = q.palette_mode ? 1 : 0;
  d.distance_mode = std::uint32_t(q.metric);
  d.random = method == "random" ? 1 : 0;
  // The seed goes over as two 32-bit halves: 2^32 + 5 becomes low 5, high 1.
  d.seed_lo = std::uint32_t(p.seed), d.seed_hi = std::uint32_t(p.seed >> 32);
  // Without coarsening the shrinking already accounts for the cell, so passing it here as well
  // would apply it twice.
  d.cell = in.coarsen ? in.cell : 1;
  d.identity_gamma = q.identity_gamma ? 1 : 0;
  d.cycle_offset = q.cycle_offset;
  d.gamma = q.gamma, d.spacing = q.spacing;
  d.strength = method == "none" ? 0.0f : std::clamp(p.strength, 0.0f, 1.0f);
  d.luminance_threshold = q.gate_threshold;
  d.procedural = method == "procedural" ? 1 : 0;
  d.field_pattern_id = f.pattern_id;
  d.field_cos = f.cos, d.field_sin = f.sin, d.field_inv_scale = f.inv_scale, d.field_coord_scale = f.coord_scale;
  d.field_cx = f.cx, d.field_cy = f.cy, d.field_intensity = f.intensity, d.field_phase = f.phase;
  d.field_warp_source = f.warp_source, d.field_warp_amount = f.warp_amount, d.field_blend_mode = f.blend_mode;
  d.field_secondary_pattern_id = f.secondary_pattern_id, d.field_secondary_inv_scale = f.secondary_inv_scale;
  d.field_secondary_cos = f.secondary_cos, d.field_secondary_sin = f.secondary_sin;
  d.field_secondary_intensity = f.secondary_intensity, d.field_secondary_phase = f.secondary_phase;
  d.bg_r = q.background.r, d.bg_g = q.background.g, d.bg_b = q.background.b;
  d.palette_band = q.band ? 1 : 0;
  return in;
}

Result<Bytes> gpu_dither_screen(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const DitherParameters& params) {
  if (pixels.size() != std::uint64_t(width) * height * 4) return Err{"Dither GPU: input size mismatch"};
  // Without a device there is nothing to build the kernel's inputs for.
  if (const auto& device = gpu::shared_gpu_device(); !device.ok()) return Err{device.error()};
  auto in = build_dither_gpu(width, height, params);
  if (!in.ok()) return Err{in.error()};
  const Bytes working = reads_grey_copy(params) ? grey_working_copy(pixels) : pixels;
  auto run = [&](const Bytes& image, std::uint32_t w, std::uint32_t h) {
    // The block was built for the full size, so a copy takes the size of the image actually
    // dithered.
    gpu::DitherParams d = in->params;
    d.width = w, d.height = h;
    return gpu::run_dither_kernel(d, image, in->matrix, in->pal_adj, in->pal_orig);
  };
  // A placeholder that both branches below overwrite.
  Result<Bytes> out = Err{std::string()};
  if (in->coarsen || in->cell < 2) {
    out = run(working, width, height);
  } else {
    std::uint32_t sw = 0, sh = 0;
    const Bytes small = downsample_by_cell(working, width, height, in->cell, sw, sh);
    auto dithered = run(small, sw, sh);
    if (!dithered.ok()) return Err{dithered.error()};
    out = upsample_nearest(*dithered, sw, sh, width, height, in->cell);
  }
  if (!out.ok()) return out;
  // Alpha comes from the untouched input, pixel by pixel, so shrinking to cells does not make the
  // picture's edges blocky.
  for (std::size_t i = 3; i < out->size(); i += 4) (*out)[i] = pixels[i];
  return out;
}

Result<ResidentKernelOutput> record_dither_kernel(const DitherParameters& params, const ResidentKernelCall& call) {
  if (reads_grey_copy(params)) return ResidentKernelOutput{};
  auto in = build_dither_gpu(call.width, call.height, params);
  if (!in.ok()) return ResidentKernelOutput{};
  const gpu::KernelPipelines* dither = call.registry.find("dither");
  // Both kernels are looked up before the cell is considered, so even a full-size run needs the
  // resize kernel registered.
  const gpu::KernelPipelines* cells = call.registry.find("resize.cell");
  if (!dither || !cells) return Err{std::string("dither: the pipeline registry has no dither or cell resize kernel")};
  const auto run = [&](const gpu::BufferHandle& image, std::uint32_t w, std::uint32_t h) {
    gpu::DitherParams d = in->params;
    d.width = w, d.height = h;
    return gpu::dispatch_dither_kernel(*dither, call.ctx, d, image, in->matrix, in->pal_adj, in->pal_orig,
                                       &call.encoder);
  };
  if (in->coarsen || in->cell < 2) {
    auto out = run(call.input, call.width, call.height);
    if (!out.ok()) return Err{out.error()};
    return ResidentKernelOutput(std::move(*out));
  }
  const std::uint32_t c = in->cell;
  // Rounds up so that a partial cell at the edge keeps a pixel: 1001 wide with cells of 4 gives
  // 251. The sum is taken in 64 bits because it could wrap in 32.
  const std::uint32_t sw = std::uint32_t((std::uint64_t(call.width) + c - 1) / c);
  const std::uint32_t sh = std::uint32_t((std::uint64_t(call.height) + c - 1) / c);
  const gpu::CellResizeParams down{call.width, call.height, sw, sh, c};
  auto small = gpu::dispatch_dither_cell_resize(*cells, call.ctx, gpu::CellResizeMode::Downsample, call.input, nullptr,
                                                down, "quorvane.gpu.resize.cell.down.out", &call.encoder);
  if (!small.ok()) return Err{small.error()};
  auto dithered = run(small->buffer, sw, sh);
  if (!dithered.ok()) return Err{dithered.error()};
  // The same cell with the two sizes exchanged, which brings the result back to exactly the call's
  // width and height.
  const gpu::CellResizeParams up{sw, sh, call.width, call.height, c};
  auto out = gpu::dispatch_dither_cell_resize(*cells, call.ctx, gpu::CellResizeMode::NearestUpsample, dithered->buffer,
                                              call.input, up, "quorvane.gpu.resize.cell.up.out", &call.encoder);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(std::move(*out));
}

}  // namespace qv::effects
