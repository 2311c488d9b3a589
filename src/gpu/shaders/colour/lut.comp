#version 450
// A colour table on every pixel: per-channel lookups for a one-dimensional table, trilinear
// interpolation for a cube (red fastest), blended over the pixel by the strength. Alpha passes.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer LutParams {
  uint width;
  uint height;
  uint lut_size;
  uint lut_kind;
  float strength;
  float pad0;
  float pad1;
  float pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Rows { vec4 rows[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

// a + t (b - a), as the CPU interpolates (mix() rounds otherwise).
vec3 lerp3(vec3 a, vec3 b, float t) {
  precise vec3 o = a + t * (b - a);
  return o;
}

vec4 row(uint r, uint g, uint b) {
  uint n = p.lut_size;
  return rows[r + n * (g + n * b)];
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  uint n = p.lut_size;
  precise vec3 unit = clamp(c.rgb / 255.0, 0.0, 1.0);
  precise vec3 f = unit * float(n - 1u);
  uvec3 i0 = min(uvec3(floor(f)), uvec3(n - 1u));
  uvec3 i1 = min(i0 + 1u, uvec3(n - 1u));
  precise vec3 d = f - vec3(i0);
  precise vec3 v;
  if (p.lut_kind == 1u) {
    v.r = rows[i0.r].r + d.r * (rows[i1.r].r - rows[i0.r].r);
    v.g = rows[i0.g].g + d.g * (rows[i1.g].g - rows[i0.g].g);
    v.b = rows[i0.b].b + d.b * (rows[i1.b].b - rows[i0.b].b);
  } else {
    precise vec3 c00 = lerp3(row(i0.r, i0.g, i0.b).rgb, row(i1.r, i0.g, i0.b).rgb, d.r);
    precise vec3 c10 = lerp3(row(i0.r, i1.g, i0.b).rgb, row(i1.r, i1.g, i0.b).rgb, d.r);
    precise vec3 c01 = lerp3(row(i0.r, i0.g, i1.b).rgb, row(i1.r, i0.g, i1.b).rgb, d.r);
    precise vec3 c11 = lerp3(row(i0.r, i1.g, i1.b).rgb, row(i1.r, i1.g, i1.b).rgb, d.r);
    v = lerp3(lerp3(c00, c10, d.g), lerp3(c01, c11, d.g), d.b);
  }
  float s = clamp(p.strength, 0.0, 1.0);
  // The CPU's byte: truncation of (value * 255 + 0.5) held to 0..255.
  precise vec3 o = (unit + (v - unit) * s) * 255.0 + 0.5;
  uvec3 b = uvec3(clamp(o, 0.0, 255.0));
  out_pixels[i] = b.r | (b.g << 8) | (b.b << 16) | (in_pixels[i] & 0xFF000000u);
}
