// Data mask, of the texture family: the picture printed through a pattern of data-like marks
// (blocks, dots, stripes or diamonds per cell, sized by the tone under them); one pass of the shared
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

// Read as given: the two colours stay hexadecimal texts for the effect to parse.
struct DataMaskParameters {
  std::string dataMaskPattern = "blocks";
  std::string dataMaskSource = "luminance";
  float dataMaskScale = 1.6f;
  std::string dataMaskScaleUnit = "%";
  float dataMaskAngle = 0;
  float dataMaskOffsetX = 0;
  float dataMaskOffsetY = 0;
  float dataMaskPower = 0.85f;
  float dataMaskRounding = 0.1f;
  float dataMaskSmoothness = 0.025f;
  bool dataMaskInvert = false;
  std::string dataMaskColorMode = "source";
  std::string dataMaskBackground = "paper";
  std::string dataMaskInkColor = "#e8e9e4";
  std::string dataMaskPaperColor = "#101218";
};
const json::RecordDesc& record_desc(const DataMaskParameters*);

Result<DataMaskParameters, json::JsonError> data_mask_parameters_from_value(const json::Value& parameters);

// The kernel's block at the render size. The pattern, source, colour-mode and background texts are
// compared trimmed and in lower case; the cell is at least 2 pixels (a percentage of the shorter
// side), offsets -2..2 cells, power 0.05..8; colours that do not parse are opaque black.
gpu::PerPixelParams data_mask_per_pixel_params(const DataMaskParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

// Fails on a frame whose byte count passes 64 bits ("Data Mask: image dimensions overflow") and on
// a byte length that is not the size's ("Data Mask: image size mismatch (…)").
Result<Bytes> run_data_mask_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const DataMaskParameters& parameters);

}  // namespace qv::effects
