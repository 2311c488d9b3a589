#version 450
// Each bin scaled by its radial band's gain (a hard step between band centres, or a cross-fade
// `window_falloff` bands wide), and within the band range its phase pulled toward a seeded angle.
#extension GL_GOOGLE_include_directive : require
#include "fft_eq.glsl"

uint hash_finish(uint h) {
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = params.width, h = params.height;
  if (x >= w || y >= h || params.band_count == 0u) return;
  float fx = float(min(int(x), int(w) - int(x))), fy = float(min(int(y), int(h) - int(y)));
  float half_w = float(w / 2u), half_h = float(h / 2u);
  float r_max = max(sqrt(half_w * half_w + half_h * half_h), 1.0);
  float r = clamp(sqrt(fx * fx + fy * fy) / r_max, 0.0, 1.0);
  float bc = float(max(int(params.band_count) - 1, 0));
  float p = (params.use_log_spacing != 0u ? log(1.0 + 64.0 * r) / log(65.0) : r) * bc;
  float hw = params.window_falloff * 0.5, g;
  if (hw <= 0.0 || params.band_count <= 1u) {
    g = band_gain_at(int(roundEven(clamp(p, 0.0, bc))));
  } else {
    float lo = floor(p), f = p - lo, d = abs(f - 0.5);
    float lo_gain = band_gain_at(int(clamp(lo, 0.0, bc))), hi_gain = band_gain_at(int(clamp(lo + 1.0, 0.0, bc)));
    if (d >= hw) {
      g = f < 0.5 ? lo_gain : hi_gain;
    } else {
      float near = f < 0.5 ? lo_gain : hi_gain, far = f < 0.5 ? hi_gain : lo_gain;
      g = far + (near - far) * (0.5 + (d / max(hw, 1e-6)) * 0.5);
    }
  }
  int band = int(roundEven(p));
  bool scramble = params.phase_scramble > 0.0 && (x | y) != 0u && params.phase_lo <= band && band <= params.phase_hi;
  uint count = w * h, at = y * w + x;
  for (uint c = 0u; c < 3u; ++c) {
    vec2 z = work_buf[c * count + at] * g;
    float magnitude = length(z);
    if (scramble && magnitude > 0.0) {
      uint hash = hash_finish(x * 0x27d4eb2du + y * 0x165667b1u + c * 0x9e3779b9u + params.phase_seed * 0x85ebca6bu);
      float theta = float(hash) / 4294967295.0 * 6.28318530718;
      z += (magnitude * vec2(cos(theta), sin(theta)) - z) * params.phase_scramble;
    }
    work_buf[c * count + at] = z;
  }
}
