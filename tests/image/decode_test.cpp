// Reading image files: formats, size limits before allocation, corrupt and truncated input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "fixtures.hpp"
#include "image/decode.hpp"
#include "image/image_types.hpp"

namespace qv {
namespace {

using testing::TempDir;

struct Written {
  std::string name;
  std::function<std::filesystem::path(const TempDir&)> write;
  Bytes expected;
  int tolerance;  // per channel
};

// A 3 × 2 pattern in every format the tests can write.
std::vector<Written> pattern_files() {
  const Bytes rgba = testing::pattern_rgba(3, 2);
  Bytes opaque = rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  return {
      {"png", [=](const TempDir& d) { return d.file("a.png", testing::png_bytes(3, 2, rgba)); }, rgba, 0},
      {"webp", [=](const TempDir& d) { return d.file("a.webp", testing::webp_lossless_bytes(3, 2, rgba)); }, rgba, 0},
      {"bmp", [=](const TempDir& d) { return d.file("a.bmp", testing::bmp_bytes(3, 2, rgba)); }, rgba, 0},
      {"tga", [=](const TempDir& d) { return d.file("a.tga", testing::tga_bytes(3, 2, rgba, true)); }, rgba, 0},
      {"ppm", [=](const TempDir& d) { return d.file("a.ppm", testing::ppm_bytes(3, 2, rgba)); }, opaque, 0},
      // libtiff's reader premultiplies; undoing it may lose one step.
      {"tiff",
       [=](const TempDir& d) {
         testing::write_tiff(d.path() / "a.tif", 3, 2, rgba);
         return d.path() / "a.tif";
       },
       rgba, 1},
      {"jpeg", [=](const TempDir& d) { return d.file("a.jpg", testing::jpeg_bytes(3, 2, opaque)); }, opaque, 12},
  };
}

TEST(ImageDecode, ReadsEachFormatToStraightRgba) {
  TempDir dir;
  for (const auto& f : pattern_files()) {
    SCOPED_TRACE(f.name);
    auto r = image::decode_image_file(f.write(dir).string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->width, 3u);
    EXPECT_EQ(r->height, 2u);
    ASSERT_EQ(r->pixels.size(), f.expected.size());
    for (std::size_t i = 0; i < f.expected.size(); ++i) {
      const int tolerance = i % 4 == 3 ? 0 : f.tolerance;
      EXPECT_NEAR(r->pixels[i], f.expected[i], tolerance) << "pixel " << i / 4 << " channel " << i % 4;
    }
  }
}

// A smooth 320 × 160 picture, so a reduced read and an area average of the whole agree closely.
Bytes gentle_waves_rgba() {
  Bytes out(320 * 160 * 4);
  for (std::uint32_t y = 0; y < 160; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) {
      std::uint8_t* p = &out[(y * 320 + x) * 4];
      p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.05));
      p[1] = std::uint8_t(128 + 100 * std::cos(y * 0.07));
      p[2] = std::uint8_t(128 + 60 * std::sin((x + y) * 0.03));
      p[3] = 255;
    }
  return out;
}

// Mean absolute difference of the RGB channels after shrinking `big` by whole blocks to `small`'s size.
double block_difference(const image::DecodedImage& big, const image::DecodedImage& small) {
  const std::uint32_t fx = big.width / small.width, fy = big.height / small.height;
  double total = 0;
  for (std::uint32_t y = 0; y < small.height; ++y)
    for (std::uint32_t x = 0; x < small.width; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (std::uint32_t j = 0; j < fy; ++j)
          for (std::uint32_t i = 0; i < fx; ++i) sum += big.pixels[((y * fy + j) * big.width + x * fx + i) * 4 + c];
        total += std::abs(sum / (fx * fy) - small.pixels[(y * small.width + x) * 4 + c]);
      }
  return total / (small.width * small.height * 3.0);
}

