// CPU twins of the texture family's cell kernels of the per-pixel shader: mosaic (id 19), shape
// grid (id 33) and data mask (id 37), step for step as per_pixel_texture.glsl.
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

// Coordinates and slopes in this file have y growing downwards, as image rows do.
struct V2 {
  float x, y;
};
struct V3 {
  float x, y, z;
};

V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }

float dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length2(V2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Divides by the length without a zero test, so the vector must not be zero. The relief helpers
// meet this because the z they pass is positive.
V3 normalise3(V3 v) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / n, v.y / n, v.z / n};
}

// A zero vector would give no usable direction; shape_grid therefore adds 0.0001 to both
// components, so that the exact middle of a cell still has one.
V2 normalise2(V2 v) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y);
  return {v.x / n, v.y / n};
}

float sign_of(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }

// Shared relief lighting of the cell kernels.
V3 relief_normal(V2 slope, float depth) { return normalise3({-slope.x * depth, -slope.y * depth, 1.0f}); }
V3 relief_light(V2 xy, float z) { return normalise3({xy.x, xy.y, z}); }
// `ambient` is the floor for a surface turned away from the light. With ambient 0.5 and a dot
// product of 0.6 the result is 0.5 + 0.5 * 0.6 = 0.8.
float relief_lambert(V3 n, V3 l, float ambient) { return ambient + (1.0f - ambient) * std::max(dot3(n, l), 0.0f); }
// Adding 1 to the light's z and normalising gives the half vector between the light and a viewer
// looking straight down. A higher `power` narrows the highlight.
float relief_blinn_specular(V3 n, V3 l, float power, float strength) {
  return std::pow(std::max(dot3(n, normalise3({l.x, l.y, l.z + 1.0f})), 0.0f), power) * strength;
}

// Passing -s turns the other way. The grid kernels enter the grid frame with -sin and return to
// the image with +sin; the two signs must stay opposite.
V2 rotate(V2 v, float c, float s) { return {c * v.x - s * v.y, s * v.x + c * v.y}; }

// Signed distance to an axis-aligned box of half size (hx, hy).
float box(V2 q, float hx, float hy) {
  // Outside, the positive parts of dx and dy give the distance to the side or corner. Inside, both
  // are negative and the larger one, the nearest side, is the result.
  const float dx = std::abs(q.x) - hx, dy = std::abs(q.y) - hy;
  return length2({std::max(dx, 0.0f), std::max(dy, 0.0f)}) + std::min(std::max(dx, dy), 0.0f);
}

// ---- Mosaic ----

float ms_ramp(float a, float bevel) { return std::clamp((a - (1.0f - bevel)) / bevel, 0.0f, 1.0f); }

// `centre` is in image pixels. `slope` is zero on the flat top and leans outwards on the bevel;
// `edge` runs from 0 at the centre to 1 at the tile's border.
struct MosaicTile {
  V2 centre;
  V2 slope;
  float edge;
  float stud = 1e9f;  // distance to the nearest stud (blocks), in half tile heights
};

// Stays in [0, m) for negative v, where fmod would not: -1 with m = 4 gives 3. Points moved by
// dispersion can lie left of or above the image.
float floored_mod(float v, float m) { return v - m * std::floor(v / m); }

