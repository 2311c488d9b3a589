// What the texture generator kernels share: the lattice hash, Perlin noise turned by the phase,
// the fractal sum, the animated cell sites and truncating packing. The kernels read no image.

uint tex_hash(int x, int y, uint seed) {
  uint h = (uint(x) * 73856093u) ^ (uint(y) * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

float tex_hash01(int x, int y, uint seed) { return float(tex_hash(x, y, seed)) / 4294967295.0; }

float tex_fade(float t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

float tex_gradient(uint h, vec2 d, float c, float s) {
  float x = d.x * c + d.y * s, y = -d.x * s + d.y * c;
  switch (h & 3u) {
    case 0u: return x + y;
    case 1u: return -x + y;
    case 2u: return x - y;
    default: return -x - y;
  }
}

// -1..1; the corner gradients turn in place by phase * 2 pi.
float tex_perlin(vec2 p, uint seed, float phase) {
  vec2 f = floor(p);
  int ix = int(f.x), iy = int(f.y);
  vec2 d = p - f;
  float a = phase * 6.28318530718, c = cos(a), s = sin(a);
  float n00 = tex_gradient(tex_hash(ix, iy, seed), d, c, s);
  float n10 = tex_gradient(tex_hash(ix + 1, iy, seed), d - vec2(1.0, 0.0), c, s);
  float n01 = tex_gradient(tex_hash(ix, iy + 1, seed), d - vec2(0.0, 1.0), c, s);
  float n11 = tex_gradient(tex_hash(ix + 1, iy + 1, seed), d - vec2(1.0, 1.0), c, s);
  float u = tex_fade(d.x), v = tex_fade(d.y);
  float x0 = mix(n00, n01, v), x1 = mix(n10, n11, v);
  return clamp(mix(x0, x1, u) * 1.4142135, -1.0, 1.0);
}

float tex_fractal(vec2 p, uint octaves, float lacunarity, float persistence, uint seed, float phase) {
  uint n = clamp(octaves, 1u, 8u);
  float frequency = 1.0, amplitude = 1.0, sum = 0.0, norm = 0.0;
  for (uint i = 0u; i < n; ++i) {
    sum += tex_perlin(p * frequency, seed + i * 131071u, phase) * amplitude;
    norm += amplitude;
    frequency *= lacunarity;
    amplitude *= persistence;
  }
  return norm > 0.0 ? sum / norm : sum;
}

// A cell's site coordinate 0..1, swinging about the centre as the phase turns.
float tex_site(int cx, int cy, uint seed, float phase) {
  uint h = tex_hash(cx, cy, seed);
  float v = float(h) / 4294967295.0;
  if (phase == 0.0) return v;
  float a = phase * 6.28318530718, d = (h & 1u) != 0u ? 1.0 : -1.0;
  return clamp(0.5 + (v - 0.5) * cos(a) + sqrt(max(v * (1.0 - v), 0.0)) * sin(a) * d, 0.0, 1.0);
}

vec2 tex_feature_point(int cx, int cy, uint seed, float phase, float jitter, float cell) {
  float hx = tex_site(cx, cy, seed, phase), hy = tex_site(cx, cy, seed ^ 0x9E3779B9u, phase);
  return vec2((float(cx) + 0.5 + (hx - 0.5) * jitter) * cell, (float(cy) + 0.5 + (hy - 0.5) * jitter) * cell);
}

// Squared distance from p to the box a cell's feature point can lie in.
float tex_site_box_distance2(vec2 p, int cx, int cy, float jitter, float cell) {
  vec2 lo = (vec2(float(cx), float(cy)) + 0.5 - 0.5 * jitter) * cell;
  vec2 hi = (vec2(float(cx), float(cy)) + 0.5 + 0.5 * jitter) * cell;
  vec2 d = max(max(lo - p, p - hi), vec2(0.0));
  return dot(d, d);
}

// Truncating, and always opaque.
uint tex_pack(vec3 c) {
  uvec3 v = uvec3(clamp(c, 0.0, 1.0) * 255.0);
  return v.r | (v.g << 8) | (v.b << 16) | (255u << 24);
}

// The reflected ramp the phase walks a value 0..1 along.
float tex_phase_ramp(float t, float phase) {
  float x = t + phase * 2.0;
  return 1.0 - abs(1.0 - (x - 2.0 * trunc(x / 2.0)));
}
