// The gradient noise of the mosh effects and the pixel scatter, in the CPU lanes' arithmetic:
// lattice hash, four diagonal gradients, quintic fade, scaled by sqrt 2 and clamped. The
// including shader provides lerp.

uint dm_hash3(uint x, uint y, uint seed) {
  uint h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  return h ^ (h >> 16);
}

float dm_grad_dot(uint h, float x, float y) {
  uint k = h & 3u;
  if (k == 0u) return x + y;
  if (k == 1u) return -x + y;
  if (k == 2u) return x - y;
  return -x - y;
}

float dm_fade(float t) {
  precise float r = t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
  return r;
}

float mosh_perlin2(float px, float py, uint seed) {
  float fx = floor(px), fy = floor(py);
  uint xi = uint(int(fx)), yi = uint(int(fy));
  precise float xf = px - fx, yf = py - fy;
  float n00 = dm_grad_dot(dm_hash3(xi, yi, seed), xf, yf);
  float n10 = dm_grad_dot(dm_hash3(xi + 1u, yi, seed), xf - 1.0, yf);
  float n01 = dm_grad_dot(dm_hash3(xi, yi + 1u, seed), xf, yf - 1.0);
  float n11 = dm_grad_dot(dm_hash3(xi + 1u, yi + 1u, seed), xf - 1.0, yf - 1.0);
  float u = dm_fade(xf), v = dm_fade(yf);
  precise float r = lerp(lerp(n00, n01, v), lerp(n10, n11, v), u) * 1.4142135;
  return clamp(r, -1.0, 1.0);
}

// The angle of the noise at a point, as a unit vector.
vec2 noise_flow(float px, float py, uint seed) {
  precise float angle = mosh_perlin2(px, py, seed) * 6.28318530718;
  return vec2(cos(angle), sin(angle));
}
