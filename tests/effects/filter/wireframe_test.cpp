/*
 * Checks the wireframe effect: how its JSON record is read, where lines appear for a known edge,
 * and how thickness becomes whole pixels. The drawing test changes one parameter record step by
 * step, so its later checks depend on the settings made before them.
 */
#include "effects/filter/wireframe.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The seven keys stand in array order. The row that turns them into an array and appends a 0
// therefore has length 8 and is refused.
const std::string kWireframeDefaults =
    R"({"threshold":0.15,"thickness":0.1,"thicknessUnit":"%","background":"solid","bgColor":[0,0,0,255],)"
    R"("lineColor":[255,255,255,255],"antialias":true})";

TEST(WireframeParameters, ReadsAsGiven) {
  run_rows<WireframeParameters>({
      reads("{}", AllContexts, kWireframeDefaults),
      reads("[]", AllContexts, kWireframeDefaults),
      // The background colour comes before the line colour.
      reads(R"([0.3,2,"px","image",[1,2,3,4],[5,6,7,8],false])", AllContexts,
            R"({"threshold":0.3,"thickness":2.0,"thicknessUnit":"px","background":"image","bgColor":[1,2,3,4],)"
            R"("lineColor":[5,6,7,8],"antialias":false})"),
      fails(as_array(kWireframeDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"lineColor":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"lineColor":[255,0,0]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 22"),
      fails(R"({"antialias":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"threshold":"0.2"})", FromTree, R"(invalid type: string "0.2", expected f32)"),
      fails("false", FromTree, "invalid type: boolean `false`, expected struct WireframeParameters"),
  });
}

// A 17 x 9 picture, black on the left of column 8 and white from it: the Sobel edge lies on
// columns 7 and 8.
Bytes wireframe_step_picture() {
  // Everything starts as opaque white; the loop then blackens three bytes per pixel and leaves
  // alpha at 255.
  Bytes px(17 * 9 * 4, 255);
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) std::fill_n(&px[(y * 17 + x) * 4], 3, std::uint8_t(0));
  return px;
}

TEST(WireframeEffect, LinesFollowTheEdgesAndThicken) {
  const Bytes picture = wireframe_step_picture();
  WireframeParameters p;
  // Smoothed lines would blend line and background colours, and the exact colour test below could
  // not recognise them.
  p.antialias = false;
  p.thickness = 1;
  p.thicknessUnit = "px";
  p.lineColor = {255, 0, 0, 255};
  p.bgColor = {0, 0, 255, 255};
  // Lists the line columns of row 4, the middle one. Line pixels are red and background pixels
  // blue, so red at 255 with blue at 0 identifies a line.
  auto columns_with_line = [&](const Bytes& out) {
    std::vector<std::uint32_t> cols;
    for (std::uint32_t x = 0; x < 17; ++x)
      if (out[(4 * 17 + x) * 4] == 255 && out[(4 * 17 + x) * 4 + 2] == 0) cols.push_back(x);
    return cols;
  };
  auto thin = apply_wireframe_effect(picture, 17, 9, p);
  ASSERT_TRUE(thin.ok()) << thin.error();
  EXPECT_EQ(columns_with_line(*thin), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(std::vector<std::uint8_t>(thin->begin(), thin->begin() + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // Thickness 5 dilates by 2 on each side.
  p.thickness = 5;
  EXPECT_EQ(columns_with_line(*apply_wireframe_effect(picture, 17, 9, p)),
            (std::vector<std::uint32_t>{5, 6, 7, 8, 9, 10}));
  // Threshold 0 marks everything; a uniform picture has no edges and shows its background.
  p.threshold = 0;
  // Thickness is still 5, but the zero threshold by itself is enough to mark all 17 columns.
  auto all = apply_wireframe_effect(picture, 17, 9, p);
  EXPECT_EQ(columns_with_line(*all).size(), 17u);
  p.threshold = 0.2f;
  p.background = "transparent";
  // Alpha is 128 as well, so the source background must return it unchanged, while the transparent
  // one must zero all four bytes.
  const Bytes grey(17 * 9 * 4, 128);
  EXPECT_EQ(*apply_wireframe_effect(grey, 17, 9, p), Bytes(17 * 9 * 4, 0));
  p.background = "source";
  EXPECT_EQ(*apply_wireframe_effect(grey, 17, 9, p), grey);
  EXPECT_EQ(apply_wireframe_effect(grey, 17, 8, p).error(), "Wireframe: image size mismatch (612 vs 544)");
}

// Pixel sizes are rounded and held to 1 to 16. Percentages use the shorter side, so 10% of 90 is
// 9. The unit is case-sensitive: "Percent" is taken as pixels and gives 10.
TEST(WireframeEffect, ThicknessResolvesToWholePixels) {
  struct Case {
    float thickness;
    const char* unit;
    std::uint32_t px;
  } cases[] = {{0.2f, "px", 1}, {50, "px", 16}, {2.5f, "px", 3}, {10, "%", 9}, {10, "percent", 9}, {10, "Percent", 10}};
  for (const Case& c : cases) {
    WireframeParameters p;
    p.thickness = c.thickness;
    p.thicknessUnit = c.unit;
    EXPECT_EQ(wireframe_thickness_px(p, 120, 90), c.px) << c.thickness << c.unit;
  }
}

}  // namespace
}  // namespace qv::effects
