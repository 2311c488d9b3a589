// Small image files written by the tests themselves, in a private temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/bytes.hpp"

namespace qv::testing {

// `v`'s low `n` bytes appended, least or most significant first.
void append_le(Bytes& out, std::uint64_t v, int n);
void append_be(Bytes& out, std::uint64_t v, int n);

// A w × h image whose pixel (x, y) is (40x + 3, 40y + 5, 100, 255 − 10x), distinct per pixel.
Bytes pattern_rgba(std::uint32_t w, std::uint32_t h);

Bytes png_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const std::optional<Bytes>& icc = std::nullopt,
                const std::optional<Bytes>& cicp = std::nullopt);
// A PNG whose IHDR claims w × h (and the bit depth and colour type given) but which holds no
// pixel data.
Bytes png_header_only(std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8, std::uint8_t colour = 6);
// With `cmyk` the four bytes of each pixel are Adobe (inverted) inks.
Bytes jpeg_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool cmyk = false);
Bytes webp_lossless_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba);
// Two palette entries: index 0 transparent, index 1 the colour (10, 200, 30); `frames` copies
// of the one frame.
Bytes gif_bytes(std::uint16_t screen_w, std::uint16_t screen_h, std::uint16_t frame_w, std::uint16_t frame_h,
                const std::vector<std::uint8_t>& indices, int frames = 1);
Bytes bmp_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba);
// 32-bit, rows top to bottom; with `rle` in run-length packets (runs of equal pixels, raw
// packets between them).
Bytes tga_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool rle);
// Binary P6; alpha is dropped.
Bytes ppm_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba);
// Radiance RGBE with the colour bytes as mantissas under one exponent; with `rle` (w of 8 to
// 32767) every scanline in literal run-length packets, else flat.
Bytes hdr_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool rle);
Bytes farbfeld_header(std::uint32_t w, std::uint32_t h);
void write_tiff(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, const Bytes& rgba);
// Channels R, G, B, A as given for every pixel.
void write_exr(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, float r, float g, float b, float a);

// Linear grey (gamma 1).
Bytes gray_profile_bytes();
Bytes rec2020_profile_bytes();
Bytes lab_profile_bytes();
Bytes srgb_profile_bytes();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::filesystem::path file(const std::string& name, const Bytes& content) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testing
