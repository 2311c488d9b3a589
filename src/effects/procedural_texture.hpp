// The procedural texture (a "generative" effect whose `mode` is "procedural"): one expression
// text per colour channel. The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The expressions are kept as written, unchecked and unevaluated; "0.5" is a text here too.
struct ProceduralTextureParameters {
  std::string exprR = "0.5";
  std::string exprG = "0.5";
  std::string exprB = "0.5";
  std::string exprA = "1";
  std::string preset = "custom";
  std::string proceduralColorMode = "monochrome";
  float scale = 1;
  float phase = 0;
  float amount = 0.5f;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const ProceduralTextureParameters*);

Result<ProceduralTextureParameters, json::JsonError> procedural_texture_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
