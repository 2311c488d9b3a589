// SVG strokes made solid: caps, joins, the miter limit, dashes with their offset (across a closed
// path's start), the transform's scale, lone points, and the dash refusal. Areas are of the
// extruded front face, so overlaps count once, as the non-zero fill gives them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene3d/svg_outline.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

constexpr double kStrokePi = 3.14159265358979323846;

Result<std::vector<SvgFilledPath>> stroked(const std::string& body) {
  const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + body + "</svg>";
  return read_svg_filled_paths(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 100, 100, 0.01f);
}

struct Solid {
  double area = 0;
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  std::size_t triangles = 0, contours = 0;
};

Solid solid_of_contours(const std::vector<std::vector<Contour2>>& shapes) {
  Solid s;
  SceneMesh m;
  for (const auto& contours : shapes) {
    EXPECT_TRUE(extrude_contours_to_mesh(m, contours, 0, false, 1.0f, 0.0f));
    s.contours += contours.size();
  }
  s.triangles = m.triangles.size();
  for (const Triangle& t : m.triangles) {
    const Vec3 &a = m.positions[t[0]], &b = m.positions[t[1]], &c = m.positions[t[2]];
    if (m.normals[t[0]][2] < 0.5f) continue;  // the front face only
    s.area += 0.5 * ((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1]));
  }
  for (const Vec3& p : m.positions)
    for (int k = 0; k < 2; ++k) s.lo[k] = std::min(s.lo[k], p[k]), s.hi[k] = std::max(s.hi[k], p[k]);
  return s;
}

Solid solid_of(const std::vector<SvgFilledPath>& paths) {
  std::vector<std::vector<Contour2>> shapes;
  for (const SvgFilledPath& p : paths) {
    EXPECT_FALSE(p.even_odd);
    shapes.push_back(p.contours);
  }
  return solid_of_contours(shapes);
}

Contour2 stroke_box(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

}  // namespace

