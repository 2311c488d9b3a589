/*
 * Completes raw triangle meshes for drawing and supplies the parameter readers and matrix helpers
 * shared by the scene code. finalize_scene_mesh works in a fixed order: bounds first, then planar
 * UVs fitted to those bounds, then tangents derived from the UVs and normals, and last the
 * material groups. The readers walk a dotted path through JSON parameters and convert what they
 * find, using the caller's fallback when nothing suitable is there.
 */
#include "scene3d/mesh.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv::scene3d {
namespace {

Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit_or_zero(const Vec3& v, float floor) {
  float len = std::sqrt(dot3(v, v));
  // Written as a negated test so that a NaN length also gives the zero vector.
  if (!(len > floor)) return {0, 0, 0};
  return {v[0] / len, v[1] / len, v[2] / len};
}

Vec3 fallback_tangent(const Vec3& n) {
  // The helper axis must not be nearly parallel to the normal, or the cross product would vanish.
  // A normal of (0, 1, 0) therefore uses the x axis and gets the tangent (0, 0, 1).
  Vec3 h = std::abs(n[1]) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  return unit_or_zero(cross3(h, n), 1e-6f);
}

// Removes the part of the raw tangent that lies along the normal and normalises the rest. A zero
// tangent, or one parallel to the normal, leaves nothing to normalise and takes the fallback.
Vec3 tangent_against(const Vec3& raw, const Vec3& n) {
  float d = dot3(n, raw);
  Vec3 t{raw[0] - n[0] * d, raw[1] - n[1] * d, raw[2] - n[2] * d};
  float len = std::sqrt(dot3(t, t));
  if (len > 1e-5f) return {t[0] / len, t[1] / len, t[2] / len};
  return fallback_tangent(n);
}

// Projects along the thinnest axis: a becomes the longest axis and carries u, s the second longest
// and carries v. For extents 1, 4 and 2, u runs along y and v along z. v is flipped, so the lowest
// point gets 1.
void planar_uvs(SceneMesh& mesh, const MeshBounds& b) {
  Vec3 e = sub3(b.max, b.min);
  int a = 0, s = 1;
  if (e[1] > e[0]) a = 1, s = 0;
  if (e[2] > e[s]) {
    if (e[2] > e[a]) {
      s = a;
      a = 2;
    } else {
      s = 2;
    }
  }
  // A flat or single-point mesh has an extent of 0, and the floor keeps the division finite.
  float ea = std::max(e[a], 1e-6f), es = std::max(e[s], 1e-6f);
  mesh.uvs.resize(mesh.positions.size());
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    const Vec3& p = mesh.positions[i];
    mesh.uvs[i] = {(p[a] - b.min[a]) / ea, 1.0f - (p[s] - b.min[s]) / es};
  }
}

// Solves each triangle for the directions in which u and v grow and adds them to its three
// corners. It indexes uvs and normals by vertex, so both must already hold one entry per position.
void compute_tangents(SceneMesh& mesh) {
  const std::size_t n = mesh.positions.size();
  std::vector<Vec3> tsum(n, Vec3{0, 0, 0}), bsum(n, Vec3{0, 0, 0});
  for (const Triangle& t : mesh.triangles) {
    if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
    const Vec3 e1 = sub3(mesh.positions[t[1]], mesh.positions[t[0]]);
    const Vec3 e2 = sub3(mesh.positions[t[2]], mesh.positions[t[0]]);
    const Vec2 &uv0 = mesh.uvs[t[0]], &uv1 = mesh.uvs[t[1]], &uv2 = mesh.uvs[t[2]];
    float du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1], du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
    float det = du1 * dv2 - dv1 * du2;
    // Triangles with no area in UV space, or with NaN coordinates, give no direction. A vertex
    // with only such triangles keeps a zero sum and gets the fallback tangent.
    if (!(std::abs(det) > 1e-7f)) continue;
    float r = 1.0f / det;
    Vec3 tv, bv;
    for (int k = 0; k < 3; ++k) {
      tv[k] = (e1[k] * dv2 - e2[k] * dv1) * r;
      bv[k] = (e2[k] * du1 - e1[k] * du2) * r;
    }
    for (std::uint64_t v : t)
      for (int k = 0; k < 3; ++k) tsum[v][k] += tv[k], bsum[v][k] += bv[k];
  }
  mesh.tangents.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    Vec3 nn = unit_or_zero(mesh.normals[i], 1e-6f);
    Vec3 t = tangent_against(tsum[i], nn);
    // The sign records mirrored UVs, so that the cross product of normal and tangent, times w,
    // points along the bitangent.
    float w = dot3(cross3(nn, t), bsum[i]) < 0 ? -1.0f : 1.0f;
    mesh.tangents[i] = {t[0], t[1], t[2], w};
  }
}

}  // namespace

std::uint64_t SceneMesh::byte_size() const {
  return positions.size() * sizeof(Vec3) + normals.size() * sizeof(Vec3) + uvs.size() * sizeof(Vec2) +
         tangents.size() * sizeof(Vec4) + colors.size() * sizeof(Vec4) + triangles.size() * sizeof(Triangle) +
         material_groups.size() * sizeof(MeshMaterialGroup);
}

