/*
 * Builds the built-in shapes from a node's parameters: boxes, sphere, torus and pyramid, centred
 * near the origin. The entry point at the end reads the shape's name and segment count, then
 * either takes a finished mesh from a helper or lets one of the two append functions fill an empty
 * mesh. Those append functions can also add a box to a mesh that already has vertices. Sphere and
 * torus lay out rows of vertices and share one routine that joins them into triangles, so their
 * row and column counts must match what they pushed.
 */
#include "scene3d/primitives.hpp"

#include <cmath>
#include <numbers>

namespace qv::scene3d {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The negated comparison also sends a NaN length to the zero vector, not just very short ones.
Vec3 unit_vector(const Vec3& v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 1e-6f)) return {0, 0, 0};
  return {v[0] / len, v[1] / len, v[2] / len};
}

// Rows of (columns + 1) vertices joined cell by cell: (a, b, a + 1) and (a + 1, b, b + 1).
void grid_triangles(SceneMesh& mesh, std::uint32_t first, std::uint32_t rows, std::uint32_t columns) {
  // Expects rows + 1 rows of vertices from `first` on. With first 0 and 2 columns, the first cell
  // has a = 0 and b = 3 and gives (0, 3, 1) and (1, 3, 4).
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t s = 0; s < columns; ++s) {
      const std::uint32_t a = first + r * (columns + 1) + s, b = a + columns + 1;
      mesh.triangles.push_back({a, b, a + 1});
      mesh.triangles.push_back({a + 1, b, b + 1});
    }
}

SceneMesh sphere_mesh(std::uint32_t n) {
  SceneMesh mesh;
  // Pole-to-pole steps are half the steps around, but at least 6: n = 64 gives 32, n = 8 gives 6
  // rather than 4.
  const std::uint32_t m = std::max<std::uint32_t>(n / 2, 6);
  for (std::uint32_t r = 0; r <= m; ++r) {
    const float t = float(r) / float(m), p = kPi * t;
    // Running to n inclusive repeats the first column at the seam, so u can reach 1 there instead
    // of jumping back to 0 within a cell.
    for (std::uint32_t s = 0; s <= n; ++s) {
      const float u = float(s) / float(n), q = 2 * kPi * u;
      const Vec3 d{std::sin(p) * std::cos(q), std::cos(p), std::sin(p) * std::sin(q)};
      mesh.positions.push_back({0.6f * d[0], 0.6f * d[1], 0.6f * d[2]});
      mesh.normals.push_back(unit_vector(d));
      mesh.uvs.push_back({u, t});
    }
  }
  grid_triangles(mesh, 0, m, n);
  return mesh;
}

SceneMesh torus_mesh(std::uint32_t n) {
  SceneMesh mesh;
  // Steps around the tube: n = 64 gives 21, while n = 8 would give 2 and is raised to 8.
  const std::uint32_t k = std::max<std::uint32_t>(n / 3, 8);
  for (std::uint32_t i = 0; i <= n; ++i) {
    const float u = float(i) / float(n), q = 2 * kPi * u;
    for (std::uint32_t j = 0; j <= k; ++j) {
      // The ring radius swings between 0.26 and 0.58 as p goes round the tube.
      const float v = float(j) / float(k), p = 2 * kPi * v, ring = 0.42f + 0.16f * std::cos(p);
      mesh.positions.push_back({ring * std::cos(q), 0.16f * std::sin(p), ring * std::sin(q)});
      mesh.normals.push_back(unit_vector({std::cos(p) * std::cos(q), std::sin(p), std::cos(p) * std::sin(q)}));
      mesh.uvs.push_back({u, v});
    }
  }
  // Rows are the steps around the ring here, each holding k + 1 vertices, hence n before k.
  grid_triangles(mesh, 0, n, k);
  return mesh;
}

