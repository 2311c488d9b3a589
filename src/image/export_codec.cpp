/*
 * Encodes one straight RGBA8 picture into the bytes of an image file. encode_export_image checks
 * the size and buffer length, then takes one of two routes. PNG, JPEG, TIFF and WebP get the
 * pixels in their own colour space with its ICC profile embedded, while BMP, TGA and OpenEXR work
 * on a copy converted to sRGB. JPEG and BMP hold no alpha here, so both are first flattened over
 * black. The TIFF and OpenEXR libraries write through in-memory streams, and their process-wide
 * settings are made once, on first use.
 */
#include "image/export_codec.hpp"

// clang-format off
#include <cstdio>
// clang-format on
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "image/color_convert.hpp"
#include "image/jpeg_round_trip.hpp"
#include "image/png_encode.hpp"
#include "json/record.hpp"

namespace qv::image {

// The pointer is never read; its type only selects the overload. The names stand in the order of
// the enumerators, so a new format has to be added at the same place in both.
const json::EnumDesc& enum_desc(const ImageExportFormat*) {
  static const json::EnumDesc d =
      json::make_enum("ImageExportFormat", {"png", "jpeg", "tiff", "webp", "bmp", "tga", "exr"});
  return d;
}

namespace {

// The low `bytes` (at most 8) bytes of v, least significant first.
void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// ---- JPEG ----

Result<Bytes> encode_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                          std::optional<std::uint8_t> quality, CanvasColorSpace space) {
  // Out-of-range values are clamped instead of refused: 0 becomes 1 and 200 becomes 100.
  const int q = std::clamp<int>(quality.value_or(95), 1, 100);
  const Bytes rgb = flatten_rgba_over_black(rgba);
  const Bytes& profile = export_icc_profile(space);
  // JPEG carries a profile in numbered APP2 segments, at most 255 of them with 65519 profile bytes
  // each, so a larger one cannot be stored.
  if (profile.size() > 255u * 65519u) return Err{"ICC profile too large"};
  auto encoded = jpeg_encode(rgb.data(), width, height, 3, q, profile);
  if (!encoded) return Err{"Failed to encode JPEG: " + encoded.error()};
  return std::move(*encoded);
}

// ---- TIFF ----

struct TiffMemory {
  // The growing file and the write position within it. libtiff gets a pointer to this as its
  // handle, so it must outlive the TIFF object.
  Bytes data;
  std::uint64_t pos = 0;
};

// The file is only written, so reads report zero bytes.
tsize_t tiff_read(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t tiff_write(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  // Grows only when the write passes the end, so going back to patch earlier bytes overwrites them
  // in place. After a seek beyond the end, resize fills the gap with zeros.
  if (m->pos + std::uint64_t(size) > m->data.size()) m->data.resize(m->pos + std::uint64_t(size));
  std::memcpy(m->data.data() + m->pos, buf, std::size_t(size));
  m->pos += std::uint64_t(size);
  return size;
}
// Moves the position without changing the data. A target before the start is refused with -1 and
// leaves the position as it was.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  std::int64_t base = whence == SEEK_CUR ? std::int64_t(m->pos) : whence == SEEK_END ? std::int64_t(m->data.size()) : 0;
  const std::int64_t target = base + std::int64_t(off);
  if (target < 0) return toff_t(-1);
  m->pos = std::uint64_t(target);
  return m->pos;
}
// Nothing to release: the buffer belongs to encode_tiff, which takes the bytes after closing.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->data.size(); }

// The handler is global to libtiff and gets no encoder handle, so the text is kept per thread;
// encodes running in parallel do not see each other's errors.
thread_local std::string tiff_message;
void tiff_on_error(const char*, const char* fmt, va_list ap) {
  char text[512];
  // vsnprintf cuts a longer message to fit, including the final zero.
  std::vsnprintf(text, sizeof text, fmt, ap);
  tiff_message = text;
}

Result<Bytes> encode_tiff(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                          CanvasColorSpace space) {
  static std::once_flag once;
  // The handlers are process-wide, so they are installed once. A null warning handler silences
  // warnings.
  std::call_once(once, [] {
    TIFFSetErrorHandler(tiff_on_error);
    TIFFSetWarningHandler(nullptr);
  });
  // Clears what an earlier encode on this thread left, since a non-empty text is later reported as
  // the cause of a failure.
  tiff_message.clear();
  TiffMemory mem;
  TIFF* tif =
      TIFFClientOpen("export", "wl", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, nullptr, nullptr);
  if (!tif) return Err{"Failed to create TIFF encoder: " + tiff_message};
  // Every failure after opening must pass through here so that the TIFF handle is released. When
  // libtiff gave no message, "tag refused" stands in.
  auto fail = [&](const char* prefix) {
    TIFFClose(tif);
    return Err{std::string(prefix) + (tiff_message.empty() ? "tag refused" : tiff_message)};
  };
  // Rows per strip, rounded up so that a full strip holds at least 1000000 bytes. A width of 1920
  // has 7680 bytes a row and gives 131 rows; very wide pictures still get one.
  const std::uint32_t rows = std::uint32_t((1000000 + 4ull * width - 1) / (4ull * width));
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4) &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows) && TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0) &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0) && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
  if (!ok) return fail("Failed to create TIFF image: ");
  const Bytes& profile = export_icc_profile(space);
  // The arguments are variadic and not converted to the type libtiff expects, so the count is cast
  // to 32 bits explicitly.
  if (!TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.data()))
    return fail("Failed to attach TIFF colour profile: ");
  // Marks the fourth sample as alpha that has not been multiplied into the colours; otherwise a
  // reader would not know how to treat it.
  const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  if (!TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra)) return fail("Failed to tag TIFF straight alpha: ");
  const std::size_t row_bytes = std::size_t(width) * 4;
  for (std::uint32_t s = 0; s * rows < height; ++s) {
    // The last strip takes what is left: 300 rows at 131 per strip are written as 131, 131 and 38.
    const std::uint32_t first = s * rows, count = std::min(rows, height - first);
    if (TIFFWriteEncodedStrip(tif, s, const_cast<std::uint8_t*>(rgba.data() + first * row_bytes),
                              tmsize_t(count * row_bytes)) < 0)
      return fail("Failed to encode TIFF: ");
  }
  if (!TIFFWriteDirectory(tif)) return fail("Failed to encode TIFF: ");
  // Closing comes before the buffer is moved out, because libtiff may still write through the
  // callbacks until then.
  TIFFClose(tif);
  return std::move(mem.data);
}

