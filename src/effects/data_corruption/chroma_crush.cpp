/*
 * Reads the chroma crush settings from JSON, turns their lengths into whole pixels of the frame at
 * hand, and passes the result to the shared per-pixel runner. The conversion is a function of its
 * own, so the kernel values can be had without running the effect. No state is kept between calls
 * apart from the record description.
 */
#include "effects/data_corruption/chroma_crush.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ChromaCrushParameters*) {
  using R = ChromaCrushParameters;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::RecordDesc d =
      json::record<R>("ChromaCrushParameters", {json::field<&R::chromaBlock>("chromaBlock").defaulted(),
                                                json::field<&R::chromaBlockUnit>("chromaBlockUnit").defaulted(),
                                                json::field<&R::chromaShift>("chromaShift").defaulted(),
                                                json::field<&R::chromaShiftUnit>("chromaShiftUnit").defaulted()});
  return d;
}

Result<ChromaCrushParameters, json::JsonError> chroma_crush_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ChromaCrushParameters>(parameters);
}

gpu::PerPixelParams chroma_crush_per_pixel_params(const ChromaCrushParameters& p, std::uint32_t width,
                                                  std::uint32_t height) {
  // A small frame or percentage could come to less than a pixel, hence the floor of 1. The default
  // 2.5 % on 1920x1080 is 27 pixels of the 1080 side.
  const float block =
      whole_pixels_at_least(percent_length_to_pixels(p.chromaBlockUnit, 0, width, height, p.chromaBlock), 1);
  const float shift = whole_signed_pixels(percent_length_to_pixels(p.chromaShiftUnit, 1, width, height, p.chromaShift));
  return gpu::per_pixel_params(gpu::ChromaCrushParams{.block = block, .shift = shift}, width, height);
}

Result<Bytes> run_chroma_crush_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const ChromaCrushParameters& parameters) {
  return run_per_pixel_effect("Chroma crush", pixels, chroma_crush_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
