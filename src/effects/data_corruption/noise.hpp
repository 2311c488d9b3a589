// The noise effect, reached from the distortion and data-corruption families alike: seeded
// uniform, Gaussian, salt-and-pepper or speckle noise, per pixel or smoothed over cells. One pass
// of the shared per-pixel kernel, with its CPU twin when the GPU is unavailable.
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

// Read as given; the umbrella's `effectType` is not a field and is skipped.
struct NoiseParameters {
  std::string noiseType = "uniform";  // "gaussian", "salt_pepper", "speckle"; interpreted by the effect
  float amount = 0.3f;
  bool monochrome = false;
  float noiseScale = 1;  // cell size, a length
  std::string noiseScaleUnit = "%";
  std::uint64_t seed = 0;
};
const json::RecordDesc& record_desc(const NoiseParameters*);

Result<NoiseParameters, json::JsonError> noise_parameters_from_value(const json::Value& parameters);

// The distribution text as a number, the amount held to 0..1, the cell at least 1 pixel (not
// rounded), the 64-bit seed folded to 32 bits (low half XOR high half).
gpu::PerPixelParams noise_per_pixel_params(const NoiseParameters& parameters, std::uint32_t width,
                                           std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_noise_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const NoiseParameters& parameters);

}  // namespace qv::effects
