// Frequency modulation: the picture redrawn as carrier lines, pixels or segments whose phase the
// picture's brightness pushes forward along sheared scan lines or rays from a centre, coloured
// as a duotone or from a gradient. On the GPU only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/parameter_lists.hpp"
#include "gpu/glitch/modulation_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

enum class ModulationCarrierShape : std::uint8_t { Lines, Pixels, Segments };
const json::EnumDesc& enum_desc(const ModulationCarrierShape*);

enum class ModulationBroadcastMode : std::uint8_t { Linear, Radial };
const json::EnumDesc& enum_desc(const ModulationBroadcastMode*);

enum class ModulationColorMode : std::uint8_t { Duotone, GradientPalette };
const json::EnumDesc& enum_desc(const ModulationColorMode*);

enum class ModulationColorSource : std::uint8_t { Luma, LineMask, Scan, Carrier };
const json::EnumDesc& enum_desc(const ModulationColorSource*);

// Read as given, but the four modes are closed: an unknown one fails when read. `palette` names a
// built-in gradient and stays a free text; `animationSpeed` is a second key of `phaseScale`.
struct ModulationParameters {
  float lineCount = 2.4f;
  float lineDensity = 0.3f;
  float warpStrength = 0.9f;
  float phase = 0;
  float phaseScale = 1;
  float lineAngle = 70;
  float scanDirection = 70;
  float lineSharpness = 6;
  ModulationCarrierShape carrierShape = ModulationCarrierShape::Pixels;
  ModulationBroadcastMode broadcastMode = ModulationBroadcastMode::Linear;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float pixelsPerLine = 112;
  float pixelSize = 0.5f;
  std::string pixelSizeUnit = "%";
  float lumaFloor = 0.02f;
  bool maskToAlpha = false;
  ModulationColorMode colorMode = ModulationColorMode::GradientPalette;
  std::string palette = "risoInkTealPinkYellow";
  std::vector<ColorStop> stops;
  ModulationColorSource colorSource = ModulationColorSource::Luma;
  std::array<std::uint8_t, 4> lineColor{235, 238, 255, 255};
  std::array<std::uint8_t, 4> backgroundColor{5, 7, 18, 255};
  float colorPhase = 0;
  float colorScale = 1;
  float colorContrast = 0.8f;
  float rgbChromaOffset = 0;
};
const json::RecordDesc& record_desc(const ModulationParameters*);

Result<ModulationParameters, json::JsonError> modulation_parameters_from_value(const json::Value& parameters);

// The record at a size as the kernels' block, and the palette sampled into its table.
struct ModulationGpuValues {
  gpu::ModulationParams params;
  gpu::ModulationPalette palette{};
};
ModulationGpuValues modulation_gpu_params(const ModulationParameters& parameters, std::uint32_t width,
                                          std::uint32_t height);

// The resident form: the passes recorded into the frame's encoder.
Result<gpu::GpuLayerBuffer> record_modulation_kernel(const ModulationParameters& parameters,
                                                     const ResidentKernelCall& call);

// Uploads, runs the kernels and reads back. Fails with "Frequency Modulation: image size mismatch
// (…)" on a wrong byte length and "Frequency Modulation requires a GPU adapter: <reason>" when the
// kernels cannot run; an empty image comes back as it is.
Result<Bytes> run_modulation_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const ModulationParameters& parameters);

}  // namespace qv::effects
