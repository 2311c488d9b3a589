/*
 * Builds images and colour profiles whose contents are known in advance, so that decoders can be
 * checked against them. PNG, JPEG, WebP and GIF go through their libraries into a growing byte
 * vector, while BMP, TGA, PPM, Radiance and farbfeld are laid out by hand, with the append helpers
 * writing the binary integers. Pixel input is packed RGBA, four bytes per pixel, top row first, as
 * pattern_rgba makes it; GIF takes palette indices and EXR a single colour. TIFF and EXR are
 * written straight to a path, which TempDir can supply and later removes with its folder.
 */
#include "fixtures.hpp"

#include <OpenEXR/ImfRgbaFile.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qv::testing {

// With v = 0x0102 and n = 4 this appends 02 01 00 00, and append_be appends 00 00 01 02. n must
// not exceed 8, as a shift by 64 bits is undefined.
void append_le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void append_be(Bytes& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

namespace {

// Takes ownership of `p` and closes it, so callers pass a newly created profile and must not use
// it afterwards. The first save, without a buffer, only reports the size; the second fills the
// buffer.
Bytes save_profile(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

// libpng calls this for each piece of output. The io pointer is the vector given to
// png_set_write_fn, which must outlive the write struct.
void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

}  // namespace

// Pixel (1, 2) is 43, 85, 100, 245. The casts wrap at 256, so red at x = 7 is 283 - 256 = 27, and
// rows 32 apart are identical because 40 * 32 is a multiple of 256.
Bytes pattern_rgba(std::uint32_t w, std::uint32_t h) {
  Bytes out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out.insert(out.end(), {std::uint8_t(40 * x + 3), std::uint8_t(40 * y + 5), 100, std::uint8_t(255 - 10 * x)});
  return out;
}

Bytes png_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const std::optional<Bytes>& icc,
                const std::optional<Bytes>& cicp) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must come before the calls that set up and
  // write the image.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (icc) png_set_iCCP(png, info, "icc", 0, icc->data(), png_uint_32(icc->size()));
  png_unknown_chunk chunk{};
  if (cicp) {
    static const png_byte name[] = "cICP";
    // The cICP chunk is handed over as an unknown one, which libpng writes out only if told to
    // keep it.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, name, 1);
    std::memcpy(chunk.name, "cICP", 5);
    chunk.data = const_cast<png_byte*>(cicp->data());
    chunk.size = cicp->size();
    // Puts the chunk ahead of the pixel data, where colour information has to stand.
    chunk.location = PNG_HAVE_IHDR;
    png_set_unknown_chunks(png, info, &chunk, 1);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Gives 45 bytes whatever the claimed size: 8 of signature, 25 of IHDR and 12 of empty IDAT, with
// no IEND. Huge dimensions therefore cost no memory here.
Bytes png_header_only(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto chunk = [&](const char* type, const Bytes& body) {
    append_be(out, body.size(), 4);
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    // A PNG CRC covers the type and the body but not the length, hence the separate `typed`
    // buffer.
    append_be(out, png_uint_32(crc32(0, typed.data(), uInt(typed.size()))), 4);
  };
  Bytes ihdr;
  append_be(ihdr, w, 4);
  append_be(ihdr, h, 4);
  // The three zeros are the compression, filter and interlace methods.
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {});
  return out;
}

Bytes jpeg_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool cmyk) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // The defaults are derived from in_color_space, so that must be set first; quality and sampling
  // factors then override them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 98, TRUE);
  // No chroma subsampling, so that small patterns survive closely.
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(rgba.data() + std::size_t(c.next_scanline) * w * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // `mem` and `size` hold their final values only after jpeg_finish_compress. The buffer came from
  // the library's malloc, so it is copied and then freed here.
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

Bytes webp_lossless_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
  std::uint8_t* mem = nullptr;
  // The stride is in bytes. A failed encode returns 0 and so gives an empty result. The simple API
  // may change the colour of fully transparent pixels, so only pixels with some alpha are sure to
  // survive exactly.
  const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &mem);
  Bytes out(mem, mem + n);
  WebPFree(mem);
  return out;
}

