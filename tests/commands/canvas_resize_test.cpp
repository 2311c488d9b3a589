// Resizing the canvas around an anchor and setting its background, through the dispatcher.
#include <gtest/gtest.h>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "state/image_state.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

// Display P3 pixels load unconverted, so every byte is known.
const Bytes kP3{12, 13, 0, 1};

// The reference points into the harness's own state, so it must not outlive `h`.
ImageStateManager& image_state(Harness& h) { return h.app.state().get<ImageStateManager>(); }
// The flag is copied into the return value while the temporary from `lock()` still lives; keep it
// one expression so that the read stays under the lock.
bool dirty(Harness& h) { return **h.app.state().get<ProjectManager>().dirty.lock(); }

// A w x h canvas whose pixel (x, y) is (x, y, 7, 255).
void load_canvas(Harness& h, const TempDir& dir, std::uint32_t w, std::uint32_t hgt) {
  // Coordinates are stored in single bytes, so columns and rows stay distinct only up to 255.
  // `row_of` relies on blue 7 and alpha 255 to recognise these pixels.
  Bytes rgba;
  for (std::uint32_t y = 0; y < hgt; ++y)
    for (std::uint32_t x = 0; x < w; ++x) rgba.insert(rgba.end(), {std::uint8_t(x), std::uint8_t(y), 7, 255});
  auto file = h.grant(dir.file("canvas.png", testing::png_bytes(w, hgt, rgba, std::nullopt, kP3)));
  ASSERT_EQ(h.call("load_and_store_image", R"({"path":")" + file + R"("})")->kind, Answer::Kind::Json);
  // If the load had changed a pixel, every column number expected later would be off, so this is
  // checked first. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(image_state(h).image_snapshot()->pixels, rgba);
  // Cleared so that a dirty flag seen afterwards can only come from the command under test.
  ASSERT_TRUE(set_project_dirty(h.app.state().get<ProjectManager>(), false).ok());
}

// Values are spliced in unescaped, so a backslash escape in `color` reaches the JSON parser as an
// escape. A null `color` leaves the `fillColor` key out altogether.
std::string resize_args(std::uint32_t w, std::uint32_t hgt, const char* anchor, const char* mode,
                        const char* color = nullptr) {
  std::string args = R"({"width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(hgt) + R"(,"anchor":")" +
                     anchor + R"(","fillMode":")" + mode + '"';
  if (color) args += R"(,"fillColor":")" + std::string(color) + '"';
  return args + "}";
}

// One row of the answer as text: "x" for an old pixel at column x, "-" for fill.
std::string row_of(const Answer& a, std::uint32_t y = 0) {
  // The width is the first four bytes, low byte first: 101, 0, 0, 0 reads as 101.
  const std::uint32_t w = a.bytes[0] | a.bytes[1] << 8 | a.bytes[2] << 16 | a.bytes[3] << 24;
  std::string out;
  for (std::uint32_t x = 0; x < w; ++x) {
    // Pixels follow a 9-byte header, four bytes each, row by row. In a 12-wide answer, pixel (2,
    // 2) starts at 9 + (2 * 12 + 2) * 4 = 113.
    const std::uint8_t* p = a.bytes.data() + 9 + (std::size_t(y) * w + x) * 4;
    if (!out.empty()) out += ' ';
    // Mirrored and clamped pixels are copies of old ones, so they print their source column; only
    // transparent or solid fill prints as "-".
    out += p[3] == 255 && p[2] == 7 ? std::to_string(p[0]) : std::string("-");
  }
  return out;
}

