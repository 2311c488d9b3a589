/*
 * Runs the dither on the GPU, either as a round trip from bytes to bytes or recorded into a
 * caller's encoder. build_dither_gpu flattens the settings into buffers and parameters for the
 * full-size image, and each dispatch then patches in the size the kernel really sees. Unless the
 * screen coarsens, a cell of 2 or more puts the kernel between a down-sample and an up-sample. The
 * round trips finish by copying alpha from the source bytes.
 */
#include "effects/texture_print/dither_gpu.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "effects/sheared_lines.hpp"
#include "effects/texture_print/dither_screen.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/place_resize.hpp"

namespace qv::effects {

namespace {

// Both the round trip and the recorded screen ask this one question, which keeps their choice of
// input the same.
bool reads_grey_copy(const DitherParameters& p) { return p.quantMode == "levels" && p.channels == "mono"; }

using CellBody = std::function<Result<gpu::GpuLayerBuffer>(const gpu::BufferHandle&, std::uint32_t, std::uint32_t)>;

// `body` on the layer itself when the cell is below 2, else on its cell x cell block averages,
// blown back up to the layer's size with the alpha of the call's input.
Result<gpu::GpuLayerBuffer> record_in_cells(const ResidentKernelCall& call, const gpu::BufferHandle& image,
                                            std::uint32_t cell, const CellBody& body) {
  if (cell < 2) return body(image, call.width, call.height);
  const gpu::KernelPipelines* cells = call.registry.find("resize.cell");
  if (!cells) return Err{std::string("dither: the pipeline registry has no cell resize kernel")};
  // Rounds up so that a partial block at the edge still gets a pixel: width 1001 with cell 4 gives
  // 251, the last covering one column. The sum is taken in 64 bits because width + cell - 1 could
  // wrap in 32.
  const std::uint32_t sw = std::uint32_t((std::uint64_t(call.width) + cell - 1) / cell);
  const std::uint32_t sh = std::uint32_t((std::uint64_t(call.height) + cell - 1) / cell);
  const gpu::CellResizeParams down{call.width, call.height, sw, sh, cell};
  auto small = gpu::dispatch_dither_cell_resize(*cells, call.ctx, gpu::CellResizeMode::Downsample, image, nullptr, down,
                                                "quorvane.gpu.resize.cell.down.out", &call.encoder);
  if (!small.ok()) return Err{small.error()};
  auto dithered = body(small->buffer, sw, sh);
  if (!dithered.ok()) return Err{dithered.error()};
  const gpu::CellResizeParams up{sw, sh, call.width, call.height, cell};
  // The alpha source is call.input and not `image`, which may be the grey copy.
  return gpu::dispatch_dither_cell_resize(*cells, call.ctx, gpu::CellResizeMode::NearestUpsample, dithered->buffer,
                                          call.input, up, "quorvane.gpu.resize.cell.up.out", &call.encoder);
}

// `lines` must have been computed for this same width and height, which are the reduced ones when
// cells are in use.
gpu::ModulatedDiffuseParams modulated_diffuse_params(const ModulatedDiffuseSettings& s, const ShearedLines& lines,
                                                     std::uint32_t width, std::uint32_t height) {
  gpu::ModulatedDiffuseParams d;
  d.width = width, d.height = height;
  d.major_x = lines.major_x ? 1 : 0, d.forward = lines.forward ? 1 : 0, d.serpentine = s.serpentine ? 1 : 0;
  d.n_lines = std::uint32_t(lines.n_lines);
  // Counts entries, not floats: a ladder of 3 entries is uploaded as 12 floats.
  d.ladder_count = std::uint32_t(s.ladder.size());
  d.gamma_identity = s.gamma_identity ? 1 : 0;
  d.contrast = s.contrast, d.attenuation = s.attenuation;
  d.wave_amplitude = s.wave_amplitude, d.wave_cycles = s.wave_cycles, d.gamma = s.gamma;
  d.tap0 = s.tap0, d.tap1 = s.tap1, d.smoothing = s.smoothing;
  d.contrast_aware = s.contrast_aware ? 1 : 0;
  d.gate = s.gate, d.bg_r = s.background.r, d.bg_g = s.background.g, d.bg_b = s.background.b;
  d.rgb_levels = s.rgb_levels ? 1 : 0;
  return d;
}

}  // namespace

Result<DitherGpuInputs> build_dither_gpu(std::uint32_t width, std::uint32_t height, const DitherParameters& p) {
  const std::string& method = p.method;
  if (method != "none" && method != "ordered" && method != "random" && method != "procedural")
    return Err{"build_dither_gpu: unsupported method " + method};
  // The palette is resolved in palette mode only; in other modes the quantiser is handed an empty
  // one.
  const std::vector<Rgb> palette = p.quantMode == "palette" ? resolve_palette_colors(p) : std::vector<Rgb>{};
  const float gamma = std::clamp(p.gamma, 0.05f, 5.0f);
  const Quantizer q = build_quantizer(p, gamma, palette);
  DitherGpuInputs in;
  in.cell = dither_cell_size(p, width, height);
  in.coarsen = p.densityMode == "coarsen";
  // "none" is set up as the ordered screen with strength 0, so it needs a matrix as well. "random"
  // and "procedural" leave the matrix empty.
  if (method == "none" || method == "ordered") {
    ThresholdMatrix m = threshold_matrix_by_name(p.pattern);
    in.matrix = std::move(m.values);
    in.params.matrix_size = m.side;
  }
  if (q.palette_mode) {
    // pal_adj and pal_orig run in parallel, so entry i of both must describe the same colour:
    // first in the space of the metric, Oklab or the quantiser's targets, then as the plain
    // palette colour. The zero pads each entry to four floats.
    for (std::size_t i = 0; i < q.palette.size(); ++i) {
      const Rgb a = q.metric == QuantMetric::Oklab ? q.oklab_targets[i] : q.targets[i];
      in.pal_adj.insert(in.pal_adj.end(), {a.r, a.g, a.b, 0});
      in.pal_orig.insert(in.pal_orig.end(), {q.palette[i].r, q.palette[i].g, q.palette[i].b, 0});
    }
  } else {
    // A level is one number, so only the first float of an entry carries data.
    for (std::size_t k = 0; k < q.level_values.size(); ++k) {
      in.pal_adj.insert(in.pal_adj.end(), {q.level_targets[k], 0, 0, 0});
      in.pal_orig.insert(in.pal_orig.end(), {q.level_values[k], 0, 0, 0});
    }
  }
  // When coarsening, the kernel works on full-size pixels and the field needs no scaling.
  // Otherwise it sees the reduced image, where pixel 10 at cell 4 has to sample the field at 40.
  const ProceduralField f = build_procedural_field(p, width, height, in.coarsen ? 1.0f : float(in.cell));
  gpu::DitherParams& d = in.params;
  d.width = width, d.height = height;
  // Four floats make an entry, so 8 floats count as 2. This must follow the loops that fill
  // pal_adj.
  d.count = std::uint32_t(in.pal_adj.size() / 4);
  d.quant_mode = q.palette_mode ? 1 : 0;
  // The enum's numeric value goes to the kernel as it is, so reordering QuantMetric changes what
  // the kernel receives.
  d.distance_mode = std::uint32_t(q.metric);
  d.random = method == "random" ? 1 : 0;
  // The seed travels as two 32-bit halves, so seeds that differ only in the high half stay
  // distinct.
  d.seed_lo = std::uint32_t(p.seed), d.seed_hi = std::uint32_t(p.seed >> 32);
  // Outside coarsening the resize already forms the cells; passing the size here too would apply
  // it twice.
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
  // The product is taken in 64 bits so that a large size cannot wrap and match a short buffer. The
  // alpha loop at the end relies on this check when it indexes `pixels`.
  if (pixels.size() != std::uint64_t(width) * height * 4) return Err{"Dither GPU: input size mismatch"};
  // Without a device there is nothing to build the kernel's inputs for.
  if (const auto& device = gpu::shared_gpu_device(); !device.ok()) return Err{device.error()};
  auto in = build_dither_gpu(width, height, params);
  if (!in.ok()) return Err{in.error()};
  // Greying comes before the down-sample, so the block averages are taken over grey values.
  const Bytes working = reads_grey_copy(params) ? grey_working_copy(pixels) : pixels;
  auto run = [&](const Bytes& image, std::uint32_t w, std::uint32_t h) {
    // Works on a copy because in->params holds the full size, while the kernel may be given the
    // reduced one.
    gpu::DitherParams d = in->params;
    d.width = w, d.height = h;
    return gpu::run_dither_kernel(d, image, in->matrix, in->pal_adj, in->pal_orig);
  };
  Result<Bytes> out = Err{std::string()};
  // Coarsening stays at full size even with a large cell, since the kernel itself receives the
  // cell in its parameters.
  if (in->coarsen || in->cell < 2) {
    out = run(working, width, height);
  } else {
    std::uint32_t sw = 0, sh = 0;
    // sw and sh are filled in here, and both the kernel run and the up-sample depend on them.
    const Bytes small = downsample_by_cell(working, width, height, in->cell, sw, sh);
    auto dithered = run(small, sw, sh);
    if (!dithered.ok()) return Err{dithered.error()};
    out = upsample_nearest(*dithered, sw, sh, width, height, in->cell);
  }
  if (!out.ok()) return out;
  // Alpha comes from `pixels`, not from the working copy or the averaged cells, so transparency
  // keeps its full resolution.
  for (std::size_t i = 3; i < out->size(); i += 4) (*out)[i] = pixels[i];
  return out;
}

Result<gpu::GpuLayerBuffer> encode_modulated_diffuse_resident(const ModulatedDiffuseSettings& settings,
                                                              const ResidentKernelCall& call) {
  const gpu::KernelPipelines* march = call.registry.find("dither_modulated");
  if (!march) return Err{std::string("dither: the pipeline registry has no modulated diffuse kernel")};
  // The ladder does not depend on the image size, so it is flattened once, four floats an entry in
  // the order t, r, g, b.
  std::vector<float> ladder;
  for (const LadderEntry& e : settings.ladder) ladder.insert(ladder.end(), {e.t, e.r, e.g, e.b});
  return record_in_cells(
      call, call.input, settings.cell, [&](const gpu::BufferHandle& image, std::uint32_t w, std::uint32_t h) {
        // The line geometry has to be worked out inside the callback, because only there is the
        // marched size known: a 1000 x 600 layer with cell 4 is marched as 250 x 150.
        const ShearedLines lines = sheared_lines(settings.diffuse_angle, w, h);
        return gpu::dispatch_modulated_diffuse_kernel(*march, call.ctx, call.encoder,
                                                      modulated_diffuse_params(settings, lines, w, h), ladder,
                                                      minor_offsets_32(lines), image);
      });
}

Result<Bytes> gpu_modulated_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const DitherParameters& params) {
  if (pixels.size() != std::uint64_t(width) * height * 4) return Err{"Modulated diffuse GPU: input size mismatch"};
  // An empty image returns unchanged before any settings are built or GPU work starts.
  if (width == 0 || height == 0) return pixels;
  const ModulatedDiffuseSettings settings = build_modulated_diffuse_settings(params, width, height);
  auto out = gpu::run_image_round_trip("quorvane.gpu.dither_modulated", pixels, width, height,
                                       [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                           gpu::CommandEncoder& enc, const gpu::BufferHandle& input) {
                                         // The round trip supplies the encoder and the input
                                         // buffer, so this path records exactly the same passes as
                                         // the resident one.
                                         return encode_modulated_diffuse_resident(
                                             settings, ResidentKernelCall{ctx, registry, enc, input, width, height});
                                       });
  if (!out.ok()) return out;
  for (std::size_t i = 3; i < out->size(); i += 4) (*out)[i] = pixels[i];
  return out;
}

