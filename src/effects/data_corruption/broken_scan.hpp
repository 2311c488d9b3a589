// Broken scan, of the data-corruption family: horizontal bands chosen by a seeded hash are
// sheared with wrap-around, stolen from other rows or frozen on their top row, with dark sync
// seams. One pass of the shared per-pixel kernel, with its CPU twin.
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

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct BrokenScanParameters {
  float scanBandSize = 4;
  std::string scanBandSizeUnit = "%";
  float intensity = 0.5f;
  float shear = 0.4f;
  std::string scanMode = "mix";
  float syncSeams = 0.3f;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const BrokenScanParameters*);

Result<BrokenScanParameters, json::JsonError> broken_scan_parameters_from_value(const json::Value& parameters);

// The band in whole pixels (at least 1), the shear as pixels of the width, the rest held to 0..1.
gpu::PerPixelParams broken_scan_per_pixel_params(const BrokenScanParameters& parameters, std::uint32_t width,
                                                 std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_broken_scan_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const BrokenScanParameters& parameters);

}  // namespace qv::effects
