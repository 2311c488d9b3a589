// Bloom mosh, of the distortion family: a synthetic datamosh. A field of unit vectors along the
// picture's edges (or from seeded noise), then steps that smear the picture along it, each
// blended with the previous state, so colours bloom and melt along the flow.
#pragma once

#include <cstdint>
#include <string>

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

struct BloomMoshFieldParams {
  std::uint32_t width = 0, height = 0;
  std::uint32_t mode = 0;  // 1 noise, 0 edges
  std::uint32_t noise_seed = 0;
  float inv_scale = 0;  // noise units per pixel
  float flow_off_x = 0, flow_off_y = 0;
};
struct BloomMoshStepParams {
  std::uint32_t width = 0, height = 0;
  float amount = 0;       // pixels per step: percent of the shorter side unless the unit is exactly "px"
  float trail = 0;        // 0..1: weight of the warped sample
  float bloom_decay = 0;  // 0..0.05: pull toward the source's mean luma per step
  float block_size = 0;   // block mosh: blocks move as one (at most 1: per pixel)
  float bevel = 0;        // block mosh: 0..1 cube shading of each block
};
BloomMoshFieldParams bloom_mosh_field_gpu_params(const BloomMoshParameters& parameters, std::uint32_t width,
                                                 std::uint32_t height);
BloomMoshStepParams bloom_mosh_step_gpu_params(const BloomMoshParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

// The field and the steps on the CPU, shared with block mosh: `steps` smear steps of the source.
Bytes run_mosh_warp(const Bytes& pixels, const BloomMoshFieldParams& field, const BloomMoshStepParams& step,
                    std::uint32_t steps);

// Fails only on a byte length that is not the size's. At most 200 steps run.
Result<Bytes> run_bloom_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const BloomMoshParameters& parameters);

}  // namespace qv::effects
