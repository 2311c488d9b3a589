// The Droste effect: the image repeated into itself along a logarithmic spiral, the ring between
// an inner and an outer radius repeated inwards and outwards. One pass of the shared per-pixel
// kernel, with its CPU twin when the GPU is unavailable.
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

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct DrosteParameters {
  float centerX = 0.5f;
  float centerY = 0.5f;
  float innerRadius = 0.1f;
  float outerRadius = 0.5f;
  float rotationPerPeriod = 30;
  float zoom = 1;
  std::string edgeMode = "clamp";
};
const json::RecordDesc& record_desc(const DrosteParameters*);

Result<DrosteParameters, json::JsonError> droste_parameters_from_value(const json::Value& parameters);

// The record at the render size as the kernel's block: lengths in pixels, ranges held, texts as
// ids; controls that are no number take their lower bound.
gpu::PerPixelParams droste_per_pixel_params(const DrosteParameters& parameters, std::uint32_t width,
                                           std::uint32_t height);

// The kernel on the GPU, else the CPU pass; "Droste: image size mismatch (…)" on a byte length
// that is not the size's.
Result<Bytes> run_droste_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                              const DrosteParameters& parameters);

}  // namespace qv::effects
