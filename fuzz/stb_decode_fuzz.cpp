// The decoders of BMP, TGA, the PNM family and Radiance HDR on arbitrary bytes: the first
// byte picks the format, the rest is the file. A decoded image must hold exactly its size in
// pixels within the limits, and must come from the file's own bytes: the same file followed
// by more bytes decodes to the same picture, so nothing past its end was read as zeros.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/decode.hpp"
#include "image/image_types.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using F = image::ImageFormat;
  static constexpr F kFormats[] = {F::Bmp, F::Tga, F::Pnm, F::Hdr};
  if (size == 0) return 0;
  const F format = kFormats[data[0] % std::size(kFormats)];
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  auto decoded = image::decode_image_bytes(file, format);
  if (!decoded.ok()) {
    if (!decoded.error().starts_with("Cannot decode image: ") && !decoded.error().starts_with("Image dimensions "))
      std::abort();
    return 0;
  }
  if (!check_image_size("Image", decoded->width, decoded->height).ok()) std::abort();
  if (decoded->pixels.size() != std::size_t(decoded->width) * decoded->height * 4) std::abort();
  Bytes longer(file.begin(), file.end());
  longer.resize(longer.size() + 256, 0xa5);
  auto again = image::decode_image_bytes(longer, format);
  if (!again.ok() || again->width != decoded->width || again->height != decoded->height ||
      again->pixels != decoded->pixels)
    std::abort();
  return 0;
}