// Pattern 1 is bricks, 2 hexagons, 3 squares turned by 45 degrees, 4 bricks with studs, and other
// values give plain squares. The result depends on the arguments alone, so mosaic can also call it
// for displaced points.
MosaicTile mosaic_tile(V2 pt, float b, float bevel, uint32_t pattern) {
  MosaicTile t{};
  t.stud = 1e9f;
  if (pattern == 2) {
    // Hexagon centres are two rectangular lattices, b by b * sqrt(3), set apart by half a period.
    // `a` and `c` are the offsets from the nearest centre of each, and the shorter one names the
    // tile.
    const V2 r{b, b * 1.7320508f};
    const V2 a{floored_mod(pt.x, r.x) - r.x * 0.5f, floored_mod(pt.y, r.y) - r.y * 0.5f};
    const V2 h = pt - r * 0.5f;
    const V2 c{floored_mod(h.x, r.x) - r.x * 0.5f, floored_mod(h.y, r.y) - r.y * 0.5f};
    const V2 q = length2(c) < length2(a) ? c : a;
    t.centre = pt - q;
    const float d_side = std::abs(q.x);
    const float d_diag = 0.5f * std::abs(q.x) + 0.8660254f * std::abs(q.y);
    // The upright sides lie b / 2 from the centre, so edge is 1 there. For b = 20 and q = (8, 0):
    // d_side 8, d_diag 4, edge 0.8; a bevel of 0.4 then gives a ramp of 0.5.
    t.edge = std::max(d_side, d_diag) / (b * 0.5f);
    const V2 dir = d_diag > d_side ? V2{0.5f * sign_of(q.x), 0.8660254f * sign_of(q.y)} : V2{sign_of(q.x), 0.0f};
    t.slope = dir * ms_ramp(t.edge, bevel);
    return t;
  }
  V2 uv;
  V2 rp{}, rc{};
  if (pattern == 3) {
    // The square lattice in the frame turned by 45 degrees.
    rp = {(pt.x + pt.y) * 0.70710678f, (pt.y - pt.x) * 0.70710678f};
    // `rc` is the centre in the turned frame. It is turned back for `centre`, while `uv` stays
    // turned, which is why the slope is turned back at the end.
    rc = {(std::floor(rp.x / b) + 0.5f) * b, (std::floor(rp.y / b) + 0.5f) * b};
    t.centre = {(rc.x - rc.y) * 0.70710678f, (rc.x + rc.y) * 0.70710678f};
    uv = {(rp.x - rc.x) / (b * 0.5f), (rp.y - rc.y) / (b * 0.5f)};
  } else if (pattern == 1 || pattern == 4) {
    const float row = std::floor(pt.y / b);
    // Odd rows move by half a brick. For b = 10 and pt = (3.5, 12.5): row 1, shift 10, col 0, so
    // the centre is (0, 15).
    const float shift = floored_mod(row, 2.0f) == 1.0f ? b : 0.0f;
    const float col = std::floor((pt.x + shift) / (2.0f * b));
    t.centre = {(col + 0.5f) * 2.0f * b - shift, (row + 0.5f) * b};
    // Bricks are 2b wide and b high, so u is divided by b and v by b / 2 to bring both into -1..1.
    uv = {(pt.x - t.centre.x) / b, (pt.y - t.centre.y) / (b * 0.5f)};
  } else {
    t.centre = {(std::floor(pt.x / b) + 0.5f) * b, (std::floor(pt.y / b) + 0.5f) * b};
    uv = {(pt.x - t.centre.x) / (b * 0.5f), (pt.y - t.centre.y) / (b * 0.5f)};
  }
  // The axes ramp separately, so both components are nonzero in a corner and the bevel leans
  // diagonally there.
  V2 slope{sign_of(uv.x) * ms_ramp(std::abs(uv.x), bevel), sign_of(uv.y) * ms_ramp(std::abs(uv.y), bevel)};
  t.edge = std::max(std::abs(uv.x), std::abs(uv.y));
  if (pattern == 4) {
    // Two studs at u = -0.5 and 0.5, measured in half tile heights.
    const float stud_bevel = std::clamp(0.08f + 0.08f * bevel, 0.08f, 0.18f);
    // Doubling u gives both axes the same unit, which keeps the studs round; subtracting -1 or 1
    // measures from the stud in this half of the brick.
    const V2 d{uv.x * 2.0f - (uv.x < 0.0f ? -1.0f : 1.0f), uv.y};
    const float dist = length2(d);
    t.stud = dist;
    if (dist < 0.28f) {
      const float s = std::clamp((0.28f - dist) / stud_bevel, 0.0f, 1.0f);
      // The parabola is 0 at s = 0 and s = 1 and peaks at 1 for s = 0.5, so the stud has a sloped
      // ring and a flat top. With bevel 0.5 the peak lies at distance 0.22.
      const float rim = s * (1.0f - s) * 4.0f;
      // The test avoids dividing by zero at the stud's exact centre, where rim is 0 anyway.
      if (dist > 0.0f) slope = slope + V2{d.x / dist, d.y / dist} * (1.25f * rim);
    }
  }
  if (pattern == 3) slope = {(slope.x - slope.y) * 0.70710678f, (slope.x + slope.y) * 0.70710678f};
  t.slope = slope;
  return t;
}

