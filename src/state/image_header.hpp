// Reading a picture's size from its file header without decoding it, and telling raster
// files from SVG documents. Header-only so that the fuzz targets can build it on its own.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "image/decode.hpp"
#include "image/image_types.hpp"
#include "utils/result.hpp"

namespace qv::image_header {

inline bool starts_with(std::span<const std::uint8_t> d, std::string_view magic, std::size_t at = 0) {
  return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

inline std::uint32_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t(d[at]) << 8 | d[at + 1];
}
inline std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
  return be16(d, at) << 16 | be16(d, at + 2);
}
inline std::uint32_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t(d[at + 1]) << 8 | d[at];
}
inline std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return le16(d, at + 2) << 16 | le16(d, at);
}

// Whether the bytes begin with a signature the image codec knows, so they cannot be an SVG.
inline bool has_raster_signature(std::span<const std::uint8_t> d) {
  static constexpr std::string_view kSignatures[] = {"\x89PNG\r\n\x1a\n",
                                                     "\xff\xd8\xff",
                                                     "GIF89a",
                                                     "GIF87a",
                                                     std::string_view("MM\0*", 4),
                                                     std::string_view("II*\0", 4),
                                                     "DDS ",
                                                     "BM",
                                                     std::string_view("\0\0\1\0", 4),
                                                     "#?RADIANCE",
                                                     "\x76\x2f\x31\x01",
                                                     "qoif",
                                                     "farbfeld"};
  for (std::string_view s : kSignatures)
    if (starts_with(d, s)) return true;
  if (starts_with(d, "RIFF") && starts_with(d, "WEBP", 8)) return true;
  if (starts_with(d, "ftypavif", 4)) return true;
  return d.size() >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7';
}

using Dimensions = std::pair<std::uint32_t, std::uint32_t>;
inline Err<std::string> truncated_header() { return Err{"the image header is truncated"}; }

inline Result<Dimensions> jpeg_dimensions(std::span<const std::uint8_t> d) {
  std::size_t at = 2;
  while (at + 4 <= d.size()) {
    // Stray bytes before a marker are skipped, as the decoder skips them.
    if (d[at] != 0xff) {
      ++at;
      continue;
    }
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    // Standalone markers, and 0xff00, which the decoder skips as stray bytes too.
    if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01 || marker == 0x00) {
      at += 2;
      continue;
    }
    // A length below 2 counts as the length field alone, as the decoder counts it.
    const std::uint32_t length = std::max<std::uint32_t>(be16(d, at + 2), 2);
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      // The decoder reads the whole frame header before the size counts, and takes 8-bit
      // samples of 1 to 10 components only.
      if (at + 2 + std::max<std::uint32_t>(length, 8) > d.size()) return truncated_header();
      if (d[at + 4] != 8) return Err{"unsupported JPEG sample precision"};
      if (d[at + 9] == 0 || d[at + 9] > 10) return Err{"invalid JPEG component count"};
      return Dimensions{be16(d, at + 7), be16(d, at + 5)};
    }
    if (marker == 0xd9 || marker == 0xda) return Err{"no JPEG frame header before the image data"};
    at += 2 + length;
  }
  return truncated_header();
}

