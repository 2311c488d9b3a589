/*
 * Follows the paper rip from JSON text to rendered pixels. Rows of inputs first pin how its
 * parameters are read and which errors they raise. The parsed parameters are then resolved for a
 * frame size into the block the kernel takes, where lengths become pixels, angles become radians
 * and values are held to their ranges. The last test renders a tear whose result can be worked out
 * exactly, or expects a named error when there is no GPU device.
 */
#include "effects/surface/paper_rip.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/text.hpp"

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Serves both as the expected result and, in array form, as input read by position, so the keys
// must keep the order of the fields. There are 21, and one more gives the length 22 in the error
// below.
const std::string kPaperRipDefaults =
    R"({"position":0.5,"angle":0.0,"jaggedness":1.8,"jaggednessUnit":"%","frequency":0.012,"microJitter":0.3,)"
    R"("microJitterUnit":"%","fiberWidth":0.8,"fiberWidthUnit":"%","fiberDensity":0.85,"fiberFreq":0.35,)"
    R"("fiberColor":[248,245,235,255],"edgeDarkenStrength":0.25,"edgeDarkenWidth":0.3,"edgeDarkenWidthUnit":"%",)"
    R"("foldRelief":0.35,"foldLightAngle":135.0,"foldSpecular":0.18,"backingColor":[0,0,0,0],"keepSide":"above",)"
    R"("seed":0})";

