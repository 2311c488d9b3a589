/*
 * Places the eight corners of every caster's box in world space, then builds an orthographic frame
 * along the light that covers them. The corners come first because the ground rectangle is sized
 * from their bounds; its own four corners then join the point list, so the light's frame covers
 * them too. Extents along the light's right, up and forward axes give the map's half sizes, centre
 * and depth range. The camera rows and light_dir must be set beforehand, and nothing in the frame
 * is written until after the early returns.
 */
#include "scene3d/shadow_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene3d/material.hpp"

namespace qv::scene3d {

namespace {

Vec3 fit_vec(const float (&row)[4]) { return {row[0], row[1], row[2]}; }
float fit_dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 fit_cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 fit_normalize(Vec3 a) {
  const float l = std::sqrt(fit_dot(a, a));
  return l > 0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : a;
}

// About Y, then X, then Z, as the vertex stage turns a point.
Vec3 fit_rotate(Vec3 v, const float (&a)[4]) {
  v = {v[0] * std::cos(a[1]) + v[2] * std::sin(a[1]), v[1], -v[0] * std::sin(a[1]) + v[2] * std::cos(a[1])};
  v = {v[0], v[1] * std::cos(a[0]) - v[2] * std::sin(a[0]), v[1] * std::sin(a[0]) + v[2] * std::cos(a[0])};
  return {v[0] * std::cos(a[2]) - v[1] * std::sin(a[2]), v[0] * std::sin(a[2]) + v[1] * std::cos(a[2]), v[2]};
}

// A box corner where the vertex stage puts it, canvas offset included.
Vec3 placed_corner(Vec3 p, const gpu::MeshObjectParams& o, const gpu::MeshSceneParams& s) {
  // A zero or negative scale becomes 0.0001, which flattens the box to a sliver instead of
  // mirroring it.
  for (int i = 0; i < 3; ++i) p[i] *= std::max(o.scale[i], 0.0001f);
  p = fit_rotate(p, o.rotate);
  p[2] += o.translate[2];
  const Vec3 eye = fit_vec(s.camera_pos), right = fit_vec(s.camera_right), up = fit_vec(s.camera_up);
  const float depth =
      std::max(fit_dot({p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]}, fit_vec(s.camera_forward)), 0.0001f);
  // The x and y offsets grow with depth: a corner at depth 4 moves twice as far as one at depth 2.
  // The z offset is added before this because it changes that depth.
  const float across = o.translate[0] * 2 * depth * s.view[1] * s.view[0];
  const float along = o.translate[1] * 2 * depth * s.view[1];
  for (int i = 0; i < 3; ++i) p[i] += right[i] * across + up[i] * along;
  return p;
}

}  // namespace