TEST(ImageDecode, ReducedReadsCoverTheAskedSize) {
  const Bytes rgba = gentle_waves_rgba();
  const Bytes jpeg = testing::jpeg_bytes(320, 160, rgba), webp = testing::webp_lossless_bytes(320, 160, rgba),
              png = testing::png_bytes(320, 160, rgba);
  struct Case {
    const Bytes* file;
    image::ImageFormat format;
    std::uint32_t ask_w, ask_h, w, h;
  };
  using F = image::ImageFormat;
  const Case cases[] = {
      {&jpeg, F::Jpeg, 64, 32, 80, 40},    {&jpeg, F::Jpeg, 100, 20, 160, 80}, {&jpeg, F::Jpeg, 161, 1, 320, 160},
      {&jpeg, F::Jpeg, 0, 0, 40, 20},      {&webp, F::WebP, 64, 32, 80, 40},   {&webp, F::WebP, 81, 40, 160, 80},
      {&webp, F::WebP, 300, 150, 320, 160}, {&png, F::Png, 64, 32, 320, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.format)) + " asked " + std::to_string(c.ask_w) + "x" + std::to_string(c.ask_h));
    auto whole = image::decode_image_bytes(*c.file, c.format);
    auto reduced = image::decode_image_bytes_covering(*c.file, c.format, c.ask_w, c.ask_h);
    ASSERT_TRUE(whole.ok() && reduced.ok());
    EXPECT_EQ(reduced->width, c.w);
    EXPECT_EQ(reduced->height, c.h);
    ASSERT_EQ(reduced->pixels.size(), std::size_t(c.w) * c.h * 4);
    // The reduced picture is the whole one averaged down, not a corner or a stretched stride.
    EXPECT_LT(block_difference(*whole, *reduced), 3.0);
  }
  // Inks are turned into colours at the reduced size too: Adobe's inverted "no ink" is white.
  auto cmyk = image::decode_image_bytes_covering(testing::jpeg_bytes(64, 32, Bytes(64 * 32 * 4, 255), true), F::Jpeg,
                                                 16, 8);
  ASSERT_TRUE(cmyk.ok()) << cmyk.error();
  EXPECT_EQ(cmyk->width, 16u);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(cmyk->pixels[std::size_t(c)], 255, 2) << c;
}

TEST(ImageDecode, FormatComesFromContentBeforeExtension) {
  TempDir dir;
  // A PNG under a JPEG name decodes as PNG; an unknown head falls back to the extension in
  // any case, and a dot in a folder name is no extension.
  auto png = image::decode_image_file(
      dir.file("really_png.jpg", testing::png_bytes(3, 2, testing::pattern_rgba(3, 2))).string());
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(png->width, 3u);
  EXPECT_EQ(image::identify_image_format(Bytes{1, 2, 3}, "x.TGA"), image::ImageFormat::Tga);
  EXPECT_EQ(image::identify_image_format(Bytes{1, 2, 3}, "dir.png/notes"), std::nullopt);
}

TEST(ImageDecode, CmykJpegBecomesRgb) {
  TempDir dir;
  // Inverted inks: no cyan and no black with full magenta and yellow is red; all 255 is white.
  auto r = image::decode_image_file(
      dir.file("cmyk.jpg", testing::jpeg_bytes(2, 1, Bytes{255, 0, 0, 255, 255, 255, 255, 255}, true)).string());
  ASSERT_TRUE(r.ok()) << r.error();
  const Bytes expected{255, 0, 0, 255, 255, 255, 255, 255};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(r->pixels[i], expected[i], 6) << i;
}

TEST(ImageDecode, GifFirstFrameOverTransparentScreen) {
  TempDir dir;
  // A 2 × 1 frame on a 3 × 2 screen: index 1 opaque green-ish, index 0 transparent.
  auto r = image::decode_image_file(dir.file("a.gif", testing::gif_bytes(3, 2, 2, 1, {1, 0})).string());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->width, 3u);
  Bytes expected(3 * 2 * 4, 0);
  expected[0] = 10, expected[1] = 200, expected[2] = 30, expected[3] = 255;
  EXPECT_EQ(r->pixels, expected);
}

