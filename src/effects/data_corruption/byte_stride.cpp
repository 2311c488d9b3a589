/*
 * Prepares a row-stride error in bytes and three channel depths for the shared per-pixel kernel,
 * then runs it. Both sets of values are filled in whichever mode is chosen, and the mode number
 * travels with them in the same block. Nothing is kept between runs apart from the record
 * descriptor.
 */
#include "effects/data_corruption/byte_stride.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ByteStrideParameters*) {
  using R = ByteStrideParameters;
  static const json::RecordDesc d =
      json::record<R>("ByteStrideParameters", {json::field<&R::strideMode>("strideMode").defaulted(),
                                               json::field<&R::strideError>("strideError").defaulted(),
                                               json::field<&R::strideErrorUnit>("strideErrorUnit").defaulted(),
                                               json::field<&R::bitFormat>("bitFormat").defaulted()});
  return d;
}

Result<ByteStrideParameters, json::JsonError> byte_stride_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ByteStrideParameters>(parameters);
}

gpu::PerPixelParams byte_stride_per_pixel_params(const ByteStrideParameters& p, std::uint32_t width,
                                                 std::uint32_t height) {
  // These depths stand for "r5g6b5" and also for an unrecognised text, since only the other three
  // formats are compared.
  float bits[3] = {5, 6, 5};
  if (p.bitFormat == "r5g5b5")
    bits[0] = bits[1] = bits[2] = 5;
  else if (p.bitFormat == "r4g4b4")
    bits[0] = bits[1] = bits[2] = 4;
  else if (p.bitFormat == "r3g3b2")
    bits[0] = 3, bits[1] = 3, bits[2] = 2;
  const float stride_px = percent_length_to_pixels(p.strideErrorUnit, 1, width, height, p.strideError);
  // Pixels become bytes before rounding, so the error need not be a multiple of four. At width 33,
  // 2% is 0.66 pixel, or 2.64 bytes, which rounds to 3 and makes the reread start on another
  // channel; rounding to whole pixels first would lose that shift. The sign is kept, so a negative
  // error moves the other way.
  return gpu::per_pixel_params(gpu::ByteStrideParams{.mode = p.strideMode == "rgb565" ? 1.0f : 0.0f,
                                                     .stride_bytes = whole_signed_pixels(stride_px * 4.0f),
                                                     .red_bits = bits[0],
                                                     .green_bits = bits[1],
                                                     .blue_bits = bits[2]},
                               width, height);
}

Result<Bytes> run_byte_stride_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const ByteStrideParameters& parameters) {
  return run_per_pixel_effect("Byte stride", pixels, byte_stride_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