TEST(SvgStroke, OutlinesMatchHandComputedAreasAndBounds) {
  struct Case {
    std::string body;
    double area, tolerance;
    float lo[2], hi[2];
    std::size_t contours;
    std::vector<Contour2> exact;  // when given, the extrusion of these gives the same triangle count
  };
  constexpr const char* kLine = R"s(<path d="M10 50 H90" fill="none" stroke="#000" stroke-width="10" )s";
  constexpr const char* kBend = R"s(<polyline points="10,10 50,10 50,50" fill="none" stroke="#000" stroke-width="10" )s";
  const Case cases[] = {
      {std::string(kLine) + "/>", 800, 1e-3, {10, -55}, {90, -45}, 1, {stroke_box(10, -55, 90, -45)}},
      {std::string(kLine) + "stroke-linecap=\"round\"/>", 800 + 25 * kStrokePi, 0.3, {5, -55}, {95, -45}, 1, {}},
      {std::string(kLine) + "style=\"stroke-linecap:square\"/>", 900, 1e-3, {5, -55}, {95, -45}, 1, {}},
      // A right angle: the miter fills the outer 5 x 5 corner, a bevel cuts half of it, a round
      // join a quarter circle; the limit 1.2 is under the right angle's sqrt 2, so it bevels.
      {std::string(kBend) + "/>", 800, 1e-3, {10, -50}, {55, -5}, 1, {}},
      {std::string(kBend) + "stroke-linejoin=\"bevel\"/>", 787.5, 1e-3, {10, -50}, {55, -5}, 1, {}},
      {std::string(kBend) + "stroke-linejoin=\"round\"/>", 775 + 25 * kStrokePi / 4, 0.2, {10, -50}, {55, -5}, 1, {}},
      {std::string(kBend) + "stroke-miterlimit=\"1.2\"/>", 787.5, 1e-3, {10, -50}, {55, -5}, 1, {}},
      // Clipped instead at 1.2 x 5 from the vertex: the miter's 12.5 less its tip beyond the cut,
      // a similar triangle (7.071 - 6) / 3.536 of its height.
      {std::string(kBend) + "stroke-linejoin=\"miter-clip\" stroke-miterlimit=\"1.2\"/>",
       800 - 12.5 * std::pow((5 * std::sqrt(2.0) - 6) / (5 / std::sqrt(2.0)), 2), 1e-3, {10, -50}, {55, -5}, 1, {}},
      // On where (x + 5) mod 20 < 10: six pieces, 50 long in all.
      {R"s(<path d="M0 50 H100" stroke="#000" stroke-width="2" stroke-dasharray="10, 10" stroke-dashoffset="5"/>)s", 100, 1e-3, {0, -51}, {100, -49}, 6,
       {stroke_box(0, -51, 5, -49), stroke_box(15, -51, 25, -49), stroke_box(35, -51, 45, -49), stroke_box(55, -51, 65, -49), stroke_box(75, -51, 85, -49),
        stroke_box(95, -51, 100, -49)}},
      // 120 around; the piece on across the start joins the two sides at the corner with a miter,
      // as does the one over the next corner: three pieces, each 20 long and 2 wide with its
      // corner square.
      {R"s(<rect width="40" height="20" fill="none" stroke="#000" stroke-width="2" stroke-dasharray="20" stroke-dashoffset="10"/>)s", 120, 1e-3, {-1, -21}, {41, 1}, 3, {}},
      // A ring: its sides in opposite directions.
      {R"s(<rect x="10" y="10" width="40" height="20" fill="none" stroke="#000" stroke-width="2"/>)s", 42 * 22 - 38 * 18, 1e-3, {9, -31}, {51, -9}, 2, {}},
      // Width scales with the transform; a negative dash length leaves the line solid.
      {R"s(<g transform="scale(2)" stroke="#000" stroke-width="5"><path d="M5 25 H45" fill="none"/></g>)s", 800, 1e-3, {10, -55}, {90, -45}, 1, {stroke_box(10, -55, 90, -45)}},
      {std::string(kLine) + "stroke-dasharray=\"5 -1\"/>", 800, 1e-3, {10, -55}, {90, -45}, 1, {stroke_box(10, -55, 90, -45)}},
      // Stroke lengths as percentages of the viewport's normalised diagonal (100 here) and in
      // absolute units (a tenth of an inch is 9.6).
      {R"s(<path d="M10 50 H90" stroke="#000" stroke-width="10%"/>)s", 800, 1e-3, {10, -55}, {90, -45}, 1, {stroke_box(10, -55, 90, -45)}},
      {R"s(<path d="M10 50 H90" stroke="#000" stroke-width="0.1in"/>)s", 768, 1e-3, {10, -54.8f}, {90, -45.2f}, 1, {}},
      {R"s(<path d="M0 50 H100" stroke="#000" stroke-width="2%" stroke-dasharray="10%" stroke-dashoffset="5%"/>)s", 100, 1e-3, {0, -51}, {100, -49}, 6, {}},
      // In em and ex (half an em) of the element's font size: inherited, in percentages and em of
      // the parent's, as a keyword, 16 by default.
      {R"s(<g font-size="20"><path d="M10 50 H90" stroke="#000" stroke-width="0.5em"/></g>)s", 800, 1e-3, {10, -55}, {90, -45}, 1, {stroke_box(10, -55, 90, -45)}},
      {R"s(<g style="font-size:5px"><path d="M0 50 H100" stroke="#000" font-size="40%" stroke-width="1em" stroke-dasharray="10ex" stroke-dashoffset="5ex"/></g>)s", 100, 1e-3, {0, -51}, {100, -49}, 6, {}},
      {R"s(<g font-size="0.5em"><path d="M10 50 H90" stroke="#000" stroke-width="1.25em"/></g>)s", 800, 1e-3, {10, -55}, {90, -45}, 1, {}},
      {R"s(<path d="M10 50 H90" stroke="#000" font-size="x-small" stroke-width="1em"/><path d="M10 80 H90" stroke="#000" stroke-width="1.25ex"/>)s", 1600, 1e-3, {10, -85}, {90, -45}, 2, {}},
      // A non-scaling stroke keeps its width through the transform; its dashes too.
      {R"s(<g transform="scale(2)" stroke="#000" stroke-width="5"><path d="M5 25 H45" vector-effect="non-scaling-stroke"/></g>)s", 400, 1e-3, {10, -52.5f}, {90, -47.5f}, 1, {stroke_box(10, -52.5f, 90, -47.5f)}},
      {R"s(<path transform="scale(4)" d="M0 12.5 H25" stroke="#000" stroke-width="2" stroke-dasharray="10" stroke-dashoffset="5" vector-effect="non-scaling-stroke"/>)s", 100, 1e-3, {0, -51}, {100, -49}, 6, {}},
      // A lone point: a round dot, a square along the x axis; a butt cap draws nothing.
      {R"s(<path d="M50 50 Z" stroke="#000" stroke-width="10" stroke-linecap="round"/><path d="M70 70 Z" stroke="#000" stroke-width="10"/>)s", 25 * kStrokePi, 0.3, {45, -55}, {55, -45}, 1, {}},
      {R"s(<path d="M50 50 L50 50" stroke="#000" stroke-width="10" stroke-linecap="square"/>)s", 100, 1e-3, {45, -55}, {55, -45}, 1, {stroke_box(45, -55, 55, -45)}},
  };
  for (const Case& c : cases) {
    auto r = stroked(c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    const Solid s = solid_of(*r);
    EXPECT_NEAR(s.area, c.area, c.tolerance) << c.body;
    EXPECT_EQ(s.contours, c.contours) << c.body;
    const double reach = c.tolerance > 1e-3 ? 0.011 : 1e-3;  // arcs are drawn within the flattening tolerance
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(s.lo[k], c.lo[k], reach) << c.body << " " << k;
      EXPECT_NEAR(s.hi[k], c.hi[k], reach) << c.body << " " << k;
    }
    if (!c.exact.empty()) EXPECT_EQ(s.triangles, solid_of_contours({c.exact}).triangles) << c.body;
  }
}

TEST(SvgStroke, FillAndStrokeAreSlabsOfTheirOwn) {
  // The fill first, then the stroke; a stroke inherited from the group.
  auto r = stroked(R"s(<g stroke="#000" stroke-width="2"><rect x="10" y="10" width="20" height="20"/></g>)s");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_NEAR(solid_of({(*r)[0]}).area, 400, 1e-3);
  EXPECT_NEAR(solid_of({(*r)[1]}).area, 22 * 22 - 18 * 18, 1e-3);
  // No stroke, a zero width or an all-zero pattern draw no stroke, or a solid one.
  auto none = stroked(R"s(<path d="M0 0 H10" stroke="none" stroke-width="5"/><path d="M0 0 H10" stroke="#000" stroke-width="0"/>)s");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto zeros = stroked(R"s(<path d="M0 0 H10" stroke="#000" stroke-dasharray="0 0"/>)s");
  ASSERT_TRUE(zeros.ok());
  EXPECT_NEAR(solid_of(*zeros).area, 10, 1e-3);
}

TEST(SvgStroke, CoordinatesPastTheFloatRangeStrokeNothing) {
  // A point past the float range, and a width that widens past it: no outline, and never a
  // non-finite point (these once reached the round join's step count as NaN).
  auto r = stroked(R"s(<path d="M10 10 Q30 0 50 10 T90 1e67" fill="none" stroke="#000" stroke-linejoin="round"/>)s"
                   R"s(<path d="M0 0 H10 V10" fill="none" stroke="#000" stroke-width="1e39" stroke-linejoin="round"/>)s"
                   R"s(<path d="M0 0 H10" fill="none" stroke="#000"/>)s");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  for (const Contour2& c : r->front().contours)
    for (const Vec2& p : c) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  EXPECT_NEAR(solid_of(*r).area, 10, 1e-3);
}

TEST(SvgStroke, APatternTooFineToLayOutStopsTheWalk) {
  // Ten million dashes on one line.
  auto r = stroked(R"s(<rect width="5" height="5"/><path d="M0 0 H1000000" stroke="#000" stroke-dasharray="0.1"/>)s");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SVG stroke dash could not be expanded");
}