// An icon directory with one entry holding `entry`.
Bytes ico_with(std::uint8_t w, std::uint8_t h, const Bytes& entry) {
  Bytes out{0, 0, 1, 0, 1, 0, w, h, 0, 0, 1, 0, 32, 0};
  for (std::uint32_t v : {std::uint32_t(entry.size()), 22u})
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

TEST(ImageDecode, IconEntries) {
  TempDir dir;
  const Bytes rgba{1, 2, 3, 255, 4, 5, 6, 128};
  // A 2 × 1 bitmap: BGRA rows bottom to top, the height counting the AND mask, then the mask.
  Bytes dib{40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
  dib.resize(40, 0);
  dib.insert(dib.end(), {3, 2, 1, 255, 6, 5, 4, 128, 0, 0, 0, 0});
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"png entry", ico_with(2, 1, testing::png_bytes(2, 1, rgba))},
      {"bitmap entry", ico_with(2, 1, dib)},
  };
  for (const auto& c : cases) {
    auto r = image::decode_image_file(dir.file("a.ico", c.file).string());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->width, 2u) << c.name;
    EXPECT_EQ(r->pixels, rgba) << c.name;
  }
  Bytes outside = ico_with(2, 1, dib);
  outside[18] = 0xff;  // entry offset far past the end
  EXPECT_TRUE(
      image::decode_image_file(dir.file("b.ico", outside).string()).error().starts_with("Cannot decode image: "));
}

TEST(ImageDecode, OpenExrBecomesStraightSrgb) {
  TempDir dir;
  testing::write_exr(dir.path() / "half.exr", 2, 1, 0.25f, 0.0f, 1.0f, 0.5f);
  auto r = image::decode_image_file((dir.path() / "half.exr").string());
  ASSERT_TRUE(r.ok()) << r.error();
  // 0.25 / 0.5 = 0.5 on the sRGB curve is about 0.735.
  EXPECT_NEAR(r->pixels[0], 0.735 * 255, 1.0);
  EXPECT_EQ(r->pixels[1], 0);
  EXPECT_EQ(r->pixels[2], 255);  // 1 / 0.5 clamps to 1
  EXPECT_EQ(r->pixels[3], 128);

  struct Case {
    float r, a;
    const char* error;
  } cases[] = {
      {0.25f, 1.5f, "OpenEXR alpha sample is outside 0\u20131"},
      {0.25f, -0.5f, "OpenEXR alpha sample is outside 0\u20131"},
      {0.25f, INFINITY, "Non-finite OpenEXR alpha sample"},
      {NAN, 1.0f, "Non-finite OpenEXR colour sample"},
  };
  for (const auto& c : cases) {
    testing::write_exr(dir.path() / "bad.exr", 1, 1, c.r, 0, 0, c.a);
    auto bad = image::decode_image_file((dir.path() / "bad.exr").string());
    ASSERT_FALSE(bad.ok()) << c.error;
    EXPECT_EQ(bad.error(), c.error);
  }
  testing::write_exr(dir.path() / "clear.exr", 1, 1, 0.7f, 0.7f, 0.7f, 0.0f);
  auto clear = image::decode_image_file((dir.path() / "clear.exr").string());
  ASSERT_TRUE(clear.ok());
  EXPECT_EQ(clear->pixels, (Bytes{0, 0, 0, 0}));
}

TEST(ImageDecode, SizeLimitsApplyBeforePixelsAreRead) {
  TempDir dir;
  const std::string edge = "Image dimensions exceed maximum edge of 16384 px";
  const std::string area = "Image dimensions exceed maximum area of 67108864 pixels";
  const Bytes wide(16385 * 4, 255);
  // Headers that claim sizes their files cannot hold: decoding them would need gigabytes.
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::string error;
  } cases[] = {
      {"png area", dir.file("area.png", testing::png_header_only(8193, 8192)), area},
      {"png huge", dir.file("huge.png", testing::png_header_only(1000000, 1000000)), edge},
      // libpng refuses a zero side itself.
      {"png zero", dir.file("zero.png", testing::png_header_only(0, 5)), "Cannot decode image: "},
      {"png edge", dir.file("edge.png", testing::png_bytes(16385, 1, wide)), edge},
      {"jpeg edge", dir.file("edge.jpg", testing::jpeg_bytes(16385, 1, wide)), edge},
      {"gif area", dir.file("area.gif", testing::gif_bytes(8193, 8192, 1, 1, {1})), area},
      {"gif zero", dir.file("zero.gif", testing::gif_bytes(0, 4, 1, 1, {1})), "Image dimensions must be positive"},
      {"farbfeld edge", dir.file("edge.ff", testing::farbfeld_header(20000, 1)), edge},
      {"farbfeld area", dir.file("area.ff", testing::farbfeld_header(8193, 8192)), area},
      {"bmp area",
       dir.file("area.bmp",
                [] {
                  Bytes b = testing::bmp_bytes(1, 1, {1, 2, 3, 4});
                  b[18] = 0x01, b[19] = 0x20;                              // width 8193
                  b[22] = 0x00, b[23] = 0xe0, b[24] = 0xff, b[25] = 0xff;  // height −8192
                  return b;
                }()),
       area},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = image::decode_image_file(c.file.string());
    ASSERT_FALSE(r.ok());
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }
  testing::write_tiff(dir.path() / "edge.tif", 16385, 1, wide);
  EXPECT_EQ(image::decode_image_file((dir.path() / "edge.tif").string()).error(), edge);
  testing::write_exr(dir.path() / "edge.exr", 16385, 1, 0, 0, 0, 1);
  EXPECT_EQ(image::decode_image_file((dir.path() / "edge.exr").string()).error(), edge);
}

