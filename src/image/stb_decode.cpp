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

// This stb's Radiance loader (before 2.28) reads zero counts forever once run-length
// scanlines end early, so the walk below follows its reads and finds where it would hang.
bool hdr_rle_ends_early(std::span<const std::uint8_t> d) {
  std::size_t at = 0;
  const auto get8 = [&]() -> std::uint8_t { return at < d.size() ? d[at++] : 0; };
  // Its tokens are lines, read to C strings; a line's last byte before the end of the data
  // is dropped. The answer is the token's first character.
  const auto line = [&] {
    char c = char(get8());
    const char first = at < d.size() && c != '\n' ? c : 0;
    while (at < d.size() && c != '\n') c = char(get8());
    return first;
  };
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(d.data(), int(d.size()), &w, &h, &channels) || w < 8 || w >= 32768) return false;
  line();
  while (line() != 0) {
  }
  line();  // the resolution
  for (int y = 0; y < h; ++y) {
    const int c1 = get8(), c2 = get8(), hi = get8();
    if (c1 != 2 || c2 != 2 || (hi & 0x80)) return false;  // flat data from here, which ends
    if ((hi << 8 | get8()) != w) return false;
    for (int k = 0; k < 4; ++k) {
      for (int x = 0; x < w;) {
        if (at >= d.size()) return true;
        const int count = get8();
        const bool run = count > 128;
        const int n = run ? count - 128 : count;
        if (n > w - x) return false;  // refused as corrupt
        at = run ? at + 1 : std::min(d.size(), at + std::size_t(n));
        x += n;
      }
    }
  }
  return false;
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
    if (hdr_rle_ends_early(data.first(std::size_t(len)))) return decode_failure("truncated HDR run-length data");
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
