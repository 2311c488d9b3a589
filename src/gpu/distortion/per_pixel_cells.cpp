// CPU twin of the per-pixel kernel's Voronoi cells, shatter and glass tiles (distortion/per_pixel_cells.glsl):
// the hashed feature points and the nearest two over the 3 x 3 cells around a point, in the
// shader's order. Compiled as part of per_pixel_cpu_rows.cpp, after the frame (its hash) and
// cracked ice (its alpha-weighted bilinear tap).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

// XORed into the seed, these give one cell separate hashes for x and y. The displacement of a cell
// draws on the same two salts as its feature point, so its jitter and its shift come from the same
// hash values.
constexpr uint32_t kTessJitterX = 0x9E3779B9u, kTessJitterY = 0xA341316Cu;

struct TessCell {
  int x, y;
};

// Maps the 32-bit hash onto 0 to 1. The casts wrap negative cell coordinates, so cells left of or
// above the origin hash like the others.
float tess_hash01(TessCell c, uint32_t seed) {
  return float(tess_hash(uint32_t(c.x), uint32_t(c.y), seed)) / 4294967295.0f;
}

// Spreads the hash evenly over -scale to +scale: a hash of 0.75 with a scale of 10 gives 5.
float tess_signed(TessCell c, uint32_t seed, uint32_t salt, float scale) {
  return (tess_hash01(c, seed ^ salt) - 0.5f) * 2.0f * scale;
}

struct TessPoint {
  float x, y;
};

// Jitter 0 puts the point at the middle of its cell, and jitter 1 lets it fall anywhere in the
// cell. With a size of 40 and no jitter, cell 2 has its point at 100.
TessPoint tess_feature_point(TessCell c, uint32_t seed, float jitter, float size) {
  return {(float(c.x) + 0.5f + (tess_hash01(c, seed ^ kTessJitterX) - 0.5f) * jitter) * size,
          (float(c.y) + 0.5f + (tess_hash01(c, seed ^ kTessJitterY) - 0.5f) * jitter) * size};
}

struct TessNearest {
  TessCell first, second;
  TessPoint first_point, second_point;
  float first_distance, second_distance;
};

// Finds the two nearest feature points by scanning the home cell and its eight neighbours,
// comparing squared distances and taking roots once at the end. The comparisons are strict, so on
// a tie the cell met first stays ahead; changing the scan order changes which cell wins. The size
// must not be zero.
TessNearest tess_nearest(TessPoint q, uint32_t seed, float jitter, float size) {
  const TessCell home{to_int(std::floor(q.x / size)), to_int(std::floor(q.y / size))};
  TessNearest n{home, home, {0, 0}, {0, 0}, 0, 0};
  float d1 = 3.0e38f, d2 = 3.0e38f;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const TessCell cell{home.x + dx, home.y + dy};
      const TessPoint f = tess_feature_point(cell, seed, jitter, size);
      const float vx = f.x - q.x, vy = f.y - q.y;
      const float d = vx * vx + vy * vy;
      if (d < d1) {
        // The old nearest moves down to second place before it is overwritten; the other way
        // round, both places would hold the new cell.
        d2 = d1;
        n.second = n.first;
        n.second_point = n.first_point;
        d1 = d;
        n.first = cell;
        n.first_point = f;
      } else if (d < d2) {
        d2 = d;
        n.second = cell;
        n.second_point = f;
      }
    }
  n.first_distance = std::sqrt(d1);
  n.second_distance = std::sqrt(d2);
  return n;
}

// Mode 0 gives each cell a hashed offset. The other modes use a fixed length along the line from
// the centre to the feature point: mode 2 towards the centre, the rest away from it.
TessPoint cells_offset(const CellsDisplacementParams& p, TessCell cell, TessPoint point) {
  const uint32_t mode = payload_uint(p.mode);
  if (mode == 0)
    return {tess_signed(cell, p.seed, kTessJitterX, p.displacement),
            tess_signed(cell, p.seed, kTessJitterY, p.displacement)};
  const float vx = point.x - p.centre_x, vy = point.y - p.centre_y;
  // The floor keeps a point lying on the centre from dividing by zero; its offset comes out as 0.
  const float len = std::max(std::sqrt(vx * vx + vy * vy), 0.000001f);
  const float ox = vx / len * p.displacement, oy = vy / len * p.displacement;
  return mode == 2 ? TessPoint{-ox, -oy} : TessPoint{ox, oy};
}

