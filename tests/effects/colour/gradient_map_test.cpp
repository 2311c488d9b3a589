/*
 * Tests the gradient map from its JSON record to its output pixels. The first test runs table rows
 * through the record reader in several contexts and compares each with the defaults plus its
 * overrides. The later tests build parameters with the same reader through a small helper, or take
 * the defaults, and pass them with an RGBA buffer to the effect. Expected pixels come from a short
 * formula or from cases simple enough to give by hand. The tests share only constant data, so they
 * can run in any order.
 */
#include "effects/colour/gradient_map.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// The complete record as written back from an empty input. Rows replace single fields of this
// text, so a changed default needs changing only here.
const std::string kGradientMapDefaults =
    R"({"preset":"duotone","stops":[],"smoothing":1.0,"strength":1.0,"colorSpace":"oklab","loopMode":"none",)"
    R"("cycles":1.0,"offset":0.0,"alphaMode":"opacity"})";

// Records may come as objects or as arrays in field order: `["magma",[]]` sets the first two of
// the nine fields and leaves the rest at their defaults. A stop in array form is stricter, because
// one element out of four is an error, while an object may leave out alpha and interp. An explicit
// null is no substitute for a missing string. Errors read from text also carry a line and column.
TEST(GradientMapParameters, Reads) {
  run_rows<GradientMapParameters>({
      reads("{}", AllContexts, kGradientMapDefaults),
      reads("[]", AllContexts, kGradientMapDefaults),
      reads(R"(["magma",[]])", AllContexts, with(kGradientMapDefaults, {{"preset", R"("magma")"}})),
      reads(R"({"preset":"","cycles":3,"colorSpace":"hsl","loopMode":"mirror"})", AllContexts,
            with(kGradientMapDefaults,
                 {{"preset", R"("")"}, {"colorSpace", R"("hsl")"}, {"loopMode", R"("mirror")"}, {"cycles", "3.0"}})),
      reads(R"({"stops":[{"position":0,"color":"#000000"},[1,"#ffffff",0.5,"smooth"]]})", AllContexts,
            with(kGradientMapDefaults,
                 {{"stops", R"([{"position":0.0,"color":"#000000","alpha":null,"interp":null},)"
                            R"({"position":1.0,"color":"#ffffff","alpha":0.5,"interp":"smooth"}])"}})),
      fails(R"({"cycles":"3"})", FromTree, R"(invalid type: string "3", expected f32)"),
      fails(R"({"colorSpace":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"stops":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails(R"({"stops":{}})", FromText, "invalid type: map, expected a sequence at line 1 column 9"),
      // A stop without its colour fails the whole record.
      fails(R"({"stops":[{"position":0,"color":"#000000"},{"position":1}]})", FromTree, "missing field `color`"),
      fails(R"({"stops":[[0]]})", FromValue, "invalid length 1, expected struct ColorStop with 4 elements"),
      fails(R"(["duotone",[],1,1,"oklab","none",1,0,"opacity",0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
  });
}

// Both value() calls assume success, so pass only valid JSON that is also a valid record; broken
// input belongs in the rows above.
GradientMapParameters gradient(const char* json) {
  return gradient_map_parameters_from_value(json::parse(json).value()).value();
}

TEST(GradientMap, SizesStrengthAndEmptyImages) {
  // Eleven bytes also mismatch 3x1, so the message shows that the multiple of 4 is tested before
  // the dimensions.
  EXPECT_EQ(run_gradient_map_effect(Bytes(11), 3, 1, {}).error(),
            "Gradient Map: buffer length 11 is not a multiple of 4");
  EXPECT_EQ(run_gradient_map_effect(Bytes(8), 3, 1, {}).error(),
            "Gradient Map: buffer length 8 does not match 3x1 RGBA (12 bytes)");
  EXPECT_EQ(run_gradient_map_effect(Bytes{}, 0, 5, {}).value(), Bytes{});
  const Bytes px{10, 200, 30, 40, 250, 0, 0, 255};
  // Strength 0 must give back the exact bytes, alpha included, whatever the preset says.
  EXPECT_EQ(run_gradient_map_effect(px, 2, 1, gradient(R"({"strength":0,"preset":"nothing"})")).value(), px);
}

TEST(GradientMap, DefaultsMapLuminanceToAGreyRamp) {
  // Pure white, red, green and blue: luminance bytes 255, 54, 182 and 18.
  const Bytes px{255, 255, 255, 9, 255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
  const Bytes out = run_gradient_map_effect(px, 4, 1, {}).value();
  // A black to white ramp has to stay neutral, so the three channels are equal, and the source
  // alpha is carried over even where it is 0.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i * 4], out[i * 4 + 1]);
    EXPECT_EQ(out[i * 4], out[i * 4 + 2]);
    EXPECT_EQ(out[i * 4 + 3], px[i * 4 + 3]);
  }
  EXPECT_EQ(out[0], 255);
  // The Oklab ramp's byte at each luminance: L = i/255, cubed, sRGB-encoded.
  const auto oklab_grey = [](int i) {
    // For luminance 54, 54 / 255 cubed is about 0.0095, which encodes to byte 25. Luminance 182
    // gives 162. Luminance 18 falls below 0.0031308, takes the linear branch and gives 1.
    const double lin = std::pow(i / 255.0, 3);
    return int(std::round(255 * (lin <= 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1 / 2.4) - 0.055)));
  };
  EXPECT_NEAR(out[4], oklab_grey(54), 1);
  EXPECT_NEAR(out[8], oklab_grey(182), 1);
  EXPECT_NEAR(out[12], oklab_grey(18), 1);
  // The order blue, red, green follows from the luminance weights, so swapped channels would show
  // up here as well.
  EXPECT_LT(out[12], out[4]);
  EXPECT_LT(out[4], out[8]);
}

TEST(GradientMap, StopAlphaIsOpacityOrCutout) {
  // A transparent mapped colour: opacity mode keeps the pixel, cut-out at strength 1 replaces its
  // colour and clears it; a transparent source keeps alpha 0 in cut-out mode.
  const char* stops =
      R"("preset":"custom","stops":[{"position":0,"color":"#00ff0000"},{"position":1,"color":"#00ff0000"}])";
  // The stop colour has eight hex digits with alpha last, so it is green with alpha 0. Both stops
  // are equal, which takes the luminance of the pixels out of the result.
  const Bytes px{200, 10, 10, 255, 30, 40, 50, 0};
  EXPECT_EQ(run_gradient_map_effect(px, 2, 1, gradient((std::string("{") + stops + "}").c_str())).value(), px);
  const Bytes cut =
      run_gradient_map_effect(px, 2, 1, gradient((std::string("{") + stops + R"(,"alphaMode":"cutout"})").c_str()))
          .value();
  EXPECT_EQ(cut, (Bytes{0, 255, 0, 0, 0, 255, 0, 0}));
  // An unknown preset with no stops of its own falls back to black to white.
  EXPECT_EQ(resolve_gradient_stops(gradient(R"({"preset":"nothing"})")).size(), 2u);
  EXPECT_EQ(resolve_gradient_stops(gradient(R"({"preset":"magma"})")).size(), 9u);
  // Parsing the record keeps these names as plain strings, and they are resolved only here. `HSL`
  // in capitals becomes Rgb without an error, and not the default oklab.
  const GradientLutOptions o = parse_gradient_space_and_loop(gradient(R"({"colorSpace":"HSL","loopMode":"mirror"})"));
  EXPECT_EQ(o.color_space, GradientColorSpace::Rgb);
  EXPECT_EQ(o.loop_mode, GradientLoopMode::Mirror);
}

}  // namespace
}  // namespace qv::effects
