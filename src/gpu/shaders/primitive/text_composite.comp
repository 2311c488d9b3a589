#version 450
// Text composite: the text's raster (straight RGBA8) taken back through its placement, sampled
// bilinearly and laid over the layer. Every operation is written in the order of the CPU rows in
// text/text_composite.cpp and precise, so the two walks agree.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel.glsl"

layout(std430, set = 0, binding = 0) readonly buffer TextParams {
  uint width;
  uint height;
  uint off_w;
  uint off_h;
  uint scroll_mode;  // 0 none, 1 horizontal, 2 vertical
  uint _pad0;
  uint _pad1;
  uint _pad2;
  vec4 transform_a;  // target x, y on the layer; pivot x, y in the raster
  vec4 transform_b;  // cos, sin, 1 / scale x, 1 / scale y
  vec4 scroll;       // scroll x, y in raster pixels
} P;

layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Offscreen { uint off_pixels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

// C's fmod made non-negative, and 0 where rounding lands it on n.
float wrap_into(float x, float n) {
  precise float r = x - n * trunc(x / n);
  if (r < 0.0) r += n;
  return r >= n ? 0.0 : r;
}

vec4 tap(int x, int y) { return unpack_rgba(off_pixels[uint(y) * P.off_w + uint(x)]); }

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= P.width || id.y >= P.height) return;
  uint i = id.y * P.width + id.x;
  uint src = in_pixels[i];
  out_pixels[i] = src;
  int rw = int(P.off_w), rh = int(P.off_h);
  float frw = float(rw), frh = float(rh);
  precise float l = float(id.x) + 0.5 - P.transform_a.x;
  precise float m = float(id.y) + 0.5 - P.transform_a.y;
  float c = P.transform_b.x, s = P.transform_b.y;
  precise float u = P.transform_a.z + P.transform_b.z * (l * c + m * s);
  precise float v = P.transform_a.w + P.transform_b.w * (m * c - l * s);
  if (!(u >= -0.5 && v >= -0.5 && u < frw - 0.5 && v < frh - 0.5)) return;
  int x0, x1, y0, y1;
  precise float fx, fy;
  if (P.scroll_mode == 1u) {
    float uu = wrap_into(u + P.scroll.x, frw);
    x0 = int(floor(uu));
    x1 = (x0 + 1) % rw;
    fx = uu - floor(uu);
  } else {
    x0 = int(floor(u));
    fx = u - float(x0);
    x1 = min(x0 + 1, rw - 1);
  }
  if (P.scroll_mode == 2u) {
    float vv = wrap_into(v + P.scroll.y, frh);
    y0 = int(floor(vv));
    y1 = (y0 + 1) % rh;
    fy = vv - floor(vv);
  } else {
    y0 = int(floor(v));
    fy = v - float(y0);
    y1 = min(y0 + 1, rh - 1);
  }
  x0 = clamp(x0, 0, rw - 1);
  x1 = clamp(x1, 0, rw - 1);
  y0 = clamp(y0, 0, rh - 1);
  y1 = clamp(y1, 0, rh - 1);
  vec4 p00 = tap(x0, y0), p10 = tap(x1, y0), p01 = tap(x0, y1), p11 = tap(x1, y1);
  precise vec4 top = p00 + (p10 - p00) * fx;
  precise vec4 sample_ = top + fy * ((p01 + (p11 - p01) * fx) - top);
  precise float a = sample_.a / 255.0;
  if (a <= 0.0) return;
  vec4 dst = unpack_rgba(src);
  precise float d = dst.a / 255.0;
  precise float o = a + (1.0 - a) * d;
  if (o <= 0.0) return;
  precise vec3 rgb = max((sample_.rgb * a + (1.0 - a) * d * dst.rgb) / o, vec3(0.0));
  precise float alpha = o * 255.0;
  // Truncated, not rounded: the CPU rows' byte conversion.
  uvec4 q = uvec4(clamp(vec4(rgb, alpha), vec4(0.0), vec4(255.0)));
  out_pixels[i] = q.r | (q.g << 8) | (q.b << 16) | (q.a << 24);
}