float srgb_channel_to_linear(float v) {
  v = std::max(v, 0.0f);
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

void fit_scene3d_shadow(const std::vector<Scene3DShadowCaster>& casters, const Scene3DShadowLight& light,
                        const Scene3DPlanEnvironment& environment, std::uint32_t tier, std::uint32_t max_side,
                        gpu::MeshFrame& frame) {
  gpu::MeshSceneParams& s = frame.output.scene;
  std::vector<Vec3> points;
  points.reserve(casters.size() * 8 + 4);
  for (const Scene3DShadowCaster& c : casters)
    for (int k = 0; k < 8; ++k)
      points.push_back(placed_corner({(k & 1) ? c.box.max[0] : c.box.min[0], (k & 2) ? c.box.max[1] : c.box.min[1],
                                      (k & 4) ? c.box.max[2] : c.box.min[2]},
                                     c.object, s));
  if (points.empty()) return;
  Vec3 lo, hi;
  lo.fill(std::numeric_limits<float>::infinity());
  hi.fill(-std::numeric_limits<float>::infinity());
  for (const Vec3& p : points)
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(lo[i]) || !std::isfinite(hi[i])) return;

  std::optional<gpu::MeshGround> ground;
  if (environment.ground_shadow_enabled) {
    gpu::MeshGround g{};
    const float height = environment.ground_height_mode == "manual" ? environment.ground_height : lo[1];
    float half[2];
    for (int a = 0; a < 2; ++a) {
      const int i = a * 2;  // x, then z
      const float size = std::max(hi[i] - lo[i], 0.04f);
      // Casters 2 wide reach 1 from the centre, and the margin adds 0.65 * 2 + 0.25 = 1.55, giving
      // 2.55. Narrow casters still get a margin of 0.5.
      half[a] = std::max(0.65f * size + 0.25f, 0.5f) + 0.5f * size;
    }
    const float cx = (lo[0] + hi[0]) / 2, cz = (lo[2] + hi[2]) / 2;
    g.center[0] = cx, g.center[1] = height, g.center[2] = cz;
    g.extent[0] = half[0], g.extent[1] = half[1];
    const Vec4 colour = parse_hex_color(environment.ground_shadow_color);
    for (int i = 0; i < 3; ++i) g.style[i] = srgb_channel_to_linear(colour[i]);
    g.style[3] = environment.ground_shadow_opacity;
    // Added after lo and hi are final, so the rectangle widens the light's frame without feeding
    // back into its own size.
    for (float dx : {-1.0f, 1.0f})
      for (float dz : {-1.0f, 1.0f}) points.push_back({cx + dx * half[0], height, cz + dz * half[1]});
    ground = g;
  }

  Vec3 forward = {-s.light_dir[0], -s.light_dir[1], -s.light_dir[2]};
  forward = fit_dot(forward, forward) < 1e-6f ? Vec3{0, -1, 0} : fit_normalize(forward);
  Vec3 right = fit_cross(forward, {0, 1, 0});
  // A vertical light is parallel to the Y axis and the cross product vanishes. Straight down, the
  // X axis gives right = (0, 0, 1) and up = (1, 0, 0).
  if (fit_dot(right, right) < 1e-6f) right = fit_cross(forward, {1, 0, 0});
  right = fit_normalize(right);
  const Vec3 up = fit_normalize(fit_cross(right, forward));

  float pmin[3], pmax[3];
  std::fill(pmin, pmin + 3, std::numeric_limits<float>::infinity());
  std::fill(pmax, pmax + 3, -std::numeric_limits<float>::infinity());
  for (const Vec3& p : points) {
    const float q[3] = {fit_dot(p, right), fit_dot(p, up), fit_dot(p, forward)};
    for (int i = 0; i < 3; ++i) pmin[i] = std::min(pmin[i], q[i]), pmax[i] = std::max(pmax[i], q[i]);
  }
  float half[2];
  // An extent of 2 gives 1.12, rounded up to 1147/1024. The 1/1024 steps absorb small changes of
  // extent, so the texel size, and with it the snapping grid, mostly stays put.
  for (int i = 0; i < 2; ++i)
    half[i] = std::ceil((std::max(pmax[i] - pmin[i], 0.04f) * 0.55f + 0.02f) * 1024.0f) / 1024.0f;
  const float d = std::max(pmax[2] - pmin[2], 0.04f);
  const float margin = 0.08f * d + 0.02f;
  static constexpr std::uint32_t kTierSides[3] = {1024, 2048, 4096};
  // Tiers above 2 count as 2. The floor of 1 keeps the divisions by side valid even when max_side
  // is 0.
  const std::uint32_t side = std::max<std::uint32_t>(std::min(kTierSides[std::min(tier, 2u)], max_side), 1);
  float centre[2];
  for (int i = 0; i < 2; ++i) {
    const float texel = 2 * half[i] / float(side);
    centre[i] = std::round((pmin[i] + pmax[i]) / 2 / texel) * texel;
  }

  const float softness = std::clamp(light.softness, 0.0f, 1.0f);
  auto row = [](float(&r)[4], float x, float y, float z, float w) { r[0] = x, r[1] = y, r[2] = z, r[3] = w; };
  row(s.shadow_right, right[0], right[1], right[2], centre[0]);
  row(s.shadow_up, up[0], up[1], up[2], centre[1]);
  // The fourth value is where the depth range starts, one margin before the nearest point;
  // shadow_params holds the reciprocal of the range with a margin at both ends.
  row(s.shadow_forward, forward[0], forward[1], forward[2], pmin[2] - margin);
  row(s.shadow_params, 1 / half[0], 1 / half[1], 1 / (d + 2 * margin), 1 / float(side));
  row(s.shadow_filter, 1, softness, std::clamp(light.bias, 0.0025f, 0.02f), std::clamp(light.normal_bias, 0.0f, 0.05f));
  static constexpr float kTierTaps[3] = {9, 16, 25};
  row(s.shadow_quality, kTierTaps[std::min(tier, 2u)], 2.75f * softness + 0.25f, float(side), 0);
  frame.shadow_resolution = side;
  // Without a ground shadow this clears any ground the frame held before.
  frame.ground = ground;
}

}  // namespace qv::scene3d
