// Sample and hold, of the data-corruption family: walking sheared scan lines, a latched colour
// is held forward as a streak until an edge, a seeded coin or the longest hold re-latches the
// fresh pixel. All integer arithmetic per pixel; the lines are independent.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "effects/sheared_lines.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: each field on its own, so a luma range given upside down is kept as it is.
struct SampleHoldParameters {
  float holdAngle = 0;
  float holdRate = 0.82f;
  float holdThreshold = 0.45f;
  float maxHold = 14;
  std::string maxHoldUnit = "%";
  float holdLumaMin = 0;
  float holdLumaMax = 1;
  float holdDecay = 0;
  float holdWarmth = 0;
  float holdHeadGain = 0;
  float holdLengthByLuma = 0;  // a weight, not a switch
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const SampleHoldParameters*);

Result<SampleHoldParameters, json::JsonError> sample_hold_parameters_from_value(const json::Value& parameters);

// The walk and the quantised values the march reads.
struct SampleHoldValues {
  ShearedLines lines;
  std::uint32_t hold_thr = 0;   // 0..255: a larger channel difference re-latches
  std::uint32_t hold_coin = 0;  // 0..65535: a step's coin at or above it re-latches
  std::uint32_t max_hold = 1;   // pixels, 1..2^24
  std::uint32_t seed = 0;
  std::uint32_t luma_min = 0, luma_max = 255;                              // ordered
  std::uint32_t decay = 0, warmth = 0, head_gain = 0, length_by_luma = 0;  // 0..65535
};
SampleHoldValues sample_hold_gpu_params(const SampleHoldParameters& parameters, std::uint32_t width,
                                        std::uint32_t height);

// The resident form: the same march on the GPU, one invocation per line, the same bytes.
Result<gpu::GpuLayerBuffer> record_sample_hold_kernel(const SampleHoldParameters& parameters,
                                                      const ResidentKernelCall& call);

// Fails only on a byte length that is not the size's ("Sample & hold: image size mismatch ...").
Result<Bytes> run_sample_hold_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const SampleHoldParameters& parameters);

}  // namespace qv::effects
