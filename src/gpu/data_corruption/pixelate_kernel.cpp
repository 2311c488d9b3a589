/*
 * Turns a layer of four-byte pixels into blocks on the GPU. run_pixelate_kernel starts from pixels
 * in host memory: it finds the shared device and the registered pipelines, uploads, hands over to
 * dispatch_pixelate_kernel and reads the result back. A caller that already holds a device buffer
 * can use the dispatch directly and keep the result there. Each failing step returns its error at
 * once, so later steps can rely on the handles before them.
 */
#include "gpu/data_corruption/pixelate_kernel.hpp"

#include <string>

#include "gpu/encoder.hpp"
#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

namespace {

// The cells go up as raw bytes, so the field order and 16-byte size of AxisCell are the layout the
// shader receives.
Result<BufferHandle> cells_buffer(const GpuContext& ctx, std::span<const AxisCell> cells, const char* label) {
  return create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(cells.data()), cells.size_bytes()},
                            STORAGE | COPY_DST, label);
}

}  // namespace

Result<GpuLayerBuffer> dispatch_pixelate_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                const PixelateParams& params, const BufferHandle& input,
                                                std::span<const AxisCell> columns, std::span<const AxisCell> rows) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_pixelate"); !s.ok()) return Err{s.error()};
  // Cells are counted per pixel, not per block: a 640 by 480 layer needs 640 columns and 480 rows
  // whatever the block size.
  if (columns.size() != params.width || rows.size() != params.height)
    return Err{"gpu_pixelate: one axis cell per column and row is needed"};
  // Widened before multiplying, since 65536 * 65536 * 4 would wrap to 0 in 32 bits.
  const uint64_t bytes = uint64_t(params.width) * params.height * 4;
  // Any mode other than 1 takes the mean path.
  const bool centre = params.sample_mode == 1;
  auto out = create_output_buffer(ctx, bytes, "quorvane.gpu.pixelate.out");
  if (!out.ok()) return Err{out.error()};
  // The centre path runs no block pass, but the shared bind group still has a slot to fill, so
  // four bytes stand in. The mean path gets one four-byte word per pixel.
  auto blocks = create_output_buffer(ctx, centre ? 4 : bytes, "quorvane.gpu.pixelate.block_colours");
  if (!blocks.ok()) return Err{blocks.error()};
  auto uniform = create_params_buffer(ctx, params, "quorvane.gpu.pixelate.params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto col = cells_buffer(ctx, columns, "quorvane.gpu.pixelate.col_lut");
  if (!col.ok()) return Err{col.error()};
  auto row = cells_buffer(ctx, rows, "quorvane.gpu.pixelate.row_lut");
  if (!row.ok()) return Err{row.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*uniform, input, *out, *col, *row, *blocks},
                                 "quorvane.gpu.pixelate.bg");
  if (!group.ok()) return Err{group.error()};
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.pixelate.enc");
  if (!enc.ok()) return Err{enc.error()};
  const uint32_t gx = workgroups_16(params.width), gy = workgroups_16(params.height);
  if (centre) {
    auto main = pipelines.entry("main");
    if (!main) return Err{"gpu_pixelate: no main entry point"};
    enc->dispatch(main, *group, gx, gy, 1, "quorvane.gpu.pixelate.pass");
  } else {
    // Both entry points are looked up before either pass is recorded.
    auto sums = pipelines.entry("mean_blocks"), fill = pipelines.entry("mean_fill");
    if (!sums || !fill) return Err{"gpu_pixelate: no mean entry points"};
    // The order matters: the fill spreads the block colours that this pass computes.
    enc->dispatch(sums, *group, gx, gy, 1, "quorvane.gpu.pixelate.mean_blocks.pass");
    enc->dispatch(fill, *group, gx, gy, 1, "quorvane.gpu.pixelate.mean_fill.pass");
  }
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<std::vector<uint8_t>> run_pixelate_kernel(const PixelateParams& params, std::span<const uint8_t> pixels,
                                                 std::span<const AxisCell> columns, std::span<const AxisCell> rows) {
  const auto& ctx = shared_gpu_device();
  if (!ctx.ok()) return Err{ctx.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const KernelPipelines* pipelines = (*registry)->find("pixelate");
  if (!pipelines) return Err{"gpu_pixelate: the pipeline registry has no pixelate kernel"};
  const GpuContext& c = **ctx;
  const uint64_t bytes = uint64_t(params.width) * params.height * 4;
  // Checked ahead of the upload, so a layer too large to bind fails before its pixels are copied.
  if (auto s = check_binding_size(c, bytes, "quorvane.gpu.pixelate.out"); !s.ok())
    return Err{s.error()};
  auto input = upload_layer_buffer(c, pixels);
  if (!input.ok()) return Err{input.error()};
  auto out = dispatch_pixelate_kernel(*pipelines, c, params, *input, columns, rows);
  if (!out.ok()) return Err{out.error()};
  return download_layer_pixels(c, out->buffer, out->buffer->size(), params.width, params.height);
}

}  // namespace qv::gpu
