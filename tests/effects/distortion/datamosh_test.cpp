/*
 * Checks the datamosh parameters and the two effects that share them, smear and flow_field.
 * Parameter rows compare what the JSON reader accepts, fills in and rejects. One render test calls
 * the per-pixel kernel directly and holds smear against a formula worked out here, while the other
 * sends both effects through the dispatcher for movement, pass-through, extreme numbers and a
 * short buffer. Both render tests use a picture whose red byte gives away the column a pixel came
 * from.
 */
#include "effects/distortion/datamosh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// The key order matters: array input fills the fields by position in this order, so a third
// element is the angle.
const std::string datamosh_defaults =
    R"({"amount":4.0,"amountUnit":"%","angle":90.0,"weightSource":"luminance","noiseScale":4.0,"noiseSeed":0,)"
    R"("flow":0.0,"flowDepth":0.0})";

TEST(DatamoshParameters, ReadsAsGivenWithEveryDefault) {
  // Empty input of either shape gives the defaults, but null is an error. A seed of 3.5 rounds to
  // 4, a seed in quotes is refused, and the foreign effectType key is tolerated. Eight fields
  // exist, so a ninth array element fails.
  run_rows<DatamoshParameters>({
      reads("{}", AllContexts, datamosh_defaults),
      reads("[]", AllContexts, datamosh_defaults),
      reads(R"([10,"%",45])", AllContexts, with(datamosh_defaults, {{"amount", "10.0"}, {"angle", "45.0"}})),
      reads(R"({"noiseSeed":3.5,"weightSource":"noise","effectType":"smear"})", AllContexts,
            with(datamosh_defaults, {{"weightSource", R"("noise")"}, {"noiseSeed", "4"}})),
      fails(R"({"noiseSeed":"3"})", FromTree, "expected numeric value"),
      fails(R"({"amountUnit":[]})", FromTree, "invalid type: sequence, expected a string"),
      fails(R"([4,"%",90,"luminance",4,0,0,0,0])", FromValue, "invalid length 9, expected fewer elements in array"),
      fails("null", FromTree, "invalid type: null, expected struct DatamoshParameters"),
  });
}

}  // namespace
}  // namespace qv::effects

namespace qv::effects {
namespace {

// Red codes the column (4 a pixel) over a fixed green, so each pixel's luminance is known.
Bytes column_picture(std::uint32_t w, std::uint32_t h) {
  // Red stays decodable only up to 64 columns, where the last is 63 x 4 = 252; a wider picture
  // would wrap the byte.
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) b[i * 4] = std::uint8_t(i % w * 4), b[i * 4 + 1] = 100, b[i * 4 + 3] = 255;
  return b;
}

// Runs every row straight through the kernel, one 32-bit word per RGBA pixel. Nothing here checks
// sizes, so the picture must match the width and height in the parameters.
Bytes cpu_pass(const Bytes& in, const gpu::PerPixelParams& params) {
  Bytes out(in.size());
  gpu::per_pixel_cpu_rows(params, reinterpret_cast<const std::uint32_t*>(in.data()),
                          reinterpret_cast<std::uint32_t*>(out.data()), 0, params.height);
  return out;
}

// Smear pulls each pixel from against the angle, as far as its own luminance says.
TEST(DatamoshRender, SmearFollowsItsInverseMap) {
  constexpr std::uint32_t kW = 64, kH = 9;
  const Bytes in = column_picture(kW, kH);
  const auto p = datamosh_parameters_from_value(json::parse(R"({"amount":8,"amountUnit":"px","angle":0})").value());
  ASSERT_TRUE(p.ok());
  const Bytes out = cpu_pass(in, smear_per_pixel_params(*p, kW, kH));
  for (std::uint32_t x = 0; x < kW; ++x) {
    // The pull depends on the output pixel's own brightness. At x = 40 luma is (47.84 + 58.7) /
    // 255 = 0.418, so the sample comes from 40 - 3.34 = 36.66.
    const double luma = (0.299 * (x * 4) + 0.587 * 100) / 255;
    // Near the left edge the source falls outside: x = 0 asks for -1.84 and is held to column 0.
    const double want = std::clamp(x - 8 * luma, 0.0, kW - 1.0);
    // One column is four red levels, so 0.13 of a column allows little more than the half level
    // lost to rounding.
    EXPECT_NEAR(out[(4 * kW + x) * 4] / 4.0, want, 0.13) << x;
  }
}

TEST(DatamoshRender, MembersThroughTheDispatcher) {
  constexpr std::uint32_t kW = 33, kH = 31;
  const Bytes in = column_picture(kW, kH);
  for (const char* member : {"smear", "flow_field"}) {
    SCOPED_TRACE(member);
    const std::string type = std::string(R"({"effectType":")") + member + "\"";
    auto moved = qv::testing::run_cpu_effect("distortion", type + R"(,"amount":10,"angle":0})", in, kW, kH);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_NE(*moved, in);
    auto still = qv::testing::run_cpu_effect("distortion", type + R"(,"amount":0})", in, kW, kH);
    ASSERT_TRUE(still.ok()) << still.error();
    EXPECT_EQ(*still, in);
    // Hostile lengths, seeds and loops stay inside the frame (the sanitizer build checks the casts).
    auto hostile = qv::testing::run_cpu_effect(
        "distortion", type + R"(,"amount":1e39,"noiseScale":-1e39,"noiseSeed":4294967295,"flow":1e39,"flowDepth":1e39})",
        in, kW, kH);
    // Only success and the output size are required, as 1e39 exceeds the float range and no
    // particular picture is expected.
    ASSERT_TRUE(hostile.ok()) << hostile.error();
    EXPECT_EQ(hostile->size(), in.size());
    auto short_buffer = qv::testing::run_cpu_effect("distortion", type + "}", Bytes(12), kW, kH);
    ASSERT_FALSE(short_buffer.ok());
    // Both effects report under the same name; 33 x 31 x 4 = 4092 bytes were needed.
    EXPECT_EQ(short_buffer.error(), "Datamosh: image size mismatch (12 vs 4092)");
  }
}

}  // namespace
}  // namespace qv::effects