// floor picks the pixel holding the centre for negative values too: -0.5 gives -1. The centre may
// lie outside the image, so fetch_pixel decides the colour used there.
Rgba ms_centre_pixel(const PixelSite& s, V2 centre) {
  return fetch_pixel(s, to_int(std::floor(centre.x)), to_int(std::floor(centre.y)));
}

// ---- Shape grid ----

uint32_t sg_hash(uint32_t x, uint32_t y) {
  // Unsigned arithmetic wraps by definition, so a cell's indices give the same hash for each of
  // its pixels and the cell keeps one shape.
  uint32_t h = (x * 0x9e3779b9u) ^ (y * 0x85ebca6bu);
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// Signed distance of an upward equilateral triangle (apex towards the top of the image).
float sg_triangle(V2 q, float r) {
  const float k = 1.7320508f;
  // abs folds the triangle onto one half, and -q.y puts the apex at the top; r is half the side
  // length. The next line reflects points beyond the slanted side, so one clamped segment serves
  // all three sides.
  V2 pt{std::abs(q.x) - r, -q.y + r / k};
  if (pt.x + k * pt.y > 0.0f) pt = {(pt.x - k * pt.y) / 2.0f, (-k * pt.x - pt.y) / 2.0f};
  pt.x -= std::clamp(pt.x, -2.0f * r, 0.0f);
  return -length2(pt) * sign_of(pt.y);
}

// `distance` is negative inside the shape, in units where the shape's area spans -1 to 1.
struct ShapeDistance {
  float distance;
  float share;  // of the coverage: the domino's plate is 0.36
};

// `a` is the ink amount, and most shapes grow with it: the disc's radius is 0.52 at a = 0.5. The
// clamps keep a smallest mark and leave room before the cell's border.
ShapeDistance sg_shape(uint32_t shape, V2 q, float a) {
  if (shape == 0) return {length2(q) - std::clamp(0.16f + 0.72f * a, 0.12f, 0.86f), 1.0f};
  if (shape == 1) {
    const float bar = std::clamp(0.08f + 0.18f * a, 0.06f, 0.26f), len = std::clamp(0.22f + 0.58f * a, 0.18f, 0.82f);
    return {std::min(box(q, len, bar), box(q, bar, len)), 1.0f};
  }
  if (shape == 2)
    return {box(q, std::clamp(0.25f + 0.6f * a, 0.22f, 0.86f), std::clamp(0.06f + 0.22f * a, 0.05f, 0.3f)), 1.0f};
  // |x| + |y| rises faster than true distance, so the softened edge is narrower here than on the
  // disc.
  if (shape == 3) return {std::abs(q.x) + std::abs(q.y) - std::clamp(0.2f + 0.78f * a, 0.16f, 0.92f), 1.0f};
  if (shape == 4) {
    const float plate = box(q, 0.72f, 0.42f);
    const float r = std::clamp(0.035f + 0.095f * a, 0.03f, 0.13f);
    const float pips = std::min(length2(q - V2{-0.3f, 0.0f}) - r, length2(q - V2{0.3f, 0.0f}) - r);
    return pips < plate ? ShapeDistance{pips, 1.0f} : ShapeDistance{plate, 0.36f};
  }
  if (shape == 5) {
    const float r = std::clamp(0.28f + 0.54f * a, 0.24f, 0.82f), half_t = std::clamp(0.045f + 0.14f * a, 0.04f, 0.18f);
    return {std::abs(length2(q) - r) - half_t, 1.0f};
  }
  if (shape == 6) return {sg_triangle(q, std::clamp(0.24f + 0.68f * a, 0.2f, 0.9f)), 1.0f};
  const float r = std::clamp(0.2f + 0.68f * a, 0.18f, 0.88f);
  // The lower of two crossed, stretched diamonds forms a four-pointed star.
  return {std::min(std::abs(2.4f * q.x) + std::abs(0.72f * q.y) - r, std::abs(0.72f * q.x) + std::abs(2.4f * q.y) - r),
          1.0f};
}

// ---- Data mask ----

float data_mask_coverage(uint32_t pattern, V2 q, float amount, float rounding, float aa) {
  const float a = std::clamp(amount, 0.0f, 1.0f);
  if (pattern == 1) {
    // The square root makes the disc's area, not its radius, follow the amount roughly: 0.25 gives
    // a radius of about 0.47. Amount 0 still leaves a radius of 0.035.
    const float r = lerp(0.035f, 0.9f, std::sqrt(a));
    return 1.0f - smooth01(r - aa, r + aa, length2(q));
  }
  if (pattern == 2) {
    const float hw = lerp(0.02f, 0.94f, a);
    // q.x plays no part, so marks in neighbouring cells join into bands along the grid's x axis.
    return 1.0f - smooth01(hw - aa, hw + aa, std::abs(q.y));
  }
  if (pattern == 3) {
    // The limit exceeds 1 because a cell's corner lies at |x| + |y| = 2; large diamonds meet their
    // neighbours and leave just the corners open.
    const float r = lerp(0.08f, 1.55f, std::sqrt(a));
    const float d = std::abs(q.x) + std::abs(q.y);
    return 1.0f - smooth01(r - aa, r + aa, d);
  }
  const float e = lerp(0.035f, 0.94f, a);
  const float r = std::clamp(rounding * e * 0.55f, 0.0f, e);
  // The box shrinks by r before the distance is widened by r, so rounding leaves the outer size at
  // e. For e = 0.94 and full rounding, r is 0.517 and b 0.423.
  const float b = std::max(e - r, 0.0f);
  const float d = box(q, b, b) - r;
  return 1.0f - smooth01(-aa, aa, d);
}

}  // namespace

