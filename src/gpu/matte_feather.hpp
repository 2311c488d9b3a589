// The feathered form of the luma and colour keys on the GPU: the keep field derived from the
// key's per-pixel block, blurred by three box passes each way and applied to alpha, the derive
// in the first pass and the apply in the last.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// The largest blur radius the GPU passes take (each run of a pass first sums 2r + 1 taps); a
// wider feather runs on the CPU, whose box sums cost the same for any radius.
inline constexpr std::uint32_t kMatteFeatherGpuRadiusCap = 1024;

// The whole-pixel radius of a feather (rounded half away from zero), or the error for a
// radius that is not finite or beyond the GPU's limit.
Result<std::uint32_t> matte_feather_radius(float radius);

// Records the six box passes into `encoder` (two at radius 0). `params` is the key's block (kernel 11 or 32)
// at the input's size; `matte` and `box` are the "matte_feather" and "box_blur" sets.
Result<GpuLayerBuffer> encode_matte_feather(const KernelPipelines& matte, const KernelPipelines& box,
                                            const GpuContext& ctx, CommandEncoder& encoder,
                                            const PerPixelParams& params, const BufferHandle& input, float radius);

// The same passes with the last one folded into a masked composite: `input`'s pixels through a
// mask read from their own keyed colour (as `params.source` and `params.flags` say) composited
// over `base`, the bytes the masked composite makes from `encode_matte_feather`'s output;
// `composite` is the "matte_feather_composite" set, specialised here on the blend mode.
Result<GpuLayerBuffer> encode_matte_feather_composite(const KernelPipelines& matte, const KernelPipelines& box,
                                                      const KernelPipelines& composite, const GpuContext& ctx,
                                                      CommandEncoder& encoder, const PerPixelParams& key,
                                                      const BufferHandle& input, float radius,
                                                      const BufferHandle& base, const MaskedCompositeParams& params);

// Bytes in, bytes out through `encode_matte_feather`; the GPU's reason when there is none.
Result<std::vector<uint8_t>> feather_matte_gpu(const PerPixelParams& params, std::span<const uint8_t> pixels,
                                               float radius);

}  // namespace qv::gpu
