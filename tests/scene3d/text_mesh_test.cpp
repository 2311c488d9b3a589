// 3D text: sizes, layout, typewriter and scroll, glyph contours, decoration bars and errors.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "scene3d/text_mesh.hpp"
#include "text/font_cache.hpp"
#include "text/font_face.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

// Parameters are unwrapped with value(), so params must be valid JSON. Settings a test leaves out
// fall to build_text_mesh's defaults.
document::Scene3DNode text_test_node(std::string_view params) {
  document::Scene3DNode n;
  n.id = "t";
  n.kind = "object";
  n.node_type = "textMesh";
  n.parameters = json::parse(params).value();
  return n;
}

// A failed build marks the test failed but doesn't end it: the caller goes on with an empty mesh.
// ASSERT returns without a value, so it can't be used in a function that returns a mesh.
SceneMesh text_test_mesh(std::string_view params) {
  auto r = build_text_mesh(text_test_node(params), 640, 480);
  EXPECT_TRUE(r.ok()) << params << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : SceneMesh{};
}

}  // namespace

// Percent is of the viewport's height: 50 % of 1080 is 540, where the width would give 960. A pt
// size passes through unconverted, and no size means 64.
TEST(TextMesh3D, FontSizeUnits) {
  struct Case {
    std::string_view params;
    float want;
  } cases[] = {
      {R"({"fontSizePx":50,"fontSizeUnit":"%"})", 540},
      {R"({"fontSizePx":50,"fontSizeUnit":"pt"})", 50},
      {R"({})", 64},
      {R"({"fontSizePx":0.5})", 0.5f},  // held to 1..4096 only when the mesh is built
  };
  for (const Case& c : cases) EXPECT_EQ(text_font_size_px(json::parse(c.params).value(), 1920, 1080), c.want);
}

