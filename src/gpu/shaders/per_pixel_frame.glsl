// Kernels of the shared per-pixel shader that are specified with the kernel frame itself:
// colour offsets, mirrors, grain, keys, the filter umbrella, lights and the polar maps.

float clamp01(float v) { return clamp(v, 0.0, 1.0); }

vec4 chromatic_aberration(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  vec2 off;
  if (a.w >= 0.5) {
    precise vec2 d = vec2((float(x) - a.y) / float(p.width), (float(y) - a.z) / float(p.height));
    precise vec2 o = d * a.x;
    off = o;
  } else {
    precise vec2 o = vec2(a.x * cos(b.x), a.x * sin(b.x));
    off = o;
  }
  if (b.y < 0.5) {
    ivec2 t = ivec2(int(off.x), int(off.y));
    return vec4(fetch_pixel(int(x) + t.x, int(y) + t.y).r, c.g, fetch_pixel(int(x) - t.x, int(y) - t.y).b, c.a);
  }
  int n = clamp(int(payload_uint(b.z)), 1, 32);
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

vec4 mirror_tile(vec4 c, uint x, uint y) {
  vec4 a = p.params_a;
  uint mode = payload_uint(a.w);
  float sx = float(x), sy = float(y);
  if (mode != 1u && sx >= a.x) {
    precise float m = 2.0 * a.x - sx;
    sx = trunc(m);
  }
  if (mode != 0u && sy >= a.y) {
    precise float m = 2.0 * a.y - sy;
    sy = trunc(m);
  }
  return fetch_pixel(int(sx), int(sy));
}

vec4 rgb_shift(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  int ix = int(x), iy = int(y);
  return vec4(fetch_pixel(ix - int(a.x), iy - int(a.y)).r, fetch_pixel(ix - int(a.z), iy - int(a.w)).g,
              fetch_pixel(ix - int(b.x), iy - int(b.y)).b, c.a);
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

vec4 film_grain(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  float l = clamp01(bt709_luma(c) / 255.0);
  uint weighting = payload_uint(b.y);
  precise float w = weighting == 0u ? 4.0 * l * (1.0 - l) : weighting == 2u ? 1.0 - l : weighting == 3u ? l : 1.0;
  if (a.x <= 0.0 || w <= 0.0) return c;
  precise float amp = 64.0 * a.x * w;
  uint seed = floatBitsToUint(b.x);
  float g0 = grain_field(x, y, 0u, seed, a.y);
  vec4 o = c;
  for (uint i = 0u; i < 3u; ++i) {
    float g = (a.w >= 0.5 || a.z <= 0.0) ? g0 : lerp(g0, grain_field(x, y, i + 1u, seed, a.y), a.z);
    precise float v = c[i] + g * amp;
    o[i] = clamp(v, 0.0, 255.0);
  }
  return o;
}

float key_alpha(float alpha, float strength, float keep) {
  precise float r = alpha * (1.0 - strength * (1.0 - keep));
  return r;
}

vec4 luma_key(vec4 c, uint x, uint y) {
  vec4 a = p.params_a;
  uint source = payload_uint(a.x);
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
  precise float lo = a.z - a.w * 0.5, hi = a.z + a.w * 0.5;
  float k = hi - lo < 1e-6 ? (v < lo ? 0.0 : 1.0) : smooth01(lo, hi, v);
  float keep = payload_uint(a.y) == 1u ? 1.0 - k : k;
  return vec4(c.rgb, key_alpha(c.a, p.params_b.x, keep));
}

vec4 color_key(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  precise vec3 d = c.rgb / 255.0 - a.xyz;
  uint mode = payload_uint(a.w);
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
  float keyed = b.y < 1e-6 ? (dist <= b.x ? 1.0 : 0.0) : 1.0 - smooth01(b.x, b.x + b.y, dist);
  float keep = b.w >= 0.5 ? keyed : 1.0 - keyed;
  return vec4(c.rgb, key_alpha(c.a, b.z, keep));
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

vec4 filter_toon(vec4 c, uint x, uint y) {
  vec4 a = p.params_a;
  float levels = float(max(payload_uint(a.y), 2u)) - 1.0;
  float threshold = clamp01(a.z), strength = clamp(a.w, 0.0, 1.5), amount = clamp01(p.params_b.x);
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
  vec4 a = p.params_a, b = p.params_b;
  uint mode = payload_uint(a.x);
  float fx = float(x), fy = float(y);
  float w1 = float(p.width) - 1.0, h1 = float(p.height) - 1.0;
  switch (mode) {
    case 0u: return vec4(255.0 - c.rgb, c.a);
    case 1u: {
      precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.072 * c.b;
      float v = l >= a.y ? 255.0 : 0.0;
      return vec4(v, v, v, c.a);
    }
    case 2u: return vec4(200.0 - c.r > 0.0 ? 200.0 - c.r : c.r, c.g, c.b, c.a);
    case 3u: {
      uint step = max(payload_uint(a.y), 1u);
      return vec4(vec3((uvec3(c.rgb) / step) * step), c.a);
    }
    case 4u: case 5u: case 6u: case 7u: case 8u: {
      vec3 sum = vec3(0.0);
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) sum += conv_weight(mode, (j + 1) * 3 + (i + 1)) * fetch_pixel(int(x) + i, int(y) + j).rgb;
      return vec4(round_byte(sum.r), round_byte(sum.g), round_byte(sum.b), c.a);
    }
    case 9u: {
      uint n = min(payload_uint(a.y), 64u);
      if (abs(a.z) < 0.5 || n <= 1u) return c;
      vec2 dir = vec2(cos(a.w), sin(a.w));
      vec3 sum = vec3(0.0);
      for (uint k = 0u; k < n; ++k) {
        precise float t = -a.z * 0.5 + a.z * float(k) / float(n - 1u);
        precise vec2 q = vec2(fx, fy) + dir * t;
        sum += bilinear(q.x, q.y).rgb;
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 10u: {
      uint n = min(payload_uint(a.y), 64u);
      if (abs(a.z) < 1e-6 || n <= 1u) return c;
      precise vec2 centre = vec2(b.x * w1, b.y * h1);
      vec3 sum = vec3(0.0);
      for (uint k = 0u; k < n; ++k) {
        precise vec2 q = centre + (vec2(fx, fy) - centre) * (1.0 + a.z * float(k) / float(n - 1u));
        sum += bilinear(q.x, q.y).rgb;
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 11u: {
      uint n = min(payload_uint(a.y), 64u);
      precise vec2 centre = vec2(b.x * w1, b.y * h1);
      precise vec2 d = vec2(fx, fy) - centre;
      precise float radius = sqrt(d.x * d.x + d.y * d.y);
      if (abs(a.z) < 1e-6 || n <= 1u || radius < 0.5) return c;
      float base = atan(d.y, d.x);
      vec3 sum = vec3(0.0);
      for (uint k = 0u; k < n; ++k) {
        precise float ang = base + a.z * (float(k) / float(n - 1u) - 0.5);
        precise vec2 q = centre + radius * vec2(cos(ang), sin(ang));
        sum += bilinear(q.x, q.y).rgb;
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 12u: return filter_toon(c, x, y);
    case 13u: {
      uint n = clamp(payload_uint(a.y), 1u, 64u);
      precise vec2 centre = vec2(b.x * w1, b.y * h1);
      precise float dist = abs(dot(vec2(fx, fy) - centre, vec2(-sin(a.w), cos(a.w))));
      precise float local = a.z * smooth01(b.z * 0.5, b.z * 0.5 + max(b.w, 0.001), dist);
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

vec4 spot_light(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  precise vec2 d = vec2(float(x) + 0.5 - a.x, float(y) + 0.5 - a.y);
  precise float dist = sqrt(d.x * d.x + d.y * d.y);
  float outer = max(a.z, 0.001), inner = a.w;
  float w;
  if (dist <= inner) w = 1.0;
  else if (dist >= outer) w = 0.0;
  else {
    precise float t = (dist - inner) / (outer - inner);
    uint falloff = payload_uint(p.params_c.x);
    if (falloff == 1u) w = (1.0 - t) * (1.0 - t);
    else if (falloff == 2u) w = clamp01((exp(-3.0 * t * t) - 0.049787067) / (1.0 - 0.049787067));
    else w = 1.0 - t;
  }
  precise float k = w * b.x;
  uint blend = payload_uint(p.params_c.y);
  vec4 o = c;
  for (int i = 0; i < 3; ++i) {
    precise float s = c[i] / 255.0;
    precise float l = b[i + 1] * k;
    precise float v = blend == 1u ? s + l : blend == 2u ? s * (1.0 + l) : blend == 3u ? s * (1.0 - k) + l : 1.0 - (1.0 - s) * (1.0 - l);
    o[i] = clamp(v * 255.0, 0.0, 255.0);
  }
  return o;
}

vec4 light_elevation(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  float gx = 0.0, gy = 0.0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      float l = bt601_luma(fetch_pixel(int(x) + i, int(y) + j)) / 255.0;
      precise float sx = gx + CONV_SOBEL[(j + 1) * 3 + (i + 1)] * l;
      precise float sy = gy + CONV_SOBEL[(i + 1) * 3 + (j + 1)] * l;
      gx = sx;
      gy = sy;
    }
  precise vec3 n = vec3(-a.w * gx, -a.w * gy, 1.0);
  precise float nl = sqrt(dot(n, n));
  precise vec3 light = a.xyz;
  precise float ll = max(sqrt(dot(light, light)), 1e-6);
  precise float ndl = max(dot(n / nl, light / ll), 0.0);
  float shade = clamp(b.x + b.y * ndl * b.z, 0.0, 8.0);
  vec4 o = c;
  for (int i = 0; i < 3; ++i) {
    precise float v = (c[i] / 255.0 * (1.0 - b.w) + p.params_c[i] * b.w) * shade * 255.0;
    o[i] = v;
  }
  return o;
}

vec4 polar_map(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  float w = float(p.width), h = float(p.height);
  vec2 pos = vec2(float(x) + 0.5, float(y) + 0.5);
  uint mode = payload_uint(a.z), edge = payload_uint(a.w);
  float rmax = b.x, inner = b.y;
  if (mode == 2u) {
    vec2 uv = pos / vec2(w, h);
    float th = uv.x * 6.28318530718 - b.z;
    float r = inner * rmax + uv.y * rmax * (1.0 - inner);
    return polar_edge_sample(a.x + r * cos(th), a.y + r * sin(th), edge);
  }
  vec2 d = pos - a.xy;
  float r = length(d);
  float th = atan(d.y, d.x) + b.z;
  float v = (r - inner * rmax) / max(rmax * (1.0 - inner), 1e-6);
  if (mode == 1u) v = 1.0 - v;
  return polar_edge_sample(euclid_rem(th / 6.28318530718, 1.0) * w, v * h, edge);
}

vec4 droste(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  vec2 d = vec2(float(x), float(y)) - a.xy;
  float r = max(length(d), 1e-6);
  float th = atan(d.y, d.x);
  float inner = max(b.x, 1e-6), period = max(b.y, 1e-6), zoom = abs(b.w) < 1e-6 ? 1.0 : b.w;
  float wv = euclid_rem(log(r / inner) + th * b.z / 6.28318530718, period);
  float rr = inner * exp(wv) / zoom;
  return polar_edge_sample(a.x + rr * cos(th), a.y + rr * sin(th), payload_uint(a.z));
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

vec4 slit_scan(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b, cc = p.params_c;
  vec2 pos = vec2(float(x), float(y));
  uint control = payload_uint(a.z);
  float k;
  if (control == 1u) k = td_perlin2(pos * b.y, floatBitsToUint(p.params_d.x));
  else if (control == 2u) k = length(pos - b.zw) / max(cc.x, 1e-6) * 2.0 - 1.0;
  else k = bt601_luma(c) / 255.0 * 2.0 - 1.0;
  float q = clamp(k * 0.5 + 0.5, 0.0, 1.0);
  float d = a.x * sin(6.28318530718 * (q - b.x));
  vec2 dir = payload_uint(a.y) == 1u ? pos - b.zw : cc.zw;
  float len = length(dir);
  dir = len > 0.0 ? dir / len : vec2(0.0);
  vec2 s = pos + dir * d;
  uint edge = payload_uint(a.w);
  vec4 t;
  if (cc.y >= 0.5) {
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

vec4 datamosh(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  vec2 pos = vec2(float(x), float(y));
  vec2 np = pos / float(max(p.width, p.height)) * b.x + b.yz + p.params_c.xy;
  vec2 off;
  if (payload_uint(a.x) == 1u) {
    float ang = td_perlin2(np, 0u) * 6.28318530718;
    off = a.y * vec2(cos(ang), sin(ang));
  } else {
    float w = payload_uint(a.w) == 1u ? td_fbm01(np, 0u) : bt601_luma(c) / 255.0;
    precise vec2 o = -vec2(cos(a.z), sin(a.z)) * a.y * w;
    off = o;
  }
  precise vec2 s = clamp(pos + off, vec2(0.0), vec2(float(p.width) - 1.0, float(p.height) - 1.0));
  return bilinear(s.x, s.y);
}
