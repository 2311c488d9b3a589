// The halftone effect: one screen, or four rotated and offset plates, with the print
// simulation's ink, paper and plate behaviour. GPU only: one pass of the halftone kernel.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_call.hpp"
#include "effects/texture_print/print_press.hpp"
#include "gpu/print_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text, the colours included, is
// free and kept exactly.
struct HalftoneParameters {
  std::string pattern = "dot";
  float angle = 45;      // degrees
  float dotSize = 0.8f;  // a length
  std::string dotSizeUnit = "%";
  float threshold = 0.5f;
  std::string printColorMode = "mono";
  std::string printInkColor = "#000000";  // hexadecimal colour texts
  std::string printPaperColor = "#ffffff";
  bool registrationMarks = false;
  float cyanAngle = 15;  // per-plate screen angles, degrees
  float magentaAngle = 75;
  float yellowAngle = 0;
  float blackAngle = 45;
  float cyanOffsetX = 0;
  float cyanOffsetY = 0;
  float magentaOffsetX = 0;
  float magentaOffsetY = 0;
  float yellowOffsetX = 0;
  float yellowOffsetY = 0;
  float blackOffsetX = 0;
  float blackOffsetY = 0;
  float dotGain = 0.18f;
  float printBlackGeneration = 0.72f;
  float printInkLimit = 0.72f;
  float printPlateCurve = 0.46f;
  float printTrapping = 0.1f;
  float printOverprint = 0.72f;
  float printPaperAbsorption = 0.24f;
  float printRegistrationDrift = 0.16f;
  std::uint32_t printSeed = 0;
};
const json::RecordDesc& record_desc(const HalftoneParameters*);

Result<HalftoneParameters, json::JsonError> halftone_parameters_from_value(const json::Value& parameters);

// The screen's block at this size; the press-model block stays zero.
gpu::HalftoneParams halftone_gpu_params(const HalftoneParameters& parameters, std::uint32_t width,
                                        std::uint32_t height);

// Needs the execution plan (its octave count); without a GPU, the reason as the error.
Result<CpuEffectOutput> run_halftone_effect(const CpuEffectCall& call, const HalftoneParameters& parameters);

}  // namespace qv::effects