// Rises from 0 at bevel + gap from the side to 1 at the gap's rim. With a bevel of 10 and a gap of
// 2, a distance of 7 gives s = 0.5 and a ramp of 0.5.
float tiles_ramp(const GlassTilesParams& p, float edge_axis) {
  const float s = std::clamp((p.bevel + p.gap - edge_axis) / std::max(p.bevel, 0.0001f), 0.0f, 1.0f);
  return s * s * (3.0f - 2.0f * s);
}

struct TilesVec {
  float x, y, z;
};

TilesVec tiles_normalize(TilesVec v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

float tiles_dot(TilesVec a, TilesVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// Works backwards from the output pixel: it finds the shard that owns it, undoes that shard's
// shift and rotation about its feature point, and samples the source there. Bevel and gap colours
// are laid over the result.
Rgba shatter(const ShatterParams& p, const PixelSite& s, Rgba) {
  const TessPoint q{float(s.x) + 0.5f, float(s.y) + 0.5f};
  const TessNearest n = tess_nearest(q, p.seed, p.jitter, p.cell);
  const TessPoint c = n.first_point;
  const float theta = tess_signed(n.first, p.seed, 0xC8013EA4u, p.max_rotation);
  const float mx = tess_signed(n.first, p.seed, kTessJitterX, p.displacement),
              my = tess_signed(n.first, p.seed, kTessJitterY, p.displacement);
  const float lx = q.x - c.x - mx, ly = q.y - c.y - my;
  const float ct = std::cos(theta), st = std::sin(theta);
  // Points are measured from pixel centres while the sampler takes texel indices, hence the -0.5.
  // A shard with no shift or rotation reads the pixel's own texel.
  Rgba px = tess_sample_bilinear(s, ct * lx + st * ly + c.x - 0.5f, -st * lx + ct * ly + c.y - 0.5f);
  // Half the difference of the two distances is 0 on the border between shards. On the line
  // joining the points it is the exact distance: 30 and 50 give 10.
  const float edge = (n.second_distance - n.first_distance) / 2.0f;
  if (p.bevel > 0.0f && p.bevel_strength > 0.0f && edge < p.bevel + p.gap) {
    const float t = std::clamp((p.bevel + p.gap - edge) / p.bevel, 0.0f, 1.0f);
    px = tess_blend(px, {p.bevel_r, p.bevel_g, p.bevel_b, p.bevel_a}, t * p.bevel_strength);
  }
  // The gap is blended after the bevel so that it covers it, with a fade about one pixel wide
  // around its rim.
  if (p.gap > 0.0f)
    px = tess_blend(px, {p.gap_r, p.gap_g, p.gap_b, p.gap_a},
                    1.0f - smooth01(std::max(p.gap - 0.5f, 0.0f), p.gap + 0.5f, edge));
  return px;
}

// Uses the same inverse shift and rotation as the shards, but on a regular grid about each tile's
// middle. Gap pixels return first, then pixels beyond the bevel return their plain sample; the
// rest are lit from a normal built out of the two side ramps.
Rgba glass_tiles(const GlassTilesParams& p, const PixelSite& s, Rgba) {
  const float qx = float(s.x) + 0.5f, qy = float(s.y) + 0.5f;
  const float fx = std::floor((qx - p.offset_x) / p.tile_w), fy = std::floor((qy - p.offset_y) / p.tile_h);
  const TessCell cell{to_int(fx), to_int(fy)};
  const float ox = fx * p.tile_w + p.offset_x, oy = fy * p.tile_h + p.offset_y;
  const float cx = ox + p.tile_w / 2.0f, cy = oy + p.tile_h / 2.0f;
  const float theta = tess_signed(cell, p.seed, 0xC8013EA4u, p.max_rotation);
  const float mx = tess_signed(cell, p.seed, kTessJitterX, p.displacement),
              my = tess_signed(cell, p.seed, kTessJitterY, p.displacement);
  const float lx = qx - cx - mx, ly = qy - cy - my;
  const float ct = std::cos(theta), st = std::sin(theta);
  const float sx = ct * lx + st * ly + cx - 0.5f, sy = -st * lx + ct * ly + cy - 0.5f;
  Rgba px = tess_sample_bilinear(s, sx, sy);
  const float local_x = qx - ox, local_y = qy - oy;
  const float edge_x = std::min(local_x, p.tile_w - local_x), edge_y = std::min(local_y, p.tile_h - local_y);
  const float edge = std::min(edge_x, edge_y);
  if (p.gap > 0.0f && edge < p.gap) return {p.gap_r, p.gap_g, p.gap_b, p.gap_a};
  const float strength = p.bevel_strength;
  if (!(p.bevel > 0.0f && strength > 0.0f && edge < p.bevel + p.gap)) return px;
  const float rx = tiles_ramp(p, edge_x), ry = tiles_ramp(p, edge_y);
  // The sign tells which half of the tile the pixel lies in. With the negative factor in the
  // normal, the surface leans towards the middle of the tile.
  const float dir_x = local_x >= p.tile_w / 2.0f ? 1.0f : -1.0f, dir_y = local_y >= p.tile_h / 2.0f ? 1.0f : -1.0f;
  const float slope_x = dir_x * rx * strength, slope_y = dir_y * ry * strength;
  const TilesVec n = tiles_normalize({-2.4f * slope_x, -2.4f * slope_y, 1.0f});
  const float t = std::max(rx, ry);
  if (p.dispersion > 0.0f && t > 0.0f) {
    const float shift = p.dispersion * t * strength * std::max(p.bevel, 0.05f * std::min(p.tile_w, p.tile_h));
    // The tiny nudge gives the split a direction when the normal has no sideways part, where the
    // length would otherwise be zero.
    const float vx = n.x + 0.00001f, vy = n.y - 0.00001f, vl = std::sqrt(vx * vx + vy * vy);
    const float dx = vx / vl * shift, dy = vy / vl * shift;
    px.r = tess_sample_bilinear(s, sx + dx, sy + dy).r;
    px.b = tess_sample_bilinear(s, sx - dx, sy - dy).b;
  }
  const TilesVec light = tiles_normalize({std::cos(p.light_angle), -std::sin(p.light_angle), 0.72f});
  const TilesVec halfway = tiles_normalize({light.x, light.y, light.z + 1.0f});
  const float diffuse = std::max(tiles_dot(n, light), 0.0f);
  const float spec = std::pow(std::max(tiles_dot(n, halfway), 0.0f), 42.0f);
  const float gain = 0.76f + diffuse * (0.30f + 0.18f * strength);
  const float shade = (1.0f - diffuse) * t * strength * 30.0f;
  const float shine = spec * p.specular * strength * t * 255.0f;
  // The bevel colour tints by at most a fifth per unit of strength: t = 1, strength 1 and a bevel
  // alpha of 255 give 0.2.
  const float towards = t * strength * 0.20f * p.bevel_a / 255.0f;
  const float bevel[3] = {p.bevel_r, p.bevel_g, p.bevel_b};
  float* ch[3] = {&px.r, &px.g, &px.b};
  for (int k = 0; k < 3; ++k) {
    const float lit = std::clamp(*ch[k] * gain - shade + shine, 0.0f, 255.0f);
    *ch[k] = lit + (bevel[k] - lit) * towards;
  }
  return px;
}

// Pixels that share a nearest cell share its offset, so cells move as whole pieces. With soft at 0
// the second cell's offset is not computed.
Rgba cells_displacement(const CellsDisplacementParams& p, const PixelSite& s, Rgba) {
  const TessPoint q{float(s.x) + 0.5f, float(s.y) + 0.5f};
  const TessNearest n = tess_nearest(q, p.seed, p.jitter, p.cell);
  TessPoint offset = cells_offset(p, n.first, n.first_point);
  if (p.soft > 0.0f) {
    const TessPoint other = cells_offset(p, n.second, n.second_point);
    const float w = std::clamp(((n.second_distance - n.first_distance) / 2.0f) / p.soft, 0.0f, 1.0f);
    offset = {offset.x * w + other.x * (1.0f - w), offset.y * w + other.y * (1.0f - w)};
  }
  return tess_sample_bilinear(s, q.x + offset.x, q.y + offset.y);
}

}  // namespace qv::gpu::cpu
