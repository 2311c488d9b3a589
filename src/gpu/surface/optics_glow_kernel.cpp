/*
 * Records one glow pass, picked by the pass argument, on the caller's encoder. It checks the layer
 * and any fields supplied, fills the missing bindings, and sizes the output by what the chosen
 * entry writes: a packed layer for the two composites, a four-float field for the others.
 */
#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::gpu {

Result<BufferHandle> record_glow_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                      CommandEncoder& encoder, GlowPass pass, const GlowParams& params,
                                      const BufferHandle& layer, const BufferHandle& a, const BufferHandle& b) {
  const KernelPipelines* kernel = registry.find("optics_glow");
  if (!kernel) return Err{std::string("gpu_optics_glow: the pipeline registry has no optics_glow kernel")};
  if (auto s = check_layer_input(layer, params.width, params.height, "gpu_optics_glow"); !s.ok()) return Err{s.error()};
  // Indexed by the enum's value, so the names must keep the order of GlowPass; Composite is the
  // entry called "main".
  const char* entries[] = {"bright_pass", "highlight", "bright_mask", "accumulate", "main", "enhanced_composite"};
  const bool packed = pass == GlowPass::Composite || pass == GlowPass::EnhancedComposite;
  const uint64_t pixels = uint64_t(params.width) * params.height;
  const BufferHandle& field_a = a ? a : layer;
  // A missing b takes a, or the layer when a is missing too. Only fields the caller supplied go
  // through the size check below.
  const BufferHandle& field_b = b ? b : field_a;
  for (const BufferHandle* f : {&a, &b})
    if (*f) {
      if (auto s = check_field_input(*f, params.width, params.height, 16, "optics glow field"); !s.ok())
        return Err{s.error()};
    }
  const KernelPass kernel_pass{*kernel,      entries[int(pass)], pass_labels("quorvane.gpu.optics_glow"),
                               pixels * (packed ? 4 : 16), params.width, params.height};
  return record_kernel_pass(ctx, encoder, kernel_pass, params_bytes(params), {layer, field_a, field_b, nullptr});
}

}  // namespace qv::gpu
