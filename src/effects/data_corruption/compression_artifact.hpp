// The compression effect ("compression", of the data-corruption family): the picture put through
// a real JPEG encode and decode with settings no ordinary encoder would use (very low qualities,
// repeated passes, a shifted block grid, chroma at its own quality, pre-flattened big blocks), on
// the CPU only.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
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

// What runs: a named preset's recipe, or the record's own values held to their ranges.
struct CompressionSettings {
  std::string mode;
  int quality = 70, chroma_quality = 50;  // 1..100
  std::uint32_t passes = 1;               // "repeat": 1..20
  std::uint32_t jitter = 0;               // 0..7
  std::uint32_t block_size = 8;           // 4..64
};
CompressionSettings resolve_compression_settings(const CompressionArtifactParameters& parameters);

// The entry of the CPU dispatcher: images longer than 4096 pixels are damaged at that size and
// resampled back.
Result<Bytes> apply_compression_artifacts(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const CompressionArtifactParameters& parameters);

}  // namespace qv::effects
