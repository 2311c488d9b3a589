// The texture family's cell kernels of the shared per-pixel shader: mosaic (id 19), shape grid
// (id 33) and data mask (id 37). Their CPU twins are in per_pixel_texture.cpp.

struct MosaicParamsFields {
  float block;
  float depth;
  float bevel;
  float dispersion;
  float light_x;
  float light_y;
  float grout;
  float pattern;
};
QV_PER_PIXEL_BLOCK(MosaicParams, mosaic_p)

struct ShapeGridParamsFields {
  float cell;
  float cos_angle;
  float sin_angle;
  float shape_set;
  float gap;
  float density;
  float relief;
  float light_x;
  float light_y;
  float mono;
  float ink_r;
  float ink_g;
  float ink_b;
  float paper_r;
  float paper_g;
  float paper_b;
};
QV_PER_PIXEL_BLOCK(ShapeGridParams, shape_grid_p)

struct DataMaskParamsFields {
  float cell;
  float cos_angle;
  float sin_angle;
  float pattern;
  float source;
  float power;
  float rounding;
  float smoothness;
  float mix_amount;
  float offset_x;
  float offset_y;
  float invert;
  float color_mode;
  float ink_r;
  float ink_g;
  float ink_b;
  float paper_r;
  float paper_g;
  float paper_b;
  float background;
};
QV_PER_PIXEL_BLOCK(DataMaskParams, data_mask_p)

// Unit length by one square root and a division, on both sides alike.
vec3 tx_normalise3(vec3 v) {
  precise float n = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  precise vec3 r = v / n;
  return r;
}

vec2 tx_normalise2(vec2 v) {
  precise float n = sqrt(v.x * v.x + v.y * v.y);
  precise vec2 r = v / n;
  return r;
}

float tx_length2(vec2 v) {
  precise float n = sqrt(v.x * v.x + v.y * v.y);
  return n;
}

float tx_sign(float v) { return v > 0.0 ? 1.0 : v < 0.0 ? -1.0 : 0.0; }

// Shared relief lighting of the cell kernels.
vec3 relief_normal(vec2 slope, float depth) { return tx_normalise3(vec3(-slope.x * depth, -slope.y * depth, 1.0)); }
vec3 relief_light(vec2 xy, float z) { return tx_normalise3(vec3(xy, z)); }
float relief_lambert(vec3 n, vec3 l, float ambient) {
  precise float r = ambient + (1.0 - ambient) * max(dot(n, l), 0.0);
  return r;
}
float relief_blinn_specular(vec3 n, vec3 l, float power, float strength) {
  precise float r = pow(max(dot(n, tx_normalise3(l + vec3(0.0, 0.0, 1.0))), 0.0), power) * strength;
  return r;
}

// Rotation by the angle whose cosine and sine are given.
vec2 tx_rotate(vec2 v, float c, float s) {
  precise vec2 r = vec2(c * v.x - s * v.y, s * v.x + c * v.y);
  return r;
}