// ---- WebP ----

Result<Bytes> encode_webp(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                          CanvasColorSpace space) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return Err{"Failed to encode WebP: version mismatch"};
  config.lossless = 1;
  config.exact = 1;  // colours under transparent pixels are kept
  // In lossless mode this sets the compression effort, not the loss, so the export's quality
  // option does not apply.
  config.quality = 75;
  config.method = 4;
  // Lossless encoding works on ARGB; without this the import would convert the pixels to YUV and
  // lose colour detail.
  picture.use_argb = 1;
  picture.width = int(width);
  picture.height = int(height);
  if (!WebPPictureImportRGBA(&picture, rgba.data(), int(width) * 4)) return Err{"Failed to encode WebP: out of memory"};
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool encoded = WebPEncode(&config, &picture);
  // The code is read before the picture is freed. The import made its own copy of the pixels, so
  // the picture has to be freed on success and failure alike.
  const int code = picture.error_code;
  WebPPictureFree(&picture);
  if (!encoded) {
    WebPMemoryWriterClear(&writer);
    return Err{"Failed to encode WebP: encoder error " + std::to_string(code)};
  }
  // The bare VP8L stream into an extended container with the profile.
  WebPMux* mux = WebPMuxNew();
  const Bytes& profile = export_icc_profile(space);
  WebPData image{writer.mem, writer.size}, icc{profile.data(), profile.size()}, assembled{nullptr, 0};
  // The argument 1 makes the mux copy the image and the profile, so neither has to outlive these
  // calls. The chain stops at the first failure, including a mux that could not be created.
  bool ok = mux && WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK &&
            WebPMuxSetChunk(mux, "ICCP", &icc, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  WebPMemoryWriterClear(&writer);
  if (!ok) {
    WebPDataClear(&assembled);
    return Err{"Failed to encode WebP: container assembly failed"};
  }
  // The assembled bytes belong to libwebp's allocator, so they are copied into our buffer and then
  // released with WebPDataClear.
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

// ---- BMP and TGA ----

Bytes encode_bmp(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 has 15 colour bytes and a stride of
  // 16.
  const std::uint64_t stride = (std::uint64_t(width) * 3 + 3) / 4 * 4;
  const std::uint64_t image = stride * height;
  Bytes out;
  out.reserve(54 + image);
  out.push_back('B');
  out.push_back('M');
  // The 14-byte file header gives the total size, a reserved zero and the offset of the pixels:
  // 54, which is 14 plus the 40-byte info header that follows.
  put_le(out, 54 + image, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, width, 4);
  put_le(out, height, 4);
  // One plane of 24 bits per pixel, uncompressed.
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, image, 4);
  out.insert(out.end(), 16, 0);  // resolution and palette counts
  // A positive height means that rows are stored bottom-up, so the last row goes first. The test
  // before the decrement ends the loop at row 0 without the unsigned counter wrapping.
  for (std::uint32_t y = height; y-- > 0;) {
    const std::uint8_t* row = rgba.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      // BMP stores blue, green, red.
      out.push_back(row[x * 4 + 2]);
      out.push_back(row[x * 4 + 1]);
      out.push_back(row[x * 4]);
    }
    out.resize(out.size() + (stride - std::uint64_t(width) * 3), 0);
  }
  return out;
}

