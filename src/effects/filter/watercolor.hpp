// The watercolour filter (also a member of the filter umbrella): quantised washes that bleed,
// pool and granulate on paper grain, with wet edges and bloom. Its record is read as given; the
// set-up resolves the bleed length.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/filter/watercolor_kernel.hpp"
#include "gpu/layer_buffer.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct WatercolorParameters {
  float watercolorPower = 0.55f;
  std::uint32_t watercolorSteps = 7;  // no lower bound when read
  float watercolorBleed = 0.8f;       // a length
  std::string watercolorBleedUnit = "%";
  float watercolorEdgeStrength = 0.35f;
  float watercolorBrightness = 0.08f;
  float watercolorPaperGrain = 0.32f;
  float watercolorGranulation = 0.38f;
  float watercolorPigmentPooling = 0.28f;
  float watercolorWetEdge = 0.42f;
  float watercolorBloom = 0.24f;
};
const json::RecordDesc& record_desc(const WatercolorParameters*);

Result<WatercolorParameters, json::JsonError> watercolor_parameters_from_value(const json::Value& parameters);

struct ResolvedWatercolor {
  gpu::WatercolorParams block;
  std::uint32_t bleed = 0;  // the softening's radius B, 0..48 px
};
// The record at a frame size; `octaves` comes from the render's quality tier.
ResolvedWatercolor resolve_watercolor(const WatercolorParameters& parameters, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t octaves);

// The wash and edge masks from the luminance, the softened copy and the composite, recorded into
// the caller's encoder.
Result<gpu::GpuLayerBuffer> encode_watercolor(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                              gpu::CommandEncoder& encoder, const gpu::BufferHandle& source,
                                              const ResolvedWatercolor& resolved);

// GPU only: without one the GPU's reason text is the error.
Result<CpuEffectOutput> run_watercolor_effect(const CpuEffectCall& call, const WatercolorParameters& parameters);
Result<gpu::GpuLayerBuffer> record_watercolor_kernel(const WatercolorParameters& parameters,
                                                     const ResidentKernelCall& call);

}  // namespace qv::effects
