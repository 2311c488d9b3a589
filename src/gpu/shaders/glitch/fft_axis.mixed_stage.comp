#version 450
// One Stockham stage of radix R (the specialisation constant) with span `axis.stage`: outputs in
// order, so no bit reversal is needed.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
layout(constant_id = 0) const int RADIX = 2;
#include "fft_axis.glsl"

void main() {
  const uint R = uint(RADIX);
  uint n = axis.n, span = axis.stage, B = n / R;
  uint index = gl_GlobalInvocationID.x;
  if (index >= B * axis.rows * 3u) return;
  uint row = index / B, butterfly = index % B, base = row * n;
  uint j = butterfly % span, offset = (butterfly / span) * (R * span) + j;
  bool inv = axis.inverse != 0u;
  float sign = inv ? 1.0 : -1.0;
  vec2 v[8];
  v[0] = src[base + butterfly];
  for (uint k = 1u; k < R; ++k)
    v[k] = cmul(src[base + butterfly + k * B], conj_if(root_at(j * k * (n / (R * span))), inv));
  vec2 o[8];
  if (R == 2u) {
    o[0] = v[0] + v[1];
    o[1] = v[0] - v[1];
  } else if (R == 3u) {
    vec2 a = v[1] + v[2], b = v[1] - v[2];
    vec2 t = v[0] - 0.5 * a, u = vec2(-b.y, b.x) * (sign * 0.8660254037844386);
    o[0] = v[0] + a;
    o[1] = t + u;
    o[2] = t - u;
  } else if (R == 5u) {
    vec2 a = v[1] + v[4], b = v[2] + v[3], c = v[1] - v[4], d = v[2] - v[3];
    vec2 t = v[0] + 0.30901699437494745 * a - 0.8090169943749473 * b;
    vec2 cu = 0.9510565162951535 * c + 0.5877852522924732 * d;
    vec2 u = vec2(-cu.y, cu.x) * sign;
    vec2 z = v[0] - 0.8090169943749473 * a + 0.30901699437494745 * b;
    vec2 cq = 0.5877852522924732 * c - 0.9510565162951535 * d;
    vec2 q = vec2(-cq.y, cq.x) * sign;
    o[0] = v[0] + a + b;
    o[1] = t + u;
    o[4] = t - u;
    o[2] = z + q;
    o[3] = z - q;
  } else {
    for (uint i = 0u; i < R; ++i) {
      vec2 s = v[0];
      for (uint k = 1u; k < R; ++k) s += cmul(v[k], conj_if(root_at((k * i * B) % n), inv));
      o[i] = s;
    }
  }
  for (uint i = 0u; i < R; ++i) dst[base + offset + i * span] = o[i];
}
