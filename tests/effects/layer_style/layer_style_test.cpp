// The layer style's resolution and its CPU path.
#include "effects/layer_style/layer_style.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace qv::effects {
namespace {

// Both steps are expected to succeed, so the refusals tested below come from resolve_layer_style:
// a record with an unknown sub-type still reads.
LayerStyleParameters style(std::string_view text) {
  return layer_style_parameters_from_value(json::parse(text).value()).value();
}

// Resolution turns the record's texts, units and fractions into whole pixels and colour bytes for
// a given layer size and render scale.
TEST(LayerStyle, ResolvesSubTypesLengthsOffsetsAndColours) {
  // Sub-types match by exact spelling: a capital, an empty text or a hyphen for the underscore is
  // refused, and the message repeats the text as given.
  for (const char* type : {"Stroke", "", "drop-shadow"})
    EXPECT_EQ(resolve_layer_style(style(R"({"effectType":")" + std::string(type) + "\"}"), 10, 10, 1).error(),
              "Unknown layer style sub-type: " + std::string(type));
  const auto stroke = [](std::string_view fields, std::uint32_t w, std::uint32_t h, float scale) {
    return resolve_layer_style(style(R"({"effectType":"stroke",)" + std::string(fields) + "}"), w, h, scale).value();
  };
  // Percentages refer to the shorter side: 1 % of 500 is 5, where the width would give 10.
  EXPECT_EQ(stroke(R"("strokeWidth":1,"strokeWidthUnit":"%")", 1000, 500, 1).radius, 5u);
  // One pixel at half scale is 0.5 and still yields a radius of 1, so a thin stroke survives a
  // reduced render.
  EXPECT_EQ(stroke(R"("strokeWidth":1,"strokeWidthUnit":"px")", 1000, 500, 0.5f).radius, 1u);
  // A negative width becomes zero and does not wrap round to a huge unsigned radius.
  EXPECT_EQ(stroke(R"("strokeWidth":-3,"strokeWidthUnit":"px")", 10, 10, 1).radius, 0u);
  // Only the exact word is outside-and-behind; a capital O draws outside, over the layer.
  const LayerStyleSpec outside = stroke(R"("strokePosition":"Outside")", 10, 10, 1);
  EXPECT_EQ(outside.ring, LayerStyleSpec::Ring::Outside);
  EXPECT_TRUE(outside.over);
  EXPECT_FALSE(stroke(R"("strokePosition":"outside")", 10, 10, 1).over);
  EXPECT_EQ(stroke(R"("strokePosition":"center")", 10, 10, 1).ring, LayerStyleSpec::Ring::Center);

