// The puppet warp's editing mesh through the dispatcher. The fixture is a 13 x 13 canvas with
// "fewer" cells and no margin: its grid spacing is exactly 1 px (12 / 12), so the rest mesh is
// the integer grid 0..12 (169 points, 288 triangles of area 1/2) and the bent places can be
// worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "../app/support.hpp"
#include "document/wire_records.hpp"
#include "json/from_value.hpp"

namespace qv {
namespace {

using document::PuppetWarpMeshTriangle;
using testing::Harness;

using Mesh = std::vector<PuppetWarpMeshTriangle>;
using Point = std::array<float, 2>;

class PuppetWarpMeshCommand : public ::testing::Test {
 protected:
  Answer call(std::uint32_t width, std::uint32_t height, const std::string& params) {
    return *h.call("get_puppet_warp_mesh", "{\"width\":" + std::to_string(width) + ",\"height\":" +
                                               std::to_string(height) + ",\"params\":" + params + "}");
  }
  // The grid fixture with these pins; the mode is "normal" unless given.
  Mesh grid(const std::string& pins, const std::string& mode = "normal") {
    const Answer a = call(13, 13, R"({"meshDensity":"fewer","meshExpansion":0,"meshMode":")" + mode +
                                      R"(","pins":)" + pins + "}");
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
    auto mesh = json::from_text<Mesh>(a.text);
    EXPECT_TRUE(mesh.ok()) << a.text;
    return mesh.ok() ? *mesh : Mesh{};
  }
  Harness h;
};

// Where the mesh takes the rest point p: the deformed corner of the first triangle holding it.
std::optional<Point> moved(const Mesh& mesh, Point p) {
  for (const auto& t : mesh)
    for (int k = 0; k < 3; ++k)
      if (t.rest[k] == p) return t.deformed[k];
  return std::nullopt;
}

void expect_near(Point got, Point want, const std::string& what) {
  EXPECT_NEAR(got[0], want[0], 1e-3) << what;
  EXPECT_NEAR(got[1], want[1], 1e-3) << what;
}

TEST_F(PuppetWarpMeshCommand, WithoutPinsTheMeshIsTheRestGrid) {
  const Answer a = call(13, 13, R"({"meshDensity":"fewer","meshExpansion":0})");
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.text;
  EXPECT_EQ(a.text.rfind(R"([{"rest":[[)", 0), 0u) << a.text.substr(0, 80);
  EXPECT_NE(a.text.find(R"(],"deformed":[[)"), std::string::npos);
  EXPECT_NE(a.text.find(R"(]],"depthKey":0.0})"), std::string::npos);
  const Mesh mesh = *json::from_text<Mesh>(a.text);
  ASSERT_EQ(mesh.size(), 288u);
  std::set<std::pair<float, float>> corners;
  double area = 0;
  for (const auto& t : mesh) {
    EXPECT_EQ(t.deformed, t.rest);
    EXPECT_EQ(t.depth_key, 0.0f);
    for (const auto& [x, y] : t.rest) {
      EXPECT_TRUE(x == std::round(x) && y == std::round(y) && x >= 0 && x <= 12 && y >= 0 && y <= 12) << x << "," << y;
      corners.insert({x, y});
    }
    const auto& [p, q, r] = t.rest;
    area += std::abs(0.5 * ((r[1] - p[1]) * (q[0] - p[0]) - (r[0] - p[0]) * (q[1] - p[1])));
  }
  EXPECT_EQ(corners.size(), 169u);
  EXPECT_DOUBLE_EQ(area, 144.0);
}

