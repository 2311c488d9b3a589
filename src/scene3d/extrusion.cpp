/*
 * Builds a solid from closed outlines by appending two tessellated caps and a stack of wall bands
 * to the caller's mesh. Contours are first sorted into solids and holes, then moved inwards by the
 * bevel to give the caps their outline. The same inset is repeated for each ring of a bevel
 * profile, and consecutive rings are joined by quads. Insetting keeps the number and order of
 * points, which is what lets two rings be paired by index.
 */
#include "scene3d/extrusion.hpp"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>

namespace qv::scene3d {

namespace {

// Casts a ray from p towards +x and flips the answer at each edge it crosses. The strict
// comparison on both ends counts a vertex lying at p's height for just one of two edges passing
// through it, and skips horizontal edges, so the division never sees a zero height.
bool ray_crosses_odd(const Contour2& c, const Vec2& p) {
  bool inside = false;
  for (std::size_t j = 0, n = c.size(); j < n; ++j) {
    const Vec2& a = c[j];
    const Vec2& b = c[(j + 1) % n];
    if ((a[1] > p[1]) != (b[1] > p[1])) {
      float x = a[0] + (p[1] - a[1]) / (b[1] - a[1]) * (b[0] - a[0]);
      if (x > p[0]) inside = !inside;
    }
  }
  return inside;
}

Vec2 unit2_or_zero(float x, float y, float eps) {
  float len = std::sqrt(x * x + y * y);
  return len > eps ? Vec2{x / len, y / len} : Vec2{0, 0};
}

// The tessellator's output for one face: its vertices (the outline points and those made where
// edges cross) and the triangles over them.
struct CapTessellation {
  std::deque<std::array<GLdouble, 3>> vertices;  // stable addresses for the callbacks
  std::vector<std::uint32_t> indices;
  std::string error;
};

// The pointer is no address but an index plus one, as handed to gluTessVertex or made by the
// combine callback.
void GLAPIENTRY cap_on_vertex(void* vertex, void* data) {
  auto& t = *static_cast<CapTessellation*>(data);
  t.indices.push_back(std::uint32_t(reinterpret_cast<std::uintptr_t>(vertex)) - 1);
}
// Called where outlines cross or points merge. The new point joins the same list as the outline
// points, so its index works like theirs; the blend weights are unused because a vertex carries
// nothing but its position.
void GLAPIENTRY cap_on_combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
  auto& t = *static_cast<CapTessellation*>(data);
  t.vertices.push_back({coords[0], coords[1], 0});
  *out = reinterpret_cast<void*>(std::uintptr_t(t.vertices.size()));  // index + 1, never null
}
void GLAPIENTRY cap_on_error(GLenum code, void* data) {
  auto& t = *static_cast<CapTessellation*>(data);
  if (t.error.empty()) t.error = reinterpret_cast<const char*>(gluErrorString(code));
}
// Registering an edge-flag callback makes the tessellator emit plain triangles only.
void GLAPIENTRY cap_on_edge_flag(GLboolean, void*) {}
void GLAPIENTRY cap_on_begin(GLenum, void*) {}

// Fills one face at height z. GLU reports the triangles while the polygon ends, so `t` must live
// until then, and its error is looked at before anything is appended: a face that fails leaves the
// mesh as it was.
Status<> tessellate_extrusion_cap(SceneMesh& mesh, const std::vector<ClassifiedContour>& outlines, float z,
                                  bool front, bool even_odd) {
  CapTessellation t;
  GLUtesselator* tess = gluNewTess();
  if (!tess) return Err{"Scene3D mesh face tessellation: out of memory"};
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(cap_on_begin));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(cap_on_vertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(cap_on_combine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(cap_on_error));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(cap_on_edge_flag));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, even_odd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
  // A fixed normal spares GLU from guessing the plane and makes its triangles counter-clockwise
  // seen from +z.
  gluTessNormal(tess, 0, 0, 1);
  gluTessBeginPolygon(tess, &t);
  for (const ClassifiedContour& c : outlines) {
    if (c.points.size() <= 2) continue;
    gluTessBeginContour(tess);
    for (const Vec2& p : c.points) {
      t.vertices.push_back({p[0], p[1], 0});
      gluTessVertex(tess, t.vertices.back().data(), reinterpret_cast<void*>(std::uintptr_t(t.vertices.size())));
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (!t.error.empty()) return Err{"Scene3D mesh face tessellation: " + t.error};

  const std::uint32_t base = std::uint32_t(mesh.positions.size());
  for (const auto& v : t.vertices) {
    mesh.positions.push_back({float(v[0]), float(v[1]), z});
    mesh.normals.push_back({0, 0, front ? 1.0f : -1.0f});
  }
  for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3) {
    const std::uint32_t a = base + t.indices[i], b = base + t.indices[i + 1], c = base + t.indices[i + 2];
    // The back face looks towards -z, so two corners are swapped to keep its winding in step with
    // its normal.
    mesh.triangles.push_back(front ? Triangle{a, b, c} : Triangle{a, c, b});
  }
  return ok_unit;
}

// One step of the wall's profile: its height, how far the outline is moved inwards there, and the
// normal split into a part across the wall (nr) and a part along z (nz).
struct ProfileRing {
  float z, inset, nr, nz;
};

// Lists the rings from back to front. Without a bevel there are two, both with a level normal.
// Otherwise each end is a quarter turn: depth 10, bevel 2 and one segment give z -5, -3, 3, 5 with
// insets 2, 0, 0, 2. The end rings have the full inset and so meet the caps' outline. `segments`
// must not be 0, as it divides.
std::vector<ProfileRing> profile_rings(float depth, float bevel, std::uint32_t segments) {
  float half = depth * 0.5f;
  if (bevel <= 0.0001f) return {{-half, 0, 1, 0}, {half, 0, 1, 0}};
  constexpr float kQuarter = 1.5707964f;
  float u = std::min(bevel, 0.45f * depth);
  float s = float(segments);
  std::vector<ProfileRing> rings;
  for (std::uint32_t k = 0; k <= segments; ++k) {
    float a = (1.0f - float(k) / s) * kQuarter;
    rings.push_back({(1.0f - std::sin(a)) * u - half, bevel * (1.0f - std::cos(a)), std::cos(a), -std::sin(a)});
  }
  // The front curve starts at k = 1 because this ring is already its k = 0; it is left out when
  // the straight part has no height.
  if (half - u > u - half + 0.0001f) rings.push_back({half - u, 0, 1, 0});
  for (std::uint32_t k = 1; k <= segments; ++k) {
    float a = float(k) / s * kQuarter;
    rings.push_back({half - u + u * std::sin(a), bevel * (1.0f - std::cos(a)), std::cos(a), std::sin(a)});
  }
  return rings;
}

// Takes the right-hand side of the edge a to b, which is outwards on a counter-clockwise outline,
// and tilts it by the ring's profile. An edge of no length contributes only the z part.
Vec3 wall_normal(const Vec2& a, const Vec2& b, const ProfileRing& ring) {
  Vec2 d = unit2_or_zero(b[0] - a[0], b[1] - a[1], 0.000001f);
  Vec3 n{d[1] * ring.nr, -d[0] * ring.nr, ring.nz};
  float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return len > 0.000001f ? Vec3{n[0] / len, n[1] / len, n[2] / len} : Vec3{0, 0, 0};
}

}  // namespace

