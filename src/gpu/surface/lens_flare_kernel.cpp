/*
 * Records the lens flare as a single kernel pass on the caller's encoder. It checks the layer,
 * uploads the ghosts and the highlight sample points as storage buffers, and binds both beside the
 * layer. The points come from the same function as the CPU walk's, so both look at the same places
 * in the picture.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/surface/lens_flare.hpp"

namespace qv::gpu {

Result<BufferHandle> record_lens_flare_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                            CommandEncoder& encoder, const LensFlareParams& params,
                                            std::span<const GhostGpu> ghosts, const BufferHandle& layer) {
  const KernelPipelines* kernel = registry.find("lens_flare");
  if (!kernel) return Err{std::string("gpu_lens_flare: the pipeline registry has no lens_flare kernel")};
  if (auto s = check_layer_input(layer, params.width, params.height, "gpu_lens_flare"); !s.ok()) return Err{s.error()};
  const std::string prefix = "quorvane.gpu.lens_flare";
  LensFlareParams block = params;
  // Held to the entries really supplied: a count of 8 with 5 ghosts becomes 5, and with none it is
  // 0, whatever the table below holds.
  block.ghost_count = uint32_t(std::min<size_t>(params.ghost_count, ghosts.size()));
  // A binding needs a byte; a flare without ghosts binds one that is never read.
  const std::vector<GhostGpu> table = ghosts.empty() ? std::vector<GhostGpu>(1) : std::vector<GhostGpu>(ghosts.begin(), ghosts.end());
  auto ghost_buffer = create_checked_storage<GhostGpu>(ctx, table, prefix + ".ghosts");
  if (!ghost_buffer.ok()) return ghost_buffer;
  const auto points = lens_flare_sample_points(params.width, params.height);
  auto point_buffer = create_checked_storage<FlareSamplePoint>(ctx, points, prefix + ".samples");
  if (!point_buffer.ok()) return point_buffer;
  // The output takes 4 bytes per pixel, and the product is widened first so that a large frame
  // does not wrap in 32 bits.
  const KernelPass pass{*kernel, "main", pass_labels(prefix), uint64_t(params.width) * params.height * 4, params.width,
                        params.height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(block), {layer, *ghost_buffer, *point_buffer, nullptr});
}

}  // namespace qv::gpu
