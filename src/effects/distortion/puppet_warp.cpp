/*
 * Turns the user's pins into a deformed triangle mesh. Pins are first resolved from fractions to
 * pixels, and the solver then lays a grid over the picture, triangulates the rest points and moves
 * each one by a blend of the pins' motions. Triangles leave sorted by depth, which the drawing
 * relies on. The solver must get pins resolved for the same width and height.
 */
#include "effects/distortion/puppet_warp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/delaunay.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PuppetWarpParameters*) {
  using R = PuppetWarpParameters;
  static const json::RecordDesc d = json::record<R>(
      "PuppetWarpParameters",
      {json::field<&R::pins>("pins").defaulted(), json::field<&R::bilinear>("bilinear").defaulted(),
       json::field<&R::meshMode>("meshMode").defaulted(), json::field<&R::meshDensity>("meshDensity").defaulted(),
       json::field<&R::meshExpansion>("meshExpansion").defaulted(), json::field<&R::showMesh>("showMesh").defaulted(),
       json::field<&R::boundary>("boundary").defaulted(), json::field<&R::stiffness>("stiffness").defaulted()});
  return d;
}

Result<PuppetWarpParameters, json::JsonError> puppet_warp_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PuppetWarpParameters>(parameters);
}

namespace {

// Pins past this count are ignored. pins_finite in the drawing code checks the same first 32, so
// the two limits belong together.
constexpr std::size_t kMaxPins = 32;
constexpr float kDegreesToRadians = 0.017453292f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float square_distance(PuppetPoint a, PuppetPoint b) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

// Signed by the winding of the corners, so callers take the absolute value: (0,0), (4,0), (0,3)
// gives 6, and swapping two corners gives -6.
float area(const std::array<PuppetPoint, 3>& t) {
  const auto& [a, b, c] = t;
  return 0.5f * ((c[1] - a[1]) * (b[0] - a[0]) - (c[0] - a[0]) * (b[1] - a[1]));
}

// Rest places of the pins, then the grid rows (each closed by its right edge point), the last
// row and the four corners; a point already present is not added again.
std::vector<PuppetPoint> mesh_points(std::uint32_t width, std::uint32_t height, const PuppetWarpParameters& p,
                                     const std::vector<ResolvedPuppetPin>& pins) {
  // Width and height must be at least 1, because width - 1 is unsigned. The margin is held to 0 to
  // 100 pixels on each side.
  const float m = std::clamp(p.meshExpansion, 0.0f, 100.0f);
  const float max_x = float(width - 1) + m;
  const float max_y = float(height - 1) + m;
  const float n = p.meshDensity == "fewer" ? 12.0f : p.meshDensity == "more" ? 36.0f : 24.0f;
  const float ex = std::max(max_x + m, 2.0f);
  const float ey = std::max(max_y + m, 2.0f);
  // The step divides the shorter span by the density, but never goes under 1/96 of the longer one,
  // which bounds the grid of a thin picture. Spans of 1000 and 500 at 24 give max(20.8, 10.4) =
  // 20.8; spans of 4800 and 100 give max(4.2, 50) = 50.
  const float s = std::max(std::min(ex, ey) / n, std::max(ex, ey) / 96.0f);

  std::vector<PuppetPoint> points;
  std::unordered_set<std::uint64_t> seen;
  auto add = [&](float x, float y) {
    // -0 and +0 are one place: adding 0 makes both +0 before the bits become the key.
    x += 0.0f, y += 0.0f;
    // The key is the exact bits of both coordinates, so points that differ by the smallest amount
    // both stay.
    const std::uint64_t key = (std::uint64_t(std::bit_cast<std::uint32_t>(x)) << 32) | std::bit_cast<std::uint32_t>(y);
    if (seen.insert(key).second) points.push_back({x, y});
  };
  // Rest places become mesh vertices, so deform_vertex can put them exactly on their targets.
  for (const auto& pin : pins) add(pin.rest[0], pin.rest[1]);
  // The loops stop short of the far edges, which are added by themselves; the last column and row
  // of cells may therefore be narrower than the step.
  for (float y = -m; y < max_y; y += s) {
    for (float x = -m; x < max_x; x += s) add(x, y);
    add(max_x, y);
  }
  for (float x = -m; x < max_x; x += s) add(x, max_y);
  add(-m, -m);
  add(max_x, -m);
  add(max_x, max_y);
  add(-m, max_y);
  return points;
}

// A blend of the pins' rigid motions, weighted by inverse square distance (inverse cube for
// "distort"); "normal" with two pins or more also scales by how far the pins spread apart.
PuppetPoint deform_vertex(PuppetPoint v, const std::vector<ResolvedPuppetPin>& pins, float side, bool distort,
                          bool similarity) {
  if (pins.empty()) return v;
  // Within 0.01 pixel of a pin the vertex takes that pin's target outright; where rest places
  // coincide, the first pin in the list wins.
  for (const auto& pin : pins)
    if (square_distance(v, pin.rest) <= 1e-4f) return pin.target;
  std::vector<float> weights(pins.size());
  float total = 0;
  for (std::size_t j = 0; j < pins.size(); ++j) {
    // The factor side * side cancels in the shares and just keeps the numbers in a handy range.
    // Pins 10 and 20 pixels away weigh 4 to 1, or 8 to 1 for "distort", which makes the nearer pin
    // dominate more.
    const float base = side * side / std::max(square_distance(v, pins[j].rest), 1e-12f);
    weights[j] = distort ? std::pow(base, 1.5f) : base;
    total += weights[j];
  }
  float scale = 1;
  if (similarity && pins.size() >= 2) {
    // Weighted centres of the rest and target places, so that the scale below ignores a shift
    // common to the pins.
    PuppetPoint p_star{0, 0}, q_star{0, 0};
    for (std::size_t j = 0; j < pins.size(); ++j)
      for (int k = 0; k < 2; ++k) {
        p_star[k] += weights[j] * pins[j].rest[k];
        q_star[k] += weights[j] * pins[j].target[k];
      }
    for (int k = 0; k < 2; ++k) {
      p_star[k] /= total;
      q_star[k] /= total;
    }
    // Sums of the least-squares similarity fit: a and b hold the dot and cross products of the
    // centred offsets, c the squared rest spread. Two pins moved twice as far apart give hypot(a,
    // b) / c = 2. When the rest places coincide, c is near 0 and the scale stays 1.
    float a = 0, b = 0, c = 0;
    for (std::size_t j = 0; j < pins.size(); ++j) {
      const float px = pins[j].rest[0] - p_star[0], py = pins[j].rest[1] - p_star[1];
      const float qx = pins[j].target[0] - q_star[0], qy = pins[j].target[1] - q_star[1];
      a += weights[j] * (px * qx + py * qy);
      b += weights[j] * (px * qy - py * qx);
      c += weights[j] * (px * px + py * py);
    }
    if (c > 1e-12f) scale = std::clamp(std::hypot(a, b) / c, 0.1f, 10.0f);
  }
  // Each pin carries the vertex along as if rigidly attached: its offset from the rest place is
  // turned, scaled and set down at the target. With a quarter turn, an offset of (10, 0) becomes
  // (0, 10).
  PuppetPoint out{0, 0};
  for (std::size_t j = 0; j < pins.size(); ++j) {
    const float dx = v[0] - pins[j].rest[0];
    const float dy = v[1] - pins[j].rest[1];
    const float co = std::cos(pins[j].rotation);
    const float sn = std::sin(pins[j].rotation);
    const float share = weights[j] / total;
    out[0] += share * (pins[j].target[0] + scale * (co * dx - sn * dy));
    out[1] += share * (pins[j].target[1] + scale * (sn * dx + co * dy));
  }
  return out;
}

// The pins' depths blended by their nearness to the triangle's rest centroid.
float triangle_depth(const std::array<PuppetPoint, 3>& rest, const std::vector<ResolvedPuppetPin>& pins, float reach) {
  if (pins.empty()) return 0;
  const PuppetPoint g{(rest[0][0] + rest[1][0] + rest[2][0]) / 3.0f, (rest[0][1] + rest[1][1] + rest[2][1]) / 3.0f};
  float weighted = 0, total = 0;
  double wide_weighted = 0;
  for (const auto& pin : pins) {
    // Distance is measured against reach, and the 1e-4 keeps the weight finite on the pin itself.
    // At one reach the weight is about 1, at a tenth of it about 99.
    const float d = std::sqrt(square_distance(g, pin.rest)) / reach;
    const float w = 1.0f / (1e-4f + d * d);
    weighted += w * pin.depth;
    wide_weighted += double(w) * pin.depth;
    total += w;
  }
  if (!(total > 0)) return 0.0f;
  // Depths near the float limit overflow the single-precision sum (and opposite ones give no
  // number, which the depth sort cannot order): those take the wide sum, a mean of finite depths.
  return std::isfinite(weighted) ? weighted / total : float(wide_weighted / total);
}

}  // namespace