// Signed distance to an axis-aligned box of half size h.
float tx_box(vec2 q, vec2 h) {
  precise vec2 d = abs(q) - h;
  precise float r = tx_length2(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
  return r;
}

// ---- Mosaic ----

// Ramp of a bevel: 0 inside the flat top, 1 at the tile's edge.
float ms_ramp(float a, float bevel) { return clamp((a - (1.0 - bevel)) / bevel, 0.0, 1.0); }

// The tile holding p: its centre, the slope of its bevel at p and the edge metric.
struct MosaicTile {
  vec2 centre;
  vec2 slope;
  float edge;
  float stud;  // distance to the nearest stud (blocks), in half tile heights; 1e9 elsewhere
};

MosaicTile mosaic_tile(vec2 pt, float b, float bevel, uint pattern) {
  MosaicTile t;
  t.stud = 1e9;
  if (pattern == 2u) {
    precise vec2 r = vec2(b, b * 1.7320508);
    precise vec2 a = pt - r * floor(pt / r) - r * 0.5;
    precise vec2 h = pt - r * 0.5;
    precise vec2 c = h - r * floor(h / r) - r * 0.5;
    precise vec2 q = tx_length2(c) < tx_length2(a) ? c : a;
    t.centre = pt - q;
    precise float d_side = abs(q.x);
    precise float d_diag = 0.5 * abs(q.x) + 0.8660254 * abs(q.y);
    precise float edge = max(d_side, d_diag) / (b * 0.5);
    t.edge = edge;
    vec2 dir = d_diag > d_side ? vec2(0.5 * tx_sign(q.x), 0.8660254 * tx_sign(q.y)) : vec2(tx_sign(q.x), 0.0);
    t.slope = dir * ms_ramp(edge, bevel);
    return t;
  }
  precise vec2 uv;
  if (pattern == 3u) {
    // The square lattice in the frame turned by 45 degrees.
    precise vec2 rp = vec2((pt.x + pt.y) * 0.70710678, (pt.y - pt.x) * 0.70710678);
    precise vec2 rc = (floor(rp / b) + 0.5) * b;
    t.centre = vec2((rc.x - rc.y) * 0.70710678, (rc.x + rc.y) * 0.70710678);
    uv = (rp - rc) / (b * 0.5);
  } else if (pattern == 1u || pattern == 4u) {
    float row = floor(pt.y / b);
    precise float shift = mod(row, 2.0) == 1.0 ? b : 0.0;
    precise float col = floor((pt.x + shift) / (2.0 * b));
    t.centre = vec2((col + 0.5) * 2.0 * b - shift, (row + 0.5) * b);
    uv = vec2((pt.x - t.centre.x) / b, (pt.y - t.centre.y) / (b * 0.5));
  } else {
    t.centre = (floor(pt / b) + 0.5) * b;
    uv = (pt - t.centre) / (b * 0.5);
  }
  vec2 slope = vec2(tx_sign(uv.x) * ms_ramp(abs(uv.x), bevel), tx_sign(uv.y) * ms_ramp(abs(uv.y), bevel));
  t.edge = max(abs(uv.x), abs(uv.y));
  if (pattern == 4u) {
    // Two studs at u = -0.5 and 0.5, measured in half tile heights.
    float stud_bevel = clamp(0.08 + 0.08 * bevel, 0.08, 0.18);
    precise vec2 d = vec2(uv.x * 2.0 - (uv.x < 0.0 ? -1.0 : 1.0), uv.y);
    float dist = tx_length2(d);
    t.stud = dist;
    if (dist < 0.28) {
      float s = clamp((0.28 - dist) / stud_bevel, 0.0, 1.0);
      precise float rim = s * (1.0 - s) * 4.0;
      if (dist > 0.0) slope += d / dist * (1.25 * rim);
    }
  }
  if (pattern == 3u) slope = vec2((slope.x - slope.y) * 0.70710678, (slope.x + slope.y) * 0.70710678);
  t.slope = slope;
  return t;
}

// The pixel at a tile's centre.
vec4 ms_centre_pixel(vec2 centre) { return fetch_pixel(int(floor(centre.x)), int(floor(centre.y))); }

vec4 mosaic(vec4 c, uint x, uint y) {
  float b = max(mosaic_p.block, 2.0);
  float depth = clamp(mosaic_p.depth, 0.0, 1.0);
  float bevel = clamp(mosaic_p.bevel, 0.02, 1.0);
  float grout = clamp(mosaic_p.grout, 0.0, 0.9);
  uint pattern = uint(max(mosaic_p.pattern, 0.0));
  vec2 pt = vec2(float(x) + 0.5, float(y) + 0.5);
  MosaicTile t = mosaic_tile(pt, b, bevel, pattern);
  vec3 n = relief_normal(t.slope, depth);
  vec3 l = relief_light(vec2(mosaic_p.light_x, mosaic_p.light_y), 0.65);
  precise float shade = relief_lambert(n, l, 0.5);
  float spec = relief_blinn_specular(n, l, 28.0, depth);
  precise vec2 offset = n.xy * (mosaic_p.dispersion * b);
  vec4 green = ms_centre_pixel(t.centre);
  vec4 red = ms_centre_pixel(mosaic_tile(pt + offset, b, bevel, pattern).centre);
  vec4 blue = ms_centre_pixel(mosaic_tile(pt - offset, b, bevel, pattern).centre);
  if (grout > 0.0) shade = shade * (1.0 - smooth01(1.0 - grout, 1.0, t.edge));
  if (pattern == 4u) shade = shade + (1.0 - smooth01(0.22, 0.28, t.stud)) * depth * 0.08;
  precise vec3 col = vec3(red.r, green.g, blue.b) * shade + spec * 255.0;
  return vec4(clamp(col, 0.0, 255.0), green.a);
}

// ---- Shape grid ----

uint sg_hash(uint x, uint y) {
  uint h = (x * 0x9e3779b9u) ^ (y * 0x85ebca6bu);
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// Signed distance of an upward equilateral triangle (apex towards the top of the image).
float sg_triangle(vec2 q, float r) {
  const float k = 1.7320508;
  precise vec2 pt = vec2(abs(q.x) - r, -q.y + r / k);
  if (pt.x + k * pt.y > 0.0) pt = vec2(pt.x - k * pt.y, -k * pt.x - pt.y) / 2.0;
  pt.x -= clamp(pt.x, -2.0 * r, 0.0);
  precise float d = -tx_length2(pt) * tx_sign(pt.y);
  return d;
}

// The signed distance of the shape and the share of its coverage (the domino's plate is 0.36).
vec2 sg_shape(uint shape, vec2 q, float a) {
  if (shape == 0u) return vec2(tx_length2(q) - clamp(0.16 + 0.72 * a, 0.12, 0.86), 1.0);
  if (shape == 1u) {
    float bar = clamp(0.08 + 0.18 * a, 0.06, 0.26), len = clamp(0.22 + 0.58 * a, 0.18, 0.82);
    return vec2(min(tx_box(q, vec2(len, bar)), tx_box(q, vec2(bar, len))), 1.0);
  }
  if (shape == 2u) return vec2(tx_box(q, vec2(clamp(0.25 + 0.6 * a, 0.22, 0.86), clamp(0.06 + 0.22 * a, 0.05, 0.3))), 1.0);
  if (shape == 3u) return vec2(abs(q.x) + abs(q.y) - clamp(0.2 + 0.78 * a, 0.16, 0.92), 1.0);
  if (shape == 4u) {
    float plate = tx_box(q, vec2(0.72, 0.42));
    float r = clamp(0.035 + 0.095 * a, 0.03, 0.13);
    float pips = min(tx_length2(q - vec2(-0.3, 0.0)) - r, tx_length2(q - vec2(0.3, 0.0)) - r);
    return pips < plate ? vec2(pips, 1.0) : vec2(plate, 0.36);
  }
  if (shape == 5u) {
    float r = clamp(0.28 + 0.54 * a, 0.24, 0.82), half_t = clamp(0.045 + 0.14 * a, 0.04, 0.18);
    return vec2(abs(tx_length2(q) - r) - half_t, 1.0);
  }
  if (shape == 6u) return vec2(sg_triangle(q, clamp(0.24 + 0.68 * a, 0.2, 0.9)), 1.0);
  float r = clamp(0.2 + 0.68 * a, 0.18, 0.88);
  return vec2(min(abs(2.4 * q.x) + abs(0.72 * q.y) - r, abs(0.72 * q.x) + abs(2.4 * q.y) - r), 1.0);
}

vec4 shape_grid(vec4 c, uint x, uint y) {
  float cell = max(shape_grid_p.cell, 4.0);
  int shape_set_id = int(shape_grid_p.shape_set);
  float gap = clamp(shape_grid_p.gap, 0.0, 0.7);
  float density = clamp(shape_grid_p.density, 0.0, 1.5), relief = clamp01(shape_grid_p.relief);
  float ca = shape_grid_p.cos_angle, sa = shape_grid_p.sin_angle;
  vec2 rp = tx_rotate(vec2(float(x), float(y)), ca, -sa);
  vec2 id = vec2(floor_div(rp.x, cell), floor_div(rp.y, cell));
  precise vec2 q = (rp - id * cell) / cell * 2.0 - 1.0;
  float inner = max(0.12, 1.0 - gap);
  precise vec2 qg = q / inner;
  float aa = clamp(1.25 / cell / inner, 0.012, 0.08);
  vec2 sp = tx_rotate((id + 0.5) * cell, ca, sa);
  vec4 s = fetch_pixel(int(sp.x), int(sp.y));
  float amount = pow(clamp(1.0 - bt709_luma(s) / 255.0, 0.0, 1.0), 0.82) * density;
  uint shape = shape_set_id >= 1 && shape_set_id <= 8 ? uint(shape_set_id - 1) : sg_hash(uint(int(id.x)), uint(int(id.y))) % 8u;
  vec2 sd = sg_shape(shape, qg, clamp(amount, 0.02, 0.98));
  precise float coverage = (1.0 - smooth01(-aa, aa, sd.x)) * sd.y;
  vec3 ink = shape_grid_p.mono > 0.5 ? vec3(shape_grid_p.ink_r, shape_grid_p.ink_g, shape_grid_p.ink_b) : s.rgb;
  vec3 paper = vec3(shape_grid_p.paper_r, shape_grid_p.paper_g, shape_grid_p.paper_b);
  precise vec3 col;
  for (int i = 0; i < 3; ++i) col[i] = lerp(paper[i], ink[i], coverage);
  if (coverage > 0.0 && relief > 0.0) {
    float edge = 1.0 - smooth01(0.0, 6.0 * aa, abs(sd.x));
    vec3 n = relief_normal(tx_normalise2(qg + vec2(0.0001)) * edge, relief);
    vec3 l = relief_light(vec2(shape_grid_p.light_x, shape_grid_p.light_y), 0.72);
    float lit = lerp(1.0, relief_lambert(n, l, 0.58), coverage);
    float spec = 52.0 * relief_blinn_specular(n, l, 32.0, relief * coverage);
    col = col * lit + spec;
  }
  col = col * (1.0 - 0.08 * smooth01(0.985, 1.0, max(abs(q.x), abs(q.y))));
  return vec4(clamp(col, 0.0, 255.0), c.a);
}

// ---- Data mask ----

float data_mask_coverage(uint pattern, vec2 q, float amount, float rounding, float aa) {
  float a = clamp(amount, 0.0, 1.0);
  if (pattern == 1u) {
    float r = lerp(0.035, 0.9, sqrt(a));
    return 1.0 - smooth01(r - aa, r + aa, tx_length2(q));
  }
  if (pattern == 2u) {
    float hw = lerp(0.02, 0.94, a);
    return 1.0 - smooth01(hw - aa, hw + aa, abs(q.y));
  }
  if (pattern == 3u) {
    float r = lerp(0.08, 1.55, sqrt(a));
    precise float d = abs(q.x) + abs(q.y);
    return 1.0 - smooth01(r - aa, r + aa, d);
  }
  float e = lerp(0.035, 0.94, a);
  float r = clamp(rounding * e * 0.55, 0.0, e);
  precise float d = tx_box(q, vec2(max(e - r, 0.0))) - r;
  return 1.0 - smooth01(-aa, aa, d);
}

vec4 data_mask(vec4 c, uint x, uint y) {
  float cell = max(data_mask_p.cell, 2.0);
  uint pattern = payload_uint(data_mask_p.pattern);
  float power = max(data_mask_p.power, 0.05);
  float aa = max(clamp(data_mask_p.smoothness, 0.0, 0.5), 1.0 / cell);
  float ca = data_mask_p.cos_angle, sa = data_mask_p.sin_angle;
  precise vec2 offset = vec2(data_mask_p.offset_x, data_mask_p.offset_y) * cell;
  precise vec2 rp = tx_rotate(vec2(float(x) + 0.5, float(y) + 0.5), ca, -sa) + offset;
  vec2 id = vec2(floor_div(rp.x, cell), floor_div(rp.y, cell));
  precise vec2 q = (rp - id * cell) / cell * 2.0 - 1.0;
  vec2 sp = tx_rotate((id + 0.5) * cell - offset, ca, sa);
  vec4 s = fetch_pixel(int(sp.x), int(sp.y));
  precise float tone = payload_uint(data_mask_p.source) == 1u ? s.a / 255.0 : bt709_luma(s) / 255.0 * (s.a / 255.0);
  if (data_mask_p.invert > 0.5) tone = 1.0 - tone;
  float amount = pow(clamp(tone, 0.0, 1.0), power);
  float coverage = data_mask_coverage(pattern, q, amount, clamp01(data_mask_p.rounding), aa);
  vec3 fg = payload_uint(data_mask_p.color_mode) == 1u ? s.rgb : vec3(data_mask_p.ink_r, data_mask_p.ink_g, data_mask_p.ink_b);
  vec3 bg = payload_uint(data_mask_p.background) == 1u ? vec3(data_mask_p.paper_r, data_mask_p.paper_g, data_mask_p.paper_b) : c.rgb;
  float m = clamp01(data_mask_p.mix_amount);
  vec4 o = c;
  for (int i = 0; i < 3; ++i) o[i] = clamp(lerp(c[i], lerp(bg[i], fg[i], coverage), m), 0.0, 255.0);
  return o;
}
