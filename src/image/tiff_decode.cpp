/*
 * Decodes a TIFF held in memory to straight-alpha RGBA8, with its ICC profile if it has one.
 * libtiff reads through callbacks over a TiffSource, which holds the position and the first error
 * message. decode_tiff opens the file, checks the size before allocating, copies the profile, has
 * libtiff paint the whole picture and finally divides the colour by alpha where extra samples are
 * declared.
 */
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image/formats.hpp"

namespace qv::image {

namespace {

struct TiffSource {
  std::span<const std::uint8_t> data;
  toff_t at = 0;
  std::string error;
};

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* src = static_cast<TiffSource*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // Later errors do not replace the first one, which is the message decode_tiff returns.
  if (src->error.empty()) src->error = text;
  return 1;
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

tmsize_t on_tiff_read(thandle_t h, void* out, tmsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  // on_seek accepts positions beyond the end; such a read gives nothing, and the subtraction below
  // cannot wrap.
  if (n < 0 || src->at > src->data.size()) return 0;
  const std::size_t take = std::min<std::size_t>(std::size_t(n), src->data.size() - src->at);
  std::memcpy(out, src->data.data() + src->at, take);
  src->at += take;
  return tmsize_t(take);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? src->at : whence == SEEK_END ? src->data.size() : 0;
  src->at = base + off;
  return src->at;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }

// Closes the handle on each return path. It is declared after src, so it is destroyed first, while
// the callbacks' source still exists.
struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() { TIFFClose(tif); }
};

}  // namespace

// The first directory, through libtiff's RGBA reader (which handles every photometric kind).
Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data) {
  TiffSource src{data, 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, &src);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(512) << 20);
  // The m in the mode turns off memory mapping, so the two map callbacks can be null.
  TIFF* tif = TIFFClientOpenExt("image", "rm", &src, on_tiff_read, on_write, on_seek, on_close, on_size, nullptr,
                                nullptr, options);
  // libtiff copies the options while opening, so they can go at once.
  TIFFOpenOptionsFree(options);
  if (!tif) return decode_failure(src.error.empty() ? "invalid TIFF header" : src.error);
  TiffCloser closer{tif};

  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
    return Err{"Invalid TIFF metadata: missing image size"};
  if (auto s = check_decoded_size(w, h); !s.ok()) return Err{s.error()};
  DecodedImage out;
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc) {
    if (icc_len == 0) return Err{"Invalid TIFF ICC profile: empty profile"};
    // Copied because libtiff owns the profile's memory and frees it on close.
    out.icc = Bytes(static_cast<const std::uint8_t*>(icc), static_cast<const std::uint8_t*>(icc) + icc_len);
  }
  out.width = w;
  out.height = h;
  out.pixels = new_pixels(w, h);
  // Each 32-bit value holds R, G, B, A from its lowest byte up: on a little-endian host the
  // buffer is RGBA8 as it stands.
  static_assert(std::endian::native == std::endian::little);
  if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(out.pixels.data()), ORIENTATION_TOPLEFT,
                                 1))
    return decode_failure(src.error.empty() ? "corrupt TIFF image data" : src.error);
  // An error reported along the way fails the decode even when the reader returned success.
  if (!src.error.empty()) return decode_failure(src.error);
  // The RGBA reader always answers premultiplied colour; the canvas keeps straight alpha.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0) {
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      std::uint8_t* p = out.pixels.data() + i;
      const unsigned a = p[3];
      // Zero alpha would divide by zero, and full alpha leaves the colour unchanged.
      if (a == 0 || a == 255) continue;
      // Divides with rounding: 64 at alpha 128 becomes (16320 + 64) / 128 = 128. A colour above
      // its alpha would pass 255 and is capped.
      for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
  return out;
}

}  // namespace qv::image