SceneMesh pyramid_mesh() {
  SceneMesh mesh;
  // The five vertices are shared between faces, and the mesh carries neither normals nor texture
  // coordinates.
  mesh.positions = {{-0.6f, -0.5f, -0.6f}, {0.6f, -0.5f, -0.6f}, {0.6f, -0.5f, 0.6f}, {-0.6f, -0.5f, 0.6f}, {0, 0.65f, 0}};
  mesh.triangles = {{0, 2, 1}, {0, 3, 2}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  return mesh;
}

// Picks the extent along a signed unit axis: (0, 0, -1) with (1, 2, 3) gives 3.
float dot_abs(const Vec3& axis, const Vec3& v) {
  return std::abs(axis[0]) * v[0] + std::abs(axis[1]) * v[1] + std::abs(axis[2]) * v[2];
}

// s cells across each rounded band and the flat middle as one cell.
std::vector<float> face_grid_coordinates(float a, float b, std::uint32_t s) {
  // `a` is the half size and `b` the half size of the flat part. With a = 0.5, b = 0.3 and s = 2
  // the values are -0.5, -0.4, -0.3, 0.3, 0.4, 0.5.
  const float k = std::max(a - b, 0.0f);
  std::vector<float> out;
  for (std::uint32_t i = 0; i <= s; ++i) out.push_back(k * float(i) / float(s) - a);
  for (std::uint32_t i = 0; i <= s; ++i) out.push_back(b + k * float(i) / float(s));
  return out;
}

}  // namespace

void append_box_mesh(SceneMesh& mesh, const Vec3& centre, const Vec3& size) {
  const float hx = size[0] / 2, hy = size[1] / 2, hz = size[2] / 2;
  const Vec3 c[8] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
                     {-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz}};
  static constexpr int kFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
  static constexpr Vec2 kCornerUv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Faces do not share vertices, since each needs its own corner texture coordinates: 24 vertices
  // and 12 triangles. No normals are written.
  for (int f = 0; f < 6; ++f) {
    const std::uint32_t a = std::uint32_t(mesh.positions.size());
    for (int k = 0; k < 4; ++k) {
      const Vec3& p = c[kFaces[f][k]];
      mesh.positions.push_back({centre[0] + p[0], centre[1] + p[1], centre[2] + p[2]});
      mesh.uvs.push_back(kCornerUv[k]);
    }
    // Face 1 lists its corners in the same x and y order as the opposite face 0. Swapping the last
    // two of each triangle makes it wind like the other five as seen from outside.
    if (f == 1) {
      mesh.triangles.push_back({a, a + 2, a + 1});
      mesh.triangles.push_back({a, a + 3, a + 2});
    } else {
      mesh.triangles.push_back({a, a + 1, a + 2});
      mesh.triangles.push_back({a, a + 2, a + 3});
    }
  }
}