// Centring halves the width difference and drops the fraction towards zero. From 100 to 103 one
// column goes left and two right; from 101 to 100 half of -1 becomes 0, so only the last column is
// cut, where rounding down would have cut the first.
TEST(CanvasResize, PlacesTheOldImageByItsAnchorAndFillsTheRest) {
  struct Case {
    std::uint32_t old_w, new_w;
    const char* anchor;
    const char* mode;
    std::string first, last;  // the first and last three columns of row 0
  } cases[] = {
      {100, 101, "cc", "transparent", "0 1 2", "98 99 -"},
      {100, 102, "cc", "transparent", "- 0 1", "98 99 -"},
      {100, 103, "cc", "transparent", "- 0 1", "99 - -"},
      {101, 100, "cc", "transparent", "0 1 2", "97 98 99"},
      {101, 99, "cc", "transparent", "1 2 3", "97 98 99"},
      {3, 6, "cl", "mirror", "0 1 2", "2 1 0"},
      {3, 6, "cl", "clamp", "0 1 2", "2 2 2"},
      {3, 6, "cr", "clamp", "0 0 0", "0 1 2"},
  };
  for (const auto& c : cases) {
    // Each case gets its own harness, so no resize starts from the result of another.
    Harness h;
    TempDir dir;
    load_canvas(h, dir, c.old_w, 1);
    auto a = h.call("resize_canvas_extend", resize_args(c.new_w, 1, c.anchor, c.mode));
    ASSERT_EQ(a->kind, Answer::Kind::Bytes) << a->text;
    const std::string row = row_of(*a);
    // Both ends are compared as text, so a row must be at least as long as the expected text, or
    // the unsigned subtraction wraps.
    std::string first = row.substr(0, c.first.size()), last = row.substr(row.size() - c.last.size());
    EXPECT_EQ(first, c.first) << c.old_w << "->" << c.new_w << " " << c.anchor << " " << c.mode;
    EXPECT_EQ(last, c.last) << c.old_w << "->" << c.new_w << " " << c.anchor << " " << c.mode;
    EXPECT_TRUE(dirty(h));
  }
  // "mirror" repeats the edge pixel at each fold, also on the left.
  Harness h;
  TempDir dir;
  load_canvas(h, dir, 3, 1);
  // Six extra columns make three on each side, a full reflection of the three old ones both ways.
  EXPECT_EQ(row_of(*h.call("resize_canvas_extend", resize_args(9, 1, "cc", "mirror"))), "2 1 0 0 1 2 2 1 0");
}

TEST(CanvasResize, BottomRightAnchorKeepsTheColourSpaceAndTheBinaryHeader) {
  Harness h;
  TempDir dir;
  load_canvas(h, dir, 10, 10);
  const auto generation = *image_state(h).image_generation();
  auto a = h.call("resize_canvas_extend", resize_args(12, 12, "br", "solid", "#ff000080"));
  ASSERT_EQ(a->kind, Answer::Kind::Bytes) << a->text;
  EXPECT_EQ(Bytes(a->bytes.begin(), a->bytes.begin() + 9), (Bytes{12, 0, 0, 0, 12, 0, 0, 0, 1}));
  EXPECT_EQ(a->bytes.size(), 9u + 12 * 12 * 4);
  // The two extra rows and columns all go above and to the left, so row 0 is pure fill and old (0,
  // 0) lands on (2, 2).
  EXPECT_EQ(row_of(*a, 0).substr(0, 5), "- - -");
  const std::uint8_t* fill = a->bytes.data() + 9;
  // Hex 80 is alpha 128, and red stays 255: the colour is not multiplied by its alpha.
  EXPECT_EQ(Bytes(fill, fill + 4), (Bytes{255, 0, 0, 128}));
  const std::uint8_t* corner = a->bytes.data() + 9 + (2 * 12 + 2) * 4;  // old (0, 0)
  EXPECT_EQ(Bytes(corner, corner + 4), (Bytes{0, 0, 7, 255}));
  EXPECT_EQ(*image_state(h).image_color_space(), CanvasColorSpace::DisplayP3);
  EXPECT_GT(*image_state(h).image_generation(), generation);
}

