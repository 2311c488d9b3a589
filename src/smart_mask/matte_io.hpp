// The image a request sends, the matte a model makes and its PNG form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/decode.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::smart_mask {

// One 8-bit grey plane, rows top to bottom.
struct Matte {
  Bytes values;
  std::uint32_t width = 0, height = 0;
};

// Base64 text, bare or behind a data-URL header, decoded into straight RGBA8.
Result<image::DecodedImage> decode_smart_mask_image_data(std::string_view text);
// An 8-bit greyscale PNG, not interlaced.
Result<Bytes> encode_matte_png(const Matte& matte);
// Lanczos3 to another size (each side at least 1); the same size answers a copy.
Matte resize_matte(const Matte& m, std::uint32_t width, std::uint32_t height);
// Lanczos3 on straight RGBA8 (channels filtered on their own).
Bytes resize_rgba(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t out_w, std::uint32_t out_h);

// "SMART_MASK_ASSET:AssetStore add failed: {error}"
std::string asset_add_failed(const std::string& error);

}  // namespace qv::smart_mask