// The seed is rounded and held at zero: 41.5 becomes 42, and -7 becomes 0, which is also the
// default, so that row expects plain defaults. Unlike numbers, colours are never adjusted: 300, -1
// and 2.0 are all refused. [300,0,0] is both out of range and too short, and the bad element is
// what gets reported.
TEST(PaperRipParameters, ReadsAsGiven) {
  run_rows<PaperRipParameters>({
      reads("{}", AllContexts, kPaperRipDefaults),
      reads("[]", AllContexts, kPaperRipDefaults),
      reads(as_array(kPaperRipDefaults), AllContexts, kPaperRipDefaults),
      reads(R"({"position":2,"keepSide":"left","seed":41.5,"backingColor":[10,20,30,40],"fiberWidthUnit":"px"})",
            AllContexts,
            with(kPaperRipDefaults, {{"position", "2.0"},
                                     {"fiberWidthUnit", R"("px")"},
                                     {"backingColor", "[10,20,30,40]"},
                                     {"keepSide", R"("left")"},
                                     {"seed", "42"}})),
      reads(R"({"seed":-7})", AllContexts, kPaperRipDefaults),
      fails(as_array(kPaperRipDefaults, "0"), FromValue, "invalid length 22, expected fewer elements in array"),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      // Colours: four integers 0..255, each element checked before the length.
      fails(R"({"fiberColor":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"fiberColor":[255,0,0]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 23"),
      fails(R"({"fiberColor":[255,0,0,300]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"fiberColor":[300,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"backingColor":[0,0,-1,0]})", FromTree, "invalid value: integer `-1`, expected u8"),
      fails(R"({"backingColor":[0,2.0,0,0]})", FromTree, "invalid type: floating point `2.0`, expected u8"),
      fails(R"({"backingColor":[]})", FromTree, "invalid length 0, expected an array of length 4"),
      fails(R"({"backingColor":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"backingColor":"#000000"})", FromTree,
            R"(invalid type: string "#000000", expected an array of length 4)"),
      fails(R"([0.5,0,1.8,7])", FromTree, "invalid type: integer `7`, expected a string"),
      fails("[[]]", FromTree, "invalid type: sequence, expected f32"),
      fails("false", FromTree, "invalid type: boolean `false`, expected struct PaperRipParameters"),
  });
}

// Takes the same route as a real request, from JSON to parameters, so the tests below start from
// read values with the defaults filled in. The text must be valid, as both results are unwrapped
// unchecked.
PaperRipParameters rip(std::string_view text) {
  return std::move(paper_rip_parameters_from_value(json::parse(text).value())).value();
}

// Percentages are taken of the shorter side, 100 here, so 10 % is 10 px, while the jitter given in
// px stays 3. Values outside their range are held to it: position 1.5 to 1, fibre width -2 to 0
// and density 4 to 1. The seed is above the largest signed 32-bit integer and must arrive
// unchanged.
TEST(PaperRipSetUp, ResolvesLengthsAnglesAndClamps) {
  const auto b = gpu::per_pixel_block<gpu::PaperFoldParams>(paper_rip_per_pixel_params(
      rip(R"({"position":1.5,"angle":90,"keepSide":"below","jaggedness":10,"microJitter":3,"microJitterUnit":"px",)"
          R"("fiberWidth":-2,"fiberDensity":4,"edgeDarkenWidth":5,"seed":4000000000,"foldLightAngle":180})"),
      200, 100));
  EXPECT_FLOAT_EQ(b.position, 1);
  EXPECT_FLOAT_EQ(b.angle, 90 * 0.017453292f);
  EXPECT_EQ(b.keep_below, 1);
  EXPECT_FLOAT_EQ(b.jaggedness, 10);  // 10 % of the shorter side
  EXPECT_FLOAT_EQ(b.micro_jitter, 3);
  EXPECT_EQ(b.fiber_width, 0);
  EXPECT_EQ(b.fiber_density, 1);
  EXPECT_FLOAT_EQ(b.edge_darken_width, 5);
  EXPECT_EQ(b.seed, 4000000000u);
  EXPECT_FLOAT_EQ(b.fold_light_angle, 3.1415927f);
  EXPECT_EQ(b.fiber_color[0], 248);
  // The side is compared with its case: "Below" is not "below", so it is treated like the default
  // and keeps the upper part.
  EXPECT_EQ(gpu::per_pixel_block<gpu::PaperFoldParams>(paper_rip_per_pixel_params(rip(R"({"keepSide":"Below"})"), 9, 9))
                .keep_below,
            0);
}

TEST(PaperRipEffect, TearsThroughTheCentreOnTheGpuOnly) {
  const std::uint32_t w = 16, h = 12;
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : std::uint8_t(40 + i % 97);
  // This and the empty frame below are answered without a device, so both are checked before the
  // test splits on whether one is present.
  EXPECT_EQ(run_paper_rip_effect(Bytes(3), 1, 1, rip("{}")).error(), "Paper Rip: image size mismatch (3 vs 4)");
  EXPECT_EQ(*run_paper_rip_effect(Bytes{}, 0, 5, rip("{}")), Bytes{});
  // Everything that roughens, shades or lights the edge is set to zero. With the default position
  // 0.5 and angle 0, the tear is a straight line at half the height, so each pixel is either kept
  // exactly or replaced by the backing.
  const char* straight = R"({"effectType":"paper_rip","keepSide":"below","jaggedness":0,"microJitter":0,)"
                         R"("fiberWidth":0,"edgeDarkenWidth":0,"foldRelief":0,"backingColor":[16,32,48,255]})";
  auto out = qv::testing::run_cpu_effect("surface", straight, px, w, h);
  // Without a device the test still checks something: the effect must fail with its own name in
  // the message, not return the picture unchanged.
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Paper Rip requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  // The lower half is kept; the upper half shows the backing colour.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      const Bytes got(out->begin() + long(i), out->begin() + long(i) + 4);
      // With a height of 12, rows 6 to 11 must match the input and rows 0 to 5 the backing, whose
      // 16, 32, 48 are 0x10, 0x20, 0x30.
      if (y >= h / 2)
        EXPECT_EQ(got, Bytes(px.begin() + long(i), px.begin() + long(i) + 4)) << x << "," << y;
      else
        EXPECT_EQ(got, (Bytes{0x10, 0x20, 0x30, 0xff})) << x << "," << y;
    }
}

}  // namespace
}  // namespace qv::effects
