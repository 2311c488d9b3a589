// The tiny planet effect: the image wrapped around a centre point into a disc or a tube (or a disc
// unrolled into a strip). One pass of the shared per-pixel kernel, with its CPU twin when the GPU
// is unavailable.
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

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct TinyPlanetParameters {
  std::string mode = "tiny_planet";
  float centerX = 0.5f;  // fractions of the image
  float centerY = 0.5f;
  float zoom = 1;
  float rotation = 0;     // degrees
  float innerRadius = 0;  // fraction of the outer radius
  std::string edgeMode = "transparent";
};
const json::RecordDesc& record_desc(const TinyPlanetParameters*);

Result<TinyPlanetParameters, json::JsonError> tiny_planet_parameters_from_value(const json::Value& parameters);

// The record at the render size as the kernel's block: lengths in pixels, ranges held, texts as
// ids; controls that are no number take their lower bound.
gpu::PerPixelParams tiny_planet_per_pixel_params(const TinyPlanetParameters& parameters, std::uint32_t width,
                                           std::uint32_t height);

// The kernel on the GPU, else the CPU pass; "Tiny planet: image size mismatch (…)" on a byte length
// that is not the size's.
Result<Bytes> run_tiny_planet_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                              const TinyPlanetParameters& parameters);

}  // namespace qv::effects
