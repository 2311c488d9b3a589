#include "image/png_encode.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <string>

namespace qv::image {
namespace {

struct WriteState {
  Bytes out;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out.insert(state->out.end(), data, data + size);
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  state->error = message ? message : "unknown error";
  std::longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<Bytes> encode_export_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                  bool display_p3) {
  if (width == 0 || height == 0) return Err{"Cannot encode an empty image"};
  const std::uint64_t expected = std::uint64_t(width) * height * 4;  // cannot wrap: both sides are 32-bit
  if (rgba.size() != expected)
    return Err{"Image data size mismatch: expected " + std::to_string(expected) + " bytes (" + std::to_string(width) +
               "x" + std::to_string(height) + " RGBA), got " + std::to_string(rgba.size()) + " bytes"};

  WriteState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!png) return Err{"PNG encode failed: out of memory"};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return Err{"PNG encode failed: out of memory"};
  }
  // Nothing with a destructor may live between here and the writes: longjmp skips destructors.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Err{"PNG encode failed: " + state.error};
  }
  png_set_write_fn(png, &state, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // libpng 1.6 has no cICP API: the chunk goes in as an unknown one, before the image data. Its
  // name marks it unsafe to copy, so libpng writes it only when told to keep it.
  static png_byte cicp_name[] = "cICP";
  static png_byte p3_cicp[] = {12, 13, 0, 1};
  png_unknown_chunk cicp{};
  if (display_p3) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, cicp_name, 1);
    std::copy(cicp_name, cicp_name + 5, cicp.name);
    cicp.data = p3_cicp;
    cicp.size = sizeof p3_cicp;
    cicp.location = PNG_HAVE_IHDR;
    png_set_unknown_chunks(png, info, &cicp, 1);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(state.out);
}

}  // namespace qv::image
