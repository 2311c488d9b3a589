// Mesh finalisation and the helpers every mesh source shares.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "scene3d/mesh.hpp"
#include "scene3d/primitives.hpp"

using namespace qv;
using namespace qv::scene3d;

TEST(SceneMeshFinalise, CompletesListsBoundsAndGroups) {
  // Positions only: bounds, planar UVs along the two longest axes (x and z for a flat x-z
  // square), white colours and no tangents.
  SceneMesh flat;
  flat.positions = {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {0, 0, 1}};
  flat.triangles = {{0, 1, 2}, {0, 2, 3}};
  finalize_scene_mesh(flat);
  ASSERT_TRUE(flat.bounds.has_value());
  EXPECT_EQ(flat.bounds->max, (Vec3{2, 0, 1}));
  EXPECT_EQ(flat.uvs[2], (Vec2{1, 0}));
  EXPECT_EQ(flat.uvs[0], (Vec2{0, 1}));
  EXPECT_EQ(flat.colors[1], (Vec4{1, 1, 1, 1}));
  EXPECT_TRUE(flat.tangents.empty());
  EXPECT_EQ(flat.material_groups, (std::vector<MeshMaterialGroup>{{0, 2, 0}}));

  // With normals the tangents follow the UVs' u direction; a zero tangent falls back with its
  // sign kept (-0 counts as negative).
  SceneMesh lit = flat;
  lit.tangents.clear();
  lit.normals.assign(4, Vec3{0, 1, 0});
  finalize_scene_mesh(lit);
  ASSERT_EQ(lit.tangents.size(), 4u);
  EXPECT_NEAR(lit.tangents[0][0], 1.0f, 1e-6);
  SceneMesh fallback;
  fallback.positions = {{0, 0, 0}};
  fallback.normals = {{0, 0, 1}};
  fallback.tangents = {{0, 0, 0, -0.0f}};
  finalize_scene_mesh(fallback);
  EXPECT_EQ(fallback.tangents[0], (Vec4{1, 0, 0, -1}));

  // Overlapping groups become an ordered partition; later groups win.
  SceneMesh grouped;
  grouped.positions = {{0, 0, 0}};
  grouped.triangles.assign(12, Triangle{0, 0, 0});
  grouped.material_groups = {{0, 10, 2}, {5, 3, 7}};
  finalize_scene_mesh(grouped);
  EXPECT_EQ(grouped.material_groups,
            (std::vector<MeshMaterialGroup>{{0, 5, 2}, {5, 3, 7}, {8, 2, 2}, {10, 2, 0}}));
}

TEST(SceneMeshHelpers, RunsAndDottedPaths) {
  EXPECT_EQ(group_material_runs({3, 3, 1, 3}), (std::vector<MeshMaterialGroup>{{0, 2, 3}, {2, 1, 1}, {3, 1, 3}}));
  EXPECT_TRUE(group_material_runs({}).empty());
  const json::Value p = *json::parse(R"({"a":2.5,"t":"2.5","n":-4,"big":1e10,"sp":" 7","b":true,"o":{"x":5}})");
  struct Case {
    const char* path;
    std::uint32_t want;
  } cases[] = {{"a", 3}, {"t", 3}, {"n", 0}, {"big", 4294967295u}, {"sp", 11}, {"b", 11}, {"none", 11},
               {"a.b", 11}, {"o.x", 5}};
  for (const Case& c : cases) EXPECT_EQ(read_json_path_u32(p, c.path, 11), c.want) << c.path;
}

TEST(PrimitiveMeshes, GeometryNumbersAndNames) {
  struct Case {
    const char* parameters;
    std::size_t vertices, triangles;
  } cases[] = {
      // Segments clamp to 8..192; a sphere of n slices has max(n / 2, 6) rings.
      {R"({"primitive":"sphere","segments":0})", 63, 96},
      {R"({"primitive":"sphere","segments":8})", 63, 96},
      {R"({"primitive":"sphere","segments":1000})", 97 * 193, 96 * 192 * 2},
      // Rounded cubes: (2s + 2)^2 vertices and 2 (2s + 1)^2 triangles a face.
      {R"({"primitive":"cube","edgeRadius":0.3,"edgeSegments":1})", 96, 108},
      {R"({"primitive":"cube","edgeRadius":0.5,"edgeSegments":0})", 96, 108},
      {R"({"primitive":"cube","edgeRadius":0.2,"edgeSegments":3})", 6 * 64, 6 * 2 * 49},
      {R"({"primitive":"cube","edgeRadius":0.0001})", 24, 12},
      {R"({})", 24, 12},
      {R"({"primitive":"pyramid"})", 5, 6},
  };
  for (const Case& c : cases) {
    auto mesh = build_primitive_mesh(*json::parse(c.parameters));
    ASSERT_TRUE(mesh.ok()) << c.parameters << ": " << mesh.error();
    EXPECT_EQ(mesh->positions.size(), c.vertices) << c.parameters;
    EXPECT_EQ(mesh->triangles.size(), c.triangles) << c.parameters;
    for (const Triangle& t : mesh->triangles)
      for (std::uint64_t v : t) ASSERT_LT(v, mesh->positions.size()) << c.parameters;
  }
  // The rounded cube keeps its unit size and its normals point out of the surface.
  auto rounded = build_primitive_mesh(*json::parse(R"({"primitive":"cube","edgeRadius":0.5,"edgeSegments":4})"));
  ASSERT_TRUE(rounded.ok());
  finalize_scene_mesh(*rounded);
  EXPECT_NEAR(rounded->bounds->max[0], 0.5f, 1e-6);
  EXPECT_NEAR(rounded->bounds->min[1], -0.5f, 1e-6);
  for (std::size_t i = 0; i < rounded->positions.size(); ++i) {
    const Vec3& p = rounded->positions[i];
    const Vec3& n = rounded->normals[i];
    EXPECT_GT(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], 0.0f) << i;
  }
  EXPECT_EQ(build_primitive_mesh(*json::parse(R"({"primitive":"Cube"})")).error(),
            "SCENE3D_UNKNOWN_PRIMITIVE: unsupported primitive 'Cube'");
}
