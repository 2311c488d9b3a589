/*
 * Decodes an OpenEXR file held in memory into straight RGBA8 on the sRGB curve. MemoryStream feeds
 * the bytes to the library, which fills a half-float buffer the size of the data window. Each
 * pixel is then checked, divided by its alpha, put through the curve and rounded to bytes.
 * Exceptions from the library or the stream become ordinary error results.
 */
#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "image/formats.hpp"

namespace qv::image {

namespace {

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> data) : Imf::IStream("image"), data_(data) {}
  bool read(char c[], int n) override {
    // The bytes left are compared with n, as at_ + n could wrap. Since at_ never passes the end,
    // the subtraction cannot go below zero.
    if (n < 0 || data_.size() - at_ < std::size_t(n)) throw std::runtime_error("unexpected end of file");
    std::memcpy(c, data_.data() + at_, std::size_t(n));
    at_ += std::size_t(n);
    // By OpenEXR's convention, false means that this read reached the end, not that it failed.
    return at_ < data_.size();
  }
  std::uint64_t tellg() override { return at_; }
  void seekg(std::uint64_t pos) override {
    if (pos > data_.size()) throw std::runtime_error("seek past end of file");
    at_ = std::size_t(pos);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Linear premultiplied colour to straight values on the sRGB curve.
float to_srgb(float c, float alpha) {
  // Alpha must not be zero here, which the caller ensures. Example: 0.25 at alpha 0.5 is 0.5
  // linear, about 0.735 on the curve, byte 188.
  float v = std::max(0.0f, c / alpha);
  if (v > 1.0f) return 1.0f;
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

Result<DecodedImage> decode_openexr(std::span<const std::uint8_t> data) {
  try {
    MemoryStream stream(data);
    Imf::RgbaInputFile file(stream);
    const Imath::Box2i window = file.dataWindow();
    // Both corners belong to the window, hence the plus one; 64-bit arithmetic keeps extreme
    // corners from overflowing.
    const std::int64_t w = std::int64_t(window.max.x) - window.min.x + 1;
    const std::int64_t h = std::int64_t(window.max.y) - window.min.y + 1;
    if (auto s = check_decoded_size(std::uint64_t(std::max<std::int64_t>(w, 0)),
                                    std::uint64_t(std::max<std::int64_t>(h, 0)));
        !s.ok())
      return Err{s.error()};
    Imf::Array2D<Imf::Rgba> samples(h, w);
    // OpenEXR addresses pixels by their file coordinates, so the base is shifted back until
    // (min.x, min.y) lands on samples[0][0]. With a width of 100 and a corner at (10, 20) the
    // shift is 10 + 2000 pixels.
    file.setFrameBuffer(&samples[0][0] - window.min.x - window.min.y * w, 1, std::size_t(w));
    file.readPixels(window.min.y, window.max.y);

    DecodedImage out{new_pixels(std::uint32_t(w), std::uint32_t(h)), std::uint32_t(w), std::uint32_t(h), std::nullopt,
                     std::nullopt};
    std::uint8_t* p = out.pixels.data();
    for (std::int64_t y = 0; y < h; ++y) {
      for (std::int64_t x = 0; x < w; ++x, p += 4) {
        const Imf::Rgba& s = samples[y][x];
        const float a = s.a, rgb[3] = {s.r, s.g, s.b};
        // Tested before the range, as a NaN would pass both comparisons below.
        if (!std::isfinite(a)) return Err{"Non-finite OpenEXR alpha sample"};
        if (a < 0.0f || a > 1.0f) return Err{"OpenEXR alpha sample is outside 0\u20131"};
        for (int c = 0; c < 3; ++c) {
          if (!std::isfinite(rgb[c])) return Err{"Non-finite OpenEXR colour sample"};
          // A fully transparent pixel becomes black, which avoids dividing by zero.
          p[c] = a == 0.0f ? 0 : to_byte(to_srgb(rgb[c], a));
        }
        p[3] = to_byte(a);
      }
    }
    return out;
  } catch (const std::exception& e) {
    return decode_failure(e.what());
  }
}

}  // namespace qv::image