// The CRC of a PNG chunk (type and body), as the decoder checks it for IHDR.
inline std::uint32_t png_crc(std::span<const std::uint8_t> d) {
  std::uint32_t crc = 0xffffffffu;
  for (std::uint8_t b : d) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The signature, then IHDR whole: its length (13), type, body and CRC, with the fields libpng
// accepts (bit depths per colour type, compression, filter and interlace methods).
inline Result<Dimensions> png_dimensions(std::span<const std::uint8_t> d) {
  if (d.size() < 33 || !starts_with(d, "IHDR", 12)) return truncated_header();
  if (be32(d, 8) != 13) return Err{"invalid PNG IHDR length"};
  if (png_crc(d.subspan(12, 17)) != be32(d, 29)) return Err{"invalid PNG IHDR checksum"};
  const std::uint8_t depth = d[24], colour = d[25];
  const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  const bool colour_ok = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
  if (!depth_ok || !colour_ok || (colour == 3 && depth > 8) || (colour != 0 && colour != 3 && depth < 8))
    return Err{"invalid PNG bit depth or colour type"};
  if (d[26] != 0 || d[27] != 0 || d[28] > 1) return Err{"invalid PNG compression, filter or interlace method"};
  return Dimensions{be32(d, 16), be32(d, 20)};
}

// The logical screen, after the first frame's descriptor has been found within the limits:
// the decoder draws that frame, and refuses one it could not hold.
inline Result<Dimensions> gif_dimensions(std::span<const std::uint8_t> d) {
  if (d.size() < 13) return truncated_header();
  std::size_t at = 13;
  if (d[10] & 0x80) at += 3u << ((d[10] & 7) + 1);  // the global colour table
  for (;;) {
    if (at >= d.size()) return truncated_header();
    const std::uint8_t record = d[at];
    if (record == ';') return Err{"GIF file holds no image"};
    if (record == ',') {
      if (at + 10 > d.size()) return truncated_header();
      if (auto s = check_image_size("GIF frame", le16(d, at + 5), le16(d, at + 7)); !s.ok()) return Err{s.error()};
      return Dimensions{le16(d, 6), le16(d, 8)};
    }
    if (record != '!') return Err{"invalid GIF record"};
    // An extension: its label, then sub-blocks up to an empty one.
    at += 2;
    for (;;) {
      if (at >= d.size()) return truncated_header();
      const std::size_t size = d[at];
      at += 1 + size;
      if (size == 0) break;
    }
  }
}

inline Result<Dimensions> webp_dimensions(std::span<const std::uint8_t> d) {
  if (d.size() < 30) return truncated_header();
  if (starts_with(d, "VP8X", 12)) return Dimensions{(le32(d, 24) & 0xffffff) + 1, ((le32(d, 26) >> 8) & 0xffffff) + 1};
  if (starts_with(d, "VP8L", 12)) {
    if (d[20] != 0x2f) return Err{"invalid VP8L signature"};
    const std::uint32_t bits = le32(d, 21);
    return Dimensions{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (starts_with(d, "VP8 ", 12)) {
    if (d[23] != 0x9d || d[24] != 0x01 || d[25] != 0x2a) return Err{"invalid VP8 key frame"};
    return Dimensions{le16(d, 26) & 0x3fff, le16(d, 28) & 0x3fff};
  }
  return Err{"unknown WebP chunk"};
}

// The first directory's ImageWidth (256) and ImageLength (257), read as libtiff reads them:
// the first of duplicate entries counts, and the value is one non-negative integer of any
// width that fits the entry.
inline Result<Dimensions> tiff_dimensions(std::span<const std::uint8_t> d) {
  if (d.size() < 8) return truncated_header();
  const bool big = d[0] == 'M';
  auto u16 = [&](std::size_t at) { return big ? be16(d, at) : le16(d, at); };
  auto u32 = [&](std::size_t at) { return big ? be32(d, at) : le32(d, at); };
  auto value = [&](std::size_t e) -> std::optional<std::uint32_t> {
    if (u32(e + 4) != 1) return std::nullopt;
    std::int64_t v = 0;
    switch (u16(e + 2)) {
      case 1:
        v = d[e + 8];
        break;  // BYTE
      case 6:
        v = std::int8_t(d[e + 8]);
        break;  // SBYTE
      case 3:
        v = u16(e + 8);
        break;  // SHORT
      case 8:
        v = std::int16_t(u16(e + 8));
        break;  // SSHORT
      case 4:
        v = u32(e + 8);
        break;  // LONG
      case 9:
        v = std::int32_t(u32(e + 8));
        break;  // SLONG
      default:
        return std::nullopt;
    }
    if (v < 0) return std::nullopt;
    return std::uint32_t(v);
  };
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > d.size()) return truncated_header();
  const std::uint32_t count = u16(ifd);
  std::optional<std::uint32_t> w, h;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = ifd + 2 + std::uint64_t(i) * 12;
    if (e + 12 > d.size()) return truncated_header();
    const std::uint32_t tag = u16(e);
    if (tag != 256 && tag != 257) continue;
    std::optional<std::uint32_t>& side = tag == 256 ? w : h;
    if (side) continue;
    side = value(e);
    if (!side) return Err{"invalid TIFF image size field"};
  }
  if (!w || !h) return Err{"the TIFF directory has no image size"};
  return Dimensions{*w, *h};
}

// The size from the header alone; the pixels are not decoded. Each header must be there whole,
// as its decoder reads it before the size counts, and hold what its decoder accepts (a header
// the decoder refuses is refused here). The size limits of every image are the caller's:
// admitted_dimensions applies them.
inline Result<Dimensions> header_dimensions(std::span<const std::uint8_t> d, image::ImageFormat format) {
  using F = image::ImageFormat;
  switch (format) {
    case F::Png:
      return png_dimensions(d);
    case F::Jpeg:
      return jpeg_dimensions(d);
    case F::Gif:
      return gif_dimensions(d);
    case F::WebP:
      return webp_dimensions(d);
    case F::Tiff:
      return tiff_dimensions(d);
    case F::Bmp: {
      if (d.size() < 18) return truncated_header();
      // The decoder knows these info headers, after the 14 bytes of the file header.
      const std::uint32_t info = le32(d, 14);
      if (info != 12 && info != 40 && info != 56 && info != 108 && info != 124) return Err{"unknown BMP header"};
      if (d.size() < 14 + info) return truncated_header();
      // The OS/2 core header holds 16-bit sizes.
      if (le16(d, info == 12 ? 22 : 26) != 1) return Err{"invalid BMP plane count"};
      if (info == 12) return Dimensions{le16(d, 18), le16(d, 20)};
      if (const std::uint32_t compression = le32(d, 30); compression == 1 || compression == 2)
        return Err{"run-length BMP files are not supported"};
      const std::int32_t h = std::int32_t(le32(d, 22));
      return Dimensions{le32(d, 18), h < 0 ? std::uint32_t(0) - std::uint32_t(h) : std::uint32_t(h)};
    }
    default:
      return Err{"no header reader for this format"};
  }
}

// The size of a picture that may be admitted: the header as its decoder reads it, held to the
// limits of every image (check_image_size, "Image dimensions …").
inline Result<Dimensions> admitted_dimensions(std::span<const std::uint8_t> d, image::ImageFormat format) {
  auto size = header_dimensions(d, format);
  if (!size.ok()) return size;
  if (auto s = check_image_size("Image", size->first, size->second); !s.ok()) return Err{s.error()};
  return size;
}

inline constexpr std::size_t kSvgSniffWindow = 1024;

inline bool looks_like_svg(std::span<const std::uint8_t> bytes, std::string_view file_name) {
  if (has_raster_signature(bytes)) return false;
  std::string name(file_name);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name.ends_with(".svg")) return true;
  // A compressed document: its text is only seen once inflated.
  if (name.ends_with(".svgz")) return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
  // Invalid UTF-8 cannot form "<svg", so a byte-wise search of the lower-cased window agrees
  // with a lenient text read.
  std::string head(bytes.begin(), bytes.begin() + std::min(bytes.size(), kSvgSniffWindow));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head.find("<svg") != std::string::npos;
}

}  // namespace qv::image_header
