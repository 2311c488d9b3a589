// Sonification on the GPU: the filter rack over a byte stream in words, and the rotated scan's
// gather into a compact stream and restore back into the picture.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct SonificationParams {
  uint32_t sample_count = 0;
  uint32_t mode = 0;  // 0 echo ... 13 lowpass
  float sample_rate = 44100;
  uint32_t x_stride = 0;  // set by the pass
  std::array<float, 4> params_a{};
  std::array<float, 4> params_b{};
  std::array<float, 4> params_c{};  // phase offset in samples, stream layout, scan angle (degrees), 0
};
static_assert(sizeof(SonificationParams) == 64);

// The rack's output words for `sample_count` samples of `layout` (0 packed, 1 RGB of RGBA, 2 per
// channel).
uint64_t sonification_output_words(uint32_t sample_count, uint32_t layout);

// Workgroups of the rack for `words` output words (at least one): x at most 65535, more rows
// when that is not enough; the x stride is x × 256.
struct RackDispatch {
  uint32_t x = 1, y = 1, x_stride = 256;
};
RackDispatch sonification_rack_dispatch(uint64_t words);

// Records the rack from `input` into `output` (`words` output words).
Status<> encode_sonification_filter_pass(const KernelPipelines& rack, const GpuContext& ctx, CommandEncoder& encoder,
                                         SonificationParams params, const BufferHandle& input,
                                         const BufferHandle& output, uint64_t words);

// The whole effect on a resident picture: the rack straight over the words at angle 0, else the
// rotated scan gathered, filtered and restored. The angle is `params.params_c[2]`.
Result<GpuLayerBuffer> run_gpu_sonification(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                            CommandEncoder& encoder, const SonificationParams& params,
                                            const BufferHandle& input, uint32_t width, uint32_t height);

}  // namespace qv::gpu