// Sums in double so that large coordinates do not swallow a small area. Fewer than three points
// give 0.
float contour_signed_area(const Contour2& points) {
  double sum = 0;
  for (std::size_t j = 0, n = points.size(); j < n; ++j) {
    const Vec2& a = points[j];
    const Vec2& b = points[(j + 1) % n];
    sum += double(a[0]) * b[1] - double(b[0]) * a[1];
  }
  return float(0.5 * sum);
}

// Each contour is placed by the mean of its points, so none may be empty when `even_odd` is false.
// An outline of area 100 around one of area -4 makes the second a hole; with area 4 it would stay
// solid.
std::vector<ClassifiedContour> classify_contours(const std::vector<Contour2>& contours, bool even_odd) {
  std::vector<ClassifiedContour> out;
  for (const Contour2& c : contours) out.push_back({c, false});
  if (even_odd) return out;
  std::vector<float> areas;
  for (const Contour2& c : contours) areas.push_back(contour_signed_area(c));
  for (std::size_t i = 0; i < contours.size(); ++i) {
    Vec2 mean{0, 0};
    for (const Vec2& p : contours[i]) mean = {mean[0] + p[0], mean[1] + p[1]};
    mean = {mean[0] / float(contours[i].size()), mean[1] / float(contours[i].size())};
    // The parent is the smallest container by absolute area, the earlier one on a tie. Only a
    // larger contour can hold this one: an outline's mean point can lie inside a smaller contour
    // it surrounds (a ring's centre), which would make the outline a hole of its own hole.
    std::optional<std::size_t> parent;
    for (std::size_t k = 0; k < contours.size(); ++k) {
      if (k == i || contours[k].size() < 3 || std::abs(areas[k]) <= std::abs(areas[i])) continue;
      if (!ray_crosses_odd(contours[k], mean)) continue;
      if (!parent || std::abs(areas[k]) < std::abs(areas[*parent])) parent = k;
    }
    // An area this close to zero has no dependable sign, so such a contour neither becomes a hole
    // nor makes one.
    out[i].hole = parent && std::abs(areas[*parent]) > 0.0001f && std::abs(areas[i]) > 0.0001f &&
                  (areas[*parent] > 0) != (areas[i] > 0);
  }
  return out;
}

