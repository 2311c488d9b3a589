// The shared per-pixel kernel on layer buffers, its round trip on bytes, and its CPU twin.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// Bytes in, bytes out; an unavailable GPU returns its reason, a failed readback its error.
Result<std::vector<uint8_t>> run_per_pixel_kernel(const PerPixelParams& params, std::span<const uint8_t> pixels);

// Records one pass into the caller's encoder; the output is a new layer buffer.
Result<GpuLayerBuffer> dispatch_per_pixel_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const PerPixelParams& params,
                                                 const BufferHandle& input);

// The same pass in its own encoder, submitted at once (not read back).
Result<GpuLayerBuffer> encode_per_pixel_resident(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 const PerPixelParams& params, const BufferHandle& input);

// CPU twin: rows [y0, y1) of `in` into `out`, both width x height packed words.
void per_pixel_cpu_rows(const PerPixelParams& params, const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
