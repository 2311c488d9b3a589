/*
 * Reads grain parameters from JSON, resolves them into the block of the shared per-pixel kernel
 * and runs one pass over RGBA bytes. The set-up is where values are clamped, the cell size becomes
 * pixels and the weighting name becomes a number; it can also answer that no pass is needed or
 * fail on an unknown name. The run function checks the buffer size first and passes on the
 * set-up's answer.
 */
#include "effects/surface/film_grain.hpp"

#include <cmath>
#include <string>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The pointer serves overload choice by type and is not read. The table is built once, on the
// first call.
const json::RecordDesc& record_desc(const FilmGrainParameters*) {
  using R = FilmGrainParameters;
  static const json::RecordDesc d = json::record<R>(
      "FilmGrainParameters",
      {json::field<&R::intensity>("intensity").defaulted(), json::field<&R::grainSize>("grainSize").defaulted(),
       json::field<&R::grainSizeUnit>("grainSizeUnit").defaulted(),
       json::field<&R::chromaticity>("chromaticity").defaulted(), json::lenient<&R::seed>("seed").defaulted(),
       json::field<&R::monochrome>("monochrome").defaulted(), json::field<&R::weighting>("weighting").defaulted()});
  return d;
}

Result<FilmGrainParameters, json::JsonError> film_grain_parameters_from_value(const json::Value& parameters) {
  return json::from_value<FilmGrainParameters>(parameters);
}

Result<PerPixelSetup> film_grain_per_pixel_params(const FilmGrainParameters& p, std::uint32_t width,
                                                  std::uint32_t height, float) {
  const float intensity = clamp_unit(p.intensity);
  // Comes before the weighting is looked at, so an unknown weighting is no error while the
  // intensity is 0.
  if (intensity <= 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  const float cell = percent_length_to_pixels(p.grainSizeUnit, 0, width, height, p.grainSize);
  // A comparison in this form also sends NaN to 1, which a plain maximum need not do. A cell of
  // 0.4 becomes 1, while 2.5 stays 2.5.
  const float cell_px = cell >= 1 ? cell : 1.0f;
  if (log::enabled(log::Level::Debug, "skelvarin::film_grain"))
    log::debug("skelvarin::film_grain", "resolved grain cell size in px", {{"cell_size", double(cell_px)}});
  // The block carries the choice as a float, so these numbers must agree with the kernel's. Names
  // match exactly, case included.
  float weighting;
  if (p.weighting == "midtone")
    weighting = 0;
  else if (p.weighting == "uniform")
    weighting = 1;
  else if (p.weighting == "shadow")
    weighting = 2;
  else if (p.weighting == "highlight")
    weighting = 3;
  else
    return Err{"Unknown weighting: " + p.weighting};
  const gpu::FilmGrainParams block{.intensity = intensity,
                                   .cell = cell_px,
                                   .chromaticity = clamp_unit(p.chromaticity),
                                   .monochrome = p.monochrome ? 1.0f : 0.0f,
                                   .seed = p.seed,
                                   .weighting = weighting};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_film_grain_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const FilmGrainParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Film grain: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  auto setup = film_grain_per_pixel_params(parameters, width, height, 1);
  if (!setup.ok()) return Err{setup.error()};
  // An empty frame is let through only after the set-up, so a bad weighting is still reported for
  // it when the intensity is above 0.
  if (setup->kind == PerPixelSetup::Kind::Unchanged || expected == 0) return pixels;
  auto out = gpu::run_per_pixel_kernel(setup->params, pixels);
  if (!out.ok()) return Err{"Film grain requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
