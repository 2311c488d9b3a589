// The GPU-only print kernels' common round trip: one pass of a table kernel whose bindings are
// (uniform, source pixels, output pixels), on the shared device, read back into bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/kernel_pass.hpp"
#include "gpu/layer_buffer.hpp"

namespace qv::gpu {

// Records `entry` of `kernel` over a resident source; labels "quorvane.gpu.<kernel>.*".
Result<GpuLayerBuffer> dispatch_image_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                           CommandEncoder& encoder, std::string_view kernel, std::string_view entry,
                                           std::span<const uint8_t> params, const BufferHandle& input, uint32_t width,
                                           uint32_t height);

// The passes of one effect over an uploaded source, recorded into the round trip's encoder.
using RecordImagePasses = std::function<Result<GpuLayerBuffer>(const GpuPipelineRegistry&, const GpuContext&,
                                                               CommandEncoder&, const BufferHandle& input)>;

// Upload, the passes in one encoder labelled `<prefix>.enc`, submit and read back (a failed
// read-back is an error, for the caller's CPU twin or its own text); no device or registry
// answers its reason text.
Result<std::vector<uint8_t>> run_image_round_trip(std::string_view prefix, std::span<const uint8_t> pixels,
                                                  uint32_t width, uint32_t height, const RecordImagePasses& record);

// Upload, one pass in its own encoder, submit and read back; no device or registry answers its
// reason text.
Result<std::vector<uint8_t>> run_image_pass(std::string_view kernel, std::string_view entry,
                                            std::span<const uint8_t> params, std::span<const uint8_t> pixels,
                                            uint32_t width, uint32_t height);

}  // namespace qv::gpu
