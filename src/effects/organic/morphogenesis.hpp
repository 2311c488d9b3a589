// The morphogenesis effect's parameters: a seeded, loopable field of organic stripes, veins,
// spots, bubbles or contours, drawn over or coloured from the image.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/organic/morphogenesis_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct MorphogenesisParameters {
  std::string pattern = "labyrinth";
  float spacing = 6.5f;  // a length; in pixels it follows the render scale
  std::string spacingUnit = "%";
  float thickness = 0.45f;
  float bend = 0.25f;
  float detail = 0;
  float stretch = 0;
  float angle = 0;  // degrees
  float softness = 0;
  float contourDensity = 3;
  float sourceInfluence = 0;
  float phase = 0;  // turns
  std::uint32_t seed = 7;
  std::string outputMode = "pattern";
  std::string foregroundColor = "#FFFFFF";  // hexadecimal colour texts
  std::string backgroundColor = "#000000";
  bool invert = false;
};
const json::RecordDesc& record_desc(const MorphogenesisParameters*);

Result<MorphogenesisParameters, json::JsonError> morphogenesis_parameters_from_value(const json::Value& parameters);

// The kernel's block: lengths in pixels (a pixel spacing follows the render scale), controls held
// to their ranges, texts as numbers, colours 0..255.
gpu::MorphogenesisParams morphogenesis_params(const MorphogenesisParameters& p, std::uint32_t width,
                                              std::uint32_t height, float render_scale);

// The kernel on the device, read back; without one "Morphogenesis render failed: <reason>".
Result<CpuEffectOutput> run_morphogenesis_effect(const CpuEffectCall& call, const MorphogenesisParameters& p);
Result<gpu::GpuLayerBuffer> record_morphogenesis_kernel(const MorphogenesisParameters& p,
                                                        const ResidentKernelCall& call);

}  // namespace qv::effects
