/*
 * Checks how select parameters are read from JSON and what the select effect does with them on
 * small RGBA images. The reading tests pass rows to run_rows and expect either the serialized
 * defaults with some fields replaced, or an exact error. The effect tests build parameters with
 * select(), run apply_select_effect on hand-made pixels and print the result as # and . row by
 * row. Blends and blurs are compared as exact bytes, so rounding is pinned too.
 */
#include "effects/select_mask/select.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// A positional array fills the fields in this order, so ["magic_wand",10,false] sets effectType,
// tolerance and contiguous. Replacements passed to with() are raw JSON, so text values carry their
// own quotes.
const std::string select_defaults =
    R"({"effectType":"magic_wand","tolerance":32,"contiguous":true,"mode":"cutout","feather":0,"fillColor":"#ff0000",)"
    R"("antiAlias":true,"magnetRadius":10.0,"edgeSensitivity":0.5,"invert":false,"regions":[],"previewActive":false})";

// Whole-number fields take fractions and negatives: 12.6 becomes 13 and -5 becomes 0, while
// edgeSensitivity keeps -1.0. There are twelve fields, so a thirteenth array element is refused.
TEST(SelectParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<SelectParameters>({
      reads("{}", AllContexts, select_defaults),
      reads("[]", AllContexts, select_defaults),
      reads(R"(["magic_wand",10,false])", AllContexts,
            with(select_defaults, {{"tolerance", "10"}, {"contiguous", "false"}})),
      // Lenient whole numbers; a future option is read past.
      reads(R"({"tolerance":12.6,"feather":-5,"futureOption":{"a":1}})", AllContexts,
            with(select_defaults, {{"tolerance", "13"}, {"feather", "0"}})),
      reads(R"({"effectType":"magnetic_polygon","magnetRadius":3,"edgeSensitivity":-1})", AllContexts,
            with(select_defaults,
                 {{"effectType", R"("magnetic_polygon")"}, {"magnetRadius", "3.0"}, {"edgeSensitivity", "-1.0"}})),
      fails(R"({"tolerance":"12"})", FromTree, "expected numeric value"),
      fails(R"({"magnetRadius":"x"})", FromTree, "invalid type: string \"x\", expected f64"),
      fails(R"({"previewActive":null})", FromTree, "invalid type: null, expected a boolean"),
      fails(R"(["magic_wand",32,true,"cutout",0,"#ff0000",true,10,0.5,false,[],false,0])", FromValue,
            "invalid length 13, expected fewer elements in array"),
      fails("0", FromTree, "invalid type: integer `0`, expected struct SelectParameters"),
  });
}

// A point may be a pair or an object with its keys in either order. Omitted region fields take
// defaults, and tolerance 7.5 rounds to 8. Reading from text adds a position: column 40 is the
// closing quote of "a".
TEST(SelectParameters, Regions) {
  run_rows<SelectParameters>({
      reads(R"({"regions":[{"regionType":"polygon","points":[[1,2],{"y":4,"x":3}],"tolerance":7.5}]})", AllContexts,
            with(select_defaults, {{"regions", R"([{"id":"","op":"add","regionType":"polygon",)"
                                               R"("points":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}],)"
                                               R"("seedX":0.5,"seedY":0.5,"tolerance":8,"contiguous":true}])"}})),
      fails(R"({"regions":null})", FromTree, "invalid type: null, expected a sequence"),
      // A fault deep inside a region's points ends the whole read.
      fails(R"({"regions":[{},{"points":[{"x":1,"y":"a"}]}]})", FromTree, "invalid type: string \"a\", expected f64"),
      fails(R"({"regions":[{},{"points":[{"x":1,"y":"a"}]}]})", FromText,
            "invalid type: string \"a\", expected f64 at line 1 column 40"),
  });
}

// Unwraps both results without checking them, so callers must pass JSON that reads as valid
// parameters.
SelectParameters select(std::string_view text) {
  return select_parameters_from_value(json::parse(text).value()).value();
}

// 4 x 4: the left half red, the right half blue, alpha 200 everywhere.
Bytes halves() {
  Bytes px(64);
  for (std::size_t i = 0; i < 16; ++i) {
    const bool left = i % 4 < 2;
    px[i * 4] = left ? 250 : 10;
    px[i * 4 + 2] = left ? 10 : 250;
    px[i * 4 + 3] = 200;
  }
  return px;
}

