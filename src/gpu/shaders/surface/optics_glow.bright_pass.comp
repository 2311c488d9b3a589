#version 450
// The light a layer gives off, premultiplied by its alpha: the smoothstep knee or the highlight
// excess, one channel a field component.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "optics_glow.glsl"
layout(std430, set = 0, binding = 4) buffer FieldOut { vec4 field_out[]; };

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  float t = linear_threshold();
  float knee = max(p.softness, 0.001) * max(1.0 - t, 0.001);
  float lo = t * (1.0 - p.softness), hi = max(t, lo + 0.001);
  vec3 c = decoded_at(i);
  vec3 o;
  if (p.quality_model == 1u) {
    o = highlight_excess(c, t, knee);
  } else {
    o = c * smoothstep(lo, hi, luminance(c));
  }
  field_out[i] = vec4(o * alpha_at(i), 0.0);
}
