// Reading image files into straight RGBA8 with their colour description. Sizes are checked
// against the canvas limits before any pixel buffer is allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::image {

// The PNG cICP chunk: colour primaries, transfer function, matrix coefficients, full range.
struct Cicp {
  std::uint8_t primaries = 0, transfer = 0, matrix = 0, full_range = 0;
};

struct DecodedImage {
  Bytes pixels;  // straight RGBA8
  std::uint32_t width = 0, height = 0;
  std::optional<Bytes> icc;
  std::optional<Cicp> cicp;
};

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, OpenExr, Bmp, Ico, Tga, Pnm, Hdr, Farbfeld, Dds };

// From the first bytes, else from the extension of `name`.
std::optional<ImageFormat> identify_image_format(std::span<const std::uint8_t> head, const std::string& name);

Result<DecodedImage> decode_image_file(const std::string& path);
// An open file, read from where it stands; `name` gives the format when the bytes do not.
Result<DecodedImage> decode_image_file(int fd, const std::string& name);
Result<DecodedImage> decode_image_bytes(std::span<const std::uint8_t> data, ImageFormat format);
// For a picture about to be shrunk: JPEG and still WebP files are read at the smallest of their
// halvings (down to an eighth) that still covers min_width × min_height, so the decoder does
// most of the reduction; other formats, and sizes no halving covers, are read whole.
Result<DecodedImage> decode_image_bytes_covering(std::span<const std::uint8_t> data, ImageFormat format,
                                                 std::uint32_t min_width, std::uint32_t min_height);

}  // namespace qv::image