// Lighting comes from the tile under the pixel, and colour from tile centres. Red and blue look up
// their tiles from points displaced in opposite directions, which makes fringes near the bevels.
Rgba mosaic(const MosaicParams& p, const PixelSite& s, Rgba c) {
  const float b = std::max(p.block, 2.0f);
  const float depth = std::clamp(p.depth, 0.0f, 1.0f);
  const float bevel = std::clamp(p.bevel, 0.02f, 1.0f);
  const float grout = std::clamp(p.grout, 0.0f, 0.9f);
  // The lower bound comes before the cast because converting a negative float to unsigned is
  // undefined.
  const uint32_t pattern = uint32_t(std::max(p.pattern, 0.0f));
  const V2 pt{float(s.x) + 0.5f, float(s.y) + 0.5f};
  const MosaicTile t = mosaic_tile(pt, b, bevel, pattern);
  const V3 n = relief_normal(t.slope, depth);
  const V3 l = relief_light({p.light_x, p.light_y}, 0.65f);
  float shade = relief_lambert(n, l, 0.5f);
  const float spec = relief_blinn_specular(n, l, 28.0f, depth);
  // On a flat top n.x and n.y are 0, so the three taps hit the same tile. On a bevel the colours
  // part once a displaced point crosses into another tile.
  const V2 offset = V2{n.x, n.y} * (p.dispersion * b);
  const Rgba green = ms_centre_pixel(s, t.centre);
  const Rgba red = ms_centre_pixel(s, mosaic_tile(pt + offset, b, bevel, pattern).centre);
  const Rgba blue = ms_centre_pixel(s, mosaic_tile(pt - offset, b, bevel, pattern).centre);
  // Skipped at 0, where the ramp would start and end at 1 and have no width.
  if (grout > 0.0f) shade = shade * (1.0f - smooth01(1.0f - grout, 1.0f, t.edge));
  if (pattern == 4) shade = shade + (1.0f - smooth01(0.22f, 0.28f, t.stud)) * depth * 0.08f;
  const float tap[3] = {red.r, green.g, blue.b};
  Rgba o{0, 0, 0, green.a};
  // The highlight is in 0..1 and scaled to bytes. It is added after the grout has darkened the
  // shade, and alpha comes from the undisplaced tile.
  for (int i = 0; i < 3; ++i) chan(o, i) = std::clamp(tap[i] * shade + spec * 255.0f, 0.0f, 255.0f);
  return o;
}

