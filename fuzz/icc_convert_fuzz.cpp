// The input as an embedded ICC profile, converting a fixed strip of pixels into both canvas
// spaces: a profile lcms2 rejects, or one that is neither RGB nor grey, must fail with a
// message, and a conversion never changes the alpha bytes or the pixel count.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "image/color_convert.hpp"
#include "image/image_types.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Bytes> profile = Bytes(data, data + size);
  for (CanvasColorSpace to : {CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3}) {
    Bytes pixels(64 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 37 + 11);
    const Bytes before = pixels;
    auto converted = image::convert_rgba_from_icc_profile(pixels, profile, to);
    if (!converted.ok()) {
      if (converted.error().empty()) std::abort();
      continue;
    }
    if (pixels.size() != before.size()) std::abort();
    for (std::size_t i = 3; i < pixels.size(); i += 4)
      if (pixels[i] != before[i]) std::abort();
  }
  return 0;
}
