// Mosaic of the texture family: bevelled 3D tiles with grout between them, one pass of the shared
// per-pixel kernel (its CPU twin when the GPU is unavailable). The record is read as given; the
// set-up resolves the block size, applies the ranges and knows the pattern words.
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

struct MosaicParameters {
  float blockSize = 6;  // a length
  std::string blockSizeUnit = "%";
  float depth = 0.6f;
  float bevel = 0.5f;
  float dispersion = 0.3f;
  float lightAngle = 135;  // degrees
  float grout = 0.1f;
  std::string tilePattern = "square";  // "brick", "hex", "diamond", "blocks"; any other word is square
};
const json::RecordDesc& record_desc(const MosaicParameters*);

Result<MosaicParameters, json::JsonError> mosaic_parameters_from_value(const json::Value& parameters);

// The kernel's block at the render size: the block size in pixels (a percentage of the shorter
// side), at least 2; depth, bevel and dispersion 0..1; grout 0..0.9; the light as (cos, -sin).
gpu::PerPixelParams mosaic_gpu_params(const MosaicParameters& parameters, std::uint32_t width, std::uint32_t height);

// Fails only on a byte length that is not the size's ("Mosaic: image size mismatch (…)").
Result<Bytes> run_mosaic_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const MosaicParameters& parameters);

}  // namespace qv::effects
