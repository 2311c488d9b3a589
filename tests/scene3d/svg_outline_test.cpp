// SVG outlines for extrusion: the path grammar flattened with its transforms (y upward), which
// shapes count, the fill rule, the viewBox, curves within the tolerance, and the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene3d/svg_outline.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

Result<std::vector<SvgFilledPath>> outlines(const std::string& body, float w = 100, float h = 100,
                                            std::string_view root = "") {
  const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" " + std::string(root) + ">" + body + "</svg>";
  return read_svg_filled_paths(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), w, h, 0.01f);
}

// Every contour of every path, rounded to thousandths, as text.
std::string points(const std::vector<SvgFilledPath>& paths) {
  std::string out;
  for (const SvgFilledPath& p : paths) {
    out += p.even_odd ? "E" : "N";
    for (const Contour2& c : p.contours) {
      out += "[";
      for (const Vec2& v : c) out += std::to_string(int(std::lround(v[0] * 1000))) + "," + std::to_string(int(std::lround(v[1] * 1000))) + " ";
      out += "]";
    }
  }
  return out;
}

}  // namespace

TEST(SvgOutline, FlattensPathsShapesAndTransforms) {
  struct Case {
    const char* body;
    const char* root;
    const char* expected;
  };
  const Case cases[] = {
      // The repeated closing point is dropped; relative commands, H and V; y flipped.
      {R"s(<path d="M0 0 L10 0 L10 10 L0 0 Z"/>)s", "", "N[0,0 10000,0 10000,-10000 ]"},
      {R"s(<path d="m1 1 h2 v2 h-2 z m5 0 l1 0 0.0001 0 1 1"/>)s", "", "N[1000,-1000 3000,-1000 3000,-3000 1000,-3000 ][6000,-1000 7000,-1000 8000,-2000 ]"},
      // Two points are no area; unfilled, hidden and undisplayed shapes draw nothing.
      {R"s(<path d="M0 0 L5 5"/><rect width="4" height="4" fill="none"/><g style="display:none"><rect width="4" height="4"/></g><rect width="4" height="4" visibility="hidden"/>)s", "", ""},
      {R"s(<g fill="none"><rect width="4" height="4" style="fill:#f00;fill-rule:evenodd"/></g>)s", "", "E[0,0 4000,0 4000,-4000 0,-4000 ]"},
      {R"s(<g transform="translate(10 20) scale(2)"><polygon points="0,0 1,0 1,1"/></g>)s", "", "N[10000,-20000 12000,-20000 12000,-22000 ]"},
      {R"s(<rect transform="matrix(0 1 -1 0 0 0)" width="2" height="1"/>)s", "", "N[0,0 0,-2000 -1000,-2000 -1000,0 ]"},
      // The viewBox is fitted into the document's size, centred.
      {R"s(<rect width="10" height="10"/>)s", R"s(viewBox="0 0 10 10")s", "N[0,0 100000,0 100000,-100000 0,-100000 ]"},
      {R"s(<rect width="10" height="5"/>)s", R"s(viewBox="0 0 10 5")s", "N[0,-25000 100000,-25000 100000,-75000 0,-75000 ]"},
      // Definitions, images and text have no outline; a path stops at its first fault.
      {R"s(<defs><rect width="4" height="4"/></defs><image width="4" height="4"/><text>A</text><path d="M0 0 H4 V4 X 9"/>)s", "", "N[0,0 4000,0 4000,-4000 ]"},
      // A close takes no numbers: numbers after it end the path (they once looped for ever).
      {R"s(<path d="M0 0 H4 V4 Z 5 5 L9 9"/>)s", "", "N[0,0 4000,0 4000,-4000 ]"},
  };
  for (const Case& c : cases) {
    auto r = outlines(c.body, 100, 100, c.root);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(points(*r), c.expected) << c.body;
  }
}

TEST(SvgOutline, CurvesStayWithinTheTolerance) {
  // A circle, an elliptical arc drawn as a half circle, and quadratic and cubic halves of one.
  for (const char* body : {R"(<circle cx="50" cy="50" r="40"/>)", R"(<path d="M10 50 A40 40 0 0 1 90 50 Z"/>)",
                           R"(<path d="M10 50 Q10 10 50 10 T90 50 Z"/>)", R"(<path d="M10 50 C10 28 28 10 50 10 S90 28 90 50 Z"/>)"}) {
    auto r = outlines(body);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u) << body;
    const Contour2& c = r->front().contours.front();
    EXPECT_GT(c.size(), 16u) << body;
    const bool circle = std::string_view(body).starts_with("<circle") || std::string_view(body).find(" A") != std::string_view::npos;
    if (!circle) continue;
    for (const Vec2& p : c)
      if (p[1] < -50.01f || std::string_view(body).starts_with("<circle"))
        EXPECT_NEAR(std::hypot(p[0] - 50, p[1] + 50), 40, 0.02) << body;
  }
  // A cubic that never flattens stops at 16 halvings.
  Contour2 c{{0, 0}};
  flatten_cubic(c, {1e30f, 0}, {-1e30f, 0}, {1, 0}, 0);
  EXPECT_LE(c.size(), 65537u);
}

TEST(SvgOutline, RefusesWhatIsNoSvgAndNestingPastTheLimit) {
  const std::string not_xml = "<svg";
  auto r = read_svg_filled_paths(std::span(reinterpret_cast<const std::uint8_t*>(not_xml.data()), not_xml.size()), 1, 1, 0.01f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SVG mesh outline: the document does not read as SVG markup");
  std::string deep;
  for (int i = 0; i < 150; ++i) deep += "<g>";
  for (int i = 0; i < 150; ++i) deep += "</g>";
  auto nested = outlines(deep);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "SVG mesh outline: elements nested more than 100 deep");
}
