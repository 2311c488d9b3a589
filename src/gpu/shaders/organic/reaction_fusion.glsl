// Reaction fusion's material field: lattice noise, cellular distances and the eleven patterns,
// over a domain squeezed, carried by a looping flow, swirled and pulled by the source's
// quarter-resolution brightness. Shared by the field pass and the main pass.
#ifndef QV_REACTION_FUSION_GLSL
#define QV_REACTION_FUSION_GLSL

layout(std430, set = 0, binding = 0) readonly buffer FusionPatternParams {
  uint width;
  uint height;
  uint pattern;
  uint output_mode;
  uint seed;
  uint invert_output;
  uint invert_colormap;
  uint _pad0;
  float scale;
  float sharpness;
  float warp;
  float inhibition;
  float source_influence;
  float composite_opacity;
  float contrast;
  float gamma;
  float composite_r;
  float composite_g;
  float composite_b;
  float phase;
  float detail;
  float roughness;
  float falloff;
  float warp_scale;
  uint warp_iterations;
  float ridge_sharpness;
  float field_blend;
  float anisotropy;
  float aniso_angle;
  float light_angle;
  float light_elevation;
  float light_strength;
  float duo_r;
  float duo_g;
  float duo_b;
  float _pad1;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 5) buffer SourceField { float source_field[]; };

const float TAU = 6.28318531;

