// The gradient map effect: image tones mapped onto a colour gradient.
#pragma once

#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/gradient_lut.hpp"
#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the texts are free and the effect gives them their meaning.
struct GradientMapParameters {
  std::string preset = "duotone";
  std::vector<ColorStop> stops;
  float smoothing = 1.0f;
  float strength = 1.0f;
  std::string colorSpace = "oklab";  // where the gradient is interpolated
  std::string loopMode = "none";
  float cycles = 1.0f;
  float offset = 0.0f;
  std::string alphaMode = "opacity";
};
const json::RecordDesc& record_desc(const GradientMapParameters*);

Result<GradientMapParameters, json::JsonError> gradient_map_parameters_from_value(const json::Value& parameters);

// The table's options: the colour space and loop mode by their exact texts (RGB and clamp
// otherwise), smoothing, cycles and offset as given.
GradientLutOptions parse_gradient_space_and_loop(const GradientMapParameters& params);
// The preset's stops ("custom", or a name no table knows: the record's own stops).
std::vector<GradientStop> resolve_gradient_stops(const GradientMapParameters& params);

// Each pixel's luminance byte picks a table colour, blended over the pixel by `strength`; the
// table's alpha is the blend's opacity, or in cut-out mode takes alpha away.
void apply_gradient_map_cpu(Bytes& pixels, const GradientLut& lut, float strength, bool cutout);

Result<Bytes> run_gradient_map_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const GradientMapParameters& params);

// The resident walk's pass: the table from the shared cache, the kernel recorded into the batch.
Result<gpu::GpuLayerBuffer> record_gradient_map_kernel(const GradientMapParameters& params,
                                                       const ResidentKernelCall& call);

}  // namespace qv::effects
