/*
 * Composites brush gesture runs as a chain of GPU passes. For each run the dabs and the two grid
 * tables are uploaded to new storage buffers, then a pass is recorded that reads them with the
 * unchanged base and the previous run's output. That pass's output feeds the next run, and the
 * last one is returned; its pixels exist only once the caller's encoder has been submitted and has
 * run.
 */
#include "gpu/brush/brush_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

template <class T>
Result<BufferHandle> storage_table(const GpuContext& ctx, const std::vector<T>& values, const std::string& label) {
  // The elements go up as raw bytes, so T's layout must be the kernel's own. They are copied
  // before this returns, so the vector need not outlive the call.
  return create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(T)},
                            STORAGE | COPY_DST, label);
}

}  // namespace

Result<BufferHandle> dispatch_brush_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                           CommandEncoder& encoder, std::span<const BrushGestureRun> runs,
                                           const BufferHandle& base, uint32_t width, uint32_t height) {
  if (auto s = check_layer_input(base, width, height, "gpu_brush"); !s.ok()) return Err{s.error()};
  // Tested before the registry lookup, so a call without runs succeeds even where the kernel is
  // missing.
  if (runs.empty()) return base;
  const KernelPipelines* brush = registry.find("brush");
  if (!brush) return Err{std::string("gpu_brush: the pipeline registry has no brush kernel")};
  BufferHandle current = base;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const BrushGestureRun& run = runs[i];
    // The extra offset closes the last cell: a 4 x 3 grid needs 13 entries. A run refused here
    // leaves the passes of earlier runs recorded in the encoder.
    if (run.strokes.empty() || run.cell_indices.empty() ||
        run.cell_offsets.size() != std::size_t(run.params.grid_w) * run.params.grid_h + 1)
      return Err{"gpu_brush: run " + std::to_string(i) + " has no dabs or a grid of the wrong size"};
    auto strokes = storage_table(ctx, run.strokes, "quorvane.gpu.brush.strokes");
    if (!strokes.ok()) return Err{strokes.error()};
    auto offsets = storage_table(ctx, run.cell_offsets, "quorvane.gpu.brush.cell_offsets");
    if (!offsets.ok()) return Err{offsets.error()};
    auto indices = storage_table(ctx, run.cell_indices, "quorvane.gpu.brush.cell_indices");
    if (!indices.ok()) return Err{indices.error()};
    PassLabels labels = pass_labels("quorvane.gpu.brush");
    labels.output = "quorvane.gpu.brush.run." + std::to_string(i) + ".out";
    const KernelPass pass{*brush,           "main",           std::move(labels), uint64_t(width) * height * 4,
                          run.params.width, run.params.height};
    // In the first pass base and current are the same buffer; from the second on they differ.
    auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(run.params),
                                  {base, current, *strokes, *offsets, *indices, nullptr});
    if (!out.ok()) return Err{out.error()};
    current = *out;
  }
  return current;
}

}  // namespace qv::gpu
