/*
 * Checks the input buffer against the stated dimensions, then records the warp as one compute pass
 * and returns the output buffer with its size. It does not submit the encoder, so the output holds
 * no pixels until the caller has done so. Errors from either step are passed on.
 */
#include "gpu/transform/translate_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_translate_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const TranslateParams& params,
                                                 const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.translate";
  if (auto s = check_layer_input(input, params.input_width, params.input_height, prefix); !s.ok())
    return Err{s.error()};
  const KernelPass pass{pipelines,          "main", pass_labels(prefix), uint64_t(params.output_width) * params.output_height * 4,
                        params.output_width, params.output_height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.output_width, params.output_height};
}

}  // namespace qv::gpu