std::vector<ResolvedPuppetPin> resolve_puppet_warp_pins(const std::vector<PuppetPin>& pins, std::uint32_t width,
                                                        std::uint32_t height) {
  const float sx = float(width) - 1.0f;
  const float sy = float(height) - 1.0f;
  const std::size_t count = std::min(pins.size(), kMaxPins);
  std::vector<ResolvedPuppetPin> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const PuppetPin& pin = pins[i];
    ResolvedPuppetPin& r = out[i];
    // Fractions map onto pixel positions 0 to width - 1, so 0.5 at width 101 is 50; values outside
    // 0 to 1 are pulled to the edge.
    r.rest = {clamp01(pin.restX) * sx, clamp01(pin.restY) * sy};
    // A fixed pin ignores its target and rotation but still has a weight in deform_vertex, so it
    // holds its surroundings in place.
    if (pin.fixed) {
      r.target = r.rest;
    } else {
      r.target = {clamp01(pin.x) * sx, clamp01(pin.y) * sy};
      r.rotation = pin.rotationDeg * kDegreesToRadians;
    }
    r.depth = pin.depth;
  }
  // An "auto" pin turns by the mean rotation the others' layout went through around it.
  std::vector<float> turns(count, 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    if (pins[i].rotationMode != "auto" || pins[i].fixed) continue;
    // Sums over offsets to the other pins, nearer ones weighing more; the angle of (dot, cross) is
    // the best common turn. One other pin going from offset (10, 0) to (0, 10) gives dot 0 and
    // cross 1, a quarter turn. A lone pin gives atan2(0, 0) = 0.
    float dot = 0, cross = 0;
    for (std::size_t j = 0; j < count; ++j) {
      if (j == i) continue;
      const float fx = out[j].rest[0] - out[i].rest[0], fy = out[j].rest[1] - out[i].rest[1];
      const float gx = out[j].target[0] - out[i].target[0], gy = out[j].target[1] - out[i].target[1];
      const float k = 1.0f / std::max(fx * fx + fy * fy, 1e-6f);
      dot += (fx * gx + fy * gy) * k;
      cross += (fx * gy - fy * gx) * k;
    }
    turns[i] = std::atan2(cross, dot);
  }
  // The automatic turn adds to the pin's own rotationDeg instead of replacing it.
  for (std::size_t i = 0; i < count; ++i) out[i].rotation += turns[i];
  return out;
}

