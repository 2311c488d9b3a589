/*
 * Records the image correction pass into the caller's encoder, with the parameters as the block
 * and the stage tables in a buffer of their own, on a pipeline specialised by the active stage
 * bits.
 */
#include "gpu/colour/image_correction_kernel.hpp"

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pipeline_variant.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_image_correction_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const ImageCorrectionParams& params,
                                                        const ImageCorrectionStages& stages,
                                                        const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "image_correction"); !s.ok())
    return Err{s.error()};
  auto table = create_params_buffer(ctx, stages, "quorvane.gpu.image_correction.stages");
  if (!table.ok()) return Err{table.error()};
  // Specialised on the stages that run.
  const KernelPipelines specialised = specialised_main(ctx, pipelines, "image_correction", stages.active);
  const KernelPass pass{specialised,
                        "main",
                        pass_labels("quorvane.gpu.image_correction"),
                        uint64_t(params.width) * params.height * 4,
                        params.width,
                        params.height};
  // The order of the handles sets their bindings after the block at 0: input at 1, the null place
  // of the output at 2, the stage table at 3, where the kernel expects it. Moving the null handle
  // would shift the table.
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr, *table});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
