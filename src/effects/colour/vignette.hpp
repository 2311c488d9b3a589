// The vignette effect's parameters: a shaded edge around a centre, in a colour.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/colour/colour_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct VignetteParameters {
  float amount = 0.6f;
  float radius = 50;  // a length
  std::string radiusUnit = "%";
  float softness = 0.7f;
  std::string vignetteShape = "circle";
  std::array<std::uint8_t, 4> colour{0, 0, 0, 255};
  float centerX = 0.5f;
  float centerY = 0.5f;
  float aspectBias = 0;
};
const json::RecordDesc& record_desc(const VignetteParameters*);

Result<VignetteParameters, json::JsonError> vignette_parameters_from_value(const json::Value& parameters);

// The shape at a W x H frame: the clamped strength, the inner edge of the soft band, the centre
// and the semi-axes in pixels.
struct VignetteGeometry {
  float amount = 0, inner = 0, cx = 0, cy = 0, rx = 0, ry = 0;
  float radius_px = 0;
  bool rectangle = false;
};
VignetteGeometry vignette_geometry(const VignetteParameters& p, std::uint32_t width, std::uint32_t height);

// Every channel, alpha too, blended towards the colour outside the shape.
Result<Bytes> run_vignette_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const VignetteParameters& params);

// The surface kernel's block: kernel 1 with the same geometry, or kernel 0 (nothing to do) when
// the strength is below 1e-4.
gpu::SurfaceHoldoutsParams vignette_gpu_params(const VignetteParameters& params, std::uint32_t width,
                                               std::uint32_t height);
// The resident pass; the input layer itself when there is nothing to do.
Result<gpu::GpuLayerBuffer> record_vignette_kernel(const VignetteParameters& params, const ResidentKernelCall& call);

}  // namespace qv::effects
