// Every decoder on arbitrary bytes: sniffed from the magic like a file, or, when no magic
// matches, the first byte picks the format (TGA has none) and the rest is the file. A
// decoded image must hold exactly its size in pixels within the limits, the asset store's
// header reader must give the same size for a sniffed file, and its embedded colour
// description must convert or fail cleanly.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/color_convert.hpp"
#include "image/decode.hpp"
#include "image/image_types.hpp"
#include "state/image_header.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto format = image::identify_image_format(bytes, "");
  const bool sniffed = format.has_value();
  if (!format) {
    if (bytes.empty()) return 0;
    format = static_cast<image::ImageFormat>(bytes[0] % (int(image::ImageFormat::Dds) + 1));
    bytes = bytes.subspan(1);
  }
  auto decoded = image::decode_image_bytes(bytes, *format);
  if (!decoded.ok()) {
    if (decoded.error().empty()) std::abort();
    return 0;
  }
  if (!check_image_size("Image", decoded->width, decoded->height).ok()) std::abort();
  if (decoded->pixels.size() != std::size_t(decoded->width) * decoded->height * 4) std::abort();
  if (sniffed) {
    using F = image::ImageFormat;
    const F f = *format;
    if (f == F::Png || f == F::Jpeg || f == F::Gif || f == F::WebP || f == F::Tiff || f == F::Bmp) {
      auto header = image_header::header_dimensions(bytes, f);
      if (!header.ok() || header->first != decoded->width || header->second != decoded->height) std::abort();
    }
  }
  Bytes pixels = decoded->pixels;
  if (decoded->cicp)
    (void)image::convert_rgba_from_cicp(pixels, *decoded->cicp, CanvasColorSpace::DisplayP3);
  else
    (void)image::convert_rgba_from_icc_profile(pixels, decoded->icc, CanvasColorSpace::Srgb);
  if (pixels.size() != decoded->pixels.size()) std::abort();
  return 0;
}
