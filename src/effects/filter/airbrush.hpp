// Airbrush, of the filter family: the picture smoothed as if sprayed, keeping detail where it
// matters, with a glow of its own (the airbrushGlow keys). The record only; the effect reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "effects/effect_entry.hpp"
#include "gpu/filter/airbrush_kernel.hpp"
#include "gpu/layer_buffer.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct AirbrushParameters {
  float airbrushSmoothness = 0.68f;
  float airbrushRadius = 1.4f;
  std::string airbrushRadiusUnit = "%";
  float airbrushDetail = 0.38f;
  float airbrushDetailMaskFade = 0.45f;
  float airbrushDetailFidelity = 0.72f;
  float airbrushClarity = 0;
  float airbrushEdgeHighlights = 0.18f;
  float airbrushGlow = 0.32f;
  float airbrushGlowThreshold = 0.64f;
  float airbrushGlowSoftKnee = 0.14f;
  float airbrushGlowRadius = 2.4f;
  std::string airbrushGlowRadiusUnit = "%";
  float airbrushGlowCloudNoise = 0;
  std::string airbrushGlowTint = "#ffffff";
  float airbrushSpray = 0.16f;
  float airbrushSaturation = 1.08f;
  std::uint32_t airbrushSeed = 0;
};
const json::RecordDesc& record_desc(const AirbrushParameters*);

Result<AirbrushParameters, json::JsonError> airbrush_parameters_from_value(const json::Value& parameters);

// The field a key names: its position in the record, which is also the array form's order; 18
// for any other key, which the object form skips. Exact and case-sensitive.
std::size_t identify_airbrush_field(std::string_view key);

// The record at a frame size: the composite's block, the blur radius (0..64 px) and the glow
// radius in pixels.
struct AirbrushSetup {
  gpu::AirbrushParams block;
  std::uint32_t blur_radius = 0;
  float glow_radius = 0;
};
AirbrushSetup build_airbrush_gpu_params(const AirbrushParameters& parameters, std::uint32_t width,
                                        std::uint32_t height);

// The glow field's levels of detail (reduction factors) and the blend toward the second: one level
// per 24 px of radius, cross-faded over a pixel around each multiple of 24.
struct AirbrushGlowLod {
  std::uint32_t first = 1, second = 1;
  float blend = 0;
};
AirbrushGlowLod select_airbrush_glow_lod(float glow_radius);

// The edge mask, softened copy, glow fields and composite recorded into the caller's encoder.
Result<gpu::GpuLayerBuffer> encode_airbrush(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                            gpu::CommandEncoder& encoder, const gpu::BufferHandle& source,
                                            std::uint32_t width, std::uint32_t height,
                                            const AirbrushParameters& parameters);
// The same on the CPU, used where there is no GPU.
Bytes airbrush_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                   const AirbrushParameters& parameters);

// The GPU path where there is one (its errors are the effect's), else the CPU path.
Result<Bytes> run_airbrush_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const AirbrushParameters& parameters);
Result<gpu::GpuLayerBuffer> record_airbrush_kernel(const AirbrushParameters& parameters,
                                                   const ResidentKernelCall& call);

}  // namespace qv::effects
