// Block mosh, of the distortion family: bloom mosh with macroblocks. Every block slides as one
// along the vector at its centre, and each block face can be shaded as a bevelled cube.
#pragma once

#include <cstdint>
#include <string>

#include "effects/distortion/bloom_mosh.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct BlockMoshParameters {
  std::string mode = "gradient";
  float blockSize = 5;
  std::string blockSizeUnit = "%";
  float bevel = 0.3f;
  std::uint32_t iterations = 8;
  float amount = 1;
  std::string amountUnit = "%";
  float trailStrength = 0.85f;
  float noiseScale = 4;
  std::uint32_t noiseSeed = 0;
  float bloomDecay = 0;
  float flow = 0;
  float flowDepth = 0;
};
const json::RecordDesc& record_desc(const BlockMoshParameters*);

Result<BlockMoshParameters, json::JsonError> block_mosh_parameters_from_value(const json::Value& parameters);

BloomMoshFieldParams block_mosh_field_gpu_params(const BlockMoshParameters& parameters, std::uint32_t width,
                                                 std::uint32_t height);
// The block at least 2 pixels (not rounded), the bevel held to 0..1.
BloomMoshStepParams block_mosh_step_gpu_params(const BlockMoshParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

Result<gpu::GpuLayerBuffer> record_block_mosh_kernel(const BlockMoshParameters& parameters,
                                                     const ResidentKernelCall& call);

// Fails only on a byte length that is not the size's. At most 200 steps run.
Result<Bytes> run_block_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const BlockMoshParameters& parameters);

}  // namespace qv::effects
