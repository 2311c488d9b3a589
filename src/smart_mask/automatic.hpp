// The automatic matte model's pre- and post-processing: the image letterboxed into the model's
// fixed input and normalised, and the output cut back to the content and brought to the
// source's size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/decode.hpp"
#include "smart_mask/matte_io.hpp"
#include "smart_mask/models.hpp"

namespace qv::smart_mask {

struct BirefnetInput {
  std::shared_ptr<const std::vector<float>> values;  // planes R, G, B of W x H
  std::uint32_t contentWidth = 0, contentHeight = 0;
  std::uint32_t offsetX = 0, offsetY = 0;
};

// `rgba` is straight RGBA8 of width x height.
BirefnetInput prepare_birefnet_input(const Bytes& rgba, std::uint32_t width, std::uint32_t height,
                                     const SmartMaskModelManifest& m);
Result<Matte> birefnet_output_to_matte(const ModelOutputTensor& out, const BirefnetInput& in,
                                       const SmartMaskModelManifest& m, std::uint32_t source_width,
                                       std::uint32_t source_height);

// Round to nearest, halves away from zero, as a byte-range value.
inline std::uint8_t unit_to_byte(float v) {
  if (!(v == v)) return 0;
  v = std::clamp(v, 0.0f, 1.0f) * 255.0f;
  return std::uint8_t(std::min(std::round(v), 255.0f));
}

}  // namespace qv::smart_mask
