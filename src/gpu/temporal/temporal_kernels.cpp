/*
 * Gives the two temporal kernels typed entry points over one shared recording path. Each entry
 * point adds only its label prefix and its parameter type, then passes the current frame and the
 * earlier picture data on. The pass goes into the caller's encoder, so the returned layer buffer
 * has its pixels only once that encoder has been submitted and run.
 */
#include "gpu/temporal/temporal_kernels.hpp"

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

// Templated because the two parameter blocks differ in size (64 and 80 bytes) while the buffers
// bound are alike.
template <class Params>
Result<GpuLayerBuffer> record_temporal_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                            CommandEncoder& encoder, const char* prefix, const Params& params,
                                            const BufferHandle& current, const BufferHandle& earlier) {
  // The order is fixed: current first, then earlier. Swapping them would compile, since both are
  // plain buffer handles.
  return record_picture_pass(pipelines, ctx, encoder, prefix, params, {current, earlier, nullptr});
}

}  // namespace

Result<GpuLayerBuffer> dispatch_temporal_effects_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const TemporalParams& params,
                                                        const BufferHandle& current, const BufferHandle& previous) {
  return record_temporal_pass(pipelines, ctx, encoder, "quorvane.gpu.temporal_effects", params, current, previous);
}

Result<GpuLayerBuffer> dispatch_temporal_history_effects_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                                CommandEncoder& encoder,
                                                                const TemporalHistoryParams& params,
                                                                const BufferHandle& current,
                                                                const BufferHandle& history) {
  return record_temporal_pass(pipelines, ctx, encoder, "quorvane.gpu.temporal_history_effects", params, current,
                              history);
}

}  // namespace qv::gpu
