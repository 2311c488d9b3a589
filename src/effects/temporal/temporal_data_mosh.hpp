// The temporal data mosh effect: blocks of the frame search the previous frame for a match and
// are carried along their motion, imitating the block errors of broken video encoding.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_call.hpp"
#include "gpu/temporal/temporal_data_mosh_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the set-up converts the lengths and limits the values.
struct TemporalDataMoshParameters {
  float moshBlockSize = 4.0f;
  std::string moshBlockSizeUnit = "%";
  float searchRadius = 2.0f;
  std::string searchRadiusUnit = "%";
  float motionScale = 1.0f;
  float residualMix = 0.08f;  // fractions
  float trail = 0.12f;
  float iframeRate = 0.0f;
  std::uint32_t seed = 0;
  bool usesTemporalFrames = false;
};
const json::RecordDesc& record_desc(const TemporalDataMoshParameters*);

Result<TemporalDataMoshParameters, json::JsonError> temporal_data_mosh_parameters_from_value(
    const json::Value& parameters);

// The kernel's block at this frame size: the block edge (through its unit, whole, 2 to the longer
// side), the search radius (through its unit, whole, at most the longer side: past it every
// displacement reads only the clamped edge), the clamped strengths and the seed.
gpu::TemporalDataMoshParams temporal_data_mosh_gpu_params(const TemporalDataMoshParameters& p, std::uint32_t width,
                                                          std::uint32_t height);

// The frame moshed against its site's previous frame on the shared device: a copy of the frame
// without a previous frame of its size (or with a wholly transparent one under a visible frame);
// without a device the device's reason is the error.
Result<CpuEffectOutput> run_temporal_data_mosh_effect(const CpuEffectCall& call,
                                                      const TemporalDataMoshParameters& parameters);

// Whether any pixel of the frame has alpha above 0: a wholly transparent previous frame under a
// visible one is not moshed from.
bool any_visible_pixel(const Bytes& frame);

}  // namespace qv::effects
