// ---- material finishes (id 48): holographic foil, liquid chrome, topographic relief, neon ----
// The CPU twin is gpu::cpu::material_fx (surface/per_pixel_finishes.cpp), in the same order of
// operations. Where the description leaves the foil's last steps open, both take: the source
// brightened by 6 % plus 6, the glow the foil colour times the grazing light, screened over it,
// and a metallic base of the luma pulled 55 % towards the foil colour with a sheen of
// 0.75 + 0.25 x the grazing light; flakes are the film-grain hash of the pixel. The neon's taps
// fall on the nearest pixel of their place, and its value is the tint's, at least 0.65. The
// chrome's height is 0.65 and 0.35 of two octaves of the fractal noise, its environment a sky
// brightening upwards along the mirrored view with a band of 0.22 sin(5 x + flow), and its
// mirror colour goes from the tint to white by 0.25 + 0.55 env + 0.35 diffuse + the specular.
// The relief's noise has a cell of 0.05 of the shorter side, its lines are a pixel's ramp past
// their half width in pixels (the level's distance over the luma's rise), its normal is the luma
// gradient times 3.8 x height x levels, its shade is taken against the flat ground's, and the
// paper is mixed in before the lighting.

struct MaterialFxParamsFields {
  float mode, mix, scale;
  uint seed;
  float angle, primary, secondary, tertiary;
  float aux0, aux1;
  float tint_r, tint_g, tint_b, tint_a;
};
QV_PER_PIXEL_BLOCK(MaterialFxParams, finish_p)

const float kFinishTwoPi = 6.28318530718;

float finish_luma(int x, int y) { return bt601_luma(fetch_pixel(x, y)) / 255.0; }

vec3 finish_hsv(float hue, float saturation) {
  vec3 rgb;
  for (int i = 0; i < 3; ++i) {
    precise float k = fract(hue + float(3 - i) / 3.0) * 6.0;
    const float ramp = clamp(abs(k - 3.0) - 1.0, 0.0, 1.0);
    precise float v = 1.0 + (ramp - 1.0) * saturation;
    rgb[i] = v;
  }
  return rgb;
}

float finish_channel(float v_in, float f, float grazing, float l, float sheen, float cover, float amount) {
  const float bright = min(v_in * 1.06 + 6.0, 255.0);
  precise float glow = clamp(f * 255.0 * grazing, 0.0, 255.0);
  precise float screened = 255.0 - (255.0 - bright) * (255.0 - glow) / 255.0;
  precise float metal = clamp((l * 255.0 + (f * 255.0 - l * 255.0) * 0.55) * sheen, 0.0, 255.0);
  precise float o = screened + (metal - screened) * cover;
  precise float r = v_in + (o - v_in) * amount;
  return r;
}

vec3 finish_to_hsv(float r, float g, float b) {
  const float hi = max(r, max(g, b)), lo = min(r, min(g, b));
  precise float d = hi - lo;
  float h = 0.0;
  if (d > 0.0) {
    if (hi == r) {
      precise float v = (g - b) / d;
      h = v;
    } else if (hi == g) {
      precise float v = (b - r) / d + 2.0;
      h = v;
    } else {
      precise float v = (r - g) / d + 4.0;
      h = v;
    }
  }
  return vec3(fract(h / 6.0), hi > 0.0 ? d / hi : 0.0, hi / 255.0);
}

float finish_gradient(int x, int y, out vec2 g) {
  precise float gx = (finish_luma(x + 1, y) - finish_luma(x - 1, y)) * 0.5;
  precise float gy = (finish_luma(x, y + 1) - finish_luma(x, y - 1)) * 0.5;
  g = vec2(gx, gy);
  precise float l = sqrt(gx * gx + gy * gy);
  return l;
}

float neon_core(int x, int y) {
  vec2 g;
  precise float signal = max(finish_luma(x, y), 2.75 * finish_gradient(x, y, g));
  const float threshold = clamp(finish_p.secondary, 0.0, 1.0);
  return smooth01(threshold - 0.06, threshold + 0.18, signal);
}

int neon_tap(uint at, float offset) {
  precise float v = float(at) + offset + 0.5;
  return int(floor(v));
}

