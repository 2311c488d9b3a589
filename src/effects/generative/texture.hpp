// The texture generator ("generative" in every mode but "procedural"), whose pattern type
// the dispatchers copy from `patternType` into `effectType` before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Nearly every field is optional: one the value leaves out, or gives as null, stays empty and
// the generator applies its own default. The unit companions and the stops are plain fields.
struct TextureParameters {
  std::string effectType;  // the pattern type
  std::optional<float> phase;
  std::optional<float> featureSize;
  std::string featureSizeUnit = "%";
  std::optional<std::uint32_t> octaves;
  std::optional<float> lacunarity;
  std::optional<float> persistence;
  std::optional<std::uint32_t> seed;
  std::optional<float> flow;
  std::optional<float> flowDepth;
  std::string flowDepthUnit = "%";
  std::optional<float> colorPhase;
  std::optional<float> colorSpread;
  std::optional<float> saturation;
  std::optional<float> lightness;
  std::optional<float> cellSize;
  std::string cellSizeUnit = "%";
  std::optional<float> jitter;
  std::optional<std::string> worleyMode;
  std::optional<std::string> paletteMode;
  std::optional<float> lightnessFloor;
  std::optional<std::string> gradientMode;
  std::optional<float> startX;
  std::optional<float> startY;
  std::optional<float> endX;
  std::optional<float> endY;
  std::optional<float> centerX;
  std::optional<float> centerY;
  std::optional<float> edgeX;
  std::optional<float> edgeY;
  std::optional<float> angle;
  std::optional<std::string> palette;
  std::vector<ColorStop> stops;  // not optional: null is refused
  std::optional<std::string> colorA;
  std::optional<std::string> colorB;
  std::optional<std::string> patternMode;
  std::optional<float> tileSize;
  std::string tileSizeUnit = "%";
  std::optional<std::string> colorMode;
  std::optional<float> brightnessMin;
  std::optional<float> brightnessMax;
};
const json::RecordDesc& record_desc(const TextureParameters*);

Result<TextureParameters, json::JsonError> texture_parameters_from_value(const json::Value& parameters);

// The position of the field a key names (0..40), or 41 for a key the reader skips.
std::size_t identify_texture_field(std::string_view key);

}  // namespace qv::effects
