// The Voronoi cells of the per-pixel kernel: feature points jittered from their cells' centres
// by a hash and the nearest two found over the 3 x 3 cells around a point; taps through the
// surface's alpha-weighted bilinear. Cells displacement (id 14) moves each cell by its own
// offset; glass tiles (id 13) move and turn the tiles of a grid.

const uint kTessJitterX = 0x9E3779B9u, kTessJitterY = 0xA341316Cu;

float tess_hash01(ivec2 cell, uint seed) { return float(tess_hash(uint(cell.x), uint(cell.y), seed)) / 4294967295.0; }

// A per-cell value in -scale..scale.
float tess_signed(ivec2 cell, uint seed, uint salt, float scale) {
  precise float v = (tess_hash01(cell, seed ^ salt) - 0.5) * 2.0 * scale;
  return v;
}

vec2 tess_feature_point(ivec2 cell, uint seed, float jitter, float size) {
  precise float fx = (float(cell.x) + 0.5 + (tess_hash01(cell, seed ^ kTessJitterX) - 0.5) * jitter) * size;
  precise float fy = (float(cell.y) + 0.5 + (tess_hash01(cell, seed ^ kTessJitterY) - 0.5) * jitter) * size;
  return vec2(fx, fy);
}

struct TessNearest {
  ivec2 first, second;
  vec2 first_point, second_point;
  float first_distance, second_distance;
};

