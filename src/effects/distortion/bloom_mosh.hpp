// Bloom mosh, of the distortion family: a synthetic datamosh. A field of unit vectors along the
// picture's edges (or from seeded noise), then steps that smear the picture along it, each
// blended with the previous state, so colours bloom and melt along the flow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "effects/effect_entry.hpp"
#include "gpu/mosh_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution. The keys are the block mosh's, but the
// layout and the iteration default are its own.
struct BloomMoshParameters {
  std::string mode = "gradient";
  std::uint32_t iterations = 12;
  float amount = 1;
  std::string amountUnit = "%";
  float trailStrength = 0.85f;
  float noiseScale = 4;
  std::uint32_t noiseSeed = 0;
  float bloomDecay = 0;
  float flow = 0;
  float flowDepth = 0;
};
const json::RecordDesc& record_desc(const BloomMoshParameters*);

Result<BloomMoshParameters, json::JsonError> bloom_mosh_parameters_from_value(const json::Value& parameters);

// The field pass's and the steps' values, as the kernels read them.
using BloomMoshFieldParams = gpu::BloomMoshFieldParams;
using BloomMoshStepParams = gpu::BloomMoshStepParams;

BloomMoshFieldParams bloom_mosh_field_gpu_params(const BloomMoshParameters& parameters, std::uint32_t width,
                                                 std::uint32_t height);
BloomMoshStepParams bloom_mosh_step_gpu_params(const BloomMoshParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

// The field and the steps on the CPU, shared with block mosh: `steps` smear steps of the source.
// A cancelled render ends it between steps with `effect`'s words ("block_mosh cancelled at step 2").
Result<Bytes> mosh_warp_cpu(const Bytes& pixels, const BloomMoshFieldParams& field, const BloomMoshStepParams& step,
                            std::uint32_t steps, std::string_view effect);

// The same on the GPU when there is one, else on the CPU; the input where no step would change it.
Result<Bytes> run_mosh_warp(const Bytes& pixels, const BloomMoshFieldParams& field, const BloomMoshStepParams& step,
                            std::uint32_t steps, std::string_view effect);

// The kernels into the resident batch, shared with block mosh; the input itself where no step
// would change it. `effect` names the effect in a cancelled render's text.
Result<gpu::GpuLayerBuffer> record_mosh_warp_kernel(const BloomMoshFieldParams& field, const BloomMoshStepParams& step,
                                                    std::uint32_t steps, const ResidentKernelCall& call,
                                                    std::string_view effect);
Result<gpu::GpuLayerBuffer> record_bloom_mosh_kernel(const BloomMoshParameters& parameters,
                                                     const ResidentKernelCall& call);

// Fails only on a byte length that is not the size's. At most 200 steps run.
Result<Bytes> run_bloom_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const BloomMoshParameters& parameters);

}  // namespace qv::effects