void finalize_scene_mesh(SceneMesh& mesh) {
  const std::size_t n = mesh.positions.size();
  if (n == 0) {
    mesh.normals.clear();
    mesh.uvs.clear();
    mesh.tangents.clear();
    mesh.colors.clear();
    mesh.material_groups.clear();
    mesh.bounds.reset();
    return;
  }
  MeshBounds b;
  for (int k = 0; k < 3; ++k) {
    b.min[k] = std::numeric_limits<float>::infinity();
    b.max[k] = -std::numeric_limits<float>::infinity();
  }
  for (const Vec3& p : mesh.positions)
    for (int k = 0; k < 3; ++k) {
      if (std::isnan(p[k])) continue;
      b.min[k] = std::min(b.min[k], p[k]);
      b.max[k] = std::max(b.max[k], p[k]);
    }
  mesh.bounds = b;
  // A list of the wrong length counts as absent and is replaced whole. This has to come before
  // compute_tangents, which reads the UVs.
  if (mesh.uvs.size() != n) planar_uvs(mesh, b);
  if (mesh.colors.size() != n) mesh.colors.assign(n, Vec4{1, 1, 1, 1});
  // Tangents mean nothing without normals, so supplied ones are dropped as well.
  if (mesh.normals.size() != n) {
    mesh.tangents.clear();
  } else if (mesh.tangents.size() == n) {
    for (std::size_t i = 0; i < n; ++i) {
      Vec4& t = mesh.tangents[i];
      Vec3 dir = tangent_against({t[0], t[1], t[2]}, unit_or_zero(mesh.normals[i], 1e-6f));
      // Reads the sign bit instead of comparing with zero, so w always ends as exactly 1 or -1,
      // and -0.0 counts as -1.
      t = {dir[0], dir[1], dir[2], std::signbit(t[3]) ? -1.0f : 1.0f};
    }
  } else {
    compute_tangents(mesh);
  }
  const std::uint64_t count = mesh.triangles.size();
  // One slot per triangle settles overlaps and gaps: later groups overwrite earlier ones, and
  // uncovered triangles keep slot 0. With 8 triangles, slot 1 on 0..3 and then slot 2 on 2..5 give
  // runs of 2, 4 and 2 triangles with slots 1, 2 and 0.
  std::vector<std::uint32_t> slots(count, 0);
  for (const MeshMaterialGroup& g : mesh.material_groups) {
    if (g.first_triangle >= count) continue;
    // Compares with the room left instead of adding first, because the sum could overflow. With 10
    // triangles, a group of 5 starting at 8 ends at 10.
    std::uint64_t end = g.triangle_count > count - g.first_triangle ? count : g.first_triangle + g.triangle_count;
    std::fill(slots.begin() + std::ptrdiff_t(g.first_triangle), slots.begin() + std::ptrdiff_t(end), g.material_slot);
  }
  mesh.material_groups = group_material_runs(slots);
}

std::vector<MeshMaterialGroup> group_material_runs(const std::vector<std::uint32_t>& slots) {
  std::vector<MeshMaterialGroup> runs;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (runs.empty() || runs.back().material_slot != slots[i])
      runs.push_back({i, 1, slots[i]});
    else
      ++runs.back().triangle_count;
  }
  return runs;
}

MeshMaterialMaps clone_material_maps(const MeshMaterialMaps& maps) { return maps; }

// Each dot goes one level down, so a key that itself contains a dot cannot be reached. The result
// points into the given tree.
const json::Value* find_json_path(const json::Value& parameters, std::string_view path) {
  const json::Value* at = &parameters;
  while (true) {
    std::size_t dot = path.find('.');
    at = at->find(path.substr(0, dot));
    if (!at || dot == std::string_view::npos) return at;
    path.remove_prefix(dot + 1);
  }
}

std::optional<float> json_number_value(const json::Value& v) {
  if (auto d = v.as_f64()) return float(*d);
  if (const std::string* s = v.as_string()) {
    float f = 0;
    const char* end = s->data() + s->size();
    const char* begin = s->data() + (s->starts_with('+') ? 1 : 0);
    // from_chars skips no white space and ignores the locale, so " 5" and "5px" both give nothing.
    // It does accept "nan" and "inf", which callers must expect.
    auto [ptr, ec] = std::from_chars(begin, end, f);
    if (s->empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return f;
  }
  return std::nullopt;
}

namespace {
std::optional<float> json_path_number(const json::Value& parameters, std::string_view path) {
  const json::Value* v = find_json_path(parameters, path);
  return v ? json_number_value(*v) : std::nullopt;
}
}  // namespace

std::uint32_t read_json_path_u32(const json::Value& parameters, std::string_view path, std::uint32_t fallback) {
  auto f = json_path_number(parameters, path);
  if (!f) return fallback;
  float v = *f;
  // A number that is present but negative or NaN gives 0, not the fallback.
  if (std::isnan(v) || v < 0) return 0;
  double r = std::round(double(v));
  // The limit is checked in double because a float cannot hold 4294967295 exactly, and converting
  // a larger value would be undefined.
  return r >= 4294967295.0 ? 4294967295u : std::uint32_t(r);
}

float read_json_path_f32(const json::Value& parameters, std::string_view path, float fallback) {
  return json_path_number(parameters, path).value_or(fallback);
}

std::string read_json_path_string(const json::Value& parameters, std::string_view path, std::string_view fallback) {
  const json::Value* v = find_json_path(parameters, path);
  const std::string* s = v ? v->as_string() : nullptr;
  return s ? *s : std::string(fallback);
}

Mat4 identity_mat4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// With column vectors the product applies b first and then a, so swapping the arguments changes
// the transform.
Mat4 multiply_mat4(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + i] * b[j * 4 + k];
      r[j * 4 + i] = s;
    }
  return r;
}

}  // namespace qv::scene3d