// `indices` holds at least fw * fh entries, row by row, and every frame reads the same ones. The
// screen may differ in size from the frame, which sits at its top left corner.
Bytes gif_bytes(std::uint16_t sw, std::uint16_t sh, std::uint16_t fw, std::uint16_t fh,
                const std::vector<std::uint8_t>& indices, int frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* d, int n) {
        static_cast<Bytes*>(g->UserData)->insert(static_cast<Bytes*>(g->UserData)->end(), d, d + n);
        // Returning the full count tells giflib that the write succeeded.
        return n;
      },
      &error);
  GifColorType colours[2] = {{0, 0, 0}, {10, 200, 30}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  // Selects GIF89a, which the graphics control extension needs, and must precede the screen
  // descriptor that writes the version.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, sw, sh, 1, 0, map);
  const GifByteType gce[4] = {1, 0, 0, 0};  // transparent index 0
  std::vector<GifPixelType> line(fw);
  for (int frame = 0; frame < frames; ++frame) {
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    // Without a map of its own the frame uses the global palette.
    EGifPutImageDesc(gif, 0, 0, fw, fh, false, nullptr);
    for (std::uint16_t y = 0; y < fh; ++y) {
      std::copy(indices.begin() + std::ptrdiff_t(y) * fw, indices.begin() + std::ptrdiff_t(y + 1) * fw, line.begin());
      EGifPutLine(gif, line.data(), fw);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes bmp_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
  // Version 4 header, 32-bit BI_BITFIELDS with an alpha mask, rows top to bottom (negative height).
  Bytes out{'B', 'M'};
  // A 2 × 2 image has 16 bytes of pixels after a 122-byte header, 138 in all.
  const std::uint32_t pixels = w * h * 4, header = 14 + 108;
  append_le(out, header + pixels, 4);
  append_le(out, 0, 4);
  append_le(out, header, 4);
  append_le(out, 108, 4);
  append_le(out, w, 4);
  append_le(out, std::uint32_t(-std::int32_t(h)), 4);
  append_le(out, 1, 2);
  append_le(out, 32, 2);
  append_le(out, 3, 4);
  append_le(out, pixels, 4);
  append_le(out, 2835, 4);
  append_le(out, 2835, 4);
  append_le(out, 0, 4);
  append_le(out, 0, 4);
  // Red is the lowest byte of each little-endian word, so the RGBA input can be copied below
  // without reordering.
  for (std::uint32_t mask : {0x000000ffu, 0x0000ff00u, 0x00ff0000u, 0xff000000u}) append_le(out, mask, 4);
  out.insert(out.end(), {'B', 'G', 'R', 's'});
  out.resize(out.size() + 36 + 12, 0);  // endpoints and gamma, unused with sRGB
  out.insert(out.end(), rgba.begin(), rgba.end());
  return out;
}

// Packets stay within a row, as the inner loop ends at w. With `rle`, a row A A A B C becomes 0x82
// A, then 0x01 B C.
Bytes tga_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool rle) {
  Bytes out{0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  append_le(out, w, 2);
  append_le(out, h, 2);
  out.insert(out.end(), {32, 0x28});  // 32 bits, 8 of alpha, top-left origin
  const auto bgra = [&](std::size_t i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    out.insert(out.end(), {p[2], p[1], p[0], p[3]});
  };
  const auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&rgba[a * 4], &rgba[b * 4], 4) == 0; };
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = y * w;
    for (std::size_t x = 0; x < w;) {
      if (!rle) {
        bgra(row + x++);
        continue;
      }
      std::size_t n = 1;
      // The bounds test comes first so that the last pixel of a row is not compared with the next
      // row.
      if (x + 1 < w && same(row + x, row + x + 1)) {
        while (x + n < w && n < 128 && same(row + x, row + x + n)) ++n;
        // The top bit marks a run and the low seven bits hold the length less one, which is why n
        // stops at 128.
        out.push_back(std::uint8_t(0x80 | (n - 1)));
        bgra(row + x);
      } else {
        while (x + n < w && n < 128 && !same(row + x + n - 1, row + x + n)) ++n;
        // A raw packet ends with the first pixel of a following run: A B B B becomes 0x01 A B,
        // then 0x81 B.
        out.push_back(std::uint8_t(n - 1));
        for (std::size_t i = 0; i < n; ++i) bgra(row + x + i);
      }
      x += n;
    }
  }
  return out;
}