TEST(ImageDecode, TruncatedAndCorruptFilesFailCleanly) {
  TempDir dir;
  for (const auto& f : pattern_files()) {
    const auto path = f.write(dir);
    Bytes whole;
    {
      std::ifstream in(path, std::ios::binary);
      whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Cut at several points, and flip bytes after the magic, for every format.
    for (std::size_t keep : {whole.size() / 2, whole.size() - 1, std::size_t(12)}) {
      SCOPED_TRACE(f.name + " cut to " + std::to_string(keep));
      Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
      auto r = image::decode_image_file(dir.file("cut." + f.name, cut).string());
      if (!r.ok()) {
        EXPECT_TRUE(r.error().starts_with("Cannot decode image: ")) << r.error();
      }
    }
    Bytes garbled = whole;
    for (std::size_t i = 8; i < garbled.size(); i += 3) garbled[i] ^= 0x5a;
    auto r = image::decode_image_file(dir.file("garbled." + f.name, garbled).string());
    if (!r.ok()) {
      EXPECT_TRUE(r.error().starts_with("Cannot decode image: ") || r.error().starts_with("Image dimensions"))
          << f.name << ": " << r.error();
    }
  }
  // Formats with a truncated header must fail, not decode.
  for (const char* name : {"t.png", "t.jpg", "t.gif", "t.webp", "t.tif", "t.exr", "t.bmp", "t.ff"}) {
    auto r = image::decode_image_file(dir.file(name, Bytes{0x00, 0x01}).string());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_TRUE(r.error().starts_with("Cannot decode image: ")) << name << ": " << r.error();
  }
}

// A file whose data ends early is an error naming what is missing, never a picture padded
// with zeros: each format cut at several lengths, the header kept.
TEST(ImageDecode, FilesCutShortAreErrors) {
  using F = image::ImageFormat;
  const std::uint32_t w = 64, h = 48;
  const Bytes rgba = testing::pattern_rgba(w, h);
  Bytes opaque = rgba, runs = rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  // Equal pixels at the start of each row, so the run-length files hold runs and literals.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 1; x < 20; ++x) std::copy_n(&rgba[y * w * 4], 4, &runs[(y * w + x) * 4]);
  std::vector<std::uint8_t> indices(w * h);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = std::uint8_t(i % 3 == 0);
  struct Case {
    const char* name;
    Bytes whole;
    F format;
    std::string missing;
  } cases[] = {
      {"bmp", testing::bmp_bytes(w, h, rgba), F::Bmp, "truncated BMP pixel data"},
      {"tga", testing::tga_bytes(w, h, rgba, false), F::Tga, "truncated TGA pixel data"},
      {"tga rle", testing::tga_bytes(w, h, runs, true), F::Tga, "truncated TGA pixel data"},
      {"ppm", testing::ppm_bytes(w, h, rgba), F::Pnm, "truncated PNM pixel data"},
      {"hdr", testing::hdr_bytes(w, h, rgba, false), F::Hdr, "truncated HDR pixel data"},
      {"hdr rle", testing::hdr_bytes(w, h, rgba, true), F::Hdr, "truncated HDR run-length data"},
      {"jpeg", testing::jpeg_bytes(w, h, opaque), F::Jpeg, "Premature end of JPEG file"},
      {"animated gif", testing::gif_bytes(w, h, w, h, indices, 3), F::Gif, "truncated GIF data"},
  };
  for (const auto& c : cases) {
    auto whole = image::decode_image_bytes(c.whole, c.format);
    ASSERT_TRUE(whole.ok()) << c.name << ": " << whole.error();
    EXPECT_EQ(whole->width, w) << c.name;
    EXPECT_EQ(whole->height, h) << c.name;
    // A GIF's last byte is its trailer, which a file may leave out; all frames are whole.
    const std::size_t n = c.whole.size(), last = c.format == F::Gif ? n - 2 : n - 1;
    for (std::size_t keep : {n / 4, n / 2, n * 3 / 4, last}) {
      SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(keep) + " of " + std::to_string(n));
      auto r = image::decode_image_bytes(std::span(c.whole).first(keep), c.format);
      ASSERT_FALSE(r.ok()) << r->width << " x " << r->height;
      EXPECT_EQ(r.error(), "Cannot decode image: " + c.missing);
    }
  }
  const Bytes no_trailer(cases[7].whole.begin(), cases[7].whole.end() - 1);
  EXPECT_TRUE(image::decode_image_bytes(no_trailer, F::Gif).ok());

  // The densest file stb reads, one grey run of 128 pixels in every two bytes, still decodes.
  Bytes grey{0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 64, 0, 8, 0x20};
  for (int i = 0; i < 1024 * 64 / 128; ++i) grey.insert(grey.end(), {0xff, 77});
  auto dense = image::decode_image_bytes(grey, F::Tga);
  ASSERT_TRUE(dense.ok()) << dense.error();
  EXPECT_EQ(dense->width, 1024u);
  EXPECT_EQ(Bytes(dense->pixels.end() - 4, dense->pixels.end()), (Bytes{77, 77, 77, 255}));

  // Headers alone that claim large pictures.
  using namespace std::literals;
  const std::pair<std::string_view, F> headers[] = {
      {"P6\n16384 4096\n255\n", F::Pnm},
      {"\0\0\x0a\0\0\0\0\0\0\0\0\0\0\x10\0\x10\x20\x28\x81\x10"sv, F::Tga},
  };
  for (const auto& [bytes, format] : headers) {
    auto r = image::decode_image_bytes(Bytes(bytes.begin(), bytes.end()), format);
    ASSERT_FALSE(r.ok()) << bytes.size() << " bytes: " << r->width << " x " << r->height;
    EXPECT_TRUE(r.error().starts_with("Cannot decode image: truncated ")) << r.error();
  }
}

