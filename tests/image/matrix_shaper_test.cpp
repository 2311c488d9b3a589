// The integer conversion between sRGB and Display P3 against lcms2's transform between the same
// profiles, over every colour, on every code level the processor runs.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tbb/parallel_for.h>

#include "image/color_convert.hpp"
#include "image/matrix_shaper.hpp"

namespace qv {
namespace {

// Display P3 as lcms2 builds it from its definition: DCI-P3 primaries, D65 white, the sRGB curve.
cmsHPROFILE display_p3() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsFloat64Number srgb_curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return p;
}

// Every colour once, with alphas that vary from pixel to pixel.
Bytes every_colour() {
  Bytes px(std::size_t(4) << 24);
  for (std::uint32_t c = 0; c < (1u << 24); ++c) {
    px[4 * c] = std::uint8_t(c >> 16);
    px[4 * c + 1] = std::uint8_t(c >> 8);
    px[4 * c + 2] = std::uint8_t(c);
    px[4 * c + 3] = std::uint8_t(c * 37u >> 3);
  }
  return px;
}

// Where two conversions first differ, for the failure message.
std::string first_difference(const Bytes& got, const Bytes& want) {
  for (std::size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4) + ": " + std::to_string(got[i]) +
             " instead of " + std::to_string(want[i]);
  return "";
}

TEST(ImageColourMatrix, EveryColourGivesLcmsBytesOnEveryLevel) {
  cmsHPROFILE p3 = display_p3(), srgb = cmsCreate_sRGBProfile();
  const Bytes colours = every_colour();
  struct Case {
    CanvasColorSpace from, to;
    const image::Primaries &from_primaries, &to_primaries;
    cmsHPROFILE from_profile, to_profile;
  };
  for (const Case& c : {Case{CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb, image::kDisplayP3Primaries,
                             image::kSrgbPrimaries, p3, srgb},
                        Case{CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3, image::kSrgbPrimaries,
                             image::kDisplayP3Primaries, srgb, p3}}) {
    SCOPED_TRACE(c.from == CanvasColorSpace::Srgb ? "from sRGB" : "from Display P3");
    Bytes want(colours.size());
    cmsHTRANSFORM t = cmsCreateTransform(c.from_profile, TYPE_RGBA_8, c.to_profile, TYPE_RGBA_8,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    ASSERT_NE(t, nullptr);
    // In pieces across the pool: lcms2's own time is most of the test's.
    tbb::parallel_for(0, 256, [&](int piece) {
      const std::size_t at = std::size_t(piece) << 18;
      cmsDoTransform(t, colours.data() + at, want.data() + at, 1u << 16);
    });
    cmsDeleteTransform(t);

    Bytes converted = colours;
    ASSERT_TRUE(image::convert_rgba_color_space(converted, c.from, c.to).ok());
    EXPECT_EQ(first_difference(converted, want), "");

    // One pixel, then the rest from an address no vector width divides, which leaves a tail.
    const image::MatrixShaper8 shaper(c.from_primaries, c.to_primaries);
    for (auto level : {image::SimdLevel::Plain, image::SimdLevel::Avx2, image::SimdLevel::Avx512}) {
      if (level > image::best_simd_level()) continue;
      SCOPED_TRACE(int(level));
      Bytes out(colours.size());
      shaper.apply(colours.data(), out.data(), 1, level);
      shaper.apply(colours.data() + 4, out.data() + 4, (std::size_t(1) << 24) - 1, level);
      EXPECT_EQ(first_difference(out, want), "");
    }
  }
  cmsCloseProfile(p3);
  cmsCloseProfile(srgb);
}

}  // namespace
}  // namespace qv
