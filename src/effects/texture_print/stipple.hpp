// The stipple effect: dots placed by a distribution and shaped, sized and roughened like ink on
// paper, with the print-simulation colours. One pass of its GPU kernel.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/print_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text, the colours included, is
// free and kept exactly.
struct StippleParameters {
  std::string distribution = "blue_noise";
  float spacing = 1.2f;  // a length
  std::string spacingUnit = "%";
  float jitter = 0.72f;
  float dotScale = 1.1f;
  std::string dotShape = "circle";
  float dotRotation = 0;
  float dotRandomRotation = 0;
  float sizeVariance = 0.34f;
  float density = 0.9f;
  float minDotScale = 0.08f;
  float edgeEmphasis = 0.35f;
  float dotRoughness = 0.18f;
  float paperGrain = 0.08f;
  float gamma = 1;
  std::uint32_t seed = 0;
  std::string printColorMode = "mono";
  std::string printInkColor = "#101010";  // hexadecimal colour texts
  std::string printPaperColor = "#ffffff";
};
const json::RecordDesc& record_desc(const StippleParameters*);

Result<StippleParameters, json::JsonError> stipple_parameters_from_value(const json::Value& parameters);

gpu::StippleParams stipple_gpu_params(const StippleParameters& parameters, std::uint32_t width, std::uint32_t height);

// GPU only: without a device, its reason is the error.
Result<Bytes> run_stipple_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                 const StippleParameters& parameters);

}  // namespace qv::effects