  // Offsets are fractions of the shorter side on both axes: 0.05 * 300 = 15 and -0.02 * 300 = -6,
  // where the width of 400 would give 20 and -8. The doubled # is stripped from the colour, and
  // the opacity of 7 is limited to 1.
  const LayerStyleSpec shadow =
      resolve_layer_style(style(R"({"offsetX":0.05,"offsetY":-0.02,"color":"##ff8000","opacity":7})"), 400, 300, 1)
          .value();
  EXPECT_EQ(shadow.dx, 15);
  EXPECT_EQ(shadow.dy, -6);
  EXPECT_EQ(shadow.color, (std::array<std::uint8_t, 3>{255, 128, 0}));
  EXPECT_EQ(shadow.opacity, 1.0f);
  EXPECT_EQ(shadow.blur, 2u) << "0.8 % of 300";
  // Four digits do not make a colour, so the whole value falls back to black.
  EXPECT_EQ(resolve_layer_style(style(R"({"color":"#ff80"})"), 1, 1, 1).value().color, (std::array<std::uint8_t, 3>{}));
  // With six characters each pair is read separately: zz gives 0 while 80 still gives 128.
  EXPECT_EQ(resolve_layer_style(style(R"({"color":"#zz8000"})"), 1, 1, 1).value().color,
            (std::array<std::uint8_t, 3>{0, 128, 0}));
  // A pair may carry a plus sign, so +f reads as 15.
  EXPECT_EQ(resolve_layer_style(style(R"({"color":"#+f+f+f"})"), 1, 1, 1).value().color,
            (std::array<std::uint8_t, 3>{15, 15, 15}));
}

// One opaque pixel in the middle of a transparent 5 x 5 layer, styled in red.
std::string styled(std::string_view fields) {
  // 5 x 5 pixels of four bytes; index 12 is row 2, column 2, the centre.
  Bytes px(100, 0);
  px[12 * 4] = 10, px[12 * 4 + 1] = 20, px[12 * 4 + 2] = 30, px[12 * 4 + 3] = 255;
  const json::Value parameters = json::parse(R"({"color":"#ff0000",)" + std::string(fields) + "}").value();
  const auto record = layer_style_parameters_from_value(parameters).value();
  auto out = run_layer_style_effect(
      CpuEffectCall{.pixels = px, .width = 5, .height = 5, .render_scale = 1, .parameters = parameters}, record);
  EXPECT_TRUE(out.ok()) << out.error();
  // Draws the result as five rows split by bars: a dot is fully transparent, L has the layer's red
  // value of 10, R is solid style red. A question mark is anything else, such as partial coverage,
  // so an unexpected blend fails the comparison visibly.
  std::string s;
  for (std::size_t i = 0; i < 25; ++i) {
    if (i && i % 5 == 0) s += '|';
    const std::uint8_t* p = out->pixels.data() + i * 4;
    s += p[3] == 0 ? '.' : p[0] == 10 ? 'L' : p[0] == 255 && p[3] == 255 ? 'R' : '?';
  }
  return s;
}

// A radius of 1 reaches the four side neighbours and leaves the diagonals empty.
TEST(LayerStyle, DrawsRingsGlowsAndShadowsAroundTheLayer) {
  EXPECT_EQ(styled(R"("effectType":"stroke","strokeWidth":1,"strokeWidthUnit":"px")"), ".....|..R..|.RLR.|..R..|.....");
  // Inside the layer: its own pixel is the ring, drawn over it.
  EXPECT_EQ(styled(R"("effectType":"stroke","strokeWidth":1,"strokeWidthUnit":"px","strokePosition":"inside")"),
            ".....|.....|..R..|.....|.....");
  // A centred stroke of width 0 still covers the pixel and its neighbours, whereas the outside
  // stroke of width 0 in the next check draws nothing.
  EXPECT_EQ(styled(R"("effectType":"stroke","strokeWidth":0,"strokePosition":"center")"),
            ".....|..R..|.RRR.|..R..|.....");
  EXPECT_EQ(styled(R"("effectType":"stroke","strokeWidth":0)"), ".....|.....|..L..|.....|.....");
  // The shadow moves by 0.2 * 5 = 1 column and 0.4 * 5 = 2 rows, from the centre to column 3 of
  // the last row.
  EXPECT_EQ(styled(R"("effectType":"drop_shadow","offsetX":0.2,"offsetY":0.4,"blurRadius":0)"),
            ".....|.....|..L..|.....|...R.");
  // A glow of spread 1 without blur is the outside ring; the layer itself stays uncovered.
  EXPECT_EQ(styled(R"("effectType":"outer_glow","glowSpread":1,"glowSpreadUnit":"px","blurRadius":0)"),
            ".....|..R..|.RLR.|..R..|.....");
  // Blurred twice with radius 1, the shadow reaches two pixels out: every pixel gets some
  // coverage, the layer's own pixel keeps its colour.
  EXPECT_EQ(styled(R"("effectType":"drop_shadow","blurRadius":1,"blurRadiusUnit":"px","opacity":0.01)"),
            ".....|.....|..L..|.....|.....")
      << "too faint to show at 1 %";
  // The same layer without the faint opacity: colour and opacity come from the defaults, an opaque
  // black shadow.
  Bytes px(100, 0);
  px[48] = 10, px[51] = 255;
  const json::Value parameters = json::parse(R"({"blurRadius":1,"blurRadiusUnit":"px"})").value();
  const Bytes out =
      run_layer_style_effect(CpuEffectCall{.pixels = px, .width = 5, .height = 5, .parameters = parameters},
                             layer_style_parameters_from_value(parameters).value())
          .value()
          .pixels;
  // The corners lie two rows and two columns from the centre, the limit of the reach, so losing
  // one blur pass would leave them at zero.
  for (std::size_t i = 0; i < 25; ++i) EXPECT_GT(out[i * 4 + 3], 0) << i;
  // The shadow lies behind the opaque pixel, so no black may mix into its colour.
  EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 52), (Bytes{10, 0, 0, 255}));
}

}  // namespace
}  // namespace qv::effects