uint rf_hash(ivec2 c, uint s) {
  uint h = (uint(c.x) * 73856093u) ^ (uint(c.y) * 19349663u) ^ (s * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

vec2 rand2(ivec2 c, uint salt) {
  const uint a = rf_hash(c, P.seed + salt) & 0xFFFFu;
  const uint b = rf_hash(c + ivec2(19, -23), P.seed + 17u * salt + 97u) & 0xFFFFu;
  return vec2(float(a), float(b)) / 65535.0;
}

float corner(uint h, vec2 d) {
  switch (h & 3u) {
    case 0u: return d.x + d.y;
    case 1u: return -d.x + d.y;
    case 2u: return d.x - d.y;
    default: return -d.x - d.y;
  }
}

float perlin(vec2 p, uint s) {
  const vec2 i = floor(p);
  const vec2 f = p - i;
  const ivec2 c = ivec2(i);
  const float n00 = corner(rf_hash(c, s), f), n10 = corner(rf_hash(c + ivec2(1, 0), s), f - vec2(1, 0));
  const float n01 = corner(rf_hash(c + ivec2(0, 1), s), f - vec2(0, 1)),
              n11 = corner(rf_hash(c + ivec2(1, 1), s), f - vec2(1, 1));
  const vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  return clamp(mix(mix(n00, n01, u.y), mix(n10, n11, u.y), u.x) * 1.4142135, -1.0, 1.0);
}

float coherent_noise(vec2 p, uint s) { return (perlin(p, s) + 0.28 * perlin(1.85 * p, s + 131071u)) / 1.28; }

float fractal(vec2 p, uint s, float footprint) {
  float sum = 0.0, total = 0.0, amp = 1.0, freq = 1.0;
  for (uint i = 0u; i < 8u; ++i) {
    const float weight = amp * clamp(P.detail - float(i), 0.0, 1.0) * (1.0 - smoothstep(0.22, 0.50, footprint * freq));
    if (weight <= 0.0) break;
    sum += weight * coherent_noise(p * freq, s + 131071u * i);
    total += weight;
    freq *= P.roughness;
    amp *= P.falloff;
  }
  return sum / max(total, 0.0001);
}

// (F1, F2, the nearest point's jitter x): the 3 x 3 cells, then the outer ring where its box
// can still beat F2.
vec3 cellular(vec2 p, uint salt) {
  const vec2 cf = floor(p);
  const ivec2 c = ivec2(cf);
  const vec2 f = p - cf;
  float f1 = 1e9, f2 = 1e9, id = 0.0;
  for (int pass = 0; pass < 2; ++pass)
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i) {
        const bool ring = abs(i) == 2 || abs(j) == 2;
        if (ring != (pass == 1)) continue;
        if (ring) {
          const vec2 lo = vec2(i, j), hi = lo + 1.0;
          const vec2 gap = max(max(lo - f, f - hi), vec2(0.0));
          if (dot(gap, gap) >= f2) continue;
        }
        const vec2 r = rand2(c + ivec2(i, j), salt);
        const vec2 d = vec2(i, j) + r - f;
        const float dd = dot(d, d);
        if (dd < f1) {
          f2 = f1;
          f1 = dd;
          id = r.x;
        } else if (dd < f2) {
          f2 = dd;
        }
      }
  return vec3(sqrt(f1), sqrt(f2), id);
}

float periodic_line(float v, float w, float fp) {
  const float d = abs(fract(v) - 0.5);
  const float aa = max(0.001, fp / 2.0);
  const float line = 1.0 - smoothstep(max(0.0, w - aa), w + aa, d);
  return mix(line, clamp(2.0 * w, 0.0, 1.0), smoothstep(0.35, 0.70, fp));
}

float sinc(float x) { return abs(x) < 1e-4 ? 1.0 : sin(x) / x; }
float filtered_sine(float c, float fp) { return sin(TAU * c) * sinc(3.14159265 * min(max(fp, 0.0), 1.0)); }

vec2 swirl(vec2 p, float phi) {
  const vec2 turn = 0.55 * vec2(cos(TAU * phi), sin(TAU * phi));
  const float a = coherent_noise(0.48 * p + turn + vec2(3.1, 8.4), P.seed + 101u);
  const float b = coherent_noise(0.48 * p - turn + vec2(9.2, 1.7), P.seed + 211u);
  return vec2(a - b, a + b) * 0.70710678;
}

vec2 perlin_gradient(vec2 p, uint s) {
  const float e = 0.002;
  return vec2(perlin(p + vec2(e, 0), s) - perlin(p - vec2(e, 0), s), perlin(p + vec2(0, e), s) - perlin(p - vec2(0, e), s)) /
         (2.0 * e);
}

vec2 flow_velocity(vec2 p, vec2 w) {
  const vec2 g = w.x * 0.55 * perlin_gradient(0.55 * p + vec2(17.3, 9.2), P.seed + 1777u) +
                 w.y * 0.47 * perlin_gradient(0.47 * p + vec2(4.8, 23.7), P.seed + 2999u);
  return vec2(-g.y, g.x);
}

uint source_w() { return (P.width + 3u) / 4u; }
uint source_h() { return (P.height + 3u) / 4u; }

vec4 bspline(float t) {
  const float s = 1.0 - t;
  return vec4(s * s * s, 3.0 * t * t * t - 6.0 * t * t + 4.0, -3.0 * t * t * t + 3.0 * t * t + 3.0 * t + 1.0, t * t * t) /
         6.0;
}
vec4 bspline_slope(float t) {
  const float s = 1.0 - t;
  return vec4(-0.5 * s * s, 1.5 * t * t - 2.0 * t, -1.5 * t * t + t + 0.5, 0.5 * t * t);
}

// The mean and the gradient of the blurred source field at a pixel.
vec3 source_sample(vec2 pixel) {
  const vec2 q = (pixel + 0.5) / 4.0 - 0.5;
  const vec2 b = floor(q);
  const vec2 t = q - b;
  const vec4 wx = bspline(t.x), wy = bspline(t.y), dx = bspline_slope(t.x), dy = bspline_slope(t.y);
  const int sw = int(source_w()), sh = int(source_h());
  vec3 acc = vec3(0.0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const int x = clamp(int(b.x) + i - 1, 0, sw - 1), y = clamp(int(b.y) + j - 1, 0, sh - 1);
      const float v = source_field[y * sw + x];
      acc += v * vec3(wx[i] * wy[j], dx[i] * wy[j], wx[i] * dy[j]);
    }
  return acc;
}

struct Domain {
  vec2 p;
  float fp;
  float pull;
  float flow;
};

Domain material_domain(vec2 pixel) {
  const float S = clamp(P.scale, 8.0, max(8.0, float(min(P.width, P.height))));
  Domain d;
  vec2 p = pixel / S;
  if (P.anisotropy > 0.0001) {
    const vec2 axis = vec2(cos(P.aniso_angle), sin(P.aniso_angle));
    const vec2 across = vec2(-axis.y, axis.x);
    const float a = dot(p, axis) / (1.0 + 3.0 * P.anisotropy), c = dot(p, across) * (1.0 + 0.8 * P.anisotropy);
    p = a * axis + c * across;
  }
  const float flow = clamp(P.warp, 0.0, 1.0);
  const float theta = TAU * P.phase;
  const float reach = 0.28 + 0.18 * flow;
  if (P.phase != 0.0) {
    const vec2 w = vec2(sin(theta), (1.0 - cos(theta)) / 2.0);
    const vec2 mid = p + flow_velocity(p, w) * reach * 0.5;
    p += flow_velocity(mid, w) * reach;
  }
  if (flow > 0.0 && P.warp_scale > 0.0)
    for (uint k = 0u; k < P.warp_iterations; ++k) {
      const float fk = float(k);
      p += swirl(p + fk * vec2(4.7, 2.3), 0.071 * fk) * flow * P.warp_scale * 0.52 / (1.0 + 0.65 * fk);
    }
  d.pull = 0.0;
  if (P.source_influence > 0.0) {
    const vec3 s = source_sample(pixel);
    p += s.yz * (0.12 * S / 4.0) * P.source_influence * 0.55;
    d.pull = (s.x - 0.5) * P.source_influence;
  }
  d.fp = (pow(1.0 + 0.35 * flow * P.warp_scale, float(P.warp_iterations)) *
              (1.0 + reach * (abs(sin(theta)) + (1.0 - cos(theta)) / 2.0) * 3.0) +
          0.35 * P.source_influence) *
         (1.0 + 0.8 * P.anisotropy) / S;
  d.p = p;
  d.flow = flow;
  return d;
}

float pattern_value(Domain dm) {
  const vec2 p = dm.p, dr = vec2(1.0, 0.0);
  const float fp = dm.fp, pull = dm.pull;
  const float r = clamp(P.inhibition, 0.0, 1.0), t = clamp(P.ridge_sharpness, 0.5, 6.0), b = clamp(P.field_blend, 0.0, 1.0);
  const float n = coherent_noise(1.05 * p + vec2(0.28, 0.0), P.seed + 307u);
  float v;
  switch (P.pattern) {
    case 0u: {
      const vec3 c1 = cellular(p * (0.90 + 0.30 * r) + 0.08 * dr, 31u);
      const vec3 c2 = cellular(1.85 * p - 0.08 * dr + vec2(13.7, 5.2), 79u);
      const float membrane = smoothstep(0.025, 0.14, c1.y - c1.x);
      const float interior = 1.0 - smoothstep(0.28, 0.68, mix(c1.x, c2.x, 0.25 * b) + 0.035 * n - 0.08 * pull);
      v = membrane * interior;
      break;
    }
    case 2u: {
      const vec3 a = cellular(p * (0.95 + 0.25 * r) + 0.08 * dr, 31u);
      const vec3 c = cellular(1.85 * p - 0.10 * dr + vec2(13.7, 5.2), 79u);
      const float edge = mix(a.y - a.x, c.y - c.x, 0.28 * b);
      const float branch = 1.0 - smoothstep(0.06, 0.20, abs(edge - 0.16 + 0.08 * n - 0.10 * pull) * sqrt(t));
      const float pores = 1.0 - smoothstep(0.18, 0.55, c.x);
      v = max(branch, 0.32 * r * pores);
      break;
    }
    case 3u: {
      const vec3 a = cellular(1.15 * p + 0.08 * dr, 31u);
      const vec3 c = cellular(1.90 * p - 0.08 * dr + vec2(13.7, 5.2), 79u);
      const float edge = mix(a.y - a.x, c.y - c.x, 0.24 * b);
      const float w = (0.035 + 0.045 * r) / sqrt(t);
      const float strand = 1.0 - smoothstep(max(0.0, w - 0.7 * fp), w + 0.7 * fp, edge + 0.018 * n);
      v = strand * (0.78 + 0.22 * filtered_sine(0.6 * n, fp)) + 0.10 * pull;
      break;
    }
    case 4u: {
      const float wave = 0.5 + 0.5 * filtered_sine(n * (0.95 + 0.45 * r), 1.4 * fp);
      const float ridge = clamp(1.0 - abs(n * t), 0.0, 1.0);
      v = mix(wave, ridge, 0.32 * b) + 0.16 * pull;
      break;
    }
    case 5u: {
      const vec3 a = cellular(p * (0.85 + 0.22 * r) + 0.07 * dr, 31u);
      const float body = 1.0 - smoothstep(0.12, 0.68, a.x + 0.06 * n - 0.10 * pull);
      const float halo = smoothstep(0.10, 0.30, a.x) * (1.0 - smoothstep(0.38, 0.72, a.x));
      v = max(body, 0.58 * r * halo);
      break;
    }
    case 6u: {
      const float bend = coherent_noise(0.52 * p + 0.16 * dr + vec2(11.4, 3.8), P.seed + 401u);
      const float carrier = 0.42 * p.x + 0.17 * p.y + bend * (0.55 + 0.35 * r);
      const float veins = periodic_line(carrier, (0.035 + 0.025 * r) / sqrt(t), fp * (0.65 + 0.20 * r));
      const float mineral = coherent_noise(0.70 * p - 0.12 * dr + vec2(4.1, 8.6), P.seed + 503u);
      v = 0.74 + 0.17 * n + 0.18 * b * mineral - 0.60 * veins + 0.10 * pull;
      break;
    }
    case 7u: {
      const float grain = coherent_noise(p * vec2(0.38, 1.15) + 0.10 * dr, P.seed + 503u);
      const vec2 q = p * vec2(0.25, 0.85) + vec2(0.24 * grain, 0.06 * n);
      const float rings = length(q) * (0.65 + 0.32 * r) + 0.12 * grain;
      v = 0.52 + 0.24 * filtered_sine(rings, 1.2 * fp) - 0.24 * b * periodic_line(rings + 0.05 * grain, 0.055, 1.3 * fp) +
          0.08 * pull;
      break;
    }
    case 8u: {
      const vec3 a = cellular(p * (0.85 + 0.30 * r) + 0.07 * dr, 31u);
      const float w = (0.045 + 0.055 * r) / sqrt(t);
      const float crack = 1.0 - smoothstep(max(0.0, w - fp), w + fp, a.y - a.x);
      const float chamber = 1.0 - smoothstep(0.20, 0.86, a.x);
      const float heat = 0.5 + 0.5 * filtered_sine(0.70 * n, fp);
      v = max(crack * (0.72 + 0.28 * r), 0.66 * b * chamber * heat);
      break;
    }
    case 9u: {
      const vec2 shimmer = swirl(0.80 * p + 0.12 * dr, 0.0) * (0.14 + 0.18 * dm.flow);
      const vec3 a = cellular((p + shimmer) * (1.25 + 0.50 * r), 149u);
      const float w = (0.045 + 0.045 * r) / sqrt(t);
      const float crossings = 1.0 - smoothstep(max(0.0, w - fp), w + fp, a.y - a.x);
      const float focus = pow(clamp(1.0 - a.x, 0.0, 1.0), 2.0);
      v = mix(crossings, max(crossings, 0.62 * focus), b) + 0.10 * pull;
      break;
    }
    case 10u: {
      const float height = clamp(0.5 + 0.48 * n + 0.18 * pull, 0.0, 1.0);
      const float levels = 4.0 + 4.0 * r;
      v = mix(height, periodic_line(height * levels, 0.055, 0.85 * fp * levels), 0.45 + 0.38 * b);
      break;
    }
    default: {  // 1, veils
      const float second = coherent_noise(0.72 * p - 0.18 * dr + vec2(7.4, 3.2), P.seed + 401u);
      const float w = (0.06 + 0.05 * r) / sqrt(t);
      const float sigma = sqrt(w * w + fp * fp / 12.0);
      const float wf = 0.8 * w;
      const float sigma_f = sqrt(wf * wf + fp * fp / 12.0);
      const float fold = (n + 0.12 * second - 0.16 * pull) / sigma;
      const float underfold = (second + 0.18 * n + 0.16 - 0.10 * pull) / sigma_f;
      const float primary = (w / sigma) * exp(-fold * fold / 2.0);
      const float secondary = (wf / sigma_f) * exp(-underfold * underfold / 2.0);
      v = 1.0 - (1.0 - 0.70 * primary) * (1.0 - 0.50 * b * secondary);
      break;
    }
  }
  if (P.output_mode != 9u)
    v += fractal(3.4 * p + vec2(0.32, 0.0), P.seed + 733u, fp * 3.4) * clamp((P.detail - 1.0) / 3.0, 0.0, 1.0) * 0.065;
  v = clamp(v, 0.0, 1.0);
  v = clamp((v - 0.5) * clamp(P.sharpness, 0.2, 4.0) + 0.5, 0.0, 1.0);
  return pow(clamp((v - 0.5) * P.contrast + 0.5, 0.0, 1.0), 1.0 / max(0.05, P.gamma));
}

#endif
