/*
 * Converts pictures at the borders of the mask code: base64 text into RGBA pixels on the way in, a
 * grey plane into PNG bytes on the way out, and both kinds of buffer from one size to another. The
 * PNG writer keeps everything in memory. One PngWrite on the encoder's stack serves libpng as both
 * output sink and error record, and a libpng error leaves through a long jump rather than a return
 * value.
 */
#include "smart_mask/matte_io.hpp"

#include <png.h>

#include "image/lanczos_resize.hpp"
#include "utils/base64.hpp"

namespace qv::smart_mask {

Result<image::DecodedImage> decode_smart_mask_image_data(std::string_view text) {
  // The base64 alphabet has no comma, so bare text passes through whole, while a data-URL loses
  // everything up to its first one.
  if (auto comma = text.find(','); comma != std::string_view::npos) text = text.substr(comma + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  auto bytes = base64_decode(std::string(text));
  if (!bytes.ok()) return Err{"SMART_MASK_INPUT:invalid base64 image: " + bytes.error()};
  // The format is found from the decoded bytes; a media type named in the header was dropped with
  // it.
  auto format = image::identify_image_format(*bytes, "");
  if (!format) return Err{std::string("SMART_MASK_INPUT:invalid image: The image format could not be determined")};
  auto decoded = image::decode_image_bytes(*bytes, *format);
  if (!decoded.ok()) return Err{"SMART_MASK_INPUT:invalid image: " + decoded.error()};
  return std::move(*decoded);
}

namespace {

struct PngWrite {
  Bytes out;
  std::string error;
};

// libpng delivers the file in pieces, which are appended in the order they come.
void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  w->out.insert(w->out.end(), data, data + n);
}

// libpng does not allow an error handler to return. The message is copied first, then the jump
// lands at the setjmp in encode_matte_png.
void png_fail(png_structp png, png_const_charp message) {
  static_cast<PngWrite*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void png_quiet(png_structp, png_const_charp) {}

}  // namespace

Result<Bytes> encode_matte_png(const Matte& matte) {
  PngWrite w;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, png_fail, png_quiet);
  if (!png) return Err{std::string("SMART_MASK_ASSET:failed to write PNG header: out of memory")};
  png_infop info = png_create_info_struct(png);
  bool header_done = false;
  // Must come before the calls below, since a libpng error in them jumps back here; this branch
  // then frees both structs.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Err{std::string(header_done ? "SMART_MASK_ASSET:failed to write PNG body: "
                                       : "SMART_MASK_ASSET:failed to write PNG header: ") +
               w.error};
  }
  png_set_write_fn(png, &w, png_append, nullptr);
  png_set_IHDR(png, info, matte.width, matte.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Mattes are mostly long runs of 0 and 255: the fastest deflate with no row filters keeps them
  // small, and a 1080p matte is written in a fraction of the time adaptive filtering takes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  header_done = true;
  // Rows are packed without padding, so values must hold width * height bytes. The cast keeps the
  // offset from wrapping at 32 bits.
  for (std::uint32_t y = 0; y < matte.height; ++y)
    png_write_row(png, matte.values.data() + std::size_t(y) * matte.width);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(w.out);
}

// Zero sides are passed on as they are, unlike in resize_matte; the two functions that prepare
// model input raise theirs to 1 first.
Bytes resize_rgba(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t out_w, std::uint32_t out_h) {
  if (w == out_w && h == out_h) return rgba;
  return lanczos3_resize_rgba(rgba, w, h, out_w, out_h);
}

Matte resize_matte(const Matte& m, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (m.width == width && m.height == height) return m;
  return Matte{lanczos3_resize_grey(m.values, m.width, m.height, width, height), width, height};
}

std::string asset_add_failed(const std::string& error) { return "SMART_MASK_ASSET:AssetStore add failed: " + error; }

}  // namespace qv::smart_mask