Bytes encode_tga(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  // Type 10 is run-length coded true colour. There is no image ID or colour map, and the origin is
  // zero.
  Bytes out = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le(out, width, 2);
  put_le(out, height, 2);
  out.push_back(32);
  // Eight alpha bits and the top-left origin, so rows are written in the order they have in
  // memory.
  out.push_back(0x28);
  auto bgra = [&](std::size_t i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    return std::array<std::uint8_t, 4>{p[2], p[1], p[0], p[3]};
  };
  // Packets stay within a row, as readers expect of run-length TGA.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = std::size_t(y) * width;
    std::uint32_t x = 0;
    while (x < width) {
      std::uint32_t run = 1;
      while (x + run < width && run < 128 && bgra(row + x + run) == bgra(row + x)) ++run;
      if (run > 1) {
        // A set high bit marks a run; the low seven bits hold its length less one, hence the limit
        // of 128. The row A A A B C C becomes 82 A, 00 B, 81 C (counts in hex).
        out.push_back(std::uint8_t(0x80 | (run - 1)));
        const auto px = bgra(row + x);
        out.insert(out.end(), px.begin(), px.end());
        x += run;
        continue;
      }
      // The pixel at x is known to differ from its right neighbour or to end the row. The packet
      // grows until two equal pixels follow, leaving those to start a run of their own.
      std::uint32_t raw = 1;
      while (x + raw < width && raw < 128 && !(x + raw + 1 < width && bgra(row + x + raw) == bgra(row + x + raw + 1)))
        ++raw;
      out.push_back(std::uint8_t(raw - 1));
      for (std::uint32_t i = 0; i < raw; ++i) {
        const auto px = bgra(row + x + i);
        out.insert(out.end(), px.begin(), px.end());
      }
      x += raw;
    }
  }
  return out;
}

