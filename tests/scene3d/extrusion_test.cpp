// Contour extrusion: faces, walls and their normals, hole classification and the bevel limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene3d/extrusion.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

Contour2 extrusion_square(float x0, float y0, float size, bool clockwise = false) {
  Contour2 c = {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
  if (clockwise) std::reverse(c.begin(), c.end());
  return c;
}

// Twice the area a face's triangles cover, signed by their winding seen from +z.
double face_winding_area(const SceneMesh& m, float z) {
  double sum = 0;
  for (const Triangle& t : m.triangles) {
    const Vec3 &a = m.positions[t[0]], &b = m.positions[t[1]], &c = m.positions[t[2]];
    if (a[2] != z || b[2] != z || c[2] != z || m.normals[t[0]][0] != 0 || m.normals[t[0]][1] != 0) continue;
    sum += (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1]);
  }
  return sum * 0.5;
}

std::size_t wall_vertex_count(const SceneMesh& m) {
  return std::size_t(std::count_if(m.normals.begin(), m.normals.end(),
                                   [](const Vec3& n) { return n[0] != 0 || n[1] != 0; }));
}

}  // namespace

TEST(ContourExtrusion, UnitSquareFacesAndWalls) {
  for (bool clockwise : {false, true}) {
    SceneMesh m;
    ASSERT_TRUE(extrude_contours_to_mesh(m, {extrusion_square(0, 0, 1, clockwise)}, 0, false, 1.0f, 0.0f));
    ASSERT_EQ(m.normals.size(), m.positions.size());
    // Faces face outwards: counter-clockwise from +z at the front, clockwise at the back.
    EXPECT_NEAR(face_winding_area(m, 0.5f), 1.0, 1e-5) << clockwise;
    EXPECT_NEAR(face_winding_area(m, -0.5f), -1.0, 1e-5) << clockwise;
    EXPECT_EQ(wall_vertex_count(m), 16u);
    // Each wall quad's normal points away from the square's centre, whichever way it was wound.
    for (const Triangle& t : m.triangles) {
      const Vec3& n = m.normals[t[0]];
      if (n[2] != 0) continue;
      Vec3 mid{0, 0, 0};
      for (auto i : t)
        for (int k = 0; k < 3; ++k) mid[k] += m.positions[i][k] / 3;
      EXPECT_GT(n[0] * (mid[0] - 0.5f) + n[1] * (mid[1] - 0.5f), 0.0f) << clockwise;
      EXPECT_NEAR(std::abs(n[0]) + std::abs(n[1]), 1.0f, 1e-6);
    }
  }
}

TEST(ContourExtrusion, HolesByWindingOrEvenOdd) {
  std::vector<Contour2> opposite = {extrusion_square(0, 0, 4), extrusion_square(1, 1, 2, true)};
  // The outer square's mean point lies inside the inner one; that must not make it a hole.
  std::vector<ClassifiedContour> c = classify_contours(opposite, false);
  EXPECT_FALSE(c[0].hole);
  EXPECT_TRUE(c[1].hole);
  EXPECT_FALSE(classify_contours({extrusion_square(0, 0, 4), extrusion_square(1, 1, 2)}, false)[1].hole);
  EXPECT_FALSE(classify_contours(opposite, true)[1].hole);

  // A hole leaves its area out of both faces, and its walls face into the hole.
  SceneMesh ring;
  ASSERT_TRUE(extrude_contours_to_mesh(ring, opposite, 0, false, 1.0f, 0.0f));
  EXPECT_NEAR(face_winding_area(ring, 0.5f), 12.0, 1e-4);
  std::size_t inward = 0;
  for (std::size_t i = 0; i < ring.positions.size(); ++i) {
    const Vec3 &p = ring.positions[i], &n = ring.normals[i];
    bool inner = p[0] > 0.5f && p[0] < 3.5f && p[1] > 0.5f && p[1] < 3.5f;
    if (inner && n[2] == 0 && n[0] * (p[0] - 2) + n[1] * (p[1] - 2) < 0) ++inward;
  }
  EXPECT_EQ(inward, 16u);

  // Even-odd: the nested square wound the same way still cuts the faces.
  SceneMesh odd;
  ASSERT_TRUE(extrude_contours_to_mesh(odd, {extrusion_square(0, 0, 4), extrusion_square(1, 1, 2)}, 0, true, 1.0f,
                                       0.0f));
  EXPECT_NEAR(face_winding_area(odd, 0.5f), 12.0, 1e-4);
}

TEST(ContourExtrusion, BevelRingsAndLimits) {
  // Bevel 0.3 on depth 0.5 is held to 0.225. Two segments give three rings on the back arc, the
  // straight middle ring and two on the front arc: five ring pairs of 4 x 4 wall vertices beside
  // the two faces' 4 + 4. The faces shrink by the bevel on each side.
  SceneMesh m;
  ASSERT_TRUE(extrude_contours_to_mesh(m, {extrusion_square(0, 0, 10)}, 2, false, 0.5f, 0.3f));
  EXPECT_EQ(m.positions.size(), 8u + 80u);
  float front_min = 10;
  for (std::size_t i = 0; i < m.positions.size(); ++i)
    if (m.normals[i] == Vec3{0, 0, 1}) front_min = std::min(front_min, m.positions[i][0]);
  EXPECT_NEAR(front_min, 0.225f, 1e-5);
  float zmin = 1, zmax = -1;
  for (const Vec3& p : m.positions) zmin = std::min(zmin, p[2]), zmax = std::max(zmax, p[2]);
  EXPECT_FLOAT_EQ(zmin, -0.25f);
  EXPECT_FLOAT_EQ(zmax, 0.25f);

  // A fifth of the smallest contour's larger side: bevel 1 on a square of 2 becomes 0.4.
  SceneMesh small;
  ASSERT_TRUE(extrude_contours_to_mesh(small, {extrusion_square(0, 0, 2)}, 0, false, 10.0f, 1.0f));
  float small_min = 10;
  for (std::size_t i = 0; i < small.positions.size(); ++i)
    if (small.normals[i] == Vec3{0, 0, 1}) small_min = std::min(small_min, small.positions[i][0]);
  EXPECT_NEAR(small_min, 0.4f, 1e-5);
  // Zero segments act as one: two back rings, the middle one and one front ring.
  EXPECT_EQ(small.positions.size() - 8, 48u);
}

TEST(ContourExtrusion, DegenerateInputAddsNothing) {
  SceneMesh m;
  m.positions = {{9, 9, 9}};
  m.normals = {{0, 0, 1}};
  ASSERT_TRUE(extrude_contours_to_mesh(m, {{{0, 0}, {1, 1}}, {}}, 3, false, 1.0f, 0.2f));
  EXPECT_EQ(m.positions.size(), 1u);
  EXPECT_TRUE(m.triangles.empty());
  // Appended indices start after the vertices already present.
  ASSERT_TRUE(extrude_contours_to_mesh(m, {extrusion_square(0, 0, 1)}, 0, false, 1.0f, 0.0f));
  for (const Triangle& t : m.triangles)
    for (auto i : t) EXPECT_GE(i, 1u);
}

TEST(ContourExtrusion, UnfillableFaceIsAnError) {
  SceneMesh m;
  float inf = std::numeric_limits<float>::infinity();
  Status<> s = extrude_contours_to_mesh(m, {{{0, 0}, {inf, 0}, {0, 1}}}, 0, false, 1.0f, 0.0f);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Scene3D mesh face tessellation: ")) << s.error();
}
