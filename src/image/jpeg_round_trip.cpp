/*
 * Compresses raw samples to JPEG in memory, and can decode the result again to give back the
 * damaged samples. Both public functions go through encode, which leaves a malloc'd buffer that
 * they must free whatever the outcome. Codec failures leave libjpeg by longjmp, land in the setjmp
 * branch of encode or decode, and come back as false with a message. The public functions turn
 * that into an Err.
 */
#include "image/jpeg_round_trip.hpp"

#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

namespace qv::image {

namespace {

struct CodecError {
  // Must stay the first member: on_codec_error gets only a pointer to this manager and casts it
  // back to the whole CodecError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_codec_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<CodecError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  // libjpeg does not expect error_exit to return, and its default handler ends the process, so
  // control jumps back to the setjmp of the running call.
  std::longjmp(err->jump, 1);
}

// Drops warnings and traces, so data that libjpeg can recover from still decodes.
void silent(j_common_ptr, int) {}

// Everything the jump may skip is set up before setjmp; libjpeg frames hold nothing to destroy.
bool encode(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height, int components, int quality,
            std::span<const std::uint8_t> icc_profile, unsigned char** jpeg, unsigned long* size,
            std::string& message) {
  jpeg_compress_struct cinfo{};
  CodecError err{};
  // jpeg_std_error fills in the whole manager, so the two handlers are replaced after it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_codec_error;
  err.mgr.emit_message = silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    message = err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  // The pointer arrives null, so libjpeg allocates the buffer and grows it as needed. The final
  // address and length are stored when compression finishes.
  jpeg_mem_dest(&cinfo, jpeg, size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // The defaults halve the chroma resolution of colour input. Factors of 1 keep every component at
  // full size, and must be set after the defaults and before compression starts.
  for (int c = 0; c < cinfo.num_components; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  // Markers can only go between the start of compression and the first scanline.
  if (!icc_profile.empty()) jpeg_write_icc_profile(&cinfo, icc_profile.data(), unsigned(icc_profile.size()));
  const std::size_t stride = std::size_t(width) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const, but the compressor only reads the samples.
    JSAMPROW row = const_cast<JSAMPROW>(samples + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Decodes into `out` (width x height x components bytes); false with the codec's message, or
// with `wrong_size` set to the decoded size when it is not the expected one.
bool decode(const unsigned char* jpeg, unsigned long jpeg_size, std::uint8_t* out, std::uint32_t width,
            std::uint32_t height, int components, std::string& message, std::string& wrong_size) {
  jpeg_decompress_struct cinfo{};
  CodecError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_codec_error;
  err.mgr.emit_message = silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    message = err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg, jpeg_size);
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets a default output space, so the choice has to follow it and precede the
  // start of decompression.
  cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // Tested before a row is written, because `out` has room only for the expected shape. A mismatch
  // in components alone also lands here and reports the size.
  if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != components) {
    wrong_size = std::to_string(cinfo.output_width) + "x" + std::to_string(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = std::size_t(width) * components;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

Result<Bytes> jpeg_encode(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height, int components,
                          int quality, std::span<const std::uint8_t> icc_profile) {
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::string message;
  const bool encoded = encode(samples, width, height, components, quality, icc_profile, &jpeg, &size, message);
  Bytes out = encoded ? Bytes(jpeg, jpeg + size) : Bytes();
  // Runs after the copy, and on failure too, since a failed encode may already have allocated;
  // freeing null does nothing.
  std::free(jpeg);
  if (!encoded) return Err{message};
  return out;
}

Result<std::vector<std::uint8_t>, JpegRoundTripError> jpeg_round_trip(const std::vector<std::uint8_t>& samples,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      int components, int quality) {
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  std::string message, wrong_size;
  if (!encode(samples.data(), width, height, components, quality, {}, &jpeg, &jpeg_size, message)) {
    std::free(jpeg);
    return Err{JpegRoundTripError{JpegRoundTripError::Stage::Encode, message}};
  }
  // decode writes width x height x components bytes here, so `samples` must have exactly that
  // shape.
  std::vector<std::uint8_t> out(samples.size());
  const bool decoded = decode(jpeg, jpeg_size, out.data(), width, height, components, message, wrong_size);
  std::free(jpeg);
  // Looked at before `decoded`, because a size mismatch also returns false but leaves `message`
  // empty.
  if (!wrong_size.empty()) return Err{JpegRoundTripError{JpegRoundTripError::Stage::Size, wrong_size}};
  if (!decoded) return Err{JpegRoundTripError{JpegRoundTripError::Stage::Decode, message}};
  return out;
}

}  // namespace qv::image
