#version 450
// The crop window turned about its anchor, the canvas turned and flipped, sampled bilinearly with
// transparent outside the input; the CPU twin is gpu::crop_cpu, in the same single precision.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer CropParams {
  uint in_width;
  uint in_height;
  uint out_width;
  uint out_height;
  float rect_w;
  float rect_h;
  float anchor_local_x;
  float anchor_local_y;
  float anchor_world_x;
  float anchor_world_y;
  float cos_t;
  float sin_t;
  uint canvas_rotate;
  uint flip_horizontal;
  uint flip_vertical;
  uint pad;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

vec4 tap(float x, float y) {
  if (x < 0.0 || y < 0.0 || x >= float(p.in_width) || y >= float(p.in_height)) return vec4(0.0);
  return unpack_rgba(in_pixels[uint(y) * p.in_width + uint(x)]);
}

void main() {
  uint ox = gl_GlobalInvocationID.x, oy = gl_GlobalInvocationID.y;
  if (ox >= p.out_width || oy >= p.out_height) return;
  precise float px = float(ox) + 0.5, py = float(oy) + 0.5;
  if (p.flip_horizontal != 0u) px = float(p.out_width) - px;
  if (p.flip_vertical != 0u) py = float(p.out_height) - py;
  precise float rx = px, ry = py;
  if (p.canvas_rotate == 1u) {
    rx = py;
    ry = p.rect_h - px;
  } else if (p.canvas_rotate == 2u) {
    rx = p.rect_w - px;
    ry = p.rect_h - py;
  } else if (p.canvas_rotate == 3u) {
    rx = p.rect_w - py;
    ry = px;
  }
  precise float dx = rx - p.anchor_local_x, dy = ry - p.anchor_local_y;
  precise float sx = p.cos_t * dx - p.sin_t * dy + p.anchor_world_x;
  precise float sy = p.sin_t * dx + p.cos_t * dy + p.anchor_world_y;
  uint i = oy * p.out_width + ox;
  if (!(sx >= 0.0 && sy >= 0.0 && sx < float(p.in_width) && sy < float(p.in_height))) {
    out_pixels[i] = 0u;
    return;
  }
  precise float fx = sx - 0.5, fy = sy - 0.5;
  float x0 = floor(fx), y0 = floor(fy);
  precise float tx = fx - x0, ty = fy - y0;
  vec4 a = tap(x0, y0), b = tap(x0 + 1.0, y0), c = tap(x0, y0 + 1.0), d = tap(x0 + 1.0, y0 + 1.0);
  precise vec4 top = a + (b - a) * tx, bottom = c + (d - c) * tx;
  precise vec4 v = top + (bottom - top) * ty;
  out_pixels[i] = pack_rgba(v);
}