// The PNM files whose reading this stb gets wrong are refused: 16-bit samples it takes in the
// wrong byte order (and once read past its buffer widening), header numbers past an int.
TEST(ImageDecode, PnmThatStbMisreadsIsRefused) {
  using namespace std::literals;
  const std::pair<std::string_view, std::string> cases[] = {
      {"P6\n2 1\n65535\n\x12\x34\x56\x78\x9a\xbc\xff\xff\x00\x00\x80\x00"sv, "16-bit PNM files are not supported"},
      {"P5\n2 1\n1000\n\x03\xe8\x01\xf4"sv, "16-bit PNM files are not supported"},
      {"P5\n1 2147483648\n255\n\x01"sv, "PNM header number too large"},
      {"P5 # a comment\n\t1 1 9999999999\n\x01"sv, "PNM header number too large"},
  };
  for (const auto& [file, error] : cases) {
    auto r = image::decode_image_bytes(Bytes(file.begin(), file.end()), image::ImageFormat::Pnm);
    ASSERT_FALSE(r.ok()) << file;
    EXPECT_EQ(r.error(), "Cannot decode image: " + error) << file;
  }
  // Numbers in comments count for nothing.
  const auto fits = "P5 # 99999999999\n1 1 # 99999999999\n255\n\x07"sv;
  auto r = image::decode_image_bytes(Bytes(fits.begin(), fits.end()), image::ImageFormat::Pnm);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pixels, (Bytes{7, 7, 7, 255}));
}

// stb sniffs formats of its own (JPEG, PNG, GIF, PSD, PIC) whatever it is asked for; a file
// chosen by its extension only reaches the loader of that format. A JPEG behind a fill byte
// escapes the JPEG magic and would reach stb's JPEG loader.
TEST(ImageDecode, OnlyTheNamedStbLoaderReadsTheFile) {
  using F = image::ImageFormat;
  Bytes jpeg = testing::jpeg_bytes(2, 2, testing::pattern_rgba(2, 2));
  jpeg.insert(jpeg.begin(), 0xff);
  const std::pair<F, const char*> cases[] = {{F::Tga, "TGA"}, {F::Bmp, "BMP"}, {F::Pnm, "PNM"}, {F::Hdr, "HDR"}};
  for (const auto& [format, name] : cases) {
    auto r = image::decode_image_bytes(jpeg, format);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Cannot decode image: unsupported " + std::string(name) + " file");
  }
}

