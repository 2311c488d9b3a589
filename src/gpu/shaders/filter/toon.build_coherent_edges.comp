#version 450
// The enhanced toon's edge field: the Sobel magnitude of the smoothed luminance, drawn toward
// the agreement of the neighbours' gradients, through the edge threshold's ramp.
#extension GL_GOOGLE_include_directive : require
#include "toon.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int ix = int(x), iy = int(y);
  vec2 g = toon_gradient(ix, iy);
  float m = clamp(length(g) * 0.25, 0.0, 1.0);
  float edge = m;
  if (p.aa_samples >= 2u && m > 0.000001) {
    vec2 d = g / length(g);
    float sum = m, count = 1.0;
    ivec2 around[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
    int used = p.aa_samples >= 4u ? 4 : 2;
    for (int k = 0; k < used; ++k) {
      vec2 gi = toon_gradient(ix + around[k].x, iy + around[k].y);
      sum += length(gi) * 0.25 * max(dot(d, normalize(gi + 0.000001)), 0.0);
      count += 1.0;
    }
    edge = m + (sum / count - m) * clamp(p.coherence, 0.0, 1.0);
  }
  edge_field[y * p.width + x] = smoothstep(p.edge_threshold, min(p.edge_threshold + 0.14, 1.0), edge);
}
