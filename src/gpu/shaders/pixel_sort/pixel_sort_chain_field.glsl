// The direction field the chain claim walks, as the CPU path builder samples it: the CPU's
// noise fields from its permutation tables or the analytical field of `p`, snapped to the angle
// buckets, stepped by RK4. Needs the chain claim's bindings.
#include "pixel_sort_field_analytic.glsl"

// The CPU's table noise (gradient noise over a shuffled byte table per octave, eight gradient
// directions), in single precision.
uint perm(uint octave, uint i) { return permutation[octave * 256u + (i & 255u)]; }

// Written without a switch: some drivers end the enclosing loops after a switch that returns.
float corner(uint hash, float x, float y) {
  const uint h = hash & 7u;
  const float axis = (h & 1u) == 0u ? (h < 2u ? x : y) : -(h < 2u ? x : y);
  const float sx = h == 4u || h == 5u ? x : -x, sy = h == 4u || h == 6u ? y : -y;
  return h < 4u ? axis : 0.70710678 * (sx + sy);
}

float fade(float t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

float table_noise(uint o, float x, float y) {
  const float fx = floor(x), fy = floor(y);
  const uint ix = uint(int(fx)) & 255u, iy = uint(int(fy)) & 255u;
  const float dx = x - fx, dy = y - fy;
  const float n00 = corner(perm(o, perm(o, ix) + iy), dx, dy);
  const float n10 = corner(perm(o, perm(o, ix + 1u) + iy), dx - 1.0, dy);
  const float n01 = corner(perm(o, perm(o, ix) + iy + 1u), dx, dy - 1.0);
  const float n11 = corner(perm(o, perm(o, ix + 1u) + iy + 1u), dx - 1.0, dy - 1.0);
  const float u = fade(dx), v = fade(dy);
  const float a = n00 + u * (n10 - n00), b = n01 + u * (n11 - n01);
  return clamp((a + v * (b - a)) * 1.4142135623730951, -1.0, 1.0);
}

float table_fbm(float px, float py) {
  const uint octaves = clamp(p.octaves, 1u, 8u);
  float sum = 0.0, amplitude = 0.5;
  for (uint o = 0u; o < octaves; ++o) {
    sum += amplitude * table_noise(o, px, py);
    px *= 2.0943951023931953;
    py *= 2.0943951023931953;
    amplitude *= 0.5;
  }
  return sum * c.noise_scale;
}

float fbm_at(float x, float y) { return table_fbm(x / p.feature_size, y / p.feature_size); }

vec2 inner_direction(vec2 q) {
  if (c.source == 0u) {
    const float theta = (fbm_at(q.x, q.y) * 3.1415927) * 2.0;
    return vec2(cos(theta), sin(theta));
  }
  if (c.source == 1u) {
    const float gx = (fbm_at(q.x + 1.0, q.y) - fbm_at(q.x - 1.0, q.y)) * 0.5;
    const float gy = (fbm_at(q.x, q.y + 1.0) - fbm_at(q.x, q.y - 1.0)) * -0.5;
    const float len = sqrt(gx * gx + gy * gy);
    return len < 1e-6 ? vec2(0.0) : vec2(gy / len, gx / len);
  }
  return ps_analytic_direction(q);
}

vec2 direction(vec2 q) {
  const vec2 v = inner_direction(q);
  if (c.directions == 0u || dot(v, v) < 1e-6) return v;
  const float k = c.directions < 3u ? 2.0 : float(c.directions);
  const float step = 6.2831855 / k;
  const float t = atan(v.y, v.x) / step;
  const float theta = step * (sign(t) * floor(abs(t) + 0.5));  // rounds half away from zero
  return vec2(cos(theta), sin(theta));
}

// The four stages from one call site of the field in a loop: the field holds every source
// inlined, which the driver would otherwise compile four times over.
bool rk4(inout vec2 q, float h) {
  const float half_h = h / 2.0;
  vec2 k[4];
  vec2 at = q;
  for (int i = 0; i < 4; ++i) {
    k[i] = direction(at);
    if (i == 0 && dot(k[0], k[0]) < 1e-6) return false;
    at = q + (i < 2 ? half_h : h) * k[i];
  }
  q += h * (k[0] + 2.0 * k[1] + 2.0 * k[2] + k[3]) / 6.0;
  return true;
}
