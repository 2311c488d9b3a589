// Kernels of the shared per-pixel shader that are specified with the kernel frame itself:
// colour offsets, mirrors, grain, keys, the filter umbrella, lights and the polar maps.

float clamp01(float v) { return clamp(v, 0.0, 1.0); }

vec4 greyscale(vec4 c, uint x, uint y) {
  float v = bt709_luma_byte(c);
  return vec4(v, v, v, c.a);
}

struct ChromaticAberrationParamsFields {
  float strength;
  float centre_x;
  float centre_y;
  float radial;
  float angle;
  float continuous;
  float samples;
};
QV_PER_PIXEL_BLOCK(ChromaticAberrationParams, chromatic_aberration_p)

vec4 chromatic_aberration(vec4 c, uint x, uint y) {
  float strength = chromatic_aberration_p.strength, angle = chromatic_aberration_p.angle;
  vec2 off;
  if (chromatic_aberration_p.radial >= 0.5) {
    precise vec2 d = vec2((float(x) - chromatic_aberration_p.centre_x) / float(p.width),
                          (float(y) - chromatic_aberration_p.centre_y) / float(p.height));
    precise vec2 o = d * strength;
    off = o;
  } else {
    precise vec2 o = vec2(strength * cos(angle), strength * sin(angle));
    off = o;
  }
  if (chromatic_aberration_p.continuous < 0.5) {
    ivec2 t = ivec2(int(off.x), int(off.y));
    return vec4(fetch_pixel(int(x) + t.x, int(y) + t.y).r, c.g, fetch_pixel(int(x) - t.x, int(y) - t.y).b, c.a);
  }
  int n = clamp(int(payload_uint(chromatic_aberration_p.samples)), 1, 32);
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  for (int i = 0; i < n; ++i) {
    precise float t = (float(i) + 0.5) / float(n);
    precise float w = 1.0 - 0.35 * t;
    precise vec2 pr = vec2(float(x), float(y)) + off * t;
    precise vec2 pg = vec2(float(x), float(y)) + off * t * (1.0 + t);
    precise vec2 pb = vec2(float(x), float(y)) + off * t * (1.0 + 2.0 * t);
    float lr = clamp01(bt709_luma(bilinear(pr.x, pr.y)) / 255.0);
    float lg = clamp01(bt709_luma(bilinear(pg.x, pg.y)) / 255.0);
    float lb = clamp01(bt709_luma(bilinear(pb.x, pb.y)) / 255.0);
    precise vec3 acc = sum + w * vec3(lr * lr, lg * lg, lb * lb);
    sum = acc;
    weights += w;
  }
  precise vec3 o = 255.0 * sqrt(sum / weights);
  return vec4(o, c.a);
}

struct MirrorTileParamsFields {
  float centre_x;
  float centre_y;
  float _unused_a2;
  float mode;
};
QV_PER_PIXEL_BLOCK(MirrorTileParams, mirror_tile_p)

vec4 mirror_tile(vec4 c, uint x, uint y) {
  uint mode = payload_uint(mirror_tile_p.mode);
  float cx = mirror_tile_p.centre_x, cy = mirror_tile_p.centre_y;
  float sx = float(x), sy = float(y);
  if (mode != 1u && sx >= cx) {
    precise float m = 2.0 * cx - sx;
    sx = trunc(m);
  }
  if (mode != 0u && sy >= cy) {
    precise float m = 2.0 * cy - sy;
    sy = trunc(m);
  }
  return fetch_pixel(int(sx), int(sy));
}

struct RgbShiftParamsFields {
  float red_x;
  float red_y;
  float green_x;
  float green_y;
  float blue_x;
  float blue_y;
};
QV_PER_PIXEL_BLOCK(RgbShiftParams, rgb_shift_p)

vec4 rgb_shift(vec4 c, uint x, uint y) {
  int ix = int(x), iy = int(y);
  return vec4(fetch_pixel(ix - int(rgb_shift_p.red_x), iy - int(rgb_shift_p.red_y)).r,
              fetch_pixel(ix - int(rgb_shift_p.green_x), iy - int(rgb_shift_p.green_y)).g,
              fetch_pixel(ix - int(rgb_shift_p.blue_x), iy - int(rgb_shift_p.blue_y)).b, c.a);
}

