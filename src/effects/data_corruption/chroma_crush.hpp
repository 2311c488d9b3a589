// Chroma crush, of the data-corruption family: luma kept per pixel, chroma taken once per block
// and shifted sideways (4:2:0-style subsampling). One pass of the shared per-pixel kernel, with
// its CPU twin when the GPU is unavailable.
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

// Read as given: no range checks and no unit resolution.
struct ChromaCrushParameters {
  float chromaBlock = 2.5f;
  std::string chromaBlockUnit = "%";
  float chromaShift = 0;
  std::string chromaShiftUnit = "%";
};
const json::RecordDesc& record_desc(const ChromaCrushParameters*);

Result<ChromaCrushParameters, json::JsonError> chroma_crush_parameters_from_value(const json::Value& parameters);

// The block in whole pixels of the shorter side (at least 1), the shift in whole pixels of the width.
gpu::PerPixelParams chroma_crush_per_pixel_params(const ChromaCrushParameters& parameters, std::uint32_t width,
                                                  std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_chroma_crush_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const ChromaCrushParameters& parameters);

}  // namespace qv::effects
