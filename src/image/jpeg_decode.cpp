#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

#include "image/formats.hpp"

namespace qv::image {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// libjpeg only warns when the file ends early and decodes the rest as grey; that picture is
// not the file's, so the warning fails the decode. Other warnings and traces stay silent.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error(cinfo);
}

// Naive ink arithmetic in place; Adobe files store the inks inverted (255 = no ink).
void cmyk_to_rgba(std::uint8_t* row, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, row += 4) {
    unsigned ink[4];
    for (int i = 0; i < 4; ++i) ink[i] = inverted ? row[i] : 255u - row[i];
    for (int i = 0; i < 3; ++i) row[i] = std::uint8_t((ink[i] * ink[3] + 127) / 255);
    row[3] = 255;
  }
}

}  // namespace

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data, std::uint32_t min_width, std::uint32_t min_height) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  DecodedImage out;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = on_message;
  // Everything the jump may skip lives above this line; libjpeg frames hold nothing to destroy.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return decode_failure(err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  if (auto s = check_decoded_size(cinfo.image_width, cinfo.image_height); !s.ok()) {
    jpeg_destroy_decompress(&cinfo);
    return Err{s.error()};
  }
  JOCTET* profile = nullptr;
  unsigned int profile_len = 0;
  if (jpeg_read_icc_profile(&cinfo, &profile, &profile_len) && profile) {
    out.icc = Bytes(profile, profile + profile_len);
    std::free(profile);
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // The DCT's own reductions (eighths, quarters, halves) run on the SIMD paths; the first one that
  // still covers the asked size is taken.
  if (min_width > 0 || min_height > 0)
    for (const unsigned denom : {8u, 4u, 2u}) {
      cinfo.scale_num = 1;
      cinfo.scale_denom = denom;
      jpeg_calc_output_dimensions(&cinfo);
      if (cinfo.output_width >= min_width && cinfo.output_height >= min_height) break;
      cinfo.scale_denom = 1;
    }
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.pixels = new_pixels(out.width, out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t(cinfo.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) cmyk_to_rgba(row, out.width, cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace qv::image
