// The export PNG writer filters rows and deflates pieces in parallel; libpng reading the file
// back checks the joined zlib stream (its checksum included) and every chunk's CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image/color_convert.hpp"
#include "image/decode.hpp"
#include "image/export_codec.hpp"
#include "image/png_encode.hpp"

namespace qv::image {
namespace {

// Noise, flat runs, horizontal and vertical ramps: every row filter wins somewhere, and the
// repeats across piece borders need the previous piece's dictionary.
Bytes mixed_content(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      const std::uint32_t band = (y / 37 + x / 101) % 4;
      for (int c = 0; c < 4; ++c)
        p[c] = band == 0   ? std::uint8_t(rng())
               : band == 1 ? std::uint8_t(x * (c + 1))
               : band == 2 ? std::uint8_t(y * 3 + c)
                           : std::uint8_t(x / 7 * 13 + y / 5 * 7 + c * 50);
    }
  return px;
}

TEST(PngExport, ReadsBackExactlyWithItsTags) {
  struct Case {
    std::uint32_t w, h;  // from one pixel to several deflate pieces
  } cases[] = {{1, 1}, {1, 9}, {9, 1}, {17, 5}, {1000, 700}};
  for (const auto& c : cases)
    for (CanvasColorSpace space : {CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3}) {
      const Bytes px = mixed_content(c.w, c.h);
      auto png = encode_export_image(px, c.w, c.h, ImageExportFormat::Png, std::nullopt, space);
      ASSERT_TRUE(png.ok()) << png.error();
      auto back = decode_image_bytes(*png, ImageFormat::Png);
      ASSERT_TRUE(back.ok()) << c.w << "x" << c.h << ": " << back.error();
      EXPECT_EQ(back->width, c.w);
      EXPECT_EQ(back->height, c.h);
      EXPECT_TRUE(back->pixels == px) << c.w << "x" << c.h;
      ASSERT_TRUE(back->icc.has_value());
      EXPECT_EQ(*back->icc, builtin_profile_bytes(space));
      ASSERT_TRUE(back->cicp.has_value());
      EXPECT_EQ(back->cicp->primaries, space == CanvasColorSpace::Srgb ? 1 : 12);
    }
}

// An opaque picture written without alpha reads back to the same pixels, fully opaque, with
// each row's filter chosen or Paeth on every row.
TEST(PngExport, RgbReadsBackAsTheOpaquePicture) {
  for (auto rows : {image::PngRowFilter::adaptive, image::PngRowFilter::paeth})
  for (auto [w, h] : {std::pair{1u, 1u}, {17u, 5u}, {1000u, 700u}}) {
    const Bytes rgba = mixed_content(w, h);
    Bytes rgb(std::size_t(w) * h * 3), opaque(rgba);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
      std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
      opaque[i * 4 + 3] = 255;
    }
    Bytes png;
    ASSERT_TRUE(image::write_png_rgb8(rgb, w, h, 6, [&](const std::uint8_t* d, std::size_t n) -> Status<> {
                  png.insert(png.end(), d, d + n);
                  return ok_unit;
                }, rows).ok());
    EXPECT_EQ(png[25], 2) << "colour type RGB";
    auto back = decode_image_bytes(png, ImageFormat::Png);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(back->pixels == opaque) << w << "x" << h;
  }
}

// Over 32 MiB of filtered rows: the second band continues the first one's stream.
TEST(PngExport, BandsJoinIntoOneStream) {
  const std::uint32_t w = 2900, h = 2900;
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * i) >> 9);
  auto png = encode_export_image(px, w, h, ImageExportFormat::Png, std::nullopt, CanvasColorSpace::Srgb);
  ASSERT_TRUE(png.ok()) << png.error();
  auto back = decode_image_bytes(*png, ImageFormat::Png);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->pixels == px);
}

TEST(PngExport, SinkFailureIsTheError) {
  const Bytes px = mixed_content(4, 4);
  int calls = 0;
  ByteSink failing = [&](const std::uint8_t*, std::size_t) -> Status<> {
    if (++calls > 3) return Err{std::string("disk full")};
    return ok_unit;
  };
  auto s = write_export_png(px, 4, 4, CanvasColorSpace::Srgb, failing);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("disk full"), std::string::npos) << s.error();
}

}  // namespace
}  // namespace qv::image
