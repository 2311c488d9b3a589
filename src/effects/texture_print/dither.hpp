// The dither effect's parameters: the method with its pattern and diffusion kernel, the
// quantisation and palette, the cell size, a procedural field with a secondary pattern, and the
// settings of the modulated diffusion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct DitherParameters {
  std::string method = "error_diffusion";  // "error_diffusion", "ordered", "modulated_diffuse"
  std::string pattern = "bayer4";          // threshold pattern
  std::string kernel = "floyd_steinberg";  // error-diffusion kernel
  bool serpentine = true;
  std::uint64_t seed = 0;
  std::string quantMode = "levels";
  std::uint32_t levels = 2;
  std::string channels = "rgb";
  std::string palette = "viridis";
  std::vector<ColorStop> stops;
  std::uint32_t paletteCount = 4;
  std::string distanceMode = "luminance";
  float paletteCycle = 0;
  std::string paletteBandMode = "even";
  float strength = 1;
  float luminanceThreshold = 0;
  float gamma = 1;
  float dotSize = 1;  // a length
  std::string dotSizeUnit = "px";
  std::string densityMode = "downsample";
  std::string scaleMode = "pitch";
  float dpi = 72;
  std::string fieldPattern = "value_noise";
  float fieldScale = 4;  // a length
  std::string fieldScaleUnit = "px";
  float fieldAngle = 0;
  float fieldIntensity = 0.5f;
  float fieldPhase = 0;
  std::string fieldWarpSource = "none";
  float fieldWarpAmount = 0;
  std::string fieldBlendMode = "off";
  std::string fieldSecondaryPattern = "value_noise";
  float fieldSecondaryScale = 13;             // a length
  std::string fieldSecondaryScaleUnit = "%";  // unlike the other two units
  float fieldSecondaryAngle = 0;
  float fieldSecondaryIntensity = 0.5f;
  float fieldSecondaryPhase = 0;
  float diffuseAngle = 0;
  float contrast = 1.5f;
  float attenuation = 1;
  float waveAmplitude = 0;
  float waveCycles = 0;
  std::string baseKernel = "floyd";
  float bleed = 0;
  float smoothing = 0;
  bool contrastAware = false;
};
const json::RecordDesc& record_desc(const DitherParameters*);

Result<DitherParameters, json::JsonError> dither_parameters_from_value(const json::Value& parameters);

// The cell size in pixels (at least 1) from dotSize with its unit, or from dpi.
std::uint32_t dither_cell_size(const DitherParameters& params, std::uint32_t width, std::uint32_t height);

// Straight RGBA8 in, the dithered image of the same size out (alpha kept per pixel).
Result<Bytes> apply_dither(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                           const DitherParameters& params);

}  // namespace qv::effects
