// CPU twin of the per-pixel kernel's 3D shatter (surface/per_pixel_shards.glsl). Compiled as part
// of per_pixel_cpu_rows.cpp, after the cells (their nearest query and alpha-weighted tap).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

constexpr float kShardsTwoPi = 6.28318530718f;

// A bevel of zero makes high equal to low; the first line then gives a hard step instead of
// dividing by zero.
float shards_falloff(float high, float low, float x) {
  if (!(high > low)) return x <= low ? 1.0f : 0.0f;
  const float t = std::clamp((high - x) / (high - low), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct ShardsVec {
  float x, y, z;
};

// The vector must not be zero. The callers here ensure it with a positive z.
ShardsVec shards_normalize(ShardsVec v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

float shards_dot(ShardsVec a, ShardsVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct ShardState {
  TessPoint feature, offset, tilt_normal;
  float angle, z, scale;
};

// Works out where one cell's shard has moved to. Its random numbers come from the cell and the
// seed alone, so every pixel that tests this cell sees the same shard in the same place. With e
// and progress at 0 the shard rests at its feature point with no offset, turn or tilt and a scale
// of 1.
ShardState shard_state(const Shatter3dParams& p, const PixelSite& s, TessCell cell, float e) {
  const uint32_t seed = p.seed;
  const float rx = tess_hash01(cell, seed ^ 0x1f123bb5u), ry = tess_hash01(cell, seed ^ 0x6d2b79f5u),
              rz = tess_hash01(cell, seed ^ 0x94d049bbu), ra = tess_hash01(cell, seed ^ 0xc2b2ae35u),
              rs = tess_hash01(cell, seed ^ 0x27d4eb2fu);
  const float prog = p.progress;
  ShardState st;
  st.feature = tess_feature_point(cell, seed, p.jitter, p.shard);
  const float rdx = std::cos(kShardsTwoPi * rx), rdy = std::sin(kShardsTwoPi * rx);
  const float fx = st.feature.x - p.origin_x, fy = st.feature.y - p.origin_y;
  const float distance = std::sqrt(fx * fx + fy * fy);
  // A shard sitting on the origin has no outward direction, so it takes its hashed one.
  float dx = rdx, dy = rdy;
  if (distance > 0.0001f) dx = fx / distance, dy = fy / distance;
  const float turn_by = (ry - 0.5f) * 0.42f;
  // Bends the outward direction sideways by up to 0.21 and adds a random push of 0.16. The push is
  // too short to cancel the unit outward part, so the length divided by next stays at 0.84 or
  // more.
  float sx = dx + -dy * turn_by + rdx * 0.16f, sy = dy + dx * turn_by + rdy * 0.16f;
  const float sl = std::sqrt(sx * sx + sy * sy);
  sx /= sl, sy /= sl;
  const float w = float(s.width), h = float(s.height);
  const float half_diagonal = std::max(0.5f * std::sqrt(w * w + h * h), 1.0f);
  // The travel ranges from 0.35 to 1.65 times the eased spread, and shards farther from the origin
  // go farther.
  const float travel = p.spread * e * (0.35f + 0.92f * rz + 0.38f * std::clamp(distance / half_diagonal, 0.0f, 1.0f));
  const float fall = p.gravity * prog * prog * (0.45f + 0.75f * ry);
  st.offset = {sx * travel + 0.0f, sy * travel + fall};
  st.angle = (ra - 0.5f) * 2.0f * p.spin * e;
  st.z = (rs - 0.5f) * 2.0f * p.depth * e;
  // Nearer shards look larger. With depth and e at 1, z = 1 gives 1.2 and z = -1 gives 0.64.
  st.scale = std::clamp(1.0f + 0.28f * st.z - 0.08f * p.depth * e, 0.45f, 1.35f);
  const float turn = (0.73f * rx + 0.27f * ry) * kShardsTwoPi;
  const float tilt = (0.24f + 0.92f * rz) * p.tilt * prog;
  st.tilt_normal = {std::cos(turn) * tilt, std::sin(turn) * tilt};
  return st;
}

}  // namespace

// Works backwards from the pixel: for each shard that might cover it after the flight, it finds
// the matching point in the shard's resting place and samples the picture there. Where shards
// overlap, the highest score wins.
Rgba shatter_3d(const Shatter3dParams& p, const PixelSite& s, Rgba c) {
  const float prog = std::clamp(p.progress, 0.0f, 1.0f);
  if (!(prog > 0.0001f)) return c;
  const float e = prog * prog * (3.0f - 2.0f * prog);
  const float size = p.shard, gap = p.gap * prog, bevel = p.bevel * (0.25f + 0.75f * prog);
  const float qx = float(s.x) + 0.5f, qy = float(s.y) + 0.5f;
  const float tx = qx - p.origin_x, ty = qy - p.origin_y, tl = std::sqrt(tx * tx + ty * ty);
  float ax = 1, ay = 0;
  if (tl > 0.0001f) ax = tx / tl, ay = ty / tl;
  // Estimates where the pixel's content started by undoing a middling flight: one whole spread,
  // the midpoint of 0.35 to 1.65, and 0.7 of the fall. The search around that cell covers the
  // shards that flew differently.
  const float gx = qx - ax * (p.spread * e) - 0.0f, gy = qy - ay * (p.spread * e) - 0.7f * p.gravity * prog * prog;
  const TessCell home{to_int(std::floor(gx / size)), to_int(std::floor(gy / size))};
  bool found = false;
  float best_score = -3.0e38f;
  Rgba best{};
  const ShardsVec light = shards_normalize({p.light_cos, p.light_sin, 0.74f});
  const ShardsVec halfway = shards_normalize({light.x, light.y, light.z + 1.0f});
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const TessCell cell{home.x + dx, home.y + dy};
      const ShardState st = shard_state(p, s, cell, e);
      // Undoes the shard's motion in reverse order: first the offset, then the turn, then the
      // scale.
      const float mx = qx - st.feature.x - st.offset.x, my = qy - st.feature.y - st.offset.y;
      const float ca = std::cos(st.angle), sa = std::sin(st.angle);
      const float lx = (ca * mx + sa * my) / st.scale, ly = (-sa * mx + ca * my) / st.scale;
      const TessPoint source{st.feature.x + lx, st.feature.y + ly};
      // Skips the costlier nearest query for points too far from the feature. Written as a negated
      // test, it also drops NaN.
      if (!(lx * lx + ly * ly <= 2.0f * size * size)) continue;
      const TessNearest n = tess_nearest(source, p.seed, p.jitter, size);
      // The point belongs to this shard only if this cell's feature is the nearest. The seed,
      // jitter and size must match those shard_state used, or the shards would no longer fit their
      // own outlines.
      if (n.first.x != cell.x || n.first.y != cell.y) continue;
      // Half the difference of the two distances is 0 on the border between shards and grows
      // inwards. Multiplying by scale brings it back to screen pixels: distances 10 and 16 at
      // scale 1.2 give 3.6.
      const float edge = std::max((n.second_distance - n.first_distance) / 2.0f, 0.0f) * st.scale;
      // Inside the gap this shard leaves the pixel open, and another shard may still fill it.
      if (edge < gap) continue;
      const float edge_alpha = shards_falloff(gap + bevel, gap, edge);
      // A thin bright line a third of the way into the bevel. The floor of 0.5 keeps the division
      // finite when bevel is 0.
      const float ridge =
          1.0f - std::clamp(std::abs(edge - (gap + 0.34f * bevel)) / std::max(0.34f * bevel, 0.5f), 0.0f, 1.0f);
      const float wx = n.second_point.x - n.first_point.x, wy = n.second_point.y - n.first_point.y;
      const float wl = std::sqrt(wx * wx + wy * wy);
      float ex = 0, ey = 0;
      if (wl > 0.000001f) ex = wx / wl, ey = wy / wl;
      // Inside the bevel the normal leans towards the neighbouring shard, on top of the tilt of
      // the whole piece.
      const float nx = st.tilt_normal.x + ex * (edge_alpha * 0.85f), ny = st.tilt_normal.y + ey * (edge_alpha * 0.85f);
      const float push = (0.55f * bevel + 0.35f * gap) * prog;
      const float at_x = source.x - 0.5f + nx * push, at_y = source.y - 0.5f + ny * push;
      Rgba base = tess_sample_bilinear(s, at_x, at_y);
      const float nl = std::sqrt(nx * nx + ny * ny);
      if (p.dispersion > 0.0f && nl > 0.000001f) {
        const float split = p.dispersion * prog;
        const float sx = nx / nl * split, sy = ny / nl * split;
        base.r = tess_sample_bilinear(s, at_x + sx, at_y + sy).r;
        base.b = tess_sample_bilinear(s, at_x - sx, at_y - sy).b;
      }
      const ShardsVec normal = shards_normalize({nx, ny, 1.0f});
      const float shade =
          std::clamp(p.ambient + std::max(shards_dot(normal, light), 0.0f) * (1.0f - p.ambient) * 1.18f, 0.34f, 1.36f);
      const float spec = std::pow(std::max(shards_dot(normal, halfway), 0.0f), 34.0f + 18.0f * st.scale) * p.specular *
                         (0.26f + 0.74f * prog);
      const float glint = ridge * ridge * std::max(shards_dot(shards_normalize({ex, ey, 0.36f}), light), 0.0f) *
                          p.specular * (0.4f + 0.8f * prog);
      // The extra 1.0 keeps the dark rim at least a pixel wide without a bevel. A full crack
      // removes 78 percent of the lit value.
      const float crack = shards_falloff(gap + 1.7f * bevel + 1.0f, gap, edge) * p.crack * prog;
      const auto lit = [&](float v) {
        const float l = v * shade + (spec + glint) * 255.0f;
        return std::clamp(l + (l * 0.22f - l) * crack, 0.0f, 255.0f);
      };
      // Height decides, and the small edge term only settles near ties. On equal scores the shard
      // found first stays.
      const float score = st.z + 0.015f * edge_alpha;
      if (!found || score > best_score) {
        found = true;
        best_score = score;
        best = {lit(base.r), lit(base.g), lit(base.b), base.a};
      }
    }
  if (found) return best;
  // No shard covers the pixel, so the source sinks towards near black and keeps its alpha. At prog
  // 0.5 with crack 1 the share is 0.46, which takes a red of 200 to about 110.
  const float dark = std::clamp(prog * (0.72f + 0.2f * p.crack), 0.0f, 0.92f);
  return {c.r + (4.0f - c.r) * dark, c.g + (5.0f - c.g) * dark, c.b + (7.0f - c.b) * dark, c.a};
}

}  // namespace qv::gpu::cpu
