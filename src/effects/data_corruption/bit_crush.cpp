/*
 * Reads the bit-crush settings from JSON and turns them into the parameter block of the shared
 * per-pixel effect runner. Settings pass through three stages: the record as read, a resolved form
 * with limited numbers and texts turned into switches, and the float block with the frame size.
 * The CPU run takes its block from the same function that is open to other callers, so the limits
 * are applied in one place.
 */
#include "effects/data_corruption/bit_crush.hpp"

#include <algorithm>

#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BitCrushParameters*) {
  using R = BitCrushParameters;
  static const json::RecordDesc d = json::record<R>(
      "BitCrushParameters",
      {json::lenient<&R::redBits>("redBits").defaulted(), json::lenient<&R::greenBits>("greenBits").defaulted(),
       json::lenient<&R::blueBits>("blueBits").defaulted(), json::field<&R::crushMode>("crushMode").defaulted(),
       json::field<&R::colorSpace>("colorSpace").defaulted(), json::field<&R::dither>("dither").defaulted(),
       json::field<&R::bitErrorRate>("bitErrorRate").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<BitCrushParameters, json::JsonError> bit_crush_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BitCrushParameters>(parameters);
}

// Bit depths are held to 1 to 8, so 0 becomes 1 and 12 becomes 8. The texts must match exactly:
// only "round" and "ycbcr" switch their options on, and any other text, including a different
// case, quietly gives 0.
ResolvedBitCrush resolve_bit_crush_parameters(const BitCrushParameters& p) {
  return {.red_bits = std::clamp(p.redBits, 1u, 8u),
          .green_bits = std::clamp(p.greenBits, 1u, 8u),
          .blue_bits = std::clamp(p.blueBits, 1u, 8u),
          .mode = p.crushMode == "round" ? 1.0f : 0.0f,
          .dither = clamp_unit(p.dither),
          .color_space = p.colorSpace == "ycbcr" ? 1.0f : 0.0f,
          .bit_error_rate = clamp_unit(p.bitErrorRate),
          .seed = p.seed};
}

gpu::PerPixelParams bit_crush_per_pixel_params(const BitCrushParameters& parameters, std::uint32_t width,
                                               std::uint32_t height) {
  const ResolvedBitCrush r = resolve_bit_crush_parameters(parameters);
  // The depths and the seed are integers up to this point and become floats only for the block.
  return gpu::per_pixel_params(gpu::BitCrushParams{.red_bits = float(r.red_bits),
                                                   .green_bits = float(r.green_bits),
                                                   .blue_bits = float(r.blue_bits),
                                                   .rounding = r.mode,
                                                   .dither = r.dither,
                                                   .color_space = r.color_space,
                                                   .error_rate = r.bit_error_rate,
                                                   .seed = float(r.seed)},
                               width, height);
}

Result<Bytes> run_bit_crush_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const BitCrushParameters& parameters) {
  // The frame size reaches the runner only inside the block, so width and height must describe
  // this same pixel buffer.
  return run_per_pixel_effect("Bit crush", pixels, bit_crush_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
