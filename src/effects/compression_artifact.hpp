// The compression effect ("compression", of the data-corruption family): the picture put through
// a lossy codec's artifacts, on the CPU only. The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: counts are rounded, not limited; the effect limits them.
struct CompressionArtifactParameters {
  std::string mode = "jpeg";
  std::string preset = "custom";
  float quality = 70;
  float chromaQuality = 50;
  std::uint32_t iterations = 1;
  std::uint32_t blockJitter = 0;
  std::uint32_t blockSize = 8;
};
const json::RecordDesc& record_desc(const CompressionArtifactParameters*);

Result<CompressionArtifactParameters, json::JsonError> compression_artifact_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
