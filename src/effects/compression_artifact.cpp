/*
 * Reads the compression record from JSON through a static table that ties each key to a member.
 */
#include "effects/compression_artifact.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const CompressionArtifactParameters*) {
  using R = CompressionArtifactParameters;
  // The three unsigned counts use the lenient reader, and the texts and float qualities the plain
  // one. The keys are string literals, so renaming a member leaves the accepted JSON unchanged.
  static const json::RecordDesc d = json::record<R>(
      "CompressionArtifactParameters",
      {json::field<&R::mode>("mode").defaulted(), json::field<&R::preset>("preset").defaulted(),
       json::field<&R::quality>("quality").defaulted(), json::field<&R::chromaQuality>("chromaQuality").defaulted(),
       json::lenient<&R::iterations>("iterations").defaulted(),
       json::lenient<&R::blockJitter>("blockJitter").defaulted(),
       json::lenient<&R::blockSize>("blockSize").defaulted()});
  return d;
}

Result<CompressionArtifactParameters, json::JsonError> compression_artifact_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<CompressionArtifactParameters>(parameters);
}

}  // namespace qv::effects
