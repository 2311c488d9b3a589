/*
 * Block mosh runs on the bloom mosh pipeline and extends it with two values, a block size and a
 * bevel. The record is copied into a bloom mosh record, the bloom mosh functions build the field
 * and step blocks from it, and only the step block is changed here. Both the resident entry and
 * the entry on bytes hand these blocks and a capped step count to the shared warp, so a change in
 * that warp reaches both effects.
 */
#include "effects/distortion/block_mosh.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is not read; its type picks the overload for this record.
const json::RecordDesc& record_desc(const BlockMoshParameters*) {
  using R = BlockMoshParameters;
  static const json::RecordDesc d = json::record<R>(
      "BlockMoshParameters",
      {json::field<&R::mode>("mode").defaulted(), json::field<&R::blockSize>("blockSize").defaulted(),
       json::field<&R::blockSizeUnit>("blockSizeUnit").defaulted(), json::field<&R::bevel>("bevel").defaulted(),
       json::lenient<&R::iterations>("iterations").defaulted(), json::field<&R::amount>("amount").defaulted(),
       json::field<&R::amountUnit>("amountUnit").defaulted(),
       json::field<&R::trailStrength>("trailStrength").defaulted(),
       json::field<&R::noiseScale>("noiseScale").defaulted(), json::lenient<&R::noiseSeed>("noiseSeed").defaulted(),
       json::field<&R::bloomDecay>("bloomDecay").defaulted(), json::field<&R::flow>("flow").defaulted(),
       json::field<&R::flowDepth>("flowDepth").defaulted()});
  return d;
}

Result<BlockMoshParameters, json::JsonError> block_mosh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BlockMoshParameters>(parameters);
}

namespace {

// The bloom mosh record of the same values, so both effects resolve them by one rule.
BloomMoshParameters as_bloom(const BlockMoshParameters& p) {
  // Designated initialisers must follow the declaration order of BloomMoshParameters. A value left
  // out here would silently take the bloom mosh default, such as 12 iterations instead of 8.
  return {.mode = p.mode,
          .iterations = p.iterations,
          .amount = p.amount,
          .amountUnit = p.amountUnit,
          .trailStrength = p.trailStrength,
          .noiseScale = p.noiseScale,
          .noiseSeed = p.noiseSeed,
          .bloomDecay = p.bloomDecay,
          .flow = p.flow,
          .flowDepth = p.flowDepth};
}

}  // namespace

BloomMoshFieldParams block_mosh_field_gpu_params(const BlockMoshParameters& p, std::uint32_t width,
                                                 std::uint32_t height) {
  return bloom_mosh_field_gpu_params(as_bloom(p), width, height);
}

BloomMoshStepParams block_mosh_step_gpu_params(const BlockMoshParameters& p, std::uint32_t width,
                                               std::uint32_t height) {
  BloomMoshStepParams s = bloom_mosh_step_gpu_params(as_bloom(p), width, height);
  const float block = percent_length_to_pixels(p.blockSizeUnit, 0, width, height, p.blockSize);
  // The floor of 2 also keeps block mode on, because the warp treats a size above 1 as blocks: 1.2
  // pixels becomes 2. The upper bound keeps an infinite size out of the warp, where x / inf * inf
  // would give NaN as the block's corner.
  s.block_size = block >= 2.0f ? std::min(block, 16777216.0f) : 2.0f;  // NaN too
  s.bevel = clamp_unit(p.bevel);
  return s;
}

Result<gpu::GpuLayerBuffer> record_block_mosh_kernel(const BlockMoshParameters& parameters,
                                                     const ResidentKernelCall& call) {
  // The step count is not part of either block, so the cap is applied here and again in the entry
  // on bytes; the two must agree.
  return record_mosh_warp_kernel(block_mosh_field_gpu_params(parameters, call.width, call.height),
                                 block_mosh_step_gpu_params(parameters, call.width, call.height),
                                 std::min(parameters.iterations, 200u), call, "block_mosh");
}

Result<Bytes> run_block_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const BlockMoshParameters& parameters) {
  // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion, past 32 bits. The CPU lane
  // copies the whole byte length into a buffer sized from the frame, so this check must come
  // first.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Block Mosh: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  return run_mosh_warp(pixels, block_mosh_field_gpu_params(parameters, width, height),
                       block_mosh_step_gpu_params(parameters, width, height), std::min(parameters.iterations, 200u),
                       "block_mosh");
}

}  // namespace qv::effects