// The pixel is turned into the grid's frame, its cell's centre is sampled in the image, and the
// sample's darkness sizes the mark drawn from ink over paper.
Rgba shape_grid(const ShapeGridParams& p, const PixelSite& s, Rgba c) {
  const float cell = std::max(p.cell, 4.0f);
  const int set = to_int(p.shape_set);
  const float gap = std::clamp(p.gap, 0.0f, 0.7f);
  const float density = std::clamp(p.density, 0.0f, 1.5f), relief = clamp01(p.relief);
  const float ca = p.cos_angle, sa = p.sin_angle;
  const V2 rp = rotate({float(s.x), float(s.y)}, ca, -sa);
  const V2 id{floor_div(rp.x, cell), floor_div(rp.y, cell)};
  // Position inside the cell, from -1 to 1: with cell 10 and rp.x 27.5, id.x is 2 and q.x is 0.5.
  const V2 q{(rp.x - id.x * cell) / cell * 2.0f - 1.0f, (rp.y - id.y * cell) / cell * 2.0f - 1.0f};
  const float inner = std::max(0.12f, 1.0f - gap);
  // Dividing by `inner` shrinks the mark: at gap 0.2 a radius of 0.5 covers 0.4 of the half cell.
  const V2 qg{q.x / inner, q.y / inner};
  // The edge softness follows the cell size, about 0.031 for a cell of 40 without a gap. The upper
  // bound stops small cells from blurring their shape away.
  const float aa = std::clamp(1.25f / cell / inner, 0.012f, 0.08f);
  const V2 sp = rotate({(id.x + 0.5f) * cell, (id.y + 0.5f) * cell}, ca, sa);
  const Rgba sample = fetch_pixel(s, to_int(sp.x), to_int(sp.y));
  // Dark samples give large marks. The exponent below 1 lifts the middle tones: 0.5 becomes about
  // 0.57 before density.
  const float amount = std::pow(std::clamp(1.0f - bt709_luma(sample) / 255.0f, 0.0f, 1.0f), 0.82f) * density;
  // Sets 1 to 8 fix one shape for the whole grid; other values pick one per cell by hash.
  const uint32_t shape =
      set >= 1 && set <= 8 ? uint32_t(set - 1) : sg_hash(uint32_t(to_int(id.x)), uint32_t(to_int(id.y))) % 8u;
  const ShapeDistance sd = sg_shape(shape, qg, std::clamp(amount, 0.02f, 0.98f));
  const float coverage = (1.0f - smooth01(-aa, aa, sd.distance)) * sd.share;
  const float ink[3] = {p.mono > 0.5f ? p.ink_r : sample.r, p.mono > 0.5f ? p.ink_g : sample.g,
                        p.mono > 0.5f ? p.ink_b : sample.b};
  const float paper[3] = {p.paper_r, p.paper_g, p.paper_b};
  float col[3];
  for (int i = 0; i < 3; ++i) col[i] = lerp(paper[i], ink[i], coverage);
  if (coverage > 0.0f && relief > 0.0f) {
    // Relief is kept to a band around the outline, so the middle of a large mark stays flat.
    const float edge = 1.0f - smooth01(0.0f, 6.0f * aa, std::abs(sd.distance));
    const V3 n = relief_normal(normalise2({qg.x + 0.0001f, qg.y + 0.0001f}) * edge, relief);
    const V3 l = relief_light({p.light_x, p.light_y}, 0.72f);
    // Blending by coverage leaves bare paper unshaded and avoids a hard step at the mark's edge.
    const float lit = lerp(1.0f, relief_lambert(n, l, 0.58f), coverage);
    const float spec = 52.0f * relief_blinn_specular(n, l, 32.0f, relief * coverage);
    for (float& v : col) v = v * lit + spec;
  }
  // Uses q rather than qg, so the faint line, at most 8 percent darker, follows the cell's border
  // whatever the gap.
  const float line = 1.0f - 0.08f * smooth01(0.985f, 1.0f, std::max(std::abs(q.x), std::abs(q.y)));
  Rgba o = c;
  for (int i = 0; i < 3; ++i) chan(o, i) = std::clamp(col[i] * line, 0.0f, 255.0f);
  return o;
}

