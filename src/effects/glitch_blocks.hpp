// Glitch blocks, of the data-corruption family: blocks of the picture displaced at random. The
// record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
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

}  // namespace qv::effects
