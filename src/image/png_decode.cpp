/*
 * Turns a PNG held in memory into 8-bit RGBA rows through libpng, along with its ICC profile and
 * cICP values where present. libpng pulls its input through on_read from a PngSource, and a
 * failure it raises goes to on_error, which stores the message there and jumps back into
 * decode_png. The order matters: the size is checked before the canvas is allocated, and the
 * conversions are requested before the row layout is settled.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "image/formats.hpp"

namespace qv::image {

namespace {

struct PngSource {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  std::string error;
};

void on_error(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  src->error = message ? message : "libpng error";
  // libpng requires its error handler not to return; the jump lands in decode_png's setjmp branch,
  // which frees the structs and returns the stored message.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // at never passes the end, so the subtraction cannot wrap.
  if (src->data.size() - src->at < n) png_error(png, "unexpected end of file");
  std::memcpy(out, src->data.data() + src->at, n);
  src->at += n;
}

}  // namespace

Result<DecodedImage> decode_png(std::span<const std::uint8_t> data) {
  PngSource src{data, 0, {}};
  DecodedImage out;
  std::vector<png_bytep> rows;
  std::string limit_error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
  if (!png) return decode_failure("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return decode_failure("out of memory");
  }
  // Everything the jump may skip lives above this line; libpng frames hold nothing to destroy.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return decode_failure(src.error);
  }
  png_set_read_fn(png, &src, on_read);
  // libpng 1.6 has no cICP API; keep it as an unknown chunk.
  static const png_byte cicp_name[] = "cICP";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, cicp_name, 1);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (auto s = check_decoded_size(w, h); !s.ok()) {
    limit_error = s.error();
    png_destroy_read_struct(&png, &info, nullptr);
    return Err{limit_error};
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) && profile)
    out.icc = Bytes(profile, profile + profile_len);
  png_unknown_chunkp chunks = nullptr;
  const int n_chunks = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < n_chunks; ++i)
    if (std::memcmp(chunks[i].name, "cICP", 4) == 0 && chunks[i].size == 4)
      out.cicp = Cicp{chunks[i].data[0], chunks[i].data[1], chunks[i].data[2], chunks[i].data[3]};

  // Palettes, low-bit grey and tRNS transparency become 8-bit samples; the calls below bring the
  // other layouts to four bytes a pixel.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below lie w * 4 bytes apart, so a longer row would run into the next.
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) png_error(png, "unsupported pixel layout");

  out.width = w;
  out.height = h;
  out.pixels = new_pixels(w, h);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.pixels.data() + std::size_t(y) * w * 4;
  png_read_image(png, rows.data());
  // Damage after the pixels still fails the decode, through the same jump.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

}  // namespace qv::image
