/*
 * Checks slit-scan from its JSON record to its pixels. The record rows pin defaults, conversions
 * and error texts; one render test then runs the per-pixel kernel directly and compares it with
 * positions computed here, and another goes through the effect dispatcher for unchanged, empty,
 * mis-sized and extreme input. Both render tests share a picture whose red channel codes the
 * column, so an output byte tells where its pixel was sampled.
 */
#include "effects/glitch/slit_scan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../json/record_runner.hpp"
#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;

// A noiseSeed of 2.5 rounds to 3 and -4 is held at 0. The boundary Wrap keeps its capital, and the
// key Amount does not match amount, which stays 10.0.
TEST(SlitScanParameters, ReadsAsGiven) {
  const std::string defaults =
      R"({"axis":"linear","angle":0.0,"controlSource":"luma_gradient","amount":10.0,"amountUnit":"%",)"
      R"("phase":0.0,"noiseScale":5.0,"noiseSeed":0,"boundary":"clamp","bilinear":true})";
  // A short array fills members from the front and leaves the rest at their defaults. There are
  // ten members, so eleven elements are refused.
  run_rows<SlitScanParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"(["radial",45,"perlin"])", AllContexts,
            R"({"axis":"radial","angle":45.0,"controlSource":"perlin","amount":10.0,"amountUnit":"%",)"
            R"("phase":0.0,"noiseScale":5.0,"noiseSeed":0,"boundary":"clamp","bilinear":true})"),
      reads(R"({"bilinear":false,"boundary":"Wrap","amountUnit":"px","noiseSeed":2.5,"Amount":3})", AllContexts,
            R"({"axis":"linear","angle":0.0,"controlSource":"luma_gradient","amount":10.0,"amountUnit":"px",)"
            R"("phase":0.0,"noiseScale":5.0,"noiseSeed":3,"boundary":"Wrap","bilinear":false})"),
      reads(R"({"noiseSeed":-4})", AllContexts,
            R"({"axis":"linear","angle":0.0,"controlSource":"luma_gradient","amount":10.0,"amountUnit":"%",)"
            R"("phase":0.0,"noiseScale":5.0,"noiseSeed":0,"boundary":"clamp","bilinear":true})"),
      fails(R"({"bilinear":0})", FromValue | FromBuffered, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"bilinear":null})", FromText, "invalid type: null, expected a boolean at line 1 column 16"),
      fails(R"({"noiseSeed":"3"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"(["linear",0.0,"luma_gradient",10.0,"%",0.0,5.0,0,"clamp",true,0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
  });
}

// The effect's row puts its own prefix before the reader's message, so the text differs from the
// bare errors above.
TEST(SlitScanParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "slit_scan", R"({"axis":1})"),
            "Invalid slit-scan parameters: invalid type: integer `1`, expected a string");
}

// Red codes the column (4 a pixel) over a fixed green, so each pixel's luminance is known.
Bytes slit_picture(std::uint32_t w, std::uint32_t h) {
  // Blue is left at the zero the buffer starts with, which lets the luma sum below leave it out.
  // Red holds the column times 4 and fits a byte up to 64 columns: the last is 63 x 4 = 252.
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) b[i * 4] = std::uint8_t(i % w * 4), b[i * 4 + 1] = 100, b[i * 4 + 3] = 255;
  return b;
}

// The luma control moves each pixel along the axis by amount x sin(2 pi luma).
TEST(SlitScanRender, LumaControlFollowsItsInverseMap) {
  constexpr std::uint32_t kW = 64, kH = 5;
  const Bytes in = slit_picture(kW, kH);
  auto record = slit_scan_parameters_from_value(json::parse(R"({"amount":5,"amountUnit":"px"})").value());
  ASSERT_TRUE(record.ok());
  // The params come back empty-testable, so they are checked before the kernel dereferences them.
  const auto params = slit_scan_per_pixel_params(*record, kW, kH);
  ASSERT_TRUE(params);
  Bytes out(in.size());
  // The kernel takes each RGBA pixel as one 32-bit word and a range of rows; 0 to kH covers the
  // whole picture.
  gpu::per_pixel_cpu_rows(*params, reinterpret_cast<const std::uint32_t*>(in.data()),
                          reinterpret_cast<std::uint32_t*>(out.data()), 0, kH);
  for (std::uint32_t x = 0; x < kW; ++x) {
    const double luma = (0.299 * (x * 4) + 0.587 * 100) / 255;
    // At column 0 luma is 58.7 / 255 = 0.230, its sine 0.992, and the sample falls at 4.96. At
    // column 63 luma is 0.526, past one half, so the sine turns negative and the sample moves left
    // to about 62.2.
    const double want = std::clamp(x + 5 * std::sin(2 * M_PI * luma), 0.0, kW - 1.0);
    // One step of red is a quarter of a pixel, so rounding to a byte costs up to 0.125; the
    // tolerance of 0.13 leaves little beyond that.
    EXPECT_NEAR(out[(2 * kW + x) * 4] / 4.0, want, 0.13) << x;
  }
}

TEST(SlitScanRender, ThroughTheDispatcher) {
  constexpr std::uint32_t kW = 17, kH = 9;
  const Bytes in = slit_picture(kW, kH);
  auto moved = qv::testing::run_cpu_effect("slit_scan", R"({"amount":20})", in, kW, kH);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_NE(*moved, in);
  // A zero amount and one far below a pixel must both return the input byte for byte.
  for (const char* still : {R"({"amount":0})", R"({"amount":0.00001,"amountUnit":"px"})"}) {
    auto out = qv::testing::run_cpu_effect("slit_scan", still, in, kW, kH);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, in) << still;
  }
  auto empty = qv::testing::run_cpu_effect("slit_scan", "{}", Bytes(), 0, 4);
  ASSERT_TRUE(empty.ok()) << empty.error();
  // The frame needs 17 x 9 x 4 = 612 bytes, and the error reports the given size first.
  auto short_buffer = qv::testing::run_cpu_effect("slit_scan", "{}", Bytes(8), kW, kH);
  ASSERT_FALSE(short_buffer.ok());
  EXPECT_EQ(short_buffer.error(), "Slit-scan: image size mismatch (8 vs 612)");
  // Hostile numbers stay inside the frame for every control, axis and boundary (the sanitizer
  // build checks the casts).
  for (const char* control : {"luma_gradient", "perlin", "radial"})
    for (const char* axis : {"linear", "radial"})
      for (const char* boundary : {"clamp", "wrap", "mirror"})
        for (const char* v : {"1e39", "-1e39", "3e38"})
          for (const char* bilinear : {"true", "false"}) {
            // One value goes into amount, angle, phase and noiseScale together, unquoted so that
            // it reads as a number. 1e39 lies past the largest float, while 3e38 still fits but
            // overflows once doubled.
            const std::string json = std::string(R"({"controlSource":")") + control + R"(","axis":")" + axis +
                                     R"(","boundary":")" + boundary + R"(","amount":)" + v + R"(,"angle":)" + v +
                                     R"(,"phase":)" + v + R"(,"noiseScale":)" + v + R"(,"bilinear":)" + bilinear + "}";
            auto out = qv::testing::run_cpu_effect("slit_scan", json, in, kW, kH);
            ASSERT_TRUE(out.ok()) << json << ": " << out.error();
            // Success and size are all that is compared, since no particular picture is expected
            // from such numbers.
            EXPECT_EQ(out->size(), in.size());
          }
}

}  // namespace
}  // namespace qv::effects
