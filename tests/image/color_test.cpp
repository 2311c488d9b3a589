// Conversion of loaded files to Display P3: cICP, embedded ICC profiles, none at all.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/color_convert.hpp"
#include "state/image_state.hpp"

namespace qv {
namespace {

using testing::TempDir;

// Two pixels: saturated red, which shifts visibly between gamuts, and a neutral grey, which must
// not. The red's alpha of 200 would reveal a conversion that touched or reset alpha.
const Bytes kRedAndGrey{255, 0, 0, 200, 128, 128, 128, 255};

// Stores the file through the image state and answers its pixels, or the error text.
Result<Bytes> load(const TempDir& dir, const std::string& name, const Bytes& file) {
  // A fresh manager for each file keeps one load from influencing the next. Refused files return
  // before the expectations below, so callers can compare the error text.
  ImageStateManager m;
  auto r = m.decode_image_file_rgba(dir.file(name, file).string());
  if (!r.ok()) return Err{r.error()};
  EXPECT_EQ(*m.image_color_space(), CanvasColorSpace::DisplayP3);
  EXPECT_FALSE(m.blank_canvas_fill_color()->has_value());
  return m.image_snapshot()->pixels;
}

// Expects the two pixels of kRedAndGrey in their original order and reads all eight bytes, so
// callers must check that the load succeeded first.
void expect_srgb_red_in_p3(const Bytes& px) {
  // sRGB red inside the wider P3 gamut, alpha untouched; neutral grey stays neutral.
  EXPECT_NEAR(px[0], 234, 2);
  EXPECT_NEAR(px[1], 51, 3);
  EXPECT_NEAR(px[2], 35, 3);
  EXPECT_EQ(px[3], 200);
  EXPECT_NEAR(px[4], 128, 1);
  EXPECT_NEAR(px[5], 128, 1);
  EXPECT_NEAR(px[6], 128, 1);
  EXPECT_EQ(px[7], 255);
}

// A PNG without a profile, one with an explicit sRGB profile and a plain JPEG must all end up at
// the same P3 red.
TEST(ImageColour, FilesWithoutADescriptionCountAsSrgb) {
  TempDir dir;
  auto png = load(dir, "plain.png", testing::png_bytes(2, 1, kRedAndGrey));
  ASSERT_TRUE(png.ok()) << png.error();
  expect_srgb_red_in_p3(*png);
  auto srgb_icc = load(dir, "icc.png", testing::png_bytes(2, 1, kRedAndGrey, testing::srgb_profile_bytes()));
  ASSERT_TRUE(srgb_icc.ok()) << srgb_icc.error();
  expect_srgb_red_in_p3(*srgb_icc);
  // Both pixels are the same red, so chroma shared between neighbours cannot mix in another
  // colour. The wider tolerances below allow for lossy compression.
  auto jpeg = load(dir, "plain.jpg", testing::jpeg_bytes(2, 1, Bytes{255, 0, 0, 255, 255, 0, 0, 255}));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  EXPECT_NEAR((*jpeg)[0], 234, 4);
  EXPECT_NEAR((*jpeg)[1], 51, 6);
}

TEST(ImageColour, CicpAloneDescribesAPng) {
  TempDir dir;
  const Bytes wide_icc = testing::rec2020_profile_bytes();
  const std::string refused = "Unsupported PNG cICP colour encoding; only SDR sRGB and Display P3 RGB are supported";
  struct Case {
    const char* name;
    // Each refused entry differs from an accepted one in a single byte, so all four bytes are
    // shown to matter: bt2020 changes the first, pq the second, ycbcr the third and limited the
    // last.
    Bytes cicp;
    bool unchanged;     // stored as decoded
    const char* error;  // nullptr: accepted
  } cases[] = {
      // The wide-gamut profile beside the chunk would move every pixel if it were used.
      {"p3", {12, 13, 0, 1}, true, nullptr},
      {"srgb", {1, 13, 0, 1}, false, nullptr},
      {"bt2020", {9, 13, 0, 1}, false, refused.c_str()},
      {"limited", {12, 13, 0, 0}, false, refused.c_str()},
      {"pq", {12, 16, 0, 1}, false, refused.c_str()},
      {"ycbcr", {1, 13, 1, 1}, false, refused.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused cases carry a usable ICC profile as well, so an unsupported chunk must fail the load
    // and not fall back to the profile.
    auto r = load(dir, std::string(c.name) + ".png", testing::png_bytes(2, 1, kRedAndGrey, wide_icc, c.cicp));
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.unchanged)
      EXPECT_EQ(*r, kRedAndGrey);
    else
      expect_srgb_red_in_p3(*r);
  }
}

TEST(ImageColour, EmbeddedProfiles) {
  Bytes gray_px{100, 100, 100, 7};
  ASSERT_TRUE(
      image::convert_rgba_from_icc_profile(gray_px, testing::gray_profile_bytes(), CanvasColorSpace::DisplayP3).ok());
  EXPECT_EQ(gray_px[0], gray_px[1]);
  EXPECT_EQ(gray_px[1], gray_px[2]);
  EXPECT_NEAR(gray_px[0], 170, 2);  // linear 100/255 on the sRGB curve
  EXPECT_EQ(gray_px[3], 7);

  // The target's own profile leaves pixels exactly as they are.
  Bytes p3_px = kRedAndGrey;
  ASSERT_TRUE(image::convert_rgba_from_icc_profile(p3_px, image::builtin_profile_bytes(CanvasColorSpace::DisplayP3),
                                                   CanvasColorSpace::DisplayP3)
                  .ok());
  EXPECT_EQ(p3_px, kRedAndGrey);
  EXPECT_EQ(image::builtin_profile_bytes(CanvasColorSpace::DisplayP3),
            image::builtin_profile_bytes(CanvasColorSpace::DisplayP3));

  // The first case has no profile at all, which shows that the pixel length is checked even then.
  // The Lab profile is refused for its colour model, with a different message from bytes that are
  // no profile.
  struct Case {
    Bytes pixels;
    std::optional<Bytes> profile;
    const char* error;
  } cases[] = {
      {Bytes{1, 2, 3}, std::nullopt, "Colour conversion requires whole RGBA pixels"},
      {kRedAndGrey, Bytes{'n', 'o', 't', 'i', 'c', 'c'}, "Malformed or unsupported image ICC profile"},
      {kRedAndGrey, testing::lab_profile_bytes(), "Unsupported image ICC colour model"},
  };
  // The loop variable is not const because the conversion rewrites the pixels in place.
  for (auto& c : cases) {
    auto s = image::convert_rgba_from_icc_profile(c.pixels, c.profile, CanvasColorSpace::DisplayP3);
    ASSERT_FALSE(s.ok()) << c.error;
    EXPECT_EQ(s.error(), c.error);
  }
  // Five bytes hold one whole pixel and a stray byte, so a check for at least four bytes would not
  // be enough.
  Bytes odd{1, 2, 3, 4, 5};
  EXPECT_EQ(image::convert_rgba_color_space(odd, CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3).error(),
            "Colour conversion requires whole RGBA pixels");
}

TEST(ImageColour, EmbeddedWideProfileIsApplied) {
  TempDir dir;
  auto r = load(dir, "wide.png", testing::png_bytes(2, 1, kRedAndGrey, testing::rec2020_profile_bytes()));
  ASSERT_TRUE(r.ok()) << r.error();
  // Rec. 2020 red lies outside P3 and clips to its red corner.
  EXPECT_GE((*r)[0], 250);
  // Red read as sRGB would leave about 51 here, so a value near zero shows that the embedded
  // profile was used.
  EXPECT_LE((*r)[1], 5);
  EXPECT_EQ((*r)[3], 200);
}

TEST(ImageColour, SrgbAndP3RoundTrip) {
  Bytes px = kRedAndGrey;
  // Equal source and target spaces must leave the bytes exactly alone, not merely close.
  ASSERT_TRUE(image::convert_rgba_color_space(px, CanvasColorSpace::Srgb, CanvasColorSpace::Srgb).ok());
  EXPECT_EQ(px, kRedAndGrey);
  ASSERT_TRUE(image::convert_rgba_color_space(px, CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3).ok());
  expect_srgb_red_in_p3(px);
  ASSERT_TRUE(image::convert_rgba_color_space(px, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok());
  // Each direction rounds to 8 bits, so a channel may come back one step off. sRGB red lies inside
  // P3, so nothing is clipped on the way there.
  for (std::size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(px[i], kRedAndGrey[i], 1) << i;
}

TEST(ImageColour, FailedConversionKeepsThePreviousImage) {
  TempDir dir;
  ImageStateManager m;
  // The blank canvas is generation 1. Its size and colour space both differ from what the 2 x 1
  // PNG would have stored, so a partial update would show in the checks below.
  ASSERT_TRUE(m.create_blank_canvas_image(4, 4, CanvasColorSpace::Srgb, std::nullopt).ok());
  auto r = m.decode_image_file_rgba(
      dir.file("bad.png", testing::png_bytes(2, 1, kRedAndGrey, std::nullopt, Bytes{9, 13, 0, 1})).string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*m.image_generation(), 1u);
  EXPECT_EQ(**m.image_dimensions(), (ImageSize{4, 4}));
  EXPECT_EQ(*m.image_color_space(), CanvasColorSpace::Srgb);
}

}  // namespace
}  // namespace qv
