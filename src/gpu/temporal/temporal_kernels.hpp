// The two temporal kernels: the two-frame kernel (the current frame against one earlier frame)
// and the history kernel (against up to 16 earlier frames, packed newest first or in a ring),
// with their parameter blocks.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

inline constexpr std::uint32_t kMaxHistoryFrames = 16;

struct TemporalParams {
  enum Mode : uint32_t {
    MODE_DIFFERENCE = 0,
    MODE_FEEDBACK_WARP = 1,
    MODE_RGB_DELAY = 2,
    MODE_PIXEL_SMEAR = 3,
    MODE_FREEZE_HOLDOUT = 4,
    MODE_SLIT_SCAN = 5
  };
  uint32_t mode = 0, width = 0, height = 0, flags = 0;
  std::array<float, 4> params_a{}, params_b{}, params_c{};
};
static_assert(sizeof(TemporalParams) == 64);

struct TemporalHistoryParams {
  enum Mode : uint32_t {
    MODE_LONG_EXPOSURE = 0,
    MODE_FRAME_ECHO = 1,
    MODE_TIME_SHEAR = 2,
    MODE_PHOSPHOR_PERSISTENCE = 3
  };
  uint32_t mode = 0, width = 0, height = 0, history_count = 0;
  uint32_t history_ring_head = 0, history_ring_capacity = 0, _padding_0 = 0, _padding_1 = 0;
  std::array<float, 4> params_a{}, params_b{}, params_c{};
};
static_assert(sizeof(TemporalHistoryParams) == 80);

// Each records one pass into the caller's encoder; the output is a new layer buffer.
Result<GpuLayerBuffer> dispatch_temporal_effects_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const TemporalParams& params,
                                                        const BufferHandle& current, const BufferHandle& previous);
Result<GpuLayerBuffer> dispatch_temporal_history_effects_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                                CommandEncoder& encoder,
                                                                const TemporalHistoryParams& params,
                                                                const BufferHandle& current,
                                                                const BufferHandle& history);

}  // namespace qv::gpu
