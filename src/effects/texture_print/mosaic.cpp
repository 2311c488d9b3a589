/*
 * Reads a mosaic record and turns it into a block for the shared per-pixel kernel, which does the
 * drawing. mosaic_gpu_params makes the values usable whatever the record holds for block size,
 * light angle, grout and pattern word; run_mosaic_effect passes the result on with the pixels.
 */
#include "effects/texture_print/mosaic.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// One description is built on first use and shared by later calls; the argument is there for
// overload choice only.
const json::RecordDesc& record_desc(const MosaicParameters*) {
  using R = MosaicParameters;
  static const json::RecordDesc d = json::record<R>(
      "MosaicParameters",
      {json::field<&R::blockSize>("blockSize").defaulted(), json::field<&R::blockSizeUnit>("blockSizeUnit").defaulted(),
       json::field<&R::depth>("depth").defaulted(), json::field<&R::bevel>("bevel").defaulted(),
       json::field<&R::dispersion>("dispersion").defaulted(), json::field<&R::lightAngle>("lightAngle").defaulted(),
       json::field<&R::grout>("grout").defaulted(), json::field<&R::tilePattern>("tilePattern").defaulted()});
  return d;
}

Result<MosaicParameters, json::JsonError> mosaic_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MosaicParameters>(parameters);
}

gpu::PerPixelParams mosaic_gpu_params(const MosaicParameters& p, std::uint32_t width, std::uint32_t height) {
  const float block = percent_length_to_pixels(p.blockSizeUnit, 0, width, height, p.blockSize);
  // A non-finite angle would make both light components NaN, so it is replaced by 0, light along
  // +x.
  const float angle = std::isfinite(p.lightAngle) ? p.lightAngle * 0.017453292f : 0.0f;
  // Stays 0 for "square" and for words not matched below. The number is a float because the
  // block's pattern field takes one.
  float pattern = 0;
  if (p.tilePattern == "brick")
    pattern = 1;
  else if (p.tilePattern == "hex")
    pattern = 2;
  else if (p.tilePattern == "diamond")
    pattern = 3;
  else if (p.tilePattern == "blocks")
    pattern = 4;
  // At 1920x1080 the default 6% gives blocks of 64.8 pixels; a smaller result than 2, or one that
  // is not a number, becomes 2. The sine is negated because rows run downward: 135 degrees gives
  // about (-0.707, -0.707), up and to the left. Grout that is negative or not a number fails the >
  // 0 test and becomes 0.
  return gpu::per_pixel_params(gpu::MosaicParams{.block = block >= 2.0f ? block : 2.0f,
                                                 .depth = clamp_unit(p.depth),
                                                 .bevel = clamp_unit(p.bevel),
                                                 .dispersion = clamp_unit(p.dispersion),
                                                 .light_x = std::cos(angle),
                                                 .light_y = -std::sin(angle),
                                                 .grout = p.grout > 0.0f ? std::min(p.grout, 0.9f) : 0.0f,
                                                 .pattern = pattern},
                               width, height);
}

// The byte length is not checked here but by run_per_pixel_effect, after the block is built, with
// "Mosaic" naming the effect in its error.
Result<Bytes> run_mosaic_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const MosaicParameters& parameters) {
  return run_per_pixel_effect("Mosaic", pixels, mosaic_gpu_params(parameters, width, height));
}

}  // namespace qv::effects