TEST_F(PuppetWarpMeshCommand, PinsBendTheGrid) {
  // One pin moved by half a pixel carries every vertex by the same vector.
  const Mesh shifted = grid(R"([{"restX":0.5,"restY":0.5,"x":0.5416667,"y":0.5,"depth":3}])");
  ASSERT_EQ(shifted.size(), 288u);
  for (const auto& t : shifted) {
    for (int k = 0; k < 3; ++k) expect_near(t.deformed[k], {t.rest[k][0] + 0.5f, t.rest[k][1]}, "one pin");
    EXPECT_NEAR(t.depth_key, 3.0f, 1e-5);
  }
  // A fixed pin does not move, whatever its target and rotation.
  for (const auto& t : grid(R"([{"restX":0.25,"restY":0.5,"x":0.9,"y":0.1,"rotationDeg":40,"fixed":true}])"))
    EXPECT_EQ(t.deformed, t.rest);

  // Two pins whose targets lie twice as far apart as their rests: "normal" enlarges around the
  // pins' centre (every vertex goes to 2v - (6, 6)); "rigid" only blends their moves, so the
  // vertex between them at the top edge stays.
  const std::string apart = R"([{"restX":0.25,"restY":0.5,"x":0,"y":0.5},{"restX":0.75,"restY":0.5,"x":1,"y":0.5}])";
  const Mesh enlarged = grid(apart);
  ASSERT_FALSE(enlarged.empty());
  for (const auto& t : enlarged)
    for (int k = 0; k < 3; ++k)
      expect_near(t.deformed[k], {2 * t.rest[k][0] - 6, 2 * t.rest[k][1] - 6}, "normal, two pins");
  expect_near(*moved(grid(apart, "rigid"), {6, 0}), {6, 0}, "rigid, two pins");
  // On a pin's rest place a vertex lands exactly on the pin's target.
  EXPECT_EQ(moved(grid(apart, "distort"), {3, 6}), (Point{0, 6}));
}

TEST_F(PuppetWarpMeshCommand, DeeperPinsComeLast) {
  const Mesh mesh = grid(R"([{"restX":0,"restY":0,"x":0,"y":0,"depth":0},{"restX":1,"restY":1,"x":0.9,"y":1,"depth":5}])");
  ASSERT_FALSE(mesh.empty());
  for (std::size_t i = 1; i < mesh.size(); ++i) ASSERT_LE(mesh[i - 1].depth_key, mesh[i].depth_key) << i;
  EXPECT_LT(mesh.front().depth_key, 0.05f);
  EXPECT_GT(mesh.back().depth_key, 4.95f);
  // The triangle with the greatest depth key touches the deep pin's corner.
  EXPECT_TRUE(moved({mesh.back()}, {12, 12}).has_value());
}

TEST_F(PuppetWarpMeshCommand, SidesAndArguments) {
  struct Case {
    std::uint32_t width, height;
    std::string params;
    Answer::Kind kind;
    std::string text;  // the whole answer, or empty for a mesh that is not empty
  };
  const std::string call_error = "invalid args `params` for command `get_puppet_warp_mesh`: ";
  const Case cases[] = {
      {32768, 2, R"({"effectType":"puppet_warp"})", Answer::Kind::Json, ""},
      {32769, 2, "{}", Answer::Kind::Error, "Canvas dimensions exceed Puppet Warp limits"},
      {2, 32769, "{}", Answer::Kind::Error, "Canvas dimensions exceed Puppet Warp limits"},
      {1, 500, "{}", Answer::Kind::Json, "[]"},
      {500, 0, R"({"pins":[{"restX":0.2}]})", Answer::Kind::Json, "[]"},
      {8, 8, R"({"pins":3})", Answer::Kind::Error, call_error + "invalid type: integer `3`, expected a sequence"},
      {8, 8, R"({"meshExpansion":"wide"})", Answer::Kind::Error,
       call_error + "invalid type: string \"wide\", expected f32"},
  };
  for (const Case& c : cases) {
    const Answer a = call(c.width, c.height, c.params);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.params;
    EXPECT_EQ(a.kind, c.kind) << what << ": " << a.text;
    if (c.text.empty())
      EXPECT_GT(a.text.size(), 2u) << what;
    else
      EXPECT_EQ(a.text, c.text) << what;
  }
  EXPECT_EQ(h.call("get_puppet_warp_mesh", R"({"width":8,"height":8})")->text,
            call_error + "command get_puppet_warp_mesh missing required key params");
}

}  // namespace
}  // namespace qv