// A 2 × 1 BMP of `bpp` bits with the given palette (blue, green, red) and one row of indices.
Bytes paletted_bmp(int bpp, const std::vector<Rgba8>& palette, const Bytes& row) {
  Bytes out{'B', 'M'};
  const auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  };
  const std::uint32_t offset = 14 + 40 + 4 * std::uint32_t(palette.size());
  for (std::uint32_t v : {offset + 4, 0u, offset, 40u, 2u, 1u}) le(v, 4);
  le(1, 2);
  le(std::uint32_t(bpp), 2);
  for (std::uint32_t v : {0u, 4u, 0u, 0u, std::uint32_t(palette.size()), 0u}) le(v, 4);
  for (const Rgba8& c : palette) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), row.begin(), row.end());
  out.resize(offset + 4, 0);
  return out;
}

// stb leaves palette entries past the file's uninitialised: an index beyond the palette, or
// no palette at all, is refused rather than painted with stack memory.
TEST(ImageDecode, BmpIndicesStayInsideThePalette) {
  const std::vector<Rgba8> two = {{30, 20, 10, 0}, {60, 50, 40, 0}};
  auto inside = image::decode_image_bytes(paletted_bmp(4, two, {0x10}), image::ImageFormat::Bmp);
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(inside->pixels, (Bytes{40, 50, 60, 255, 10, 20, 30, 255}));
  Bytes no_palette = paletted_bmp(8, two, {0, 1});
  no_palette[10] = 0;  // pixel offset 0, before the header's end
  for (const Bytes& file :
       {paletted_bmp(4, two, {0x15}), paletted_bmp(8, two, {1, 2}), paletted_bmp(1, {two[0]}, {0x40}), no_palette}) {
    auto r = image::decode_image_bytes(file, image::ImageFormat::Bmp);
    ASSERT_FALSE(r.ok()) << r->pixels.size();
    EXPECT_EQ(r.error(), "Cannot decode image: BMP palette does not cover its colour indices");
  }
}

TEST(ImageDecode, RunLengthRadianceScanlines) {
  using namespace std::literals;
  // 8 wide, so one run-length scanline: a run of 8 for each of R, G, B and the exponent.
  const std::string_view whole =
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\x02\x02\x00\x08\x88\x80\x88\x40\x88\x20\x88\x81"sv;
  const auto decode = [](std::string_view bytes) {
    return image::decode_image_bytes(Bytes(bytes.begin(), bytes.end()), image::ImageFormat::Hdr);
  };
  auto r = decode(whole);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->width, 8u);
  EXPECT_EQ(Bytes(r->pixels.begin(), r->pixels.begin() + 4), (Bytes{255, 128, 64, 255}));
  // Scanlines that end early once made the decoder read zero counts forever.
  for (std::size_t cut : {std::size_t(8), std::size_t(4), std::size_t(3)}) {
    auto truncated = decode(whole.substr(0, whole.size() - cut));
    ASSERT_FALSE(truncated.ok()) << cut;
    EXPECT_EQ(truncated.error(), "Cannot decode image: truncated HDR run-length data");
  }
}

TEST(ImageDecode, OpenAndIdentifyFailures) {
  TempDir dir;
  EXPECT_EQ(image::decode_image_file((dir.path() / "missing.png").string()).error(),
            "Failed to open image: No such file or directory");
  EXPECT_EQ(image::decode_image_file(dir.file("notes.txt", Bytes{'h', 'i', '\n'}).string()).error(),
            "Unknown image format");
  EXPECT_EQ(image::decode_image_file(dir.file("empty", Bytes{}).string()).error(), "Unknown image format");
  auto fake = image::decode_image_file(dir.file(".png", Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'}).string());
  EXPECT_TRUE(fake.error().starts_with("Cannot decode image: ")) << fake.error();
  EXPECT_EQ(image::decode_image_file(dir.path().string()).error(), "Failed to open image: not a regular file");
}

}  // namespace
}  // namespace qv