float grain_value(uint x, uint y, uint channel, uint seed) {
  precise float v = float(channel_hash(x, y, channel, seed)) * (1.0 / 4294967296.0) * 2.0 - 1.0;
  return v;
}

float grain_field(uint x, uint y, uint channel, uint seed, float cell) {
  if (cell <= 1.000001) return grain_value(x, y, channel, seed);
  precise float fx = float(x) / cell, fy = float(y) / cell;
  float x0 = floor(fx), y0 = floor(fy);
  precise float tx = fx - x0, ty = fy - y0;
  uint ix = uint(x0), iy = uint(y0);
  float top = lerp(grain_value(ix, iy, channel, seed), grain_value(ix + 1u, iy, channel, seed), tx);
  float bottom = lerp(grain_value(ix, iy + 1u, channel, seed), grain_value(ix + 1u, iy + 1u, channel, seed), tx);
  return lerp(top, bottom, ty);
}

struct FilmGrainParamsFields {
  float intensity;
  float cell;
  float chromaticity;
  float monochrome;
  uint seed;
  float weighting;
};
QV_PER_PIXEL_BLOCK(FilmGrainParams, film_grain_p)

vec4 film_grain(vec4 c, uint x, uint y) {
  float intensity = film_grain_p.intensity, cell = film_grain_p.cell, chromaticity = film_grain_p.chromaticity;
  float l = clamp01(bt709_luma(c) / 255.0);
  uint weighting = payload_uint(film_grain_p.weighting);
  precise float w = weighting == 0u ? 4.0 * l * (1.0 - l) : weighting == 2u ? 1.0 - l : weighting == 3u ? l : 1.0;
  if (intensity <= 0.0 || w <= 0.0) return c;
  precise float amp = 64.0 * intensity * w;
  uint seed = film_grain_p.seed;
  float g0 = grain_field(x, y, 0u, seed, cell);
  bool one_grain = film_grain_p.monochrome >= 0.5 || chromaticity <= 0.0;
  vec4 o = c;
  for (uint i = 0u; i < 3u; ++i) {
    float g = one_grain ? g0 : lerp(g0, grain_field(x, y, i + 1u, seed, cell), chromaticity);
    precise float v = c[i] + g * amp;
    o[i] = clamp(v, 0.0, 255.0);
  }
  return o;
}

float key_alpha(float alpha, float strength, float keep) {
  precise float r = alpha * (1.0 - strength * (1.0 - keep));
  return r;
}

struct LumaKeyParamsFields {
  float source;
  float target;
  float threshold;
  float softness;
  float strength;
};
QV_PER_PIXEL_BLOCK(LumaKeyParams, luma_key_p)

// The keep value before the strength, also derived by the matte feather, which passes the
// fields it read before its invocations diverged.
float luma_keep(LumaKeyParamsFields k, vec4 c) {
  uint source = payload_uint(k.source);
  vec3 s = c.rgb / 255.0;
  float v;
  switch (source) {
    case 1u: v = min(s.r, min(s.g, s.b)); break;
    case 2u: v = max(s.r, max(s.g, s.b)); break;
    case 3u: v = s.r; break;
    case 4u: v = s.g; break;
    case 5u: v = s.b; break;
    default: v = bt709_luma(c) / 255.0; break;
  }
  float threshold = k.threshold, softness = k.softness;
  precise float lo = threshold - softness * 0.5, hi = threshold + softness * 0.5;
  float keep = hi - lo < 1e-6 ? (v < lo ? 0.0 : 1.0) : smooth01(lo, hi, v);
  return payload_uint(k.target) == 1u ? 1.0 - keep : keep;
}

vec4 luma_key(vec4 c, uint x, uint y) {
  return vec4(c.rgb, key_alpha(c.a, luma_key_p.strength, luma_keep(luma_key_p, c)));
}

struct ColorKeyParamsFields {
  float key_red;
  float key_green;
  float key_blue;
  float metric;
  float tolerance;
  float softness;
  float strength;
  float invert;
};
QV_PER_PIXEL_BLOCK(ColorKeyParams, color_key_p)

