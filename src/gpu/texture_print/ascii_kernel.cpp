/*
 * Renders a picture as glyphs in two GPU submissions: the first reduces the source to a record per
 * cell, the second draws each output pixel from those records and a glyph atlas. Both passes must
 * use the same cell size and column count, since the records lie in a flat buffer. One entry point
 * works on a buffer already on the GPU, and the other wraps it with an upload and a read back for
 * pixels in CPU memory.
 */
#include "gpu/texture_print/ascii_kernel.hpp"

#include <algorithm>
#include <string>

#include "gpu/context.hpp"
#include "gpu/encoder.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_ascii_stats_kernel(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                   const AsciiRender& r, const BufferHandle& input, uint32_t width,
                                                   uint32_t height) {
  if (auto s = check_layer_input(input, width, height, "gpu_ascii"); !s.ok()) return Err{s.error()};
  const KernelPipelines* stats_kernel = registry.find("ascii_stats");
  const KernelPipelines* glyph_kernel = registry.find("ascii");
  if (!stats_kernel || !glyph_kernel) return Err{std::string("the pipeline registry has no ASCII kernels")};
  const size_t tile = size_t(r.glyph_w) * r.glyph_h;
  // A count of zero needs its own test, because an empty atlas would satisfy the size comparison.
  // Tiles of 8 x 16 with 10 characters need exactly 1280 bytes.
  if (r.num_chars == 0 || r.atlas.size() != tile * r.num_chars)
    return Err{std::string("gpu_ascii: the atlas does not hold num_chars tiles of glyph_w x glyph_h")};
  const uint32_t cell = std::max(r.cell, 1u);
  // The divisions round up so that partial cells at the right and bottom are counted: width 100
  // with cell 8 gives 107 / 8 = 13 columns. Adding in 64 bits keeps a very large width from
  // wrapping.
  const AsciiStatsParams stats_params{.width = width,
                                      .height = height,
                                      .cell = cell,
                                      .cols = uint32_t((uint64_t(width) + cell - 1) / cell),
                                      .rows = uint32_t((uint64_t(height) + cell - 1) / cell)};
  auto stats_enc = CommandEncoder::create(ctx, "quorvane.gpu.ascii_stats.enc");
  if (!stats_enc.ok()) return Err{stats_enc.error()};
  // This pass is sized in cells, not pixels, and its output holds 16 bytes for each cell.
  const KernelPass stats_pass{*stats_kernel,
                              "main",
                              pass_labels("quorvane.gpu.ascii_stats"),
                              uint64_t(stats_params.cols) * stats_params.rows * 16,
                              stats_params.cols,
                              stats_params.rows};
  auto stats = record_kernel_pass(ctx, *stats_enc, stats_pass, params_bytes(stats_params), {input, nullptr});
  if (!stats.ok()) return Err{stats.error()};
  // The statistics go to the queue before the glyph pass that reads them. An error later in this
  // function does not take this submission back.
  if (auto s = submit(ctx, std::move(*stats_enc)); !s.ok()) return Err{s.error()};

  // Each coverage byte becomes a 32-bit word, so the uploaded atlas is four times the size of the
  // span: 1280 bytes become 5120.
  const std::vector<uint32_t> words(r.atlas.begin(), r.atlas.end());
  auto atlas = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4},
                                  STORAGE | COPY_DST, "quorvane.gpu.ascii.atlas");
  if (!atlas.ok()) return Err{atlas.error()};
  // Converts the type only; the colours keep their 0..255 scale.
  const auto widen = [](const std::array<uint8_t, 4>& c) {
    return Vec4{float(c[0]), float(c[1]), float(c[2]), float(c[3])};
  };
  const AsciiParams params{.width = width,
                           .height = height,
                           .cell = cell,
                           .cols = stats_params.cols,
                           .glyph_w = r.glyph_w,
                           .glyph_h = r.glyph_h,
                           .num_chars = r.num_chars,
                           .color_mode = r.cell_colour ? 1u : 0u,
                           .invert = r.invert ? 1u : 0u,
                           .glyph_offset_x = r.offset_x,
                           .glyph_offset_y = r.offset_y,
                           .gamma = r.gamma,
                           .fg = widen(r.fg),
                           .bg = widen(r.bg)};
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.ascii.enc");
  if (!enc.ok()) return Err{enc.error()};
  const KernelPass pass{*glyph_kernel, "main", pass_labels("quorvane.gpu.ascii"), uint64_t(width) * height * 4,
                        width,         height};
  // The source picture is not bound here, so this pass knows its colours only through the cell
  // statistics.
  auto out = record_kernel_pass(ctx, *enc, pass, params_bytes(params), {*stats, *atlas, nullptr});
  if (!out.ok()) return Err{out.error()};
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return GpuLayerBuffer{*out, width, height};
}

Result<std::vector<uint8_t>> run_ascii_kernel(const AsciiRender& render, std::span<const uint8_t> pixels,
                                              uint32_t width, uint32_t height) {
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const GpuContext& ctx = **device;
  // Refuses a frame too large to bind before any pixels are uploaded.
  if (auto s = check_binding_size(ctx, uint64_t(width) * height * 4, "quorvane.gpu.ascii.out"); !s.ok())
    return Err{s.error()};
  auto input = upload_layer_buffer(ctx, pixels);
  if (!input.ok()) return Err{input.error()};
  // The dispatch checks the uploaded buffer against width and height, so this function does not
  // compare the pixel count itself.
  auto out = dispatch_ascii_stats_kernel(ctx, **registry, render, *input, width, height);
  if (!out.ok()) return Err{out.error()};
  return download_layer_pixels(ctx, out->buffer, out->buffer->size(), width, height);
}

}  // namespace qv::gpu