// Title case starts a word after the hyphen and the apostrophe (Don'T) but not after a digit, and
// lowers the letters inside a word. Upper case may lengthen the text, as sharp s becomes SS. The
// mode is matched exactly: Upper is not upper and leaves the text alone.
TEST(TextMesh3D, LetterCase) {
  struct Case {
    std::string_view text, letter_case, want;
  } cases[] = {
      {"hello-world 2nd", "title", "Hello-World 2nd"},
      {"don't", "title", "Don'T"},
      {"3d", "title", "3d"},
      {"\u00e9T\u00c9", "title", "\u00c9t\u00e9"},
      {"stra\u00dfe", "upper", "STRASSE"},
      {"MiXed", "Upper", "MiXed"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_text_mesh_case(c.text, c.letter_case), c.want) << c.text;
}

// Blank text is a success without layout bounds, so a caller has to test the optional before
// reading a box.
TEST(TextMesh3D, BlankTextIsAnEmptyMesh) {
  for (std::string_view params : {R"({"text":""})", R"({"text":"   \n "})"}) {
    SceneMesh m = text_test_mesh(params);
    EXPECT_TRUE(m.positions.empty()) << params;
    EXPECT_FALSE(m.layout_bounds.has_value());
  }
}

TEST(TextMesh3D, LayoutTypewriterAndAlignment) {
  SceneMesh full = text_test_mesh(R"({"text":"HELLO","fontFamily":"DejaVu Sans","fontSizePx":64})");
  ASSERT_FALSE(full.triangles.empty());
  ASSERT_TRUE(full.layout_bounds.has_value());
  // With no depth given the extrusion is 0.18 of the font size, 11.52 for 64, centred on z = 0:
  // from -5.76 to 5.76.
  float depth = 64 * 0.18f;
  EXPECT_FLOAT_EQ(full.layout_bounds->min[2], -depth / 2);
  EXPECT_FLOAT_EQ(full.layout_bounds->max[2], depth / 2);
  for (const Vec3& p : full.positions) {
    EXPECT_GE(p[0], full.layout_bounds->min[0] - 0.01f);
    EXPECT_LE(p[0], full.layout_bounds->max[0] + 0.01f);
  }

  // Half revealed: two of five glyphs built, the layout box unchanged; none revealed: no error.
  SceneMesh half = text_test_mesh(R"({"text":"HELLO","fontFamily":"DejaVu Sans","typewriter":0.5})");
  EXPECT_GT(half.triangles.size(), 0u);
  EXPECT_LT(half.triangles.size(), full.triangles.size());
  ASSERT_TRUE(half.layout_bounds.has_value());
  EXPECT_EQ(half.layout_bounds->max[0], full.layout_bounds->max[0]);
  // The underline is on to show that a bar needs revealed glyphs: with none, no bar is built
  // either.
  SceneMesh none = text_test_mesh(R"({"text":"HELLO","fontFamily":"DejaVu Sans","typewriter":0,"underline":true})");
  EXPECT_TRUE(none.triangles.empty());

  // Centred, the shorter first line moves right by half the width difference; "Center" aligns left.
  auto min_x_above = [](const SceneMesh& m, float y) {
    // Stays at 1e9 when no vertex lies above y. Called with y = 0 it picks out the first line,
    // which takes the two-line block to straddle that height.
    float best = 1e9f;
    for (const Vec3& p : m.positions)
      if (p[1] > y) best = std::min(best, p[0]);
    return best;
  };
  SceneMesh left = text_test_mesh(R"({"text":"I\nIIII","fontFamily":"DejaVu Sans"})");
  SceneMesh centre = text_test_mesh(R"({"text":"I\nIIII","fontFamily":"DejaVu Sans","textAlign":"center"})");
  SceneMesh capital = text_test_mesh(R"({"text":"I\nIIII","fontFamily":"DejaVu Sans","textAlign":"Center"})");
  float shift = min_x_above(centre, 0) - min_x_above(left, 0);
  EXPECT_GT(shift, 10.0f);
  EXPECT_EQ(min_x_above(capital, 0), min_x_above(left, 0));
  EXPECT_NEAR(centre.layout_bounds->max[0] - left.layout_bounds->max[0], 0.0f, 0.01f);  // the long line stays
}

TEST(TextMesh3D, ScrollPhaseWrapsAndBarsFollowTheLines) {
  auto min_x = [](const SceneMesh& m) {
    float best = 1e9f;
    for (const Vec3& p : m.positions) best = std::min(best, p[0]);
    return best;
  };
  // 1.25 and -0.75 both wrap to 0.25. Quarters are exact in binary, so the results are compared
  // with no tolerance.
  SceneMesh a = text_test_mesh(R"({"text":"AB","fontFamily":"DejaVu Sans","scrollAxis":"horizontal","scrollPhase":1.25})");
  SceneMesh b = text_test_mesh(R"({"text":"AB","fontFamily":"DejaVu Sans","scrollAxis":"horizontal","scrollPhase":0.25})");
  SceneMesh c = text_test_mesh(R"({"text":"AB","fontFamily":"DejaVu Sans","scrollAxis":"horizontal","scrollPhase":-0.75})");
  EXPECT_EQ(min_x(a), min_x(b));
  EXPECT_EQ(min_x(c), min_x(b));

  SceneMesh plain = text_test_mesh(R"({"text":"AB\nC","fontFamily":"DejaVu Sans"})");
  SceneMesh lined = text_test_mesh(R"({"text":"AB\nC","fontFamily":"DejaVu Sans","underline":true,"strikethrough":1})");
  // A box is six faces of two triangles, 12, and two lines make 24. Had the strikethrough counted,
  // there would be 48.
  EXPECT_EQ(lined.triangles.size(), plain.triangles.size() + 2 * 12);  // one box per line; 1 is not true
}

TEST(TextMesh3D, GlyphContoursFlattenCurves) {
  // A placed point is the offset plus half the font's coordinates: (100, 0) becomes (10 + 50, 20)
  // = (60, 20).
  GlyphContourBuilder b(10, 20, 0.5f);
  b.move_to(0, 0);
  b.line_to(100, 0);
  b.line_to(100, 0.001f);  // within the same-point distance once placed: dropped
  b.quad_to(100, 100, 0, 100);
  b.move_to(5, 5);  // a one-point contour is discarded
  b.move_to(0, 0);
  b.curve_to(10, 0, 20, 10, 20, 20);
  std::vector<Contour2> c = b.finish();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0][0], (Vec2{10, 20}));
  EXPECT_EQ(c[0][1], (Vec2{60, 20}));
  // The quadratic's control polygon is 100 units once placed: 25 steps; the short cubic takes
  // the least, 10.
  EXPECT_EQ(c[0].size(), 2u + 25u);
  // The closing edge is implied: the contour stops at the curve's end, (0, 100) placed at (10, 20
  // + 50), and doesn't repeat its first point.
  EXPECT_EQ(c[0].back(), (Vec2{10, 70}));
  EXPECT_EQ(c[1].size(), 1u + 10u);
}

TEST(TextMesh3D, UnderlineSitsWhereTheFontSaysSo) {
  text::ensure_font_cache();
  auto font = text::find_cached_font("DejaVu Sans", false, 400);
  ASSERT_TRUE(font.has_value());
  auto face = text::FontFace::open(font->data, font->face_index);
  ASSERT_TRUE(face.ok());
  auto line = face->underline();
  ASSERT_TRUE(line.has_value());
  // No size is given below, so the default of 64 applies. The font's position is taken as the
  // bar's middle, hence the half thickness down to its lower edge.
  float k = 64.0f / face->metrics().units_per_em;
  float low = k * line->position - k * line->thickness / 2;

  SceneMesh plain = text_test_mesh(R"({"text":"ab","fontFamily":"DejaVu Sans","baselineShift":10})");
  SceneMesh lined = text_test_mesh(R"({"text":"ab","fontFamily":"DejaVu Sans","baselineShift":10,"underline":true})");
  ASSERT_EQ(lined.positions.size(), plain.positions.size() + 24);  // one box, four vertices a face
  float bottom = 1e9f;
  // Bars follow the glyphs in the position array, so the vertices past the plain mesh's count are
  // the underline's.
  for (std::size_t i = plain.positions.size(); i < lined.positions.size(); ++i)
    bottom = std::min(bottom, lined.positions[i][1]);
  EXPECT_NEAR(bottom, low + 10, 1e-3);  // the bar moves with the baselines
}
