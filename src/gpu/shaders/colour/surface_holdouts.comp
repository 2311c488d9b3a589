#version 450
// The shared resident kernel of the surface effects: kernel 1 is the vignette (a colour blended
// in outside an ellipse or rectangle with a smoothstep edge); any other id copies the pixel.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer SurfaceHoldoutsParams {
  uint kernel_id;
  uint width;
  uint height;
  uint mode;  // 1 rectangle, 0 ellipse
  vec4 a;     // amount, inner, rx, ry
  vec4 b;     // cx, cy
  vec4 c;     // colour on the 0..255 scale
  vec4 d;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

float smoothstep_cpu(float inner, float d) {
  if (inner >= 1.0) return d >= 1.0 ? 1.0 : 0.0;
  precise float t = clamp((d - inner) / (1.0 - inner), 0.0, 1.0);
  precise float m = t * t * (3.0 - 2.0 * t);
  return m;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  if (p.kernel_id != 1u) {
    out_pixels[i] = in_pixels[i];
    return;
  }
  precise float nx = (float(x) + 0.5 - p.b.x) / p.a.z;
  precise float ny = (float(y) + 0.5 - p.b.y) / p.a.w;
  precise float dist = p.mode == 1u ? max(abs(nx), abs(ny)) : sqrt(nx * nx + ny * ny);
  precise float t = smoothstep_cpu(p.a.y, dist) * p.a.x;
  vec4 src = unpack_rgba(in_pixels[i]);
  precise vec4 o = (1.0 - t) * src + t * p.c;
  out_pixels[i] = pack_rgba(o);
}