// ---- OpenEXR ----

class MemoryOStream : public Imf::OStream {
 public:
  // The name is what OpenEXR uses for this stream in its messages.
  MemoryOStream() : Imf::OStream("export") {}
  void write(const char c[], int n) override {
    // Grows only past the current end, so a write after seeking back replaces bytes without
    // shortening the data.
    if (pos_ + std::uint64_t(n) > data.size()) data.resize(pos_ + std::uint64_t(n));
    std::memcpy(data.data() + pos_, c, std::size_t(n));
    pos_ += std::uint64_t(n);
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }
  Bytes data;

 private:
  std::uint64_t pos_ = 0;
};

float srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

Result<Bytes> encode_exr(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  static std::once_flag once;
  // The pool is shared by the whole process, so it is set once. hardware_concurrency may answer 0
  // when unknown, hence the minimum of one thread.
  std::call_once(once, [] { Imf::setGlobalThreadCount(int(std::max(1u, std::thread::hardware_concurrency()))); });
  const std::size_t n = std::size_t(width) * height;
  std::vector<float> samples(n * 4);
  float table[256];
  // A colour byte has just 256 values, so the costly power is computed once for each instead of
  // for each sample.
  for (int i = 0; i < 256; ++i) table[i] = srgb_to_linear(float(i) / 255.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = float(rgba[i * 4 + 3]) / 255.0f;
    // OpenEXR expects linear colours multiplied by alpha. A channel of 255 with alpha 128 becomes
    // 1.0 * 0.502; alpha itself is a plain fraction and does not go through the curve.
    for (int c = 0; c < 3; ++c) samples[i * 4 + std::size_t(c)] = table[rgba[i * 4 + std::size_t(c)]] * a;
    samples[i * 4 + 3] = a;
  }
  try {
    // RANDOM_Y lets the tiles be stored in whatever order the threads finish them.
    Imf::Header header(int(width), int(height), 1.0f, Imath::V2f(0, 0), 1.0f, Imf::RANDOM_Y, Imf::RLE_COMPRESSION);
    for (const char* c : {"R", "G", "B", "A"}) header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    header.setTileDescription(Imf::TileDescription(64, 64, Imf::ONE_LEVEL));
    MemoryOStream stream;
    Imf::TiledOutputFile file(stream, header);
    Imf::FrameBuffer fb;
    // The samples are interleaved, so a channel's next value is 16 bytes on and its next row 16 *
    // width. Each slice starts one float after the previous one; channels are matched by name, not
    // by order.
    const std::size_t xs = sizeof(float) * 4, ys = xs * width;
    char* base = reinterpret_cast<char*>(samples.data());
    const char* names[] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys));
    file.setFrameBuffer(fb);
    // Tile ranges include their last index, hence the minus one; tiles cut off at the right and
    // bottom edges are counted too.
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    return std::move(stream.data);
  } catch (const std::exception& e) {
    return Err{std::string("Failed to encode OpenEXR: ") + e.what()};
  }
}

}  // namespace

const Bytes& export_icc_profile(CanvasColorSpace space) { return builtin_profile_bytes(space); }

Status<> check_export_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (auto s = check_image_size("Export image", width, height); !s.ok()) return s;
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  // The encoders index rows and pixels from width and height alone, so a buffer of another length
  // is refused before any of them runs.
  if (rgba.size() != expected)
    return Err{"Export RGBA buffer length mismatch: expected " + std::to_string(expected) + " bytes, received " +
               std::to_string(rgba.size())};
  return ok_unit;
}

Bytes flatten_rgba_over_black(std::span<const std::uint8_t> rgba) {
  Bytes out;
  out.reserve(rgba.size() / 4 * 3);
  // The loop takes whole pixels only, so leftover bytes would be ignored. Example: a colour of 200
  // at alpha 128 gives (25600 + 127) / 255 = 100.
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      out.push_back(std::uint8_t((unsigned(rgba[i + std::size_t(c)]) * rgba[i + 3] + 127) / 255));
  return out;
}