vec4 neon_tube_bloom(vec4 c, uint x, uint y, float amount) {
  const float radius = max(finish_p.scale, 1.0), intensity = clamp(finish_p.primary, 0.0, 3.0);
  const float edge_width = clamp(finish_p.aux1, 0.25, 12.0);
  const float core = neon_core(int(x), int(y));
  const float tube_step = max(0.55 * edge_width, 0.75);
  precise float tube_reach = max(0.72 * edge_width * edge_width, 0.75);
  float tube = 0.0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      precise float dx = float(i) * tube_step, dy = float(j) * tube_step;
      precise float w = exp(-(dx * dx + dy * dy) / tube_reach);
      precise float t = neon_core(neon_tap(x, dx), neon_tap(y, dy)) * w;
      tube = max(tube, t);
    }
  const float glow_step = max(radius / 4.0, 1.0);
  precise float glow_reach = max(0.42 * radius * radius, 1.0);
  float glow_sum = 0.0, weights = 0.0;
  for (int j = -4; j <= 4; ++j)
    for (int i = -4; i <= 4; ++i) {
      precise float dx = float(i) * glow_step, dy = float(j) * glow_step;
      precise float w = exp(-(dx * dx + dy * dy) / glow_reach);
      precise float sum = glow_sum + neon_core(neon_tap(x, dx), neon_tap(y, dy)) * w;
      glow_sum = sum;
      weights += w;
    }
  const float glow = glow_sum / weights;
  const vec3 hsv = finish_to_hsv(finish_p.tint_r, finish_p.tint_g, finish_p.tint_b);
  const vec3 neon = finish_hsv(fract(hsv.x + fract(finish_p.aux0)), max(hsv.y, 0.55));
  const float value = max(hsv.z, 0.65) * 255.0;
  vec2 g;
  const float gl = finish_gradient(int(x), int(y), g);
  precise float push = finish_p.tertiary * (0.72 * tube + 0.28 * core);
  float at_x = float(x), at_y = float(y);
  if (gl > 0.000001) {
    precise float ax = at_x + g.x / gl * push, ay = at_y + g.y / gl * push;
    at_x = ax;
    at_y = ay;
  }
  const vec4 base = tess_sample_bilinear(at_x, at_y);
  precise float lift = (1.55 * glow + 1.05 * tube) * intensity;
  precise float white = 48.0 * tube * intensity;
  vec3 o;
  for (int k = 0; k < 3; ++k) {
    precise float light = clamp(neon[k] * value * lift + white, 0.0, 255.0);
    precise float screened = 255.0 - (255.0 - base[k]) * (255.0 - light) / 255.0;
    precise float r = c[k] + (screened - c[k]) * amount;
    o[k] = r;
  }
  return vec4(o, c.a);
}

float chrome_height(float qx, float qy, uint seed) {
  precise vec2 second = vec2(2.03 * qx + 17.3, 2.03 * qy - 9.1);
  precise float h = 0.65 * td_fbm01(vec2(qx, qy), seed) + 0.35 * td_fbm01(second, seed ^ 0x5bd1e995u);
  return h;
}