void append_rounded_box_mesh(SceneMesh& mesh, const Vec3& centre, const Vec3& size, std::uint32_t segments,
                             float radius) {
  const Vec3 h{size[0] / 2, size[1] / 2, size[2] / 2};
  // Holding the radius to 98 percent of the smallest half side keeps the inner box `g` from
  // collapsing: a unit cube gets at most 0.49.
  const float k = std::min(std::max(radius, 0.0f), 0.98f * std::min({h[0], h[1], h[2]}));
  if (!(k > 0.0001f)) return append_box_mesh(mesh, centre, size);
  const std::uint32_t s = std::max<std::uint32_t>(segments, 1);
  const Vec3 g{h[0] - k, h[1] - k, h[2] - k};
  static constexpr Vec3 kFaces[6][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
                                        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}},
                                        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}};
  // Normals are added only while the mesh has one for each vertex, which an empty mesh satisfies.
  // After a plain box they are left out, so the list never covers just some later vertices.
  const bool with_normals = mesh.normals.size() == mesh.positions.size();
  for (const auto& [n, u, v] : kFaces) {
    const float fn = dot_abs(n, h);
    const std::vector<float> cols = face_grid_coordinates(dot_abs(u, h), dot_abs(u, g), s);
    const std::vector<float> rows = face_grid_coordinates(dot_abs(v, h), dot_abs(v, g), s);
    const std::uint32_t first = std::uint32_t(mesh.positions.size());
    const std::uint32_t w = std::uint32_t(cols.size());
    for (std::size_t row = 0; row < rows.size(); ++row)
      for (std::size_t col = 0; col < cols.size(); ++col) {
        Vec3 p, q, e;
        for (int a = 0; a < 3; ++a) {
          p[a] = n[a] * fn + u[a] * cols[col] + v[a] * rows[row];
          // `q` is the point of the inner box nearest to the flat grid point `p`, and the surface
          // lies `k` from it towards `p`. With half size 0.5 and radius 0.1, (0.5, 0.5, 0.4) has q
          // = (0.4, 0.4, 0.4) and ends at about (0.471, 0.471, 0.4).
          q[a] = std::clamp(p[a], -g[a], g[a]);
        }
        e = unit_vector({p[0] - q[0], p[1] - q[1], p[2] - q[2]});
        mesh.positions.push_back({centre[0] + q[0] + k * e[0], centre[1] + q[1] + k * e[1], centre[2] + q[2] + k * e[2]});
        if (with_normals) mesh.normals.push_back(e);
        mesh.uvs.push_back({float(col) / float(std::max<std::size_t>(cols.size() - 1, 1)),
                            1.0f - float(row) / float(std::max<std::size_t>(rows.size() - 1, 1))});
      }
    // A side has 2s + 1 cells: s per rounded band and one for the flat middle. With s = 8 that is
    // 17 cells and 18 vertices.
    for (std::uint32_t row = 0; row + 1 < rows.size(); ++row)
      for (std::uint32_t col = 0; col + 1 < w; ++col) {
        const std::uint32_t a = first + row * w + col;
        mesh.triangles.push_back({a, a + 1, a + w});
        mesh.triangles.push_back({a + 1, a + w + 1, a + w});
      }
  }
}

Result<SceneMesh> build_primitive_mesh(const json::Value& parameters) {
  const json::Value* name_value = find_json_path(parameters, "primitive");
  // A missing name, or one that is not a string, means the cube.
  const std::string name = name_value && name_value->as_string() ? *name_value->as_string() : "cube";
  const std::uint32_t n = std::clamp<std::uint32_t>(read_json_path_u32(parameters, "segments", 64), 8, 192);
  SceneMesh mesh;
  if (name == "cube") {
    const float r = std::clamp(read_json_path_f32(parameters, "edgeRadius", 0.0f), 0.0f, 0.3f);
    if (!(r > 0.0001f)) {
      append_box_mesh(mesh, {0, 0, 0}, {1, 1, 1});
    } else {
      // The rounded faces carry the normals of their curvature.
      const std::uint32_t s = std::clamp<std::uint32_t>(read_json_path_u32(parameters, "edgeSegments", 0), 1, 12);
      // An absent "edgeSegments" reads as 0 and is raised to 1, which leaves a single cell across
      // each band.
      append_rounded_box_mesh(mesh, {0, 0, 0}, {1, 1, 1}, s, r);
    }
  } else if (name == "rounded_box") {
    append_rounded_box_mesh(mesh, {0, 0, 0}, {1, 1, 1}, 8, 0.16f);
  } else if (name == "plane") {
    append_box_mesh(mesh, {0, 0, 0}, {1.4f, 1.0f, 0.04f});
  } else if (name == "sphere") {
    mesh = sphere_mesh(n);
  } else if (name == "torus") {
    mesh = torus_mesh(n);
  } else if (name == "pyramid") {
    mesh = pyramid_mesh();
  }
  // An unmatched name reaches this point with the mesh still empty, so this test serves as the
  // unknown-name branch.
  if (mesh.positions.empty() || mesh.triangles.empty())
    return Err{"SCENE3D_UNKNOWN_PRIMITIVE: unsupported primitive '" + name + "'"};
  return mesh;
}

}  // namespace qv::scene3d