// There are three outcomes: a buffer when the work was recorded, an empty output when the CPU has
// to do it, and an error when a kernel is missing or a dispatch fails.
Result<ResidentKernelOutput> record_dither_kernel(const DitherParameters& params, const ResidentKernelCall& call) {
  if (params.method == "modulated_diffuse") {
    const ModulatedDiffuseSettings settings = build_modulated_diffuse_settings(params, call.width, call.height);
    // This returns before anything is recorded, so the encoder is left untouched for the CPU
    // fallback.
    if (settings.bleed > 0) return ResidentKernelOutput{};
    auto out = encode_modulated_diffuse_resident(settings, call);
    if (!out.ok()) return Err{out.error()};
    return ResidentKernelOutput(std::move(*out));
  }
  auto in = build_dither_gpu(call.width, call.height, params);
  // build_dither_gpu fails only for a method it does not support, so its error becomes the empty
  // output and is not reported as a failure.
  if (!in.ok()) return ResidentKernelOutput{};
  const gpu::KernelPipelines* dither = call.registry.find("dither");
  if (!dither) return Err{std::string("dither: the pipeline registry has no dither kernel")};
  // The screen reads the grey working copy where the CPU screen does.
  std::optional<gpu::GpuLayerBuffer> grey;
  if (reads_grey_copy(params)) {
    const gpu::KernelPipelines* greying = call.registry.find("dither_grey");
    if (!greying) return Err{std::string("dither: the pipeline registry has no grey copy kernel")};
    auto copy = gpu::dispatch_dither_grey_kernel(*greying, call.ctx, call.encoder, call.input, call.width, call.height);
    if (!copy.ok()) return Err{copy.error()};
    grey = std::move(*copy);
  }
  // `working` may refer to the buffer inside `grey`, which is why `grey` is declared outside the
  // block that fills it and lives until the dispatches are recorded.
  const gpu::BufferHandle& working = grey ? grey->buffer : call.input;
  // The cell is applied in one place only. With cell 4, coarsening passes 1 here and 4 in the
  // parameters; otherwise it is 4 here and 1 there.
  auto out = record_in_cells(call, working, in->coarsen ? 1 : in->cell,
                             [&](const gpu::BufferHandle& image, std::uint32_t w, std::uint32_t h) {
                               gpu::DitherParams d = in->params;
                               d.width = w, d.height = h;
                               return gpu::dispatch_dither_kernel(*dither, call.ctx, d, image, in->matrix, in->pal_adj,
                                                                  in->pal_orig, &call.encoder);
                             });
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(std::move(*out));
}

}  // namespace qv::effects