// A non-zero alpha prints as #, so partly transparent pixels count as visible.
std::string alphas(const Bytes& px) {
  std::string s;
  for (std::size_t i = 3; i < px.size(); i += 4) s += (px[i] ? '#' : '.');
  return s;
}

// Coordinates are fractions of the image: 0.5 of 4 pixels is 2, so the quarter square keeps two
// pixels in two rows. Two points enclose nothing. A seed of 1 lands on the last pixel, which is
// blue. Red and blue differ by 240 in two channels, so tolerance 255 separates them only because
// the distance combines channels.
TEST(SelectEffect, RegionsCombineIntoTheSelection) {
  const Bytes px = halves();
  struct Case {
    const char* parameters;
    const char* kept;  // the cut-out's visible pixels, row by row
  } cases[] = {
      {R"({"regions":[{"regionType":"polygon","points":[[0,0],[1,0],[1,1],[0,1]]}]})", "################"},
      {R"({"regions":[{"regionType":"polygon","points":[[0,0],[1,0]]}]})", "................"},
      {R"({"regions":[{"regionType":"polygon","points":[[0,0],[0.5,0],[0.5,0.5],[0,0.5]]}]})", "##..##.........."},
      // The wand floods the red half from its seed; not contiguous it takes every red pixel.
      {R"({"regions":[{"regionType":"wand","seedX":0,"seedY":0,"tolerance":0}]})", "##..##..##..##.."},
      {R"({"regions":[{"regionType":"wand","seedX":1,"seedY":1,"tolerance":0,"contiguous":false}]})",
       "..##..##..##..##"},
      // Subtract cuts a region out (red and blue are more than 255 apart: the wand takes the red
      // half); over an empty selection it leaves it empty; unknown types select nothing.
      {R"({"regions":[{"regionType":"wand","seedX":0,"seedY":0,"tolerance":255},)"
       R"({"regionType":"polygon","op":"subtract","points":[[0,0],[1,0],[1,0.5],[0,0.5]]}]})",
       "........##..##.."},
      {R"({"regions":[{"regionType":"polygon","op":"subtract","points":[[0,0],[1,0],[1,1]]}]})", "................"},
      {R"({"regions":[{"regionType":"lasso","points":[[0,0],[1,0],[1,1]]}]})", "................"},
      {R"({"invert":true,"regions":[{"regionType":"wand","seedX":0,"seedY":0,"tolerance":0}]})", "..##..##..##..##"},
  };
  for (const auto& c : cases) {
    auto out = apply_select_effect(px, 4, 4, select(c.parameters));
    // Stops here on an error, because the lines below dereference the result.
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(alphas(*out), c.kept) << c.parameters;
    for (std::size_t i = 0; i < 64; ++i)
      if (i % 4 != 3) EXPECT_EQ((*out)[i], px[i]) << "cutout keeps colour";
  }
}

// A magnetic polygon's corners move to the strongest edge within the radius: the snapped right
// side reaches the edge between the halves of an 8 x 8 image, the drawn one stops short.
TEST(SelectEffect, MagneticPointsSnapToTheEdge) {
  Bytes px(8 * 8 * 4);
  // The comma keeps both writes in the loop body. The step from 250 to 10 lies between columns 3
  // and 4.
  for (std::size_t i = 0; i < 64; ++i) px[i * 4] = i % 8 < 4 ? 250 : 10, px[i * 4 + 3] = 255;
  const std::string points = R"("points":[[0,0],[0.3,0],[0.3,1],[0,1]])";
  // Draws a mask and reads the red bytes of row 4, away from the top and bottom corners. The drawn
  // side is at 0.3 * 8 = 2.4 and covers two columns; snapping gains a third.
  auto row4 = [&](std::string_view type) {
    const Bytes out = apply_select_effect(px, 8, 8,
                                          select(R"({"mode":"mask","magnetRadius":12.5,"regions":[{"regionType":")" +
                                                 std::string(type) + R"(",)" + points + "}]}"))
                          .value();
    std::string s;
    for (std::size_t x = 0; x < 8; ++x) s += out[(4 * 8 + x) * 4] ? '#' : '.';
    return s;
  };
  EXPECT_EQ(row4("polygon"), "##......");
  EXPECT_EQ(row4("magnetic_polygon"), "###.....");
}

