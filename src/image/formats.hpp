// One decoder per format family. Each tests the size with check_decoded_size before
// allocating pixels and prefixes its own failures with "Cannot decode image: ".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "image/decode.hpp"

namespace qv::image {

Status<> check_decoded_size(std::uint64_t width, std::uint64_t height);
bool starts_with(std::span<const std::uint8_t> d, std::string_view magic, std::size_t at = 0);
// The `n`-byte little-endian number at `at`, which the caller has checked lies inside.
std::uint32_t read_le(std::span<const std::uint8_t> d, std::size_t at, int n);
Err<std::string> decode_failure(std::string message);
// A zeroed pixel buffer of an already size-checked image.
Bytes new_pixels(std::uint32_t width, std::uint32_t height);

Result<DecodedImage> decode_png(std::span<const std::uint8_t> data);
// With a size asked, JPEG and WebP read at a reduced size that still covers it (see
// decode_image_bytes_covering).
Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data, std::uint32_t min_width = 0,
                                 std::uint32_t min_height = 0);
Result<DecodedImage> decode_gif(std::span<const std::uint8_t> data);
Result<DecodedImage> decode_webp(std::span<const std::uint8_t> data, std::uint32_t min_width = 0,
                                 std::uint32_t min_height = 0);
Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data);
Result<DecodedImage> decode_openexr(std::span<const std::uint8_t> data);
Result<DecodedImage> decode_ico(std::span<const std::uint8_t> data);
Result<DecodedImage> decode_farbfeld(std::span<const std::uint8_t> data);
// BMP, TGA, binary PGM and PPM, and Radiance HDR: `format`, one of these, is the only one read.
Result<DecodedImage> decode_with_stb(std::span<const std::uint8_t> data, ImageFormat format);

}  // namespace qv::image
