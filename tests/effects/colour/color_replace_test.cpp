#include "effects/colour/color_replace.hpp"

#include <gtest/gtest.h>

#include "effects/colour/selection_mask.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

TEST(ColorReplace, HexTextsFallBackPerChannel) {
  const struct {
    const char* text;
    std::array<std::uint8_t, 3> rgb;
  } cases[] = {
      {"00ff00", {0, 255, 0}},
      {"#00ff00", {0, 255, 0}},
      {"##00FF00", {0, 255, 0}},
      {"#0f0", {255, 0, 0}},
      {"zz0000", {255, 0, 0}},
      {"00zz00", {0, 0, 0}},
      {"+f+f+f", {15, 15, 15}},
      {"0000ffee", {0, 0, 255}},
      {"", {255, 0, 0}},
      {"12\xC3\xA9"
       "ab",
       {0x12, 0, 0xab}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_rgb(c.text), c.rgb) << c.text;
}

ColorReplaceParameters record(const std::string& json) {
  return color_replace_parameters_from_value(json::parse(json).value()).value();
}

TEST(ColorReplace, SelectionContiguityAndFeather) {
  // Red | blue | red on a row: the contiguous selection from the left stops at the blue pixel.
  const Bytes row{255, 0, 0, 255, 0, 0, 255, 255, 250, 5, 5, 10};
  EXPECT_EQ(build_color_selection_mask(row, 3, 1, 20, true, 0, 0), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(build_color_selection_mask(row, 3, 1, 20, false, 0, 0), (std::vector<std::uint8_t>{255, 0, 255}));
  EXPECT_EQ(build_color_selection_mask(row, 3, 1, 5, false, 0, 0), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(build_color_selection_mask(row, 3, 1, 20, false, 1, 0), (std::vector<std::uint8_t>{255, 0, 255}));
  EXPECT_EQ(build_color_selection_mask(Bytes(8), 3, 1, 20, false, 0, 0), (std::vector<std::uint8_t>{0, 0, 0}));

  // One selected pixel in a 5 x 5 mask: each axis averages three samples (85, then 28).
  std::vector<std::uint8_t> mask(25, 0);
  mask[12] = 255;
  box_blur_mask(mask, 5, 5, 1);
  EXPECT_EQ(mask[12], 28);
  EXPECT_EQ(mask[6], 28);
  EXPECT_EQ(mask[0], 0);
  // A radius far past the image costs no more: the held edges dominate the window.
  std::vector<std::uint8_t> wide{255, 0, 0, 0};
  box_blur_mask(wide, 4, 1, 4000000000u);
  EXPECT_EQ(wide, (std::vector<std::uint8_t>{128, 127, 127, 127}));
}

TEST(ColorReplace, ModesRecolourTheSelection) {
  const Bytes px{255, 0, 0, 77, 128, 128, 128, 255};
  EXPECT_EQ(run_color_replace(px, 2, 1, record(R"({"mode":"solid"})")).value(), px);  // no seed
  EXPECT_EQ(run_color_replace(Bytes(7), 2, 1, {}).error(), "Image buffer too small");
  EXPECT_EQ(run_color_replace(px, 2, 1, record(R"({"hasSeed":true,"seedX":0,"replaceColor":"#102030"})")).value(),
            (Bytes{0x10, 0x20, 0x30, 77, 128, 128, 128, 255}));
  EXPECT_EQ(
      run_color_replace(px, 2, 1, record(R"({"hasSeed":true,"seedX":0,"mode":"hue_shift","hueShift":120})")).value(),
      (Bytes{0, 255, 0, 77, 128, 128, 128, 255}));
  EXPECT_EQ(
      run_color_replace(px, 2, 1, record(R"({"hasSeed":true,"seedX":0,"mode":"hue_shift","hueShift":360})")).value(),
      px);
  EXPECT_EQ(run_color_replace(px, 2, 1, record(R"({"hasSeed":true,"seedX":0,"mode":"other"})")).value(), px);
  // Grey colourised by a pure red at its own lightness 128/255, or at red's (0.5).
  const char* grey = R"({"hasSeed":true,"seedX":1,"mode":"colorize","replaceColor":"ff0000")";
  EXPECT_EQ(run_color_replace(px, 2, 1, record(std::string(grey) + "}")).value(),
            (Bytes{255, 0, 0, 77, 255, 1, 1, 255}));
  EXPECT_EQ(run_color_replace(px, 2, 1, record(std::string(grey) + R"(,"preserveLuminance":false})")).value(),
            (Bytes{255, 0, 0, 77, 255, 0, 0, 255}));
  // A mask of 128 blends about half way, 0 leaves the pixel byte for byte.
  Bytes half = px;
  apply_color_replace_rows(half, 2, {128, 0}, "solid", {0, 0, 255}, {2.0f / 3, 1, 0.5f}, 0, true);
  EXPECT_EQ(half, (Bytes{127, 0, 128, 77, 128, 128, 128, 255}));
}

}  // namespace
}  // namespace qv::effects
