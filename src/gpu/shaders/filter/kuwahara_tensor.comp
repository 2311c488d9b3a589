#version 450
// The structure tensor's Sobel pass: luminance gradients (0..255 scale, clamped neighbours) as
// the products gx², gx·gy and gy².
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer KuwaharaTensorParams {
  uint width;
  uint height;
  uint _pad0;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer Gxx { float gxx[]; };
layout(std430, set = 0, binding = 3) buffer Gxy { float gxy[]; };
layout(std430, set = 0, binding = 4) buffer Gyy { float gyy[]; };

#include "pixel.glsl"

float lum(int x, int y) {
  x = clamp(x, 0, int(p.width) - 1);
  y = clamp(y, 0, int(p.height) - 1);
  vec4 c = unpack_rgba(in_pixels[uint(y) * p.width + uint(x)]);
  precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return l;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int ix = int(x), iy = int(y);
  float tl = lum(ix - 1, iy - 1), tc = lum(ix, iy - 1), tr = lum(ix + 1, iy - 1);
  float ml = lum(ix - 1, iy), mr = lum(ix + 1, iy);
  float bl = lum(ix - 1, iy + 1), bc = lum(ix, iy + 1), br = lum(ix + 1, iy + 1);
  precise float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
  precise float gy = (bl + 2.0 * bc + br) - (tl + 2.0 * tc + tr);
  uint i = y * p.width + x;
  precise float xx = gx * gx, xy = gx * gy, yy = gy * gy;
  gxx[i] = xx;
  gxy[i] = xy;
  gyy[i] = yy;
}