TEST(SelectEffect, OutputsAndFeather) {
  const Bytes px = halves();
  const std::string red_wand = R"("regions":[{"regionType":"wand","seedX":0,"seedY":0,"tolerance":0}])";
  // EXPECT is used because ASSERT returns no value and cannot stand in a lambda that returns
  // Bytes.
  auto run = [&](const std::string& fields) {
    auto out = apply_select_effect(px, 4, 4, select("{" + fields + "," + red_wand + "}"));
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? *out : Bytes{};
  };
  const Bytes mask = run(R"("mode":"mask")");
  // Byte 8 starts the third pixel, the first unselected one. The mask is opaque there too, with
  // alpha 255 instead of the source's 200.
  EXPECT_EQ((std::vector<int>{mask[0], mask[1], mask[2], mask[3], mask[8], mask[11]}),
            (std::vector<int>{255, 255, 255, 255, 0, 255}));
  const Bytes fill = run(R"("mode":"fill","fillColor":"##00ff00")");
  EXPECT_EQ((std::vector<int>{fill[0], fill[1], fill[2], fill[3], fill[8], fill[10]}),
            (std::vector<int>{0, 255, 0, 200, 10, 250}));
  EXPECT_EQ(run(R"("mode":"fill","fillColor":"#zz")")[1], 0) << "a short colour is red";
  EXPECT_EQ(run(R"("mode":"fill","fillColor":"#zz0000")")[0], 255) << "an unreadable red pair is 255";
  // Preview dims the unselected part towards red; selected pixels keep their colour.
  const Bytes preview = run(R"("mode":"cutout","previewActive":true)");
  // In the unselected third pixel blue 250 drops to 75, three tenths of it, while red 10 rises to
  // 69 and alpha stays 200.
  EXPECT_EQ((std::vector<int>{preview[0], preview[2], preview[8], preview[9], preview[10], preview[11]}),
            (std::vector<int>{250, 10, 69, 0, 75, 200}));
  EXPECT_EQ(run(R"("mode":"sparkle")"), px);
  EXPECT_EQ(apply_select_effect(px, 4, 4, select(R"({"invert":true,"feather":3})")).value(), px);
  // Without regions preview still tints, but at another strength: red 250 is halved to 125 and 64
  // is added.
  const Bytes dimmed = apply_select_effect(px, 4, 4, select(R"({"previewActive":true})")).value();
  EXPECT_EQ(int(dimmed[0]), 64 + 125);
  EXPECT_EQ(apply_select_effect(Bytes(63), 4, 4, select("{}")).error(), "Image buffer too small");

  // Feather 1 of one selected pixel: 85 after the first horizontal pass, 28 after the first
  // run, spread to 5 x 5 by the second. Cut-out 128 of alpha 200 is 100.
  Bytes grey(7 * 7 * 4, 0);
  for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  grey[(3 * 7 + 3) * 4] = 255;
  const Bytes feathered =
      apply_select_effect(
          grey, 7, 7,
          select(
              R"({"mode":"mask","feather":1,"regions":[{"regionType":"wand","seedX":0.5,"seedY":0.5,"tolerance":0}]})"))
          .value();
  std::string lit;
  for (std::size_t i = 0; i < 49; ++i) lit += feathered[i * 4] ? '#' : '.';
  EXPECT_EQ(lit, "........#####..#####..#####..#####..#####........");
  // Each pass averages three neighbours in whole numbers: 255 / 3 = 85, then 85 / 3 = 28. The
  // second run leaves the centre at 28 because its neighbours are 28 as well; the outer corner
  // gets 28 / 3 = 9 across, then 3 down.
  EXPECT_EQ(int(feathered[(3 * 7 + 3) * 4]), 28);
  EXPECT_EQ(int(feathered[(1 * 7 + 1) * 4]), 3) << "(0 + 0 + 9) / 3";
}

}  // namespace
}  // namespace qv::effects