vec4 liquid_chrome(vec4 c, uint x, uint y, float amount) {
  const float scale = max(finish_p.scale, 1.0), reflectivity = clamp(finish_p.primary, 0.0, 1.5);
  const float warp = max(finish_p.secondary, 0.0), contrast = clamp(finish_p.tertiary, 0.2, 3.0);
  const float smoothness = clamp(finish_p.aux0, 0.0, 1.0);
  precise float flow = kFinishTwoPi * finish_p.aux1;
  precise float qx = (float(x) + 0.5) / scale + 0.72 * cos(flow);
  precise float qy = (float(y) + 0.5) / scale + 0.72 * sin(flow);
  precise float e = (0.65 + 1.35 * smoothness) / scale, gain = 2.2 - 1.05 * smoothness;
  precise float hx = (chrome_height(qx + e, qy, finish_p.seed) - chrome_height(qx - e, qy, finish_p.seed)) / (2.0 * e);
  precise float hy = (chrome_height(qx, qy + e, finish_p.seed) - chrome_height(qx, qy - e, finish_p.seed)) / (2.0 * e);
  const int ix = int(x), iy = int(y);
  precise float lx = (finish_luma(ix + 1, iy) - finish_luma(ix - 1, iy)) * 0.5;
  precise float ly = (finish_luma(ix, iy + 1) - finish_luma(ix, iy - 1)) * 0.5;
  precise float gx = -(hx * gain + 0.34 * lx) * contrast, gy = -(hy * gain + 0.34 * ly) * contrast;
  precise float nl = sqrt(gx * gx + gy * gy + 1.0);
  precise float nx = gx / nl, ny = gy / nl, nz = 1.0 / nl;
  precise float rx = 2.0 * nz * nx, ry = 2.0 * nz * ny, rz = 2.0 * nz * nz - 1.0;
  precise float env = clamp(0.5 + 0.5 * ry + 0.22 * sin(5.0 * rx + flow), 0.0, 1.0);
  precise float light_l = sqrt(0.42 * 0.42 + 0.64 * 0.64 + 0.84 * 0.84);
  precise float ax = -0.42 / light_l, ay = -0.64 / light_l, az = 0.84 / light_l;
  precise float diffuse = max(nx * ax + ny * ay + nz * az, 0.0);
  precise float spec = pow(max(rx * ax + ry * ay + rz * az, 0.0), 16.0 + 48.0 * smoothness);
  precise float shine = clamp(0.25 + 0.55 * env + 0.35 * diffuse + spec, 0.0, 1.0);
  precise float at_x = float(x) + nx * warp, at_y = float(y) + ny * warp;
  const vec4 base = tess_sample_bilinear(at_x, at_y);
  const float k = clamp(reflectivity / 1.5, 0.0, 1.0);
  const vec3 tint = vec3(finish_p.tint_r, finish_p.tint_g, finish_p.tint_b);
  vec3 o;
  for (int i = 0; i < 3; ++i) {
    precise float m = tint[i] + (255.0 - tint[i]) * shine;
    precise float mixed = base[i] + (m - base[i]) * k;
    precise float r = c[i] + (mixed - c[i]) * amount;
    o[i] = r;
  }
  return vec4(o, c.a);
}

vec4 topographic_relief(vec4 c, uint x, uint y, float amount) {
  const float spacing = max(finish_p.scale, 1.0), height = clamp(finish_p.primary, 0.0, 2.0);
  const float ink = clamp(finish_p.secondary, 0.0, 1.0), width = max(finish_p.tertiary, 0.01);
  const float posterize = clamp(finish_p.aux0, 0.0, 1.0), side = max(finish_p.aux1, 1.0);
  precise float levels = clamp(255.0 / spacing, 5.0, 86.0);
  const float px = float(x) + 0.5, py = float(y) + 0.5;
  precise float grain = max(0.05 * side, 1.0);
  precise vec2 at = vec2(px / grain, py / grain);
  precise float noise = (td_fbm01(at, finish_p.seed) - 0.5) * 2.0 * (0.035 + 0.035 * posterize);
  precise float t = (bt601_luma(c) / 255.0 + noise) * levels;
  const int ix = int(x), iy = int(y);
  precise float gx = (finish_luma(ix + 1, iy) - finish_luma(ix - 1, iy)) * 0.5;
  precise float gy = (finish_luma(ix, iy + 1) - finish_luma(ix, iy - 1)) * 0.5;
  precise float rise = max(sqrt(gx * gx + gy * gy) * levels, 0.0001);
  const float nearest = floor(t + 0.5);
  precise float distance = abs(t - nearest) / rise;
  const bool major = mod(abs(nearest), 5.0) == 0.0;
  precise float half_width = 0.5 * width * (major ? 1.9 : 1.0);
  const float line = 1.0 - smooth01(half_width, half_width + 1.0, distance);
  precise float depth = 3.8 * height;
  precise float nx0 = -gx * depth * levels, ny0 = -gy * depth * levels;
  precise float nl = sqrt(nx0 * nx0 + ny0 * ny0 + 1.0);
  precise float nx = nx0 / nl, ny = ny0 / nl, nz = 1.0 / nl;
  precise float lx = cos(finish_p.angle), ly = sin(finish_p.angle), lz = 0.72;
  precise float ll = sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ll;
  ly /= ll;
  lz /= ll;
  precise float shade = (0.36 + (1.0 - 0.36) * max(nx * lx + ny * ly + nz * lz, 0.0)) / (0.36 + (1.0 - 0.36) * max(lz, 0.0));
  precise float hx = lx, hy = ly, hz = lz + 1.0;
  precise float hl = sqrt(hx * hx + hy * hy + hz * hz);
  hx /= hl;
  hy /= hl;
  hz /= hl;
  precise float spec = pow(max(nx * hx + ny * hy + nz * hz, 0.0), 38.0) * height * 0.5 * 255.0;
  const float level = clamp(nearest / levels, 0.0, 1.0);
  precise float inked = line * ink;
  precise float paper = 0.48 * posterize;
  const vec3 paper_c = vec3(235.0, 238.0, 225.0), ink_c = vec3(finish_p.tint_r, finish_p.tint_g, finish_p.tint_b);
  vec3 o;
  for (int i = 0; i < 3; ++i) {
    precise float base = c[i] + (paper_c[i] - c[i]) * paper;
    precise float lit = clamp(base * shade + spec, 0.0, 255.0);
    precise float r = lit + (ink_c[i] * (0.28 + 0.72 * level) - lit) * inked;
    precise float m = c[i] + (r - c[i]) * amount;
    o[i] = m;
  }
  return vec4(o, c.a);
}

