// The asset store's header readers on arbitrary bytes: the size read from a header must never
// read past the input, and a file with a raster signature is never taken for an SVG.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "image/decode.hpp"
#include "state/image_header.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool raster = image_header::has_raster_signature(bytes);
  if (raster && image_header::looks_like_svg(bytes, "")) std::abort();
  if (!raster && !image_header::looks_like_svg(bytes, "picture.SVG")) std::abort();
  if (const auto format = image::identify_image_format(bytes, "")) {
    auto size = image_header::header_dimensions(bytes, *format);
    if (!size.ok() && size.error().empty()) std::abort();
  }
  // Each reader also on bytes that its format's magic did not select.
  using F = image::ImageFormat;
  for (F f : {F::Png, F::Jpeg, F::Gif, F::WebP, F::Tiff, F::Bmp}) (void)image_header::header_dimensions(bytes, f);
  return 0;
}