Bytes ppm_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
  const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes out(header.begin(), header.end());
  // Covers the whole of `rgba` rather than w * h pixels, so its size must match the header and be
  // a multiple of 4.
  for (std::size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return out;
}

Bytes hdr_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool rle) {
  const std::string header =
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
  Bytes out(header.begin(), header.end());
  // Exponents are biased by 128 and mantissas count in 256ths, so 136 scales by 2^(136 - 128 - 8)
  // = 1 and a byte of 43 reads as about 43.
  const auto rgbe = [&](std::size_t i, int k) { return k < 3 ? rgba[i * 4 + std::size_t(k)] : std::uint8_t(136); };
  for (std::size_t y = 0; y < h; ++y) {
    if (!rle) {
      for (std::size_t x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) out.push_back(rgbe(y * w + x, k));
      continue;
    }
    // The marker of a run-length scanline, with the width high byte first: w = 300 gives 2, 2, 1,
    // 44.
    out.insert(out.end(), {2, 2, std::uint8_t(w >> 8), std::uint8_t(w)});
    for (int k = 0; k < 4; ++k)
      for (std::size_t x = 0; x < w; x += 128) {
        // Each component is stored as a plane of its own. Counts above 128 would mean a run, so
        // literals are cut at 128: a width of 300 gives 128, 128 and 44.
        const std::size_t n = std::min<std::size_t>(128, w - x);
        out.push_back(std::uint8_t(n));
        for (std::size_t i = 0; i < n; ++i) out.push_back(rgbe(y * w + x + i, k));
      }
  }
  return out;
}

Bytes farbfeld_header(std::uint32_t w, std::uint32_t h) {
  Bytes out{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  append_be(out, w, 4);
  append_be(out, h, 4);
  return out;
}

void write_tiff(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("tiff open failed");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Unassociated alpha: the colours are stored as given, not multiplied by alpha.
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  // The whole image is one strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  for (std::uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(rgba.data() + std::size_t(y) * w * 4), y);
  TIFFClose(t);
}

void write_exr(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, float r, float g, float b,
               float a) {
  std::vector<Imf::Rgba> px(std::size_t(w) * h, Imf::Rgba(r, g, b, a));
  Imf::RgbaOutputFile file(path.c_str(), int(w), int(h), Imf::WRITE_RGBA);
  // Strides count pixels, not bytes: 1 to the next column, w to the next row.
  file.setFrameBuffer(px.data(), 1, w);
  file.writePixels(int(h));
}

Bytes gray_profile_bytes() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.0);
  Bytes out = save_profile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  return out;
}

Bytes rec2020_profile_bytes() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // One curve serves all three channels and is freed once, after the profile has been saved.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  Bytes out = save_profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return out;
}

Bytes lab_profile_bytes() { return save_profile(cmsCreateLab4Profile(nullptr)); }
Bytes srgb_profile_bytes() { return save_profile(cmsCreate_sRGBProfile()); }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-image-XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the folder, so `tmpl` holds the real name only
  // after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::file(const std::string& name, const Bytes& content) const {
  const auto p = path_ / name;
  // The stream is a temporary, closed at the end of this statement, so the content has been
  // flushed before the path is returned. An existing file of that name is overwritten.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  return p;
}

}  // namespace qv::testing
