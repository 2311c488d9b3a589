#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "image/formats.hpp"

namespace qv::image {

namespace {

std::string reason() {
  const char* r = stbi_failure_reason();
  return r ? r : "unknown error";
}

}  // namespace

Result<DecodedImage> decode_with_stb(std::span<const std::uint8_t> data) {
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int len = data.size() > std::size_t(INT32_MAX) ? INT32_MAX : int(data.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, len, &w, &h, &channels)) return decode_failure(reason());
  // This stb reports a top-down BMP's height as negative.
  if (h < 0 && h != INT_MIN) h = -h;
  if (auto s = check_decoded_size(std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0))); !s.ok())
    return Err{s.error()};
  DecodedImage out{{}, std::uint32_t(w), std::uint32_t(h), std::nullopt, std::nullopt};
  int got_w = 0, got_h = 0;
  if (stbi_is_hdr_from_memory(bytes, len)) {
    // Float samples go to 8 bits by clamping to 0–1 and rounding, with no curve applied.
    std::unique_ptr<float, void (*)(void*)> f(stbi_loadf_from_memory(bytes, len, &got_w, &got_h, &channels, 4),
                                              stbi_image_free);
    if (!f) return decode_failure(reason());
    if (got_w != w || got_h != h) return decode_failure("image size changed while decoding");
    out.pixels = new_pixels(out.width, out.height);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
      const float v = f.get()[i];
      out.pixels[i] = static_cast<std::uint8_t>(std::lround(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
    return out;
  }
  std::unique_ptr<stbi_uc, void (*)(void*)> p(stbi_load_from_memory(bytes, len, &got_w, &got_h, &channels, 4),
                                              stbi_image_free);
  if (!p) return decode_failure(reason());
  if (got_w != w || got_h != h) return decode_failure("image size changed while decoding");
  out.pixels.assign(p.get(), p.get() + std::size_t(w) * h * 4);
  return out;
}

}  // namespace qv::image
