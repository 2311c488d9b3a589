// Posterize glitch, of the data-corruption family: each channel posterized to its own levels,
// green and blue with their level grid shifted, optionally with dark contours at the level
// boundaries. One pass of the shared per-pixel kernel, with its CPU twin.
#pragma once

#include <cstdint>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Level counts are kept as read, 0 and 1 included; the effect limits them.
struct PosterizeGlitchParameters {
  std::uint32_t rLevels = 6;
  std::uint32_t gLevels = 6;
  std::uint32_t bLevels = 6;
  float bandShift = 0;
  float contour = 0;
};
const json::RecordDesc& record_desc(const PosterizeGlitchParameters*);

Result<PosterizeGlitchParameters, json::JsonError> posterize_glitch_parameters_from_value(
    const json::Value& parameters);

// Levels held to 2..32, band shift and contour to 0..1.
gpu::PerPixelParams posterize_glitch_per_pixel_params(const PosterizeGlitchParameters& parameters, std::uint32_t width,
                                                      std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_posterize_glitch_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const PosterizeGlitchParameters& parameters);

}  // namespace qv::effects