Status<> write_export_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                          CanvasColorSpace space, const ByteSink& sink) {
  if (auto s = check_export_image(rgba, width, height); !s.ok()) return s;
  static const auto icc_chunk = [](CanvasColorSpace cs) {
    const std::string name = cs == CanvasColorSpace::Srgb ? "sRGB IEC61966-2.1" : "Display P3";
    PngChunk c{{'i', 'C', 'C', 'P'}, Bytes(name.begin(), name.end())};
    c.data.insert(c.data.end(), {0, 0});  // the name's end, then deflate
    auto z = zlib_compress(export_icc_profile(cs), 9);
    if (z.ok()) c.data.insert(c.data.end(), z->begin(), z->end());
    return c;
  };
  // Both chunks are built on the first export and kept, so the profiles are compressed at level 9
  // only once; the pixels use level 6.
  static const PngChunk srgb_icc = icc_chunk(CanvasColorSpace::Srgb), p3_icc = icc_chunk(CanvasColorSpace::DisplayP3);
  const PngChunk tags[2] = {space == CanvasColorSpace::Srgb ? srgb_icc : p3_icc,
                            // cICP: the primaries (1 sRGB, 12 Display P3), the sRGB curve, RGB, full range
                            {{'c', 'I', 'C', 'P'}, {std::uint8_t(space == CanvasColorSpace::Srgb ? 1 : 12), 13, 0, 1}}};
  auto written = write_png_rgba8(rgba, width, height, 6, tags, sink);
  if (!written.ok()) return Err{"Failed to encode PNG: " + written.error()};
  return ok_unit;
}

Result<Bytes> encode_export_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                  ImageExportFormat format, std::optional<std::uint8_t> quality,
                                  CanvasColorSpace space) {
  if (auto s = check_export_image(rgba, width, height); !s.ok()) return Err{s.error()};
  switch (format) {
    case ImageExportFormat::Png: {
      Bytes out;
      // Gathers the pieces in memory, so this path and a caller streaming to its own sink share
      // one PNG writer.
      ByteSink sink = [&](const std::uint8_t* d, std::size_t n) -> Status<> {
        out.insert(out.end(), d, d + n);
        return ok_unit;
      };
      if (auto s = write_export_png(rgba, width, height, space, sink); !s.ok()) return Err{s.error()};
      return out;
    }
    case ImageExportFormat::Jpeg:
      return encode_jpeg(rgba, width, height, quality, space);
    case ImageExportFormat::Tiff:
      return encode_tiff(rgba, width, height, space);
    case ImageExportFormat::Webp:
      return encode_webp(rgba, width, height, space);
    default:
      break;
  }
  // The remaining formats are converted in place, which the read-only input does not allow.
  Bytes copy(rgba.begin(), rgba.end());
  if (format == ImageExportFormat::Bmp) {
    // Flattening comes before the conversion, so the blend with black is done on the values of the
    // picture's own space, as for JPEG. Alpha is then set to 255 to match the opaque colours.
    const Bytes rgb = flatten_rgba_over_black(copy);
    for (std::size_t i = 0; i < copy.size() / 4; ++i) {
      std::copy_n(rgb.begin() + std::ptrdiff_t(i * 3), 3, copy.begin() + std::ptrdiff_t(i * 4));
      copy[i * 4 + 3] = 255;
    }
  }
  if (auto s = convert_rgba_color_space(copy, space, CanvasColorSpace::Srgb); !s.ok()) return Err{s.error()};
  if (format == ImageExportFormat::Bmp) return encode_bmp(copy, width, height);
  if (format == ImageExportFormat::Tga) return encode_tga(copy, width, height);
  return encode_exr(copy, width, height);
}

}  // namespace qv::image