float color_keep(ColorKeyParamsFields k, vec4 c) {
  precise vec3 d = c.rgb / 255.0 - vec3(k.key_red, k.key_green, k.key_blue);
  uint mode = payload_uint(k.metric);
  float dist;
  if (mode == 1u) {
    precise float q = 0.2126 * d.r * d.r + 0.7152 * d.g * d.g + 0.0722 * d.b * d.b;
    dist = sqrt(q);
  } else if (mode == 2u) {
    precise float cb = -0.168736 * d.r - 0.331264 * d.g + 0.5 * d.b;
    precise float cr = 0.5 * d.r - 0.418688 * d.g - 0.081312 * d.b;
    precise float q = sqrt(cb * cb + cr * cr) / 1.41421356;
    dist = q;
  } else {
    precise float q = sqrt(d.r * d.r + d.g * d.g + d.b * d.b) / 1.7320508;
    dist = q;
  }
  float tolerance = k.tolerance, softness = k.softness;
  float keyed =
      softness < 1e-6 ? (dist <= tolerance ? 1.0 : 0.0) : 1.0 - smooth01(tolerance, tolerance + softness, dist);
  return k.invert >= 0.5 ? keyed : 1.0 - keyed;
}

vec4 color_key(vec4 c, uint x, uint y) {
  return vec4(c.rgb, key_alpha(c.a, color_key_p.strength, color_keep(color_key_p, c)));
}

// ---- filter umbrella (id 34) ----

const float CONV_SOBEL[9] = float[9](-1.0, 0.0, 1.0, -2.0, 0.0, 2.0, -1.0, 0.0, 1.0);
const float CONV_EMBOSS[9] = float[9](-2.0, -1.0, 0.0, -1.0, 1.0, 1.0, 0.0, 1.0, 2.0);
const float CONV_EDGE[9] = float[9](-1.0, -1.0, -1.0, -1.0, 8.0, -1.0, -1.0, -1.0, -1.0);
const float CONV_PREWITT[9] = float[9](5.0, -3.0, -3.0, 5.0, 0.0, -3.0, 5.0, -3.0, -3.0);
const float CONV_LAPLACE[9] = float[9](0.0, -1.0, 0.0, -1.0, 4.0, -1.0, 0.0, -1.0, 0.0);

float conv_weight(uint mode, int i) {
  switch (mode) {
    case 4u: return CONV_SOBEL[i];
    case 5u: return CONV_EMBOSS[i];
    case 6u: return CONV_EDGE[i];
    case 7u: return CONV_PREWITT[i];
    default: return CONV_LAPLACE[i];
  }
}

vec4 blur_mean(vec3 sum, float n, float alpha) {
  precise vec3 m = sum / n;
  return vec4(round_byte(m.r), round_byte(m.g), round_byte(m.b), alpha);
}

// Alpha-weighted luma 0..1 of a clamped neighbour, for the toon edges.
float toon_luma(int x, int y) {
  vec4 t = fetch_pixel(x, y);
  precise float l = bt709_luma(t) / 255.0 * (t.a / 255.0);
  return l;
}

struct FilterParamsFields {
  float mode;
  float value;
  float amount;
  float angle;
  float centre_x;
  float centre_y;
  float focus;
  float falloff;
};
QV_PER_PIXEL_BLOCK(FilterParams, filter_kernel_p)

vec4 filter_toon(vec4 c, uint x, uint y) {
  float levels = float(max(payload_uint(filter_kernel_p.value), 2u)) - 1.0;
  float threshold = clamp01(filter_kernel_p.amount), strength = clamp(filter_kernel_p.angle, 0.0, 1.5),
        amount = clamp01(filter_kernel_p.centre_x);
  if (amount <= 0.0) return c;
  float edge = 0.0;
  if (p.width >= 3u && p.height >= 3u) {
    float gx = 0.0, gy = 0.0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        float l = toon_luma(int(x) + i, int(y) + j);
        int k = (j + 1) * 3 + (i + 1);
        precise float sx = gx + CONV_SOBEL[k] * l;
        precise float sy = gy + CONV_SOBEL[(i + 1) * 3 + (j + 1)] * l;
        gx = sx;
        gy = sy;
      }
    precise float mag = sqrt(gx * gx + gy * gy) / 4.0;
    edge = smooth01(threshold, min(threshold + 0.18, 1.0), mag);
  }
  float ink = clamp01(1.0 - edge * strength);
  vec4 o = c;
  for (int i = 0; i < 3; ++i) {
    precise float q = roundEven(c[i] / 255.0 * levels) / levels * 255.0 * ink;
    o[i] = lerp(c[i], q, amount);
  }
  return o;
}

