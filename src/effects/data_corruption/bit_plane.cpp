/*
 * Maps the bit-plane record onto the parameter block of the shared per-pixel kernel and hands the
 * pixels to the common runner. A run goes from bit_plane_mode_and_bit, which settles the operation
 * code and the plane, through bit_plane_per_pixel_params to run_per_pixel_effect. No state passes
 * between runs, and no pixel is touched in this code.
 */
#include "effects/data_corruption/bit_plane.hpp"

#include <algorithm>

#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BitPlaneParameters*) {
  using R = BitPlaneParameters;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::RecordDesc d = json::record<R>(
      "BitPlaneParameters",
      {json::field<&R::bitPlaneMode>("bitPlaneMode").defaulted(), json::lenient<&R::plane>("plane").defaulted()});
  return d;
}

Result<BitPlaneParameters, json::JsonError> bit_plane_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BitPlaneParameters>(parameters);
}

BitPlaneModeAndBit bit_plane_mode_and_bit(const BitPlaneParameters& p) {
  float operation = 0;
  if (p.bitPlaneMode == "invert")
    operation = 1;
  else if (p.bitPlaneMode == "clear")
    operation = 2;
  else if (p.bitPlaneMode == "gray")
    operation = 3;
  else if (p.bitPlaneMode == "reverse")
    operation = 4;
  // Plane is unsigned, so only the upper end needs a limit: 12 becomes 7, the top bit of a byte,
  // and 0 stays 0.
  return {std::min(p.plane, 7u), operation};
}

gpu::PerPixelParams bit_plane_per_pixel_params(const BitPlaneParameters& parameters, std::uint32_t width,
                                               std::uint32_t height) {
  const BitPlaneModeAndBit mb = bit_plane_mode_and_bit(parameters);
  return gpu::per_pixel_params(gpu::BitPlaneParams{.operation = mb.operation, .plane = float(mb.plane)}, width, height);
}

Result<Bytes> run_bit_plane_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const BitPlaneParameters& parameters) {
  return run_per_pixel_effect("Bit plane", pixels, bit_plane_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
