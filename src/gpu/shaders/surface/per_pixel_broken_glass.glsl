// ---- broken glass (id 44): radial cracks and forks about an impact point, and shards on a ----
// radially warped Voronoi lattice that move, turn and refract as lit plates. After
// distortion/per_pixel_cells.glsl: it takes the cells' nearest query. The CPU twin is
// gpu::cpu::broken_glass (surface/per_pixel_broken_glass.cpp), in the same order of operations.
// Where the description leaves the plate's normal, the crack's core and the rim and caustic
// bands open, both take: the normal leaning 2 pi h0 plus the turn by 0.18 + 0.42 h1; the core
// falling from 0.35 to 1 thickness (plus half a pixel); the rim within 1.5 pixels past the core,
// on the side facing the light; the caustic a band one pixel beyond the shadow.

struct BrokenGlass3dParamsFields {
  float impact_x, impact_y, cluster, radial_length;
  float cell, radial_bias, radial_count;
  uint seed;
  float thickness, min_thickness, shadow_width, gap;
  float displacement, rotation, relief, specular;
  float highlight_r, highlight_g, highlight_b, highlight;
  float shadow_r, shadow_g, shadow_b, shadow;
  float gap_r, gap_g, gap_b, gap_mode;
  float jaggedness, texture, texture_frequency, light_angle;
  float falloff, shard_count;
};
QV_PER_PIXEL_BLOCK(BrokenGlass3dParams, glass_p)

const float kGlassTwoPi = 6.28318530718;
const float kGlassFar = 3.0e38;

float glass_step(float e0, float e1, float x) {
  if (e0 == e1) return x >= e1 ? 1.0 : 0.0;
  precise float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  precise float r = t * t * (3.0 - 2.0 * t);
  return r;
}

float glass_hash01(int a, int b, uint seed) { return tess_hash01(ivec2(a, b), seed); }

void glass_line(inout vec2 best, float px, float py, float ox, float oy, float angle, float len, float jag,
                float phase, float strength) {
  const float ca = cos(angle), sa = sin(angle);
  precise float dx = px - ox, dy = py - oy;
  precise float along = dx * ca + dy * sa, side = -dx * sa + dy * ca;
  if (!(along > 0.0 && along < len)) return;
  precise float t = along / max(len, 1.0);
  precise float fade = glass_step(0.0, 0.035, t) * (1.0 - glass_step(0.82, 1.0, t));
  precise float wander = (sin(11.7 * t + phase) + 0.52 * sin(27.1 * t + 1.73 * phase) +
                          0.16 * sin(67.0 * t + 0.31 * phase)) * jag * fade * (0.34 + 0.42 * t);
  const float distance = abs(side - wander);
  if (distance < best.x) best = vec2(distance, (0.26 + 0.74 * fade) * strength);
}

float glass_map_raw(float r, float scale, float gamma) {
  precise float v = scale / gamma * (pow(1.0 + r / scale, gamma) - 1.0);
  return v;
}

float glass_texture_noise(float x, float y, uint seed) {
  const float fx = floor(x), fy = floor(y);
  const int ix = int(fx), iy = int(fy);
  precise float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3.0 - 2.0 * tx);
  ty = ty * ty * (3.0 - 2.0 * ty);
  const uint salted = seed ^ 0x3c6ef372u;
  const float a = glass_hash01(ix, iy, salted), b = glass_hash01(ix + 1, iy, salted);
  const float c = glass_hash01(ix, iy + 1, salted), d = glass_hash01(ix + 1, iy + 1, salted);
  precise float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
  precise float v = top + (bottom - top) * ty;
  return v;
}