vec4 filter_kernel(vec4 c, uint x, uint y) {
  uint mode = payload_uint(filter_kernel_p.mode);
  float value = filter_kernel_p.value, amount = filter_kernel_p.amount, angle = filter_kernel_p.angle;
  float cx = filter_kernel_p.centre_x, cy = filter_kernel_p.centre_y;
  float fx = float(x), fy = float(y);
  float w1 = float(p.width) - 1.0, h1 = float(p.height) - 1.0;
  switch (mode) {
    case 0u: return vec4(255.0 - c.rgb, c.a);
    case 1u: {
      precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.072 * c.b;
      float v = l >= value ? 255.0 : 0.0;
      return vec4(v, v, v, c.a);
    }
    case 2u: return vec4(200.0 - c.r > 0.0 ? 200.0 - c.r : c.r, c.g, c.b, c.a);
    case 3u: {
      uint step = max(payload_uint(value), 1u);
      return vec4(vec3((uvec3(c.rgb) / step) * step), c.a);
    }
    case 4u: case 5u: case 6u: case 7u: case 8u: {
      vec3 sum = vec3(0.0);
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) sum += conv_weight(mode, (j + 1) * 3 + (i + 1)) * fetch_pixel(int(x) + i, int(y) + j).rgb;
      return vec4(round_byte(sum.r), round_byte(sum.g), round_byte(sum.b), c.a);
    }
    case 9u: {
      uint n = min(payload_uint(value), 64u);
      if (abs(amount) < 0.5 || n <= 1u) return c;
      vec2 dir = vec2(cos(angle), sin(angle));
      vec3 sum = vec3(0.0);
      for (uint k = 0u; k < n; ++k) {
        precise float t = -amount * 0.5 + amount * float(k) / float(n - 1u);
        precise vec2 q = vec2(fx, fy) + dir * t;
        sum += bilinear(q.x, q.y).rgb;
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 10u: {
      uint n = min(payload_uint(value), 64u);
      if (abs(amount) < 1e-6 || n <= 1u) return c;
      precise vec2 centre = vec2(cx * w1, cy * h1);
      vec3 sum = vec3(0.0);
      for (uint k = 0u; k < n; ++k) {
        precise vec2 q = centre + (vec2(fx, fy) - centre) * (1.0 + amount * float(k) / float(n - 1u));
        sum += bilinear(q.x, q.y).rgb;
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 11u: {
      uint n = min(payload_uint(value), 64u);
      precise vec2 centre = vec2(cx * w1, cy * h1);
      precise vec2 d = vec2(fx, fy) - centre;
      precise float radius = sqrt(d.x * d.x + d.y * d.y);
      if (abs(amount) < 1e-6 || n <= 1u || radius < 0.5) return c;
      float base = atan(d.y, d.x);
      vec3 sum = vec3(0.0);
      for (uint k = 0u; k < n; ++k) {
        precise float ang = base + amount * (float(k) / float(n - 1u) - 0.5);
        precise vec2 q = centre + radius * vec2(cos(ang), sin(ang));
        sum += bilinear(q.x, q.y).rgb;
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 12u: return filter_toon(c, x, y);
    case 13u: {
      uint n = clamp(payload_uint(value), 1u, 64u);
      precise vec2 centre = vec2(cx * w1, cy * h1);
      precise float dist = abs(dot(vec2(fx, fy) - centre, vec2(-sin(angle), cos(angle))));
      float focus = filter_kernel_p.focus, falloff = filter_kernel_p.falloff;
      precise float local = amount * smooth01(focus * 0.5, focus * 0.5 + max(falloff, 0.001), dist);
      if (local < 0.5) return c;
      vec3 sum = vec3(0.0);
      for (uint k = 0u; k < n; ++k) {
        precise float ang = float(k) * 2.3999631;
        precise float r = sqrt((float(k) + 0.5) / float(n)) * local;
        precise vec2 q = vec2(fx, fy) + r * vec2(cos(ang), sin(ang));
        sum += bilinear(q.x, q.y).rgb;
      }
      return blur_mean(sum, float(n), c.a);
    }
    default: return c;
  }
}

struct SpotLightParamsFields {
  float centre_x;
  float centre_y;
  float outer_radius;
  float inner_radius;
  float intensity;
  float red;
  float green;
  float blue;
  float falloff;
  float blend;
};
QV_PER_PIXEL_BLOCK(SpotLightParams, spot_light_p)

vec4 spot_light(vec4 c, uint x, uint y) {
  precise vec2 d = vec2(float(x) + 0.5 - spot_light_p.centre_x, float(y) + 0.5 - spot_light_p.centre_y);
  precise float dist = sqrt(d.x * d.x + d.y * d.y);
  float outer = max(spot_light_p.outer_radius, 0.001), inner = spot_light_p.inner_radius;
  float w;
  if (dist <= inner) w = 1.0;
  else if (dist >= outer) w = 0.0;
  else {
    precise float t = (dist - inner) / (outer - inner);
    uint falloff = payload_uint(spot_light_p.falloff);
    if (falloff == 1u) w = (1.0 - t) * (1.0 - t);
    else if (falloff == 2u) w = clamp01((exp(-3.0 * t * t) - 0.049787067) / (1.0 - 0.049787067));
    else w = 1.0 - t;
  }
  precise float k = w * spot_light_p.intensity;
  uint blend = payload_uint(spot_light_p.blend);
  vec3 light = vec3(spot_light_p.red, spot_light_p.green, spot_light_p.blue);
  vec4 o = c;
  for (int i = 0; i < 3; ++i) {
    precise float s = c[i] / 255.0;
    precise float l = light[i] * k;
    precise float v = blend == 1u ? s + l : blend == 2u ? s * (1.0 + l) : blend == 3u ? s * (1.0 - k) + l : 1.0 - (1.0 - s) * (1.0 - l);
    o[i] = clamp(v * 255.0, 0.0, 255.0);
  }
  return o;
}

struct LightElevationParamsFields {
  float light_x;
  float light_y;
  float light_z;
  float height_scale;
  float ambient;
  float diffuse;
  float intensity;
  float blend;
  float red;
  float green;
  float blue;
};
QV_PER_PIXEL_BLOCK(LightElevationParams, light_elevation_p)

vec4 light_elevation(vec4 c, uint x, uint y) {
  float gx = 0.0, gy = 0.0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      float l = bt601_luma(fetch_pixel(int(x) + i, int(y) + j)) / 255.0;
      precise float sx = gx + CONV_SOBEL[(j + 1) * 3 + (i + 1)] * l;
      precise float sy = gy + CONV_SOBEL[(i + 1) * 3 + (j + 1)] * l;
      gx = sx;
      gy = sy;
    }
  float scale = light_elevation_p.height_scale, blend = light_elevation_p.blend;
  precise vec3 n = vec3(-scale * gx, -scale * gy, 1.0);
  precise float nl = sqrt(dot(n, n));
  precise vec3 light = vec3(light_elevation_p.light_x, light_elevation_p.light_y, light_elevation_p.light_z);
  precise float ll = max(sqrt(dot(light, light)), 1e-6);
  precise float ndl = max(dot(n / nl, light / ll), 0.0);
  float ambient = light_elevation_p.ambient, diffuse = light_elevation_p.diffuse;
  float shade = clamp(ambient + diffuse * ndl * light_elevation_p.intensity, 0.0, 8.0);
  vec3 colour = vec3(light_elevation_p.red, light_elevation_p.green, light_elevation_p.blue);
  vec4 o = c;
  for (int i = 0; i < 3; ++i) {
    precise float v = (c[i] / 255.0 * (1.0 - blend) + colour[i] * blend) * shade * 255.0;
    o[i] = v;
  }
  return o;
}

struct TinyPlanetParamsFields {
  float centre_x;
  float centre_y;
  float mode;
  float edge;
  float radius;
  float inner;
  float rotation;
};
QV_PER_PIXEL_BLOCK(TinyPlanetParams, polar_map_p)

vec4 polar_map(vec4 c, uint x, uint y) {
  float w = float(p.width), h = float(p.height);
  vec2 pos = vec2(float(x) + 0.5, float(y) + 0.5);
  uint mode = payload_uint(polar_map_p.mode), edge = payload_uint(polar_map_p.edge);
  float rmax = polar_map_p.radius, inner = polar_map_p.inner;
  vec2 centre = vec2(polar_map_p.centre_x, polar_map_p.centre_y);
  if (mode == 2u) {
    vec2 uv = pos / vec2(w, h);
    float th = uv.x * 6.28318530718 - polar_map_p.rotation;
    float r = inner * rmax + uv.y * rmax * (1.0 - inner);
    return polar_edge_sample(centre.x + r * cos(th), centre.y + r * sin(th), edge);
  }
  vec2 d = pos - centre;
  float r = length(d);
  float th = atan(d.y, d.x) + polar_map_p.rotation;
  float v = (r - inner * rmax) / max(rmax * (1.0 - inner), 1e-6);
  if (mode == 1u) v = 1.0 - v;
  return polar_edge_sample(euclid_rem(th / 6.28318530718, 1.0) * w, v * h, edge);
}

struct DrosteParamsFields {
  float centre_x;
  float centre_y;
  float edge;
  float _unused_a3;
  float inner_radius;
  float period;
  float rotation;
  float zoom;
};
QV_PER_PIXEL_BLOCK(DrosteParams, droste_p)

vec4 droste(vec4 c, uint x, uint y) {
  vec2 centre = vec2(droste_p.centre_x, droste_p.centre_y);
  vec2 d = vec2(float(x) + 0.5, float(y) + 0.5) - centre;
  float r = max(length(d), 1e-6);
  float th = atan(d.y, d.x);
  float inner = max(droste_p.inner_radius, 1e-6), period = max(droste_p.period, 1e-6),
        zoom = abs(droste_p.zoom) < 1e-6 ? 1.0 : droste_p.zoom;
  float wv = euclid_rem(log(r / inner) + th * droste_p.rotation / 6.28318530718, period);
  float rr = inner * exp(wv) / zoom;
  return polar_edge_sample(centre.x + rr * cos(th), centre.y + rr * sin(th), payload_uint(droste_p.edge));
}

// ---- value maps shared with the displacement kernels ----

uint tess_hash(uint x, uint y, uint seed) {
  uint h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

float perlin_corner(uint h, float dx, float dy) {
  switch (h & 3u) {
    case 0u: return dx + dy;
    case 1u: return -dx + dy;
    case 2u: return dx - dy;
    default: return -dx - dy;
  }
}

float perlin_fade(float t) {
  precise float r = t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
  return r;
}

float td_perlin2(vec2 q, uint seed) {
  float x0 = floor(q.x), y0 = floor(q.y);
  precise float fx = q.x - x0, fy = q.y - y0;
  uint ix = uint(int(x0)), iy = uint(int(y0));
  float n00 = perlin_corner(tess_hash(ix, iy, seed), fx, fy);
  float n10 = perlin_corner(tess_hash(ix + 1u, iy, seed), fx - 1.0, fy);
  float n01 = perlin_corner(tess_hash(ix, iy + 1u, seed), fx, fy - 1.0);
  float n11 = perlin_corner(tess_hash(ix + 1u, iy + 1u, seed), fx - 1.0, fy - 1.0);
  float u = perlin_fade(fx), v = perlin_fade(fy);
  precise float raw = lerp(lerp(n00, n10, u), lerp(n01, n11, u), v) * 1.4142135;
  return clamp(raw, -1.0, 1.0);
}

float td_fbm01(vec2 q, uint seed) {
  float sum = 0.0, amp = 1.0, freq = 1.0, total = 0.0;
  for (uint i = 0u; i < 4u; ++i) {
    precise float s = sum + amp * td_perlin2(q * freq, seed + 131071u * i);
    sum = s;
    total += amp;
    amp *= 0.5;
    freq *= 2.0;
  }
  precise float n = sum / total * 0.5 + 0.5;
  return clamp(n, 0.0, 1.0);
}

struct SlitScanParamsFields {
  float amount;
  float axis;
  float control;
  float boundary;
  float phase;
  float noise_step;
  float centre_x;
  float centre_y;
  float half_diagonal;
  float interpolate;
  float dx;
  float dy;
  uint seed;
};
QV_PER_PIXEL_BLOCK(SlitScanParams, slit_scan_p)

vec4 slit_scan(vec4 c, uint x, uint y) {
  vec2 pos = vec2(float(x), float(y));
  vec2 centre = vec2(slit_scan_p.centre_x, slit_scan_p.centre_y);
  uint control = payload_uint(slit_scan_p.control);
  float k;
  if (control == 1u) k = td_perlin2(pos * slit_scan_p.noise_step, slit_scan_p.seed);
  else if (control == 2u) k = length(pos - centre) / max(slit_scan_p.half_diagonal, 1e-6) * 2.0 - 1.0;
  else k = bt601_luma(c) / 255.0 * 2.0 - 1.0;
  float q = clamp(k * 0.5 + 0.5, 0.0, 1.0);
  float d = slit_scan_p.amount * sin(6.28318530718 * (q - slit_scan_p.phase));
  vec2 dir = payload_uint(slit_scan_p.axis) == 1u ? pos - centre : vec2(slit_scan_p.dx, slit_scan_p.dy);
  float len = length(dir);
  dir = len > 0.0 ? dir / len : vec2(0.0);
  vec2 s = pos + dir * d;
  uint edge = payload_uint(slit_scan_p.boundary);
  vec4 t;
  if (slit_scan_p.interpolate >= 0.5) {
    t = polar_edge_sample(s.x, s.y, edge);
  } else {
    // Nearest: the boundary applies to the rounded position.
    vec2 r = floor(s + 0.5);
    float w = float(p.width), h = float(p.height);
    if (edge == 1u) r = vec2(euclid_rem(r.x, w), euclid_rem(r.y, h));
    else if (edge == 2u) {
      r = vec2(euclid_rem(r.x, 2.0 * w), euclid_rem(r.y, 2.0 * h));
      if (r.x >= w) r.x = 2.0 * w - 1.0 - r.x;
      if (r.y >= h) r.y = 2.0 * h - 1.0 - r.y;
    }
    t = fetch_pixel(int(clamp(r.x, -1.0, w)), int(clamp(r.y, -1.0, h)));
  }
  return vec4(t.rgb, c.a);
}

struct DatamoshParamsFields {
  float mode;
  float amount;
  float angle;
  float weight;
  float noise_scale;
  float seed_offset_x;
  float seed_offset_y;
  float _unused_b3;
  float flow_offset_x;
  float flow_offset_y;
};
QV_PER_PIXEL_BLOCK(DatamoshParams, datamosh_p)

vec4 datamosh(vec4 c, uint x, uint y) {
  vec2 pos = vec2(float(x), float(y));
  vec2 seed_offset = vec2(datamosh_p.seed_offset_x, datamosh_p.seed_offset_y);
  vec2 flow_offset = vec2(datamosh_p.flow_offset_x, datamosh_p.flow_offset_y);
  vec2 np = pos / float(max(p.width, p.height)) * datamosh_p.noise_scale + seed_offset + flow_offset;
  float amount = datamosh_p.amount, angle = datamosh_p.angle;
  vec2 off;
  if (payload_uint(datamosh_p.mode) == 1u) {
    float ang = td_perlin2(np, 0u) * 6.28318530718;
    off = amount * vec2(cos(ang), sin(ang));
  } else {
    float w = payload_uint(datamosh_p.weight) == 1u ? td_fbm01(np, 0u) : bt601_luma(c) / 255.0;
    precise vec2 o = -vec2(cos(angle), sin(angle)) * amount * w;
    off = o;
  }
  precise vec2 s = clamp(pos + off, vec2(0.0), vec2(float(p.width) - 1.0, float(p.height) - 1.0));
  return bilinear(s.x, s.y);
}