TessNearest tess_nearest(vec2 q, uint seed, float jitter, float size) {
  ivec2 home = ivec2(floor(q / size));
  TessNearest n;
  n.first = n.second = home;
  n.first_point = n.second_point = vec2(0.0);
  float d1 = 3.0e38, d2 = 3.0e38;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      ivec2 cell = home + ivec2(dx, dy);
      vec2 f = tess_feature_point(cell, seed, jitter, size);
      precise vec2 v = f - q;
      precise float d = v.x * v.x + v.y * v.y;
      if (d < d1) {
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
  n.first_distance = sqrt(d1);
  n.second_distance = sqrt(d2);
  return n;
}

struct CellsDisplacementParamsFields {
  float cell;
  float jitter;
  float displacement;
  float mode;
  float soft;
  float centre_x;
  float centre_y;
  uint seed;
};
QV_PER_PIXEL_BLOCK(CellsDisplacementParams, cells_p)

vec2 cells_offset(ivec2 cell, vec2 point) {
  uint mode = payload_uint(cells_p.mode);
  if (mode == 0u)
    return vec2(tess_signed(cell, cells_p.seed, kTessJitterX, cells_p.displacement),
                tess_signed(cell, cells_p.seed, kTessJitterY, cells_p.displacement));
  precise vec2 v = point - vec2(cells_p.centre_x, cells_p.centre_y);
  precise float len = max(sqrt(v.x * v.x + v.y * v.y), 0.000001);
  precise vec2 o = v / len * cells_p.displacement;
  return mode == 2u ? -o : o;
}

vec4 cells_displacement(vec4 c, uint x, uint y) {
  vec2 q = vec2(float(x) + 0.5, float(y) + 0.5);
  float jitter = cells_p.jitter, size = cells_p.cell;
  TessNearest n = tess_nearest(q, cells_p.seed, jitter, size);
  vec2 offset = cells_offset(n.first, n.first_point);
  if (cells_p.soft > 0.0) {
    vec2 other = cells_offset(n.second, n.second_point);
    precise float w = clamp(((n.second_distance - n.first_distance) / 2.0) / cells_p.soft, 0.0, 1.0);
    precise vec2 o = offset * w + other * (1.0 - w);
    offset = o;
  }
  precise vec2 s = q + offset;
  return tess_sample_bilinear(s.x, s.y);
}

// ---- shatter (id 12): each cell moved and turned about its feature point ----

struct ShatterParamsFields {
  float cell, jitter, displacement, max_rotation;
  float gap, bevel, bevel_strength;
  uint seed;
  vec4 gap_colour;
  vec4 bevel_colour;
};
QV_PER_PIXEL_BLOCK(ShatterParams, shatter_p)

vec4 shatter(vec4 c, uint x, uint y) {
  vec2 q = vec2(float(x) + 0.5, float(y) + 0.5);
  TessNearest n = tess_nearest(q, shatter_p.seed, shatter_p.jitter, shatter_p.cell);
  vec2 centre = n.first_point;
  float theta = tess_signed(n.first, shatter_p.seed, 0xC8013EA4u, shatter_p.max_rotation);
  vec2 move = vec2(tess_signed(n.first, shatter_p.seed, kTessJitterX, shatter_p.displacement),
                   tess_signed(n.first, shatter_p.seed, kTessJitterY, shatter_p.displacement));
  precise vec2 l = q - centre - move;
  float ct = cos(theta), st = sin(theta);
  precise vec2 source = vec2(ct * l.x + st * l.y, -st * l.x + ct * l.y) + centre - vec2(0.5);
  vec4 px = tess_sample_bilinear(source.x, source.y);
  precise float edge = (n.second_distance - n.first_distance) / 2.0;
  float gap = shatter_p.gap, bevel = shatter_p.bevel, strength = shatter_p.bevel_strength;
  if (bevel > 0.0 && strength > 0.0 && edge < bevel + gap) {
    precise float t = clamp((bevel + gap - edge) / bevel, 0.0, 1.0);
    px = tess_blend(px, shatter_p.bevel_colour, t * strength);
  }
  if (gap > 0.0) px = tess_blend(px, shatter_p.gap_colour, 1.0 - smooth01(max(gap - 0.5, 0.0), gap + 0.5, edge));
  return px;
}

// ---- glass tiles (id 13): the cells are a grid of tiles ----

struct GlassTilesParamsFields {
  float tile_w, tile_h, displacement, max_rotation;
  float gap, bevel, bevel_strength;
  uint seed;
  float offset_x, offset_y, light_angle, specular;
  vec4 gap_colour;
  vec4 bevel_colour;
  float dispersion;
};
QV_PER_PIXEL_BLOCK(GlassTilesParams, tiles_p)

float tiles_ramp(float edge_axis) {
  precise float s = clamp((tiles_p.bevel + tiles_p.gap - edge_axis) / max(tiles_p.bevel, 0.0001), 0.0, 1.0);
  precise float r = s * s * (3.0 - 2.0 * s);
  return r;
}

vec4 glass_tiles(vec4 c, uint x, uint y) {
  vec2 q = vec2(float(x) + 0.5, float(y) + 0.5);
  vec2 size = vec2(tiles_p.tile_w, tiles_p.tile_h), offset = vec2(tiles_p.offset_x, tiles_p.offset_y);
  precise vec2 cellf = floor((q - offset) / size);
  ivec2 cell = ivec2(cellf);
  precise vec2 origin = cellf * size + offset;
  precise vec2 centre = origin + size / 2.0;
  float theta = tess_signed(cell, tiles_p.seed, 0xC8013EA4u, tiles_p.max_rotation);
  vec2 move = vec2(tess_signed(cell, tiles_p.seed, kTessJitterX, tiles_p.displacement),
                   tess_signed(cell, tiles_p.seed, kTessJitterY, tiles_p.displacement));
  precise vec2 l = q - centre - move;
  float ct = cos(theta), st = sin(theta);
  precise vec2 source = vec2(ct * l.x + st * l.y, -st * l.x + ct * l.y) + centre - vec2(0.5);
  vec4 px = tess_sample_bilinear(source.x, source.y);
  precise vec2 local = q - origin;
  precise vec2 edge2 = min(local, size - local);
  float edge = min(edge2.x, edge2.y);
  if (tiles_p.gap > 0.0 && edge < tiles_p.gap) return tiles_p.gap_colour;
  float strength = tiles_p.bevel_strength;
  if (!(tiles_p.bevel > 0.0 && strength > 0.0 && edge < tiles_p.bevel + tiles_p.gap)) return px;
  float rx = tiles_ramp(edge2.x), ry = tiles_ramp(edge2.y);
  vec2 dir = vec2(local.x >= size.x / 2.0 ? 1.0 : -1.0, local.y >= size.y / 2.0 ? 1.0 : -1.0);
  precise vec2 slope = vec2(dir.x * rx, dir.y * ry) * strength;
  vec3 n = normalize(vec3(-2.4 * slope.x, -2.4 * slope.y, 1.0));
  float t = max(rx, ry);
  if (tiles_p.dispersion > 0.0 && t > 0.0) {
    precise float shift = tiles_p.dispersion * t * strength * max(tiles_p.bevel, 0.05 * min(size.x, size.y));
    vec2 v = normalize(n.xy + vec2(0.00001, -0.00001)) * shift;
    precise vec2 sr = source + v;
    precise vec2 sb = source - v;
    px.r = tess_sample_bilinear(sr.x, sr.y).r;
    px.b = tess_sample_bilinear(sb.x, sb.y).b;
  }
  vec3 light = normalize(vec3(cos(tiles_p.light_angle), -sin(tiles_p.light_angle), 0.72));
  vec3 halfway = normalize(light + vec3(0.0, 0.0, 1.0));
  float diffuse = max(dot(n, light), 0.0);
  float spec = pow(max(dot(n, halfway), 0.0), 42.0);
  precise vec3 lit = clamp(px.rgb * (0.76 + diffuse * (0.30 + 0.18 * strength)) - (1.0 - diffuse) * t * strength * 30.0 +
                               spec * tiles_p.specular * strength * t * 255.0,
                           0.0, 255.0);
  precise float towards = t * strength * 0.20 * tiles_p.bevel_colour.a / 255.0;
  precise vec3 o = lit + (tiles_p.bevel_colour.rgb - lit) * towards;
  return vec4(o, px.a);
}
