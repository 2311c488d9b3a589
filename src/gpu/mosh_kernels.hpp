// The mosh kernels: data mosh (one vector per block cell, then P-frame steps with I-frame
// punch-through) and bloom mosh with its block variant (a per-pixel field, the source's luma sum
// reduced on the device, then warp steps). The steps go in batches (see StepBatches).
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/step_batches.hpp"

namespace qv::gpu {

// The data mosh field pass's values.
struct DataMoshFieldParams {
  uint32_t width = 0, height = 0;
  float block_size = 2;  // pixels, at least 2
  uint32_t mode = 0;     // 1 Perlin noise, 0 the luma gradient
  uint32_t noise_seed = 0;
  float inv_scale = 0;  // noise step per block cell
  float flow_off_x = 0, flow_off_y = 0;
  uint32_t cells_x = 1, cells_y = 1;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(DataMoshFieldParams) == 48);

// A data mosh step's values; `step_index` is set per step.
struct DataMoshStepParams {
  uint32_t width = 0, height = 0;
  float block_size = 2;
  float amount = 0;                  // pixels per step: percent of the shorter side unless the unit is exactly "px"
  float trail = 0, iframe_rate = 0;  // 0..1
  uint32_t seed = 0, step_index = 0;
  uint32_t cells_x = 1, cells_y = 1;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(DataMoshStepParams) == 48);

struct BloomMoshFieldParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;  // 1 noise, 0 edges
  uint32_t noise_seed = 0;
  float inv_scale = 0;  // noise units per pixel
  float flow_off_x = 0, flow_off_y = 0;
  float _pad0 = 0;
};
static_assert(sizeof(BloomMoshFieldParams) == 32);

struct BloomMoshStepParams {
  uint32_t width = 0, height = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
  float amount = 0;       // pixels per step: percent of the shorter side unless the unit is exactly "px"
  float trail = 0;        // 0..1: weight of the warped sample
  float bloom_decay = 0;  // 0..0.05: pull toward the source's mean luma per step
  float mean_luma = 0;    // not read: the kernel divides the device's luma sum
  float block_size = 0;   // block mosh: blocks move as one (at most 1: per pixel)
  float bevel = 0;        // block mosh: 0..1 cube shading of each block
  float _pad2 = 0, _pad3 = 0;
};
static_assert(sizeof(BloomMoshStepParams) == 48);

// The field, then `steps` steps (at least one), 8 a batch for data mosh; the output is the
// buffer the last step wrote, or the input when a cancelled render stopped before any step.
Result<GpuLayerBuffer> dispatch_data_mosh_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 StepBatches& batches, const DataMoshFieldParams& field,
                                                 const DataMoshStepParams& step, uint32_t steps,
                                                 const BufferHandle& input);

Result<GpuLayerBuffer> dispatch_bloom_mosh_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  StepBatches& batches, const BloomMoshFieldParams& field,
                                                  const BloomMoshStepParams& step, uint32_t steps,
                                                  const BufferHandle& input);

}  // namespace qv::gpu