vec4 broken_glass(vec4 c, uint x, uint y) {
  const bool moves = abs(glass_p.displacement) > 0.001 || abs(glass_p.rotation) > 0.001 ||
                     abs(glass_p.relief) > 0.001 || glass_p.gap > 0.001;
  const bool draws = (glass_p.thickness > 0.001 || glass_p.min_thickness > 0.001) &&
                     (glass_p.highlight > 0.001 || glass_p.shadow > 0.001);
  if (!moves && !draws) return c;
  const uint seed = glass_p.seed;
  const float px = float(x) + 0.5, py = float(y) + 0.5;
  precise float rx = px - glass_p.impact_x, ry = py - glass_p.impact_y;
  precise float r = sqrt(rx * rx + ry * ry);
  vec2 best = vec2(kGlassFar, 0.0);
  const int count = int(min(payload_uint(glass_p.radial_count), 16u));
  const float len = glass_p.radial_length, jag = glass_p.jaggedness;
  if (count >= 1 && len > 1.0) {
    precise float step_angle = kGlassTwoPi / float(count);
    for (int i = 0; i < count; ++i) {
      precise float ji = glass_hash01(i, 23, seed ^ 0x6b8b4567u) - 0.5;
      precise float phase = kGlassTwoPi * glass_hash01(i, 41, seed ^ 0x327b23c6u);
      precise float scale = 0.72 + 0.38 * glass_hash01(i, 59, seed ^ 0xb5297a4du);
      precise float angle = float(i) * step_angle + 0.58 * ji * step_angle + 0.035 * phase;
      glass_line(best, px, py, glass_p.impact_x, glass_p.impact_y, angle, len * scale, jag, phase, 1.0);
      for (int j = 0; j < 2; ++j) {
        const int salt = 17 * i + 61 * j;
        const float turn = glass_hash01(salt, 83, seed ^ 0x9e3779b9u) > 0.5 ? 1.0 : -1.0;
        precise float bend = 0.32 + 0.48 * glass_hash01(salt, 97, seed ^ 0xa341316cu);
        precise float root = len * (0.14 + 0.18 * float(j) + 0.16 * glass_hash01(salt, 107, seed));
        precise float fork = len * (0.18 + 0.28 * glass_hash01(salt, 113, seed));
        precise float root_x = glass_p.impact_x + cos(angle) * root, root_y = glass_p.impact_y + sin(angle) * root;
        precise float fork_angle = angle + turn * bend;
        precise float fork_jag = jag * (0.42 + 0.12 * float(j));
        precise float fork_phase = phase + 1.71 + 0.91 * float(j);
        glass_line(best, px, py, root_x, root_y, fork_angle, fork, fork_jag, fork_phase, 0.58 - 0.12 * float(j));
      }
    }
  }
  vec4 colour = c;
  float gap_alpha = 0.0;
  const float R = glass_p.cluster;
  if (R > 1.0 && glass_p.shard_count >= 3.0) {
    const float map_scale = max(0.025 * R, 1.0);
    precise float gamma = 1.0 + (0.15 - 1.0) * clamp(glass_p.radial_bias, 0.0, 1.0);
    precise float gain = R / glass_map_raw(R, map_scale, gamma);
    precise float m = gain * glass_map_raw(r, map_scale, gamma);
    precise float ratio = r > 0.0001 ? m / r : gain;
    precise vec2 warped = vec2(glass_p.impact_x + rx * ratio, glass_p.impact_y + ry * ratio);
    const TessNearest n = tess_nearest(warped, seed ^ 0x72524f43u, 0.92, glass_p.cell);
    precise float bx = n.second_point.x - n.first_point.x, by = n.second_point.y - n.first_point.y;
    precise float bl = sqrt(bx * bx + by * by);
    float ux = 1.0, uy = 0.0;
    if (r > 0.0001) {
      ux = rx / r;
      uy = ry / r;
    }
    float stretch = gain;
    if (bl > 0.000001) {
      precise float along = (bx * ux + by * uy) / bl, across = (-bx * uy + by * ux) / bl;
      precise float sa = gain * pow(1.0 + r / map_scale, gamma - 1.0) * along, sc = ratio * across;
      stretch = sqrt(sa * sa + sc * sc);
    }
    precise float edge = max((n.second_distance - n.first_distance) / 2.0, 0.0) / max(stretch, 0.000001);
    precise float edge_strength = 0.8 + 0.2 * (1.0 - glass_step(0.0, R, r));
    if (edge < best.x) best = vec2(edge, edge_strength);
    precise float fx = n.first_point.x - glass_p.impact_x, fy = n.first_point.y - glass_p.impact_y;
    precise float fl = sqrt(fx * fx + fy * fy);
    float cx = 1.0, cy = 0.0;
    if (fl > 0.0001) {
      cx = fx / fl;
      cy = fy / fl;
    }
    precise float centre_r = map_scale * (pow(1.0 + fl / gain * gamma / map_scale, 1.0 / gamma) - 1.0);
    precise float centre_x = glass_p.impact_x + cx * centre_r, centre_y = glass_p.impact_y + cy * centre_r;
    const float h0 = tess_hash01(n.first, seed ^ 0xc2b2ae35u), h1 = tess_hash01(n.first, seed ^ 0x27d4eb2fu),
                h2 = tess_hash01(n.first, seed ^ 0x165667b1u);
    precise float stress = 1.0 - glass_step(0.0, R, centre_r);
    precise float push = 0.5 + 0.5 * stress;
    precise float dx = cx + -cy * ((h0 - 0.5) * 0.55), dy = cy + cx * ((h0 - 0.5) * 0.55);
    precise float dl = sqrt(dx * dx + dy * dy);
    dx /= dl;
    dy /= dl;
    precise float travel =
        ((h1 - 0.5) * 2.0 * glass_p.displacement + 0.62 * stress * glass_p.displacement) * push;
    precise float turn = ((h2 - 0.5) * 2.0 + 0.22 * stress * (h0 - 0.5)) * glass_p.rotation * push;
    precise float qx = px - centre_x - dx * travel, qy = py - centre_y - dy * travel;
    const float ct = cos(turn), st = sin(turn);
    precise float sx = centre_x + ct * qx + st * qy, sy = centre_y - st * qx + ct * qy;
    precise float lean = kGlassTwoPi * h0 + turn;
    precise float tilt = 0.18 + 0.42 * h1;
    precise float nx = cos(lean) * tilt, ny = sin(lean) * tilt;
    const float relief = clamp(glass_p.relief, 0.0, 1.0);
    precise float refraction = (0.038 * glass_p.cell + 0.34 * glass_p.gap + 0.95 + 2.2 * stress) * relief;
    precise float dispersion = (0.024 * glass_p.cell + 0.18 * glass_p.gap + 0.7 * stress) * relief * glass_p.specular;
    precise float at_x = sx + nx * refraction - 0.5, at_y = sy + ny * refraction - 0.5;
    vec4 base = tess_sample_bilinear(at_x, at_y);
    if (dispersion > 0.001) {
      precise float nl = sqrt(nx * nx + ny * ny);
      precise float ox = nx / nl * dispersion, oy = ny / nl * dispersion;
      base.r = tess_sample_bilinear(at_x + ox, at_y + oy).r;
      base.b = tess_sample_bilinear(at_x - ox, at_y - oy).b;
    }
    if (relief > 0.0) {
      const float la = glass_p.light_angle;
      precise float lx = cos(la), ly = sin(la), lz = 0.74;
      precise float ll = sqrt(lx * lx + ly * ly + lz * lz);
      lx /= ll;
      ly /= ll;
      lz /= ll;
      precise float nn = sqrt(nx * nx + ny * ny + 1.0);
      precise float ux3 = nx / nn, uy3 = ny / nn, uz3 = 1.0 / nn;
      precise float diffuse = max(ux3 * lx + uy3 * ly + uz3 * lz, 0.0);
      precise float shade = clamp(0.58 + diffuse * (1.0 - 0.58) * 1.46, 0.48, 1.36);
      precise float lit = 1.0 + (shade - 1.0) * relief;
      precise float hx = lx, hy = ly, hz = lz + 1.0;
      precise float hl = sqrt(hx * hx + hy * hy + hz * hz);
      hx /= hl;
      hy /= hl;
      hz /= hl;
      precise float spec = pow(max(ux3 * hx + uy3 * hy + uz3 * hz, 0.0), 26.0 + 34.0 * h2) *
                           clamp(glass_p.specular, 0.0, 1.0) * relief * 255.0;
      precise float haze = 0.32 * relief * stress;
      const vec3 absorb = vec3(0.94, 0.985, 1.045), veil = vec3(230.0, 246.0, 255.0);
      precise vec3 a = (base.rgb * lit + spec) * (1.0 + (absorb - 1.0) * relief);
      precise vec3 o = a + (veil - a) * haze;
      base.rgb = clamp(o, 0.0, 255.0);
    }
    colour = base;
    if (glass_p.gap_mode > 0.5 && glass_p.gap > 0.001)
      gap_alpha = 1.0 - glass_step(glass_p.gap - 0.5, glass_p.gap + 0.5, edge);
  }
  if (best.x < kGlassFar) {
    precise float thickness = max(glass_p.min_thickness + (glass_p.thickness - glass_p.min_thickness) *
                                                              exp(-r / max(glass_p.falloff, 1.0)),
                                  0.1);
    if (glass_p.texture > 0.0) {
      const float grain = glass_texture_noise(px * glass_p.texture_frequency, py * glass_p.texture_frequency, seed);
      thickness *= 1.0 + (0.35 + 1.3 * grain - 1.0) * glass_p.texture;
    }
    thickness *= best.y;
    const float d = best.x;
    precise float core = 1.0 - glass_step(0.35 * thickness, thickness + 0.5, d);
    const float band = max(glass_p.shadow_width, 0.0);
    precise float shadow = min((1.0 - glass_step(thickness, thickness + band, d)) * (1.0 - core) * glass_p.shadow, 0.82);
    precise float highlight = min(core * glass_p.highlight, 0.92);
    const uint gap_mode = payload_uint(glass_p.gap_mode);
    if (gap_mode == 1u) colour.a *= 1.0 - gap_alpha;
    if (gap_mode == 2u || gap_mode == 3u) {
      const vec3 g = gap_mode == 2u ? vec3(glass_p.gap_r, glass_p.gap_g, glass_p.gap_b)
                                    : vec3(glass_p.shadow_r, glass_p.shadow_g, glass_p.shadow_b);
      precise vec3 mixed = colour.rgb + (g - colour.rgb) * gap_alpha;
      colour.rgb = mixed;
    }
    const float facing = max(cos(atan(ry, rx) - glass_p.light_angle), 0.0);
    precise float rim = (1.0 - glass_step(thickness, thickness + 1.5, d)) * (1.0 - core) * facing * glass_p.highlight * 0.35;
    precise float beyond = thickness + band + 1.0;
    precise float caustic = max(1.0 - abs(d - beyond) / max(0.5 * band, 0.75), 0.0) * 0.3 * glass_p.highlight;
    const vec3 hi = vec3(glass_p.highlight_r, glass_p.highlight_g, glass_p.highlight_b);
    const vec3 lo = vec3(glass_p.shadow_r, glass_p.shadow_g, glass_p.shadow_b);
    precise vec3 o = colour.rgb + (lo - colour.rgb) * shadow;
    o = o + (hi - o) * highlight;
    o = o + vec3(190.0, 185.0, 225.0) * rim + vec3(68.0, 82.0, 112.0) * caustic;
    colour.rgb = clamp(o, 0.0, 255.0);
  }
  return colour;
}