vec4 material_fx(vec4 c, uint x, uint y) {
  const float amount = clamp(finish_p.mix, 0.0, 1.0);
  if (payload_uint(finish_p.mode) == 3u) return neon_tube_bloom(c, x, y, amount);
  if (payload_uint(finish_p.mode) == 1u) return liquid_chrome(c, x, y, amount);
  if (payload_uint(finish_p.mode) == 2u) return topographic_relief(c, x, y, amount);
  const float scale = max(finish_p.scale, 1.0);
  const float intensity = clamp(finish_p.primary, 0.0, 2.0), shift = finish_p.secondary;
  const float saturation = clamp(finish_p.tertiary, 0.0, 1.0), grain = clamp(finish_p.aux0, 0.0, 1.0);
  const float px = float(x) + 0.5, py = float(y) + 0.5;
  const float ca = cos(finish_p.angle), sa = sin(finish_p.angle);
  precise float u = (px * ca + py * sa) / scale, v = (-px * sa + py * ca) / scale;
  precise vec2 at = vec2(0.72 * u + 11.7, 0.72 * v - 4.1);
  const float n = td_fbm01(at, finish_p.seed);
  precise float carrier = sin(kFinishTwoPi * (u + 6.0 * shift + 0.85 * n)) +
                          0.45 * sin(kFinishTwoPi * (0.62 * v - 3.0 * shift + 0.37 * n)) +
                          0.18 * sin(kFinishTwoPi * (3.1 * u + 0.22 * v + 2.0 * shift));
  precise float hue = 0.59 + 0.115 * carrier + 0.24 * n + shift;
  const vec3 foil = finish_hsv(fract(hue), saturation);
  const int ix = int(x), iy = int(y);
  precise float gx = (finish_luma(ix + 1, iy) - finish_luma(ix - 1, iy)) * 0.5;
  precise float gy = (finish_luma(ix, iy + 1) - finish_luma(ix, iy - 1)) * 0.5;
  precise float edge = clamp(3.0 * sqrt(gx * gx + gy * gy), 0.0, 1.0);
  const float l = bt601_luma(c) / 255.0;
  precise float lift = clamp(0.48 * abs(carrier) + 0.42 * edge + 0.35 * smooth01(0.42, 0.95, l), 0.0, 1.0);
  precise float grazing = pow(lift, 1.8) * intensity;
  const uint h = x * 0x27d4eb2du ^ y * 0x165667b1u ^ finish_p.seed * 0x9e3779b9u;
  const float flake = fg_hash_to_unit(h) > 1.0 - 0.16 * grain ? 1.0 : 0.0;
  precise float cover = clamp(0.35 + 0.48 * grazing + 0.25 * flake, 0.0, 1.0);
  precise float sheen = 0.75 + 0.25 * min(grazing, 1.0);
  return vec4(finish_channel(c.r, foil.r, grazing, l, sheen, cover, amount),
              finish_channel(c.g, foil.g, grazing, l, sheen, cover, amount),
              finish_channel(c.b, foil.b, grazing, l, sheen, cover, amount), c.a);
}
