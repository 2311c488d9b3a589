// Cross hatching of the texture family: the image drawn as layers of hatched lines in ink on
// paper, one pass of its GPU kernel. Its record is read as given; the effect knows the style,
// background and colour-mode words and parses the colour texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gpu/print_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct CrossHatchingParameters {
  std::string style = "classic";
  std::uint32_t layerCount = 3;
  float lineSpacing = 0.4f;  // a length
  std::string lineSpacingUnit = "%";
  float lineThickness = 0.15f;  // a length
  std::string lineThicknessUnit = "%";
  float threshold = 0.5f;
  float hatchInkDensity = 0.92f;
  float hatchOverprint = 0.35f;
  float hatchLineRoughness = 0.12f;
  float hatchEdgeBoost = 0.18f;
  std::string background = "whitePaper";
  std::array<float, 4> customAngles = {45, 135, 90, 0};  // degrees, four whatever layerCount says
  std::string printColorMode = "mono";
  std::string printInkColor = "#000000";
  std::string printPaperColor = "#ffffff";
};
const json::RecordDesc& record_desc(const CrossHatchingParameters*);

Result<CrossHatchingParameters, json::JsonError> cross_hatching_parameters_from_value(const json::Value& parameters);

gpu::CrossHatchingParams cross_hatching_gpu_params(const CrossHatchingParameters& parameters, std::uint32_t width,
                                                   std::uint32_t height);

// GPU only: without a device, its reason is the error.
Result<Bytes> run_cross_hatching_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                        const CrossHatchingParameters& parameters);

}  // namespace qv::effects
