// Glitch blocks, of the data-corruption family: runs of macroblocks chosen by a seeded hash are
// displaced, flattened, channel-shifted, frozen or filled with noise. One pass of the shared
// per-pixel kernel, with its CPU twin when the GPU is unavailable.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct GlitchBlocksParameters {
  float glitchBlockSize = 6;
  std::string glitchBlockSizeUnit = "%";
  float intensity = 0.3f;
  float displacement = 0.4f;
  float coherence = 0;
  std::string blockMode = "mix";
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const GlitchBlocksParameters*);

Result<GlitchBlocksParameters, json::JsonError> glitch_blocks_parameters_from_value(const json::Value& parameters);

// The block in whole pixels (at least 2), the strengths held to 0..1, the mode text as a number.
gpu::PerPixelParams glitch_blocks_per_pixel_params(const GlitchBlocksParameters& parameters, std::uint32_t width,
                                                   std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_glitch_blocks_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const GlitchBlocksParameters& parameters);

}  // namespace qv::effects
