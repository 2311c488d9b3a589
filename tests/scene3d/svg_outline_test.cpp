// SVG outlines for extrusion: the path grammar flattened with its transforms (y upward), which
// shapes count, the fill rule, the viewBox, curves within the tolerance, and the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../text/gzip_fixture.hpp"
#include "scene3d/svg_outline.hpp"
#include "utils/bytes.hpp"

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
      // Shape lengths take units, em and ex of the shape's font size, and percentages of the
      // viewport; an unreadable one is zero.
      {R"s(<rect x="1em" y="1ex" width="2em" height="1ex" style="font-size:2px"/>)s", "", "N[2000,-1000 6000,-1000 6000,-2000 2000,-2000 ]"},
      {R"s(<rect x="10%" y="5%" width="0.25in" height="50%" rx="2q"/>)s", R"s(viewBox="0 0 40 20")s",
       "N[10000,-27500 70000,-27500 70000,-52500 10000,-52500 ]"},
      // A contour with a point past the float range is dropped; the others stay.
      {R"s(<path d="M0 0 H1e39 V4 Z M0 0 H4 V4 Z"/><rect transform="scale(1e30)" x="1e10" width="1" height="1"/>)s", "", "N[0,0 4000,0 4000,-4000 ]"},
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

TEST(SvgOutline, UseDrawsWhatItReferences) {
  struct Case {
    std::string body;
    const char* expected;
  };
  const std::string r = R"s(<defs><rect id="r" width="2" height="1"/></defs>)s";
  const Case cases[] = {
      // Placed by x and y after its own transform; `xlink:href` as well as `href`.
      {r + R"s(<use href="#r" x="10" y="5"/>)s", "N[10000,-5000 12000,-5000 12000,-6000 10000,-6000 ]"},
      {r + R"s(<use xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="#r" transform="scale(2)" x="1"/>)s",
       "N[2000,0 6000,0 6000,-2000 2000,-2000 ]"},
      // The referenced element inherits from the `use`.
      {r + R"s(<use href="#r" fill="none"/><use href="#r" style="fill-rule:evenodd"/>)s", "E[0,0 2000,0 2000,-1000 0,-1000 ]"},
      // A symbol is drawn only through a `use`, its viewBox fitted into the use's size.
      {R"s(<symbol id="s" viewBox="0 0 1 1"><rect width="1" height="1"/></symbol><use href="#s" width="4" height="4"/>)s",
       "N[0,0 4000,0 4000,-4000 0,-4000 ]"},
      // References to itself, to what holds it, in a cycle, to nothing or to another file draw nothing.
      {R"s(<g id="a"><rect width="1" height="1"/><use href="#a"/></g><use id="u" href="#u"/>)s", "N[0,0 1000,0 1000,-1000 0,-1000 ]"},
      {R"s(<use id="u1" href="#u2"/><use id="u2" href="#u1"/><use href="#missing"/><use href="other.svg#r"/>)s", ""},
  };
  for (const Case& c : cases) {
    auto out = outlines(c.body);
    ASSERT_TRUE(out.ok()) << c.body << ": " << out.error();
    EXPECT_EQ(points(*out), c.expected) << c.body;
  }
  // Ten references at each of six levels would be a million elements: refused, not walked.
  std::string bomb = R"s(<defs><path id="l0" d="M0 0 H1 V1 Z"/>)s";
  for (int level = 1; level <= 6; ++level) {
    bomb += "<g id=\"l" + std::to_string(level) + "\">";
    for (int k = 0; k < 10; ++k) bomb += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    bomb += "</g>";
  }
  auto refused = outlines(bomb + "</defs><use href=\"#l6\"/>");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "SVG mesh outline: references expand to more than 100000 elements");
}

// A nested svg is a viewport of its own: placed by x and y, sized by width and height (a
// percentage of the outer viewport, all of it when absent), its viewBox fitted in it;
// a symbol drawn by a use without a size fills the viewport the same way, and a use's own size
// overrides the drawn svg's or symbol's.
TEST(SvgOutline, NestedViewportsFitTheirViewBoxes) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {R"s(<svg x="10" y="20" width="20" height="10" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>)s",
       "N[15000,-20000 25000,-20000 25000,-30000 15000,-30000 ]"},
      {R"s(<svg x="10%" width="50%" height="50%" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)s",
       "N[10000,0 60000,0 60000,-50000 10000,-50000 ]"},
      {R"s(<svg viewBox="0 0 2 1"><rect width="2" height="1"/></svg>)s", "N[0,-25000 100000,-25000 100000,-75000 0,-75000 ]"},
      {R"s(<svg x="5"><rect width="1" height="1"/></svg>)s", "N[5000,0 6000,0 6000,-1000 5000,-1000 ]"},
      // Percentages inside are of the inner viewBox: 50 % of 10 units, which fill 100.
      {R"s(<svg viewBox="0 0 10 10"><svg width="50%" height="50%" viewBox="0 0 1 1"><rect width="1" height="1"/></svg></svg>)s",
       "N[0,0 50000,0 50000,-50000 0,-50000 ]"},
      {R"s(<symbol id="s" viewBox="0 0 1 1"><rect width="1" height="1"/></symbol><use href="#s"/>)s",
       "N[0,0 100000,0 100000,-100000 0,-100000 ]"},
      // A use's width and height, unless absent or auto, size the svg or symbol it draws.
      {R"s(<defs><svg id="v" width="1" height="1" viewBox="0 0 1 1"><rect width="1" height="1"/></svg></defs>)s"
       R"s(<use href="#v" x="10" width="4" height="2"/><use href="#v" width="auto"/>)s",
       "N[11000,0 13000,0 13000,-2000 11000,-2000 ]N[0,0 1000,0 1000,-1000 0,-1000 ]"},
      {R"s(<symbol id="s" width="3" height="3" viewBox="0 0 1 1"><rect width="1" height="1"/></symbol>)s"
       R"s(<use href="#s"/><use href="#s" y="10" height="2"/>)s",
       "N[0,0 3000,0 3000,-3000 0,-3000 ]N[500,-10000 2500,-10000 2500,-12000 500,-12000 ]"},
      // preserveAspectRatio: stretched, placed at either end, or covering the viewport.
      {R"s(<svg width="20" height="10" viewBox="0 0 1 1" preserveAspectRatio="none"><rect width="1" height="1"/></svg>)s",
       "N[0,0 20000,0 20000,-10000 0,-10000 ]"},
      {R"s(<svg width="20" height="10" viewBox="0 0 1 1" preserveAspectRatio="xMaxYMin"><rect width="1" height="1"/></svg>)s",
       "N[10000,0 20000,0 20000,-10000 10000,-10000 ]"},
      {R"s(<svg width="10" height="20" viewBox="0 0 1 1" preserveAspectRatio="defer xMinYMax meet"><rect width="1" height="1"/></svg>)s",
       "N[0,-10000 10000,-10000 10000,-20000 0,-20000 ]"},
      {R"s(<svg width="20" height="10" viewBox="0 0 1 1" preserveAspectRatio="xMidYMin slice"><rect width="1" height="1"/></svg>)s",
       "N[0,0 20000,0 20000,-20000 0,-20000 ]"},
  };
  for (const Case& c : cases) {
    auto r = outlines(c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(points(*r), c.expected) << c.body;
  }
  // The outer viewport is the root's viewBox: a quarter of it, fitted into 100 x 100.
  auto quarter = outlines(R"s(<svg width="50%" height="50%" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>)s", 100, 100,
                          R"s(viewBox="0 0 40 40")s");
  ASSERT_TRUE(quarter.ok()) << quarter.error();
  EXPECT_EQ(points(*quarter), "N[0,0 50000,0 50000,-50000 0,-50000 ]");
}

TEST(SvgOutline, StyleSheetsSelectByTypeClassAndId) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const char* kSquare = "N[0,0 1000,0 1000,-1000 0,-1000 ]";
  const Case cases[] = {
      {R"s(<style>rect { fill: none }</style><rect width="1" height="1"/><polygon points="0,0 1,0 1,1"/>)s", "N[0,0 1000,0 1000,-1000 ]"},
      {R"s(<style>.hole{fill-rule:evenodd}</style><rect class="a hole" width="1" height="1"/>)s", "E[0,0 1000,0 1000,-1000 0,-1000 ]"},
      // An id outweighs classes, which outweigh types, whatever their order.
      {R"s(<style>#k{fill:red} .c.d{fill:none} rect{fill:none}</style><rect id="k" class="c d" width="1" height="1"/>)s", kSquare},
      {R"s(<style>rect.c{fill:none} .c{fill:red}</style><rect class="c" width="1" height="1"/>)s", ""},
      // The sheet beats presentation attributes, the inline style beats the sheet, !important beats both.
      {R"s(<style>rect{fill:none}</style><rect fill="red" width="1" height="1"/>)s", ""},
      {R"s(<style>rect{fill:none}</style><rect style="fill:red" width="1" height="1"/>)s", kSquare},
      {R"s(<style>rect{fill:none !important}</style><rect style="fill:red" width="1" height="1"/>)s", ""},
      // Descendant and child combinators; comma lists.
      {R"s(<style>g rect, svg > polygon {fill-rule: evenodd} g > rect {fill: none}</style><g><a><rect width="1" height="1"/></a></g><polygon points="0,0 1,0 1,1"/>)s",
       "E[0,0 1000,0 1000,-1000 0,-1000 ]E[0,0 1000,0 1000,-1000 ]"},
      // Selectors this reader does not know, at-rules and comments apply nothing; CDATA is read.
      {R"s(<style>rect:hover{fill:none} rect[x]{fill:none} @media print { rect{fill:none} } /* rect{fill:none} */</style><rect width="1" height="1"/>)s", kSquare},
      {R"s(<style><![CDATA[ rect { display: none } ]]></style><style type="text/other">polygon{fill:none}</style><rect width="1" height="1"/><polygon points="0,0 1,0 1,1"/>)s",
       "N[0,0 1000,0 1000,-1000 ]"},
      // Stroke properties come from the sheet too.
      {R"s(<style>.s{stroke:#000;stroke-width:2}</style><path class="s" fill="none" d="M0 0 H10"/>)s",
       "N[0,-1000 10000,-1000 10000,1000 0,1000 ]"},
  };
  for (const Case& c : cases) {
    auto out = outlines(c.body);
    ASSERT_TRUE(out.ok()) << c.body << ": " << out.error();
    EXPECT_EQ(points(*out), c.expected) << c.body;
  }
}

TEST(SvgOutline, AStyleSheetTooCostlyToApplyIsRefused) {
  // A thousand rules over twenty thousand elements: twenty million selector tests.
  std::string body = "<style>";
  for (int i = 0; i < 1000; ++i) body += "q" + std::to_string(i) + "{fill:none}";
  body += "</style>";
  for (int i = 0; i < 20'001; ++i) body += "<g/>";
  auto r = outlines(body);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SVG mesh outline: the style sheets cost too much to apply");
}

TEST(SvgOutline, CompressedDocumentsReadAsTheirText) {
  const std::string text = R"s(<svg xmlns="http://www.w3.org/2000/svg"><rect width="2" height="1"/></svg>)s";
  Bytes packed = qv::testing::gzip(text);
  auto r = read_svg_filled_paths(packed, 100, 100, 0.01f);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(points(*r), "N[0,0 2000,0 2000,-1000 0,-1000 ]");
  // Cut short: refused with the reader's own text. (The inflation limit is the 2-D reader's, tested there.)
  packed.resize(packed.size() / 2);
  auto cut = read_svg_filled_paths(packed, 100, 100, 0.01f);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "Couldn't parse SVG: the compressed document is damaged");
}
