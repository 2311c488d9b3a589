/*
 * Records the liquify warp as one compute pass over a layer buffer. It checks the input and the
 * anchor count, uploads the anchors to a storage buffer and hands that buffer to the pass beside
 * the input. A failed step returns its error before the pass is recorded.
 */
#include "gpu/distortion/liquify_kernel.hpp"

#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_liquify_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                               CommandEncoder& encoder, const LiquifyParams& params,
                                               std::span<const LiquifyAnchorGpu> anchors, const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.liquify";
  if (auto s = check_layer_input(input, params.width, params.height, prefix); !s.ok()) return Err{s.error()};
  // The kernel gets the count through the params and the records through a separate buffer, so the
  // two must agree before either is handed over.
  if (anchors.size() != params.anchor_count)
    return Err{prefix + ": " + std::to_string(anchors.size()) + " anchors for a count of " +
               std::to_string(params.anchor_count)};
  // A buffer is never empty: no anchors upload one zeroed record.
  static constexpr LiquifyAnchorGpu kNone[1] = {};
  auto list = create_checked_storage(ctx, anchors.empty() ? std::span<const LiquifyAnchorGpu>(kNone) : anchors,
                                     prefix + ".anchors");
  if (!list.ok()) return Err{list.error()};
  const KernelPass pass{pipelines, "main", pass_labels(prefix), uint64_t(params.width) * params.height * 4,
                        params.width, params.height};
  // The middle slot stays null because this kernel takes no second picture; the anchor list goes
  // in the third.
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr, *list});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
