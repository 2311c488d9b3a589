// The risograph effect of the texture family: a simulated print of up to four inks with
// misregistration, halftone dots, paper and print-process settings. GPU only: one pass of the
// risograph kernel through the press model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/parameter_lists.hpp"
#include "effects/texture_print/print_press.hpp"
#include "gpu/print_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks (the effect takes 1 to 4 inks from `colorCount`), texts are
// free and kept exactly.
struct RisographParameters {
  std::uint32_t colorCount = 2;
  float misregistration = 0.3f;  // a length
  std::string misregistrationUnit = "%";
  std::string misregistrationDirection = "random";
  bool halftone = true;
  float dotSize = 0.4f;  // a length
  std::string dotSizeUnit = "%";
  float risoInk1Angle = 15;
  float risoInk2Angle = 75;
  float risoInk3Angle = 0;
  float risoInk4Angle = 45;
  float paperGrain = 0.4f;
  float saturation = 1.1f;
  float risoInkDensity = 0.92f;
  float risoInkSpread = 0.16f;
  float risoInkTexture = 0.12f;
  std::string palette = "risoInkBlackPink";  // an ink palette name
  std::vector<ColorStop> stops;
  std::string paperColor = "#ffffff";  // a colour text
  float registrationChaos = 0;
  std::uint32_t registrationSeed = 0;
  float registrationPhase = 0;
  float printBlackGeneration = 0.72f;
  float printInkLimit = 0.72f;
  float printPlateCurve = 0.46f;
  float printTrapping = 0.1f;
  float printOverprint = 0.72f;
  float printPaperAbsorption = 0.24f;
  float printRegistrationDrift = 0.16f;
  std::uint32_t printSeed = 0;
};
const json::RecordDesc& record_desc(const RisographParameters*);

Result<RisographParameters, json::JsonError> risograph_parameters_from_value(const json::Value& parameters);

// The kernel's block at this size: inks, offsets, angles, paper and screen; the press-model
// block stays zero. Never fails.
gpu::RisographParams resolve_risograph_params(const RisographParameters& parameters, std::uint32_t width,
                                              std::uint32_t height);

// One pass over a resident source: the enhanced entry when the press model is on.
Result<gpu::GpuLayerBuffer> dispatch_risograph_kernel(const gpu::GpuPipelineRegistry& registry,
                                                      const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
                                                      const gpu::RisographParams& params,
                                                      const gpu::BufferHandle& input);

// Needs the execution plan (its octave count); without a GPU, the reason as the error.
Result<CpuEffectOutput> run_risograph_effect(const CpuEffectCall& call, const RisographParameters& parameters);
Result<gpu::GpuLayerBuffer> record_risograph_kernel(const RisographParameters& parameters,
                                                    const ResidentKernelCall& call);

}  // namespace qv::effects