std::vector<ClassifiedContour> inset_contours(const std::vector<ClassifiedContour>& contours, float distance) {
  if (distance <= 0.0001f) return contours;
  std::vector<ClassifiedContour> out;
  for (const ClassifiedContour& c : contours) {
    std::size_t n = c.points.size();
    // The left normals point inwards on a counter-clockwise outline; a hole moves outwards.
    float side = (contour_signed_area(c.points) >= 0 ? 1.0f : -1.0f) * (c.hole ? -1.0f : 1.0f);
    ClassifiedContour moved{{}, c.hole};
    for (std::size_t j = 0; j < n; ++j) {
      const Vec2& prev = c.points[(j + n - 1) % n];
      const Vec2& at = c.points[j];
      const Vec2& next = c.points[(j + 1) % n];
      Vec2 d0 = unit2_or_zero(at[0] - prev[0], at[1] - prev[1], 1e-9f);
      Vec2 d1 = unit2_or_zero(next[0] - at[0], next[1] - at[1], 1e-9f);
      Vec2 n0{-d0[1], d0[0]}, n1{-d1[1], d1[0]};
      Vec2 m = unit2_or_zero(n0[0] + n1[0], n0[1] + n1[1], 1e-9f);
      if (m == Vec2{0, 0}) m = n1;
      // A mitre keeps the walls parallel; sharp corners are held to four times the distance.
      float cosine = std::max(m[0] * n1[0] + m[1] * n1[1], 0.25f);
      float len = side * distance / cosine;
      moved.points.push_back({at[0] + m[0] * len, at[1] + m[1] * len});
    }
    out.push_back(std::move(moved));
  }
  return out;
}

Status<> extrude_contours_to_mesh(SceneMesh& mesh, const std::vector<Contour2>& contours,
                                  std::uint32_t bevel_segments, bool even_odd, float depth, float bevel_size) {
  std::vector<Contour2> kept;
  for (const Contour2& c : contours)
    if (c.size() >= 3) kept.push_back(c);
  if (kept.empty()) return ok_unit;
  std::vector<ClassifiedContour> classified = classify_contours(kept, even_odd);

  float extent = std::numeric_limits<float>::infinity();
  for (const Contour2& c : kept) {
    auto [x0, x1] = std::minmax_element(c.begin(), c.end(), [](const Vec2& a, const Vec2& b) { return a[0] < b[0]; });
    auto [y0, y1] = std::minmax_element(c.begin(), c.end(), [](const Vec2& a, const Vec2& b) { return a[1] < b[1]; });
    extent = std::min(extent, std::max((*x1)[0] - (*x0)[0], (*y1)[1] - (*y0)[1]));
  }
  // Keeps the two curves from meeting across the depth and the inset from eating a small contour.
  // Depth 10, a requested 5 and a smallest contour 8 across give min(5, 4.5, 1.6) = 1.6.
  float bevel = std::min({std::max(bevel_size, 0.0f), 0.45f * depth, 0.2f * extent});
  if (bevel <= 0.0001f) bevel = 0;
  std::uint32_t segments = std::max(bevel_segments, 1u);

  std::vector<ClassifiedContour> faces = inset_contours(classified, bevel);
  if (auto s = tessellate_extrusion_cap(mesh, faces, depth * 0.5f, true, even_odd); !s) return s;
  if (auto s = tessellate_extrusion_cap(mesh, faces, -depth * 0.5f, false, even_odd); !s) return s;

  std::vector<ProfileRing> rings = profile_rings(depth, bevel, segments);
  for (std::size_t r = 0; r + 1 < rings.size(); ++r) {
    std::vector<ClassifiedContour> lower = inset_contours(classified, rings[r].inset);
    std::vector<ClassifiedContour> upper = inset_contours(classified, rings[r + 1].inset);
    for (std::size_t j = 0; j < lower.size(); ++j) {
      Contour2& p = lower[j].points;
      Contour2& q = upper[j].points;
      float area = contour_signed_area(p);
      // Solids are made to run counter-clockwise and marked holes clockwise, so that wall_normal
      // points out of a solid and into a hole's opening. Both rings are turned together, or their
      // points would no longer pair up.
      if (std::abs(area) > 0.0001f && (area > 0) == lower[j].hole) {
        std::reverse(p.begin(), p.end());
        std::reverse(q.begin(), q.end());
      }
      for (std::size_t k = 0, n = p.size(); k < n; ++k) {
        std::size_t k1 = (k + 1) % n;
        const std::uint32_t v = std::uint32_t(mesh.positions.size());
        // Each quad has four vertices of its own, which keeps the outline's corners sharp, while
        // the normals follow the profile from ring to ring and shade the bevel as a curve.
        Vec3 low = wall_normal(p[k], p[k1], rings[r]);
        Vec3 high = wall_normal(q[k], q[k1], rings[r + 1]);
        mesh.positions.push_back({p[k][0], p[k][1], rings[r].z});
        mesh.positions.push_back({p[k1][0], p[k1][1], rings[r].z});
        mesh.positions.push_back({q[k1][0], q[k1][1], rings[r + 1].z});
        mesh.positions.push_back({q[k][0], q[k][1], rings[r + 1].z});
        mesh.normals.insert(mesh.normals.end(), {low, low, high, high});
        mesh.triangles.push_back({v, v + 1, v + 2});
        mesh.triangles.push_back({v, v + 2, v + 3});
      }
    }
  }
  return ok_unit;
}

}  // namespace qv::scene3d
