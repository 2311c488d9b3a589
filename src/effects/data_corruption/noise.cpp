/*
 * Converts noise settings from JSON into the numbers the shared per-pixel kernel takes, then runs
 * that kernel over the image. Text, flag and seed all travel as floats, so the conversion step is
 * where each gets its numeric meaning.
 */
#include "effects/data_corruption/noise.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// "salt" is accepted as a second spelling of "salt_pepper". Unknown text, like "uniform" itself,
// falls through to 0.
float distribution(std::string_view type) {
  if (type == "gaussian") return 1;
  if (type == "salt_pepper" || type == "salt") return 2;
  return type == "speckle" ? 3.0f : 0.0f;
}

}  // namespace

const json::RecordDesc& record_desc(const NoiseParameters*) {
  using R = NoiseParameters;
  static const json::RecordDesc d = json::record<R>(
      "NoiseParameters",
      {json::field<&R::noiseType>("noiseType").defaulted(), json::field<&R::amount>("amount").defaulted(),
       json::field<&R::monochrome>("monochrome").defaulted(), json::field<&R::noiseScale>("noiseScale").defaulted(),
       json::field<&R::noiseScaleUnit>("noiseScaleUnit").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<NoiseParameters, json::JsonError> noise_parameters_from_value(const json::Value& parameters) {
  return json::from_value<NoiseParameters>(parameters);
}

gpu::PerPixelParams noise_per_pixel_params(const NoiseParameters& p, std::uint32_t width, std::uint32_t height) {
  const float cell = percent_length_to_pixels(p.noiseScaleUnit, 0, width, height, p.noiseScale);
  // Both halves of the seed matter: 0x0000000100000002 folds to 1 XOR 2 = 3, while a seed below
  // 2^32 stays as it is.
  const std::uint32_t seed = std::uint32_t(p.seed) ^ std::uint32_t(p.seed >> 32);
  // The cell test is written so that NaN fails it and gives 1, and the cap of 2^24 also catches
  // infinity. As a float the folded seed is exact up to 2^24; larger ones are rounded.
  return gpu::per_pixel_params(gpu::NoiseParams{.distribution = distribution(p.noiseType),
                                                .amount = clamp_unit(p.amount),
                                                .cell = cell >= 1.0f ? std::min(cell, 16777216.0f) : 1.0f,
                                                .monochrome = p.monochrome ? 1.0f : 0.0f,
                                                .seed = float(seed)},
                               width, height);
}

Result<Bytes> run_noise_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const NoiseParameters& parameters) {
  return run_per_pixel_effect("Noise", pixels, noise_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
