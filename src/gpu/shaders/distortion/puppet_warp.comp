#version 450
// The puppet mesh drawn backwards: each pixel walks its 32 x 32 tile's triangle list, takes the
// deepest deformed triangle that covers it and samples the rest shape at the same barycentric
// place. The CPU twin is effects::draw_puppet_warp, in the same single precision.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer PuppetWarpParams {
  uint width;
  uint height;
  uint triangle_count;
  uint bilinear;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
// deformed A.xy B.xy | deformed C.xy, depth, pad | rest A.xy B.xy | rest C.xy, pad, pad
layout(std430, set = 0, binding = 3) readonly buffer Triangles { vec4 triangles[]; };
layout(std430, set = 0, binding = 4) readonly buffer Tiles { uint tiles[]; };

#include "pixel.glsl"

uint fetch(uint x, uint y) { return in_pixels[y * p.width + x]; }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint at = y * p.width + x;
  uint tiles_x = max((p.width + 31u) / 32u, 1u);
  uint tile = (y / 32u) * tiles_x + x / 32u;
  uint start = tiles[2u * tile], count = tiles[2u * tile + 1u];
  float px = float(x), py = float(y);
  bool found = false;
  precise vec2 s = vec2(0.0);
  for (uint k = 0u; k < count; ++k) {
    uint t = tiles[start + k];
    if (t >= p.triangle_count) continue;
    vec4 d0 = triangles[4u * t], d1 = triangles[4u * t + 1u], r0 = triangles[4u * t + 2u], r1 = triangles[4u * t + 3u];
    vec2 a = d0.xy, b = d0.zw, c = d1.xy;
    precise float den = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (!(abs(den) >= 1e-6)) continue;
    precise float w0 = ((b.y - c.y) * (px - c.x) + (c.x - b.x) * (py - c.y)) / den;
    precise float w1 = ((c.y - a.y) * (px - c.x) + (a.x - c.x) * (py - c.y)) / den;
    precise float w2 = 1.0 - w0 - w1;
    if (!(w0 >= -1e-4 && w1 >= -1e-4 && w2 >= -1e-4)) continue;
    // The list is in depth order, so the last covering triangle is the deepest.
    found = true;
    s = vec2(w0 * r0.x + w1 * r0.z + w2 * r1.x, w0 * r0.y + w1 * r0.w + w2 * r1.y);
  }
  float w = float(p.width), h = float(p.height);
  if (!found || !(s.x >= -1e-4 && s.x <= w - 1.0 + 1e-4 && s.y >= -1e-4 && s.y <= h - 1.0 + 1e-4)) {
    out_pixels[at] = 0u;
    return;
  }
  if (p.bilinear == 0u) {
    uint nx = uint(clamp(roundEven(s.x), 0.0, w - 1.0)), ny = uint(clamp(roundEven(s.y), 0.0, h - 1.0));
    out_pixels[at] = fetch(nx, ny);
    return;
  }
  float sx = clamp(s.x, 0.0, w - 1.0), sy = clamp(s.y, 0.0, h - 1.0);
  float fx = floor(sx), fy = floor(sy);
  precise float dx = sx - fx, dy = sy - fy;
  uint x0 = uint(fx), y0 = uint(fy), x1 = min(x0 + 1u, p.width - 1u), y1 = min(y0 + 1u, p.height - 1u);
  vec4 a = unpack_rgba(fetch(x0, y0)), b = unpack_rgba(fetch(x1, y0)), c = unpack_rgba(fetch(x0, y1)),
       d = unpack_rgba(fetch(x1, y1));
  precise vec4 top = a + (b - a) * dx, bottom = c + (d - c) * dx;
  precise vec4 v = top + (bottom - top) * dy;
  out_pixels[at] = pack_rgba(v);
}