Result<PuppetWarpMesh> solve_puppet_warp_mesh(std::uint32_t width, std::uint32_t height,
                                              const PuppetWarpParameters& parameters,
                                              const std::vector<ResolvedPuppetPin>& pins) {
  const std::vector<PuppetPoint> points = mesh_points(width, height, parameters, pins);
  std::vector<std::array<double, 2>> wide(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) wide[i] = {double(points[i][0]), double(points[i][1])};
  auto triangulation = delaunay_triangles(wide);
  if (!triangulation.ok()) return Err{std::move(triangulation).error()};

  const float side = std::max(float(std::min(width, height)), 1.0f);
  const bool distort = parameters.meshMode == "distort";
  const bool similarity = parameters.meshMode != "rigid" && !distort;
  // Shares its indices with points and wide, so one triangle index finds both the rest and the
  // moved corner.
  std::vector<PuppetPoint> moved(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) moved[i] = deform_vertex(points[i], pins, side, distort, similarity);

  const float reach = std::max(0.65f * float(std::min(width, height)), 1.0f);
  PuppetWarpMesh mesh;
  mesh.bilinear = parameters.bilinear;
  for (const DelaunayTriangle& t : *triangulation) {
    PuppetWarpTriangle tri;
    for (int k = 0; k < 3; ++k) {
      tri.rest[k] = {float(wide[t[k]][0]), float(wide[t[k]][1])};
      tri.deformed[k] = moved[t[k]];
    }
    // Slivers are dropped because source_of divides by twice the deformed area.
    if (std::abs(area(tri.rest)) < 1e-4f || std::abs(area(tri.deformed)) < 1e-4f) continue;
    tri.depth = triangle_depth(tri.rest, pins, reach);
    mesh.triangles.push_back(tri);
  }
  // Ascending order lets the drawing take the last covering triangle as the top one; the stable
  // sort keeps the triangulator's order among equal depths.
  std::stable_sort(mesh.triangles.begin(), mesh.triangles.end(),
                   [](const PuppetWarpTriangle& a, const PuppetWarpTriangle& b) { return a.depth < b.depth; });
  return mesh;
}

}  // namespace qv::effects