TEST(CanvasResize, ColourTextsAndRefusalsLeaveEverythingAsItWas) {
  Harness h;
  TempDir dir;
  load_canvas(h, dir, 4, 2);
  // The table also fixes the order of checks: width 0 with solid fill and no colour reports the
  // colour. Colour length counts bytes: "#ff00é0" has 8 and fails on length, while "#ff00" plus an
  // escaped é has 7 and fails on its digits.
  struct Case {
    std::string args;
    const char* result;  // nullptr: accepted
  } cases[] = {
      {resize_args(4, 2, "cc", "solid"), "fillColor required for solid fill"},
      {resize_args(0, 2, "cc", "solid"), "fillColor required for solid fill"},
      {resize_args(4, 2, "cc", "solid", "#fff"), "Hex colour must be #rrggbb or #rrggbbaa: #fff"},
      {resize_args(4, 2, "cc", "solid", "#gg0000"), "Malformed hex colour: #gg0000"},
      {resize_args(4, 2, "cc", "solid", "#ff00é0"), "Hex colour must be #rrggbb or #rrggbbaa: #ff00é0"},
      {resize_args(4, 2, "cc", "solid", "#ff00\\u00e9"), "Malformed hex colour: #ff00\u00e9"},
      {resize_args(4, 2, "cc", "Solid", "#ff0000"), "Unknown fill mode: Solid"},
      {resize_args(0, 2, "cc", "transparent"), "Canvas dimensions must be positive"},
      {resize_args(16385, 2, "cc", "transparent"), "Canvas dimensions exceed maximum of 16384 px"},
      {resize_args(4, 2, "ct", "transparent"), "Unknown anchor position: ct"},
      {resize_args(4, 2, "cc", "wrap"), "Unknown fill mode: wrap"},
      {R"({"width":4,"height":2,"anchor":"cc"})", "invalid args `fillMode` for command `resize_canvas_extend`"},
  };
  // One harness serves all refusals, since each must leave pixels, generation and dirty flag as
  // they were here.
  const auto before = *image_state(h).image_snapshot();
  const auto generation = *image_state(h).image_generation();
  for (const auto& c : cases) {
    auto a = h.call("resize_canvas_extend", c.args);
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.args;
    EXPECT_TRUE(a->text.starts_with(c.result)) << c.args << ": " << a->text;
    EXPECT_EQ(image_state(h).image_snapshot()->pixels, before.pixels) << c.args;
    EXPECT_EQ(*image_state(h).image_generation(), generation) << c.args;
    EXPECT_FALSE(dirty(h)) << c.args;
  }
  // Accepted calls come after the loop because they may change the image it compares. A second "#"
  // is tolerated, a bad colour is ignored when the fill is transparent, and 16384 itself is still
  // allowed.
  for (const auto& args : {resize_args(4, 2, "cc", "solid", "##ff0000"), resize_args(4, 2, "cc", "transparent", "#zz"),
                           resize_args(16384, 1, "tl", "transparent")})
    EXPECT_EQ(h.call("resize_canvas_extend", args)->kind, Answer::Kind::Bytes) << args;

  Harness empty;
  EXPECT_EQ(empty.call("resize_canvas_extend", resize_args(4, 2, "cc", "transparent"))->text, "No image loaded");
}

TEST(CanvasBackground, AChangeRenewsTheGenerationAndEveryCallMarksTheProject) {
  Harness h;
  TempDir dir;
  EXPECT_EQ(h.call("set_canvas_background", R"({"color":[1,2,3,4]})")->text, "No image loaded");
  EXPECT_FALSE(dirty(h));
  load_canvas(h, dir, 2, 2);
  auto generation = *image_state(h).image_generation();
  struct Step {
    // The steps build on each other: each colour is sent twice, and only the first sending may
    // renew the generation.
    const char* color;
    bool renews;
    std::optional<Rgba8> stored;
  } steps[] = {
      {"[10,20,30,255]", true, Rgba8{10, 20, 30, 255}},
      {"[10,20,30,255]", false, Rgba8{10, 20, 30, 255}},
      {"null", true, std::nullopt},
      {"null", false, std::nullopt},
  };
  for (const auto& s : steps) {
    // Without this reset, the flag left by the previous step would hide a repeat that fails to
    // mark the project.
    ASSERT_TRUE(set_project_dirty(h.app.state().get<ProjectManager>(), false).ok());
    auto a = h.call("set_canvas_background", std::string(R"({"color":)") + s.color + "}");
    ASSERT_EQ(a->text, "null") << s.color;
    const auto now = *image_state(h).image_generation();
    EXPECT_EQ(now != generation, s.renews) << s.color;
    generation = now;
    // The star opens the outer result; what remains is an optional, empty once the colour was set
    // to null.
    EXPECT_EQ(*image_state(h).blank_canvas_fill_color(), s.stored) << s.color;
    EXPECT_TRUE(dirty(h)) << s.color;
  }
  // A colour must be four numbers from 0 to 255; three numbers, a 256 or a hex string are refused
  // as arguments.
  for (const char* bad : {R"({"color":[1,2,3]})", R"({"color":[1,2,3,256]})", R"({"color":"#ffffff"})"})
    EXPECT_TRUE(h.call("set_canvas_background", bad)->text.starts_with("invalid args `color`")) << bad;
}

}  // namespace
}  // namespace qv