// Works on the grid like shape_grid, but a bright or opaque sample gives a large mark unless
// inverted, and the result is mixed into the incoming pixel, whose alpha is kept.
Rgba data_mask(const DataMaskParams& p, const PixelSite& s, Rgba c) {
  const float cell = std::max(p.cell, 2.0f);
  const uint32_t pattern = payload_uint(p.pattern);
  const float power = std::max(p.power, 0.05f);
  // A pixel spans 2 / cell in q, so a half width of 1 / cell softens the edge over at least one
  // pixel.
  const float aa = std::max(std::clamp(p.smoothness, 0.0f, 0.5f), 1.0f / cell);
  const float ca = p.cos_angle, sa = p.sin_angle;
  const V2 offset{p.offset_x * cell, p.offset_y * cell};
  // The offset is added in the turned frame, so it moves the grid along its own axes. It must be
  // taken off again before sp is turned back, or the sample would come from another place.
  const V2 rp = rotate({float(s.x) + 0.5f, float(s.y) + 0.5f}, ca, -sa) + offset;
  const V2 id{floor_div(rp.x, cell), floor_div(rp.y, cell)};
  const V2 q{(rp.x - id.x * cell) / cell * 2.0f - 1.0f, (rp.y - id.y * cell) / cell * 2.0f - 1.0f};
  const V2 sp = rotate(V2{(id.x + 0.5f) * cell, (id.y + 0.5f) * cell} - offset, ca, sa);
  const Rgba sample = fetch_pixel(s, to_int(sp.x), to_int(sp.y));
  // Luma is weighted by alpha, so a transparent cell has tone 0 whatever its colour; source 1 uses
  // alpha alone.
  float tone = payload_uint(p.source) == 1 ? sample.a / 255.0f : bt709_luma(sample) / 255.0f * (sample.a / 255.0f);
  if (p.invert > 0.5f) tone = 1.0f - tone;
  const float amount = std::pow(std::clamp(tone, 0.0f, 1.0f), power);
  const float coverage = data_mask_coverage(pattern, q, amount, clamp01(p.rounding), aa);
  const bool own = payload_uint(p.color_mode) == 1, paper = payload_uint(p.background) == 1;
  const float fg[3] = {own ? sample.r : p.ink_r, own ? sample.g : p.ink_g, own ? sample.b : p.ink_b};
  const float bg[3] = {paper ? p.paper_r : c.r, paper ? p.paper_g : c.g, paper ? p.paper_b : c.b};
  const float m = clamp01(p.mix_amount);
  Rgba o = c;
  for (int i = 0; i < 3; ++i) chan(o, i) = std::clamp(lerp(chan(c, i), lerp(bg[i], fg[i], coverage), m), 0.0f, 255.0f);
  return o;
}

}  // namespace qv::gpu::cpu
