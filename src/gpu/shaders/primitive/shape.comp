#version 450
// Shape: bounded signed-distance primitives composited over the layer in table order. Every
// operation is written out (no length, dot or smoothstep) and precise, so the CPU rows of
// gpu/primitive/shape_kernel.cpp give the same bytes.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel.glsl"

layout(std430, set = 0, binding = 0) readonly buffer ShapeParams {
  uint width;
  uint height;
  uint shape_count;
  uint _pad0;
} P;

struct ShapePrimitive {
  vec4 geom;      // cx, cy, hx, hy
  vec4 misc;      // bounding half-size, stroke width, cos, sin
  vec4 softness;  // feather
  vec4 color;     // r, g, b, effective alpha
  uvec4 tags;     // kind, fill, anti-alias, vertex count
  vec2 verts[32];
};

layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Shapes { ShapePrimitive shapes[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

const uint KIND_ELLIPSE = 1u;
const uint KIND_LINE = 2u;
const float FAR = 3.40282347e38;

float box_distance(float lx, float ly, float hx, float hy) {
  precise float qx = abs(lx) - hx;
  precise float qy = abs(ly) - hy;
  precise float mx = max(qx, 0.0);
  precise float my = max(qy, 0.0);
  precise float d = sqrt(mx * mx + my * my) + min(max(qx, qy), 0.0);
  return d;
}

float ellipse_distance(float lx, float ly, float hx, float hy) {
  if (hx <= 0.0 || hy <= 0.0) return FAR;
  precise float ax = lx / hx;
  precise float ay = ly / hy;
  precise float k0 = sqrt(ax * ax + ay * ay);
  precise float bx = lx / (hx * hx);
  precise float by = ly / (hy * hy);
  precise float k1 = sqrt(bx * bx + by * by);
  if (k1 <= 1e-12) return -min(hx, hy);
  precise float d = k0 * (k0 - 1.0) / k1;
  return d;
}

float polygon_distance(uint s, float px, float py, uint n) {
  if (n < 3u) return FAR;
  precise float w0x = px - shapes[s].verts[0].x;
  precise float w0y = py - shapes[s].verts[0].y;
  precise float d2 = w0x * w0x + w0y * w0y;
  float sgn = 1.0;
  uint j = n - 1u;
  for (uint i = 0u; i < n; j = i, ++i) {
    vec2 vi = shapes[s].verts[i];
    vec2 vj = shapes[s].verts[j];
    precise float ex = vj.x - vi.x;
    precise float ey = vj.y - vi.y;
    precise float wx = px - vi.x;
    precise float wy = py - vi.y;
    precise float len2 = ex * ex + ey * ey;
    precise float t = len2 > 0.0 ? clamp((wx * ex + wy * ey) / len2, 0.0, 1.0) : 0.0;
    precise float bx = wx - ex * t;
    precise float by = wy - ey * t;
    d2 = min(d2, bx * bx + by * by);
    bool c1 = py >= vi.y;
    bool c2 = py < vj.y;
    precise float cross_a = ex * wy;
    precise float cross_b = ey * wx;
    bool c3 = cross_a > cross_b;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sgn = -sgn;
  }
  precise float d = sgn * sqrt(d2);
  return d;
}

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= P.width || id.y >= P.height) return;
  uint i = id.y * P.width + id.x;
  uint src = in_pixels[i];
  vec4 dst = unpack_rgba(src) / 255.0;
  bool painted = false;
  precise float px = float(id.x) + 0.5;
  precise float py = float(id.y) + 0.5;
  for (uint s = 0u; s < P.shape_count; ++s) {
    vec4 geom = shapes[s].geom;
    vec4 misc = shapes[s].misc;
    uvec4 tags = shapes[s].tags;
    precise float dx = px - geom.x;
    precise float dy = py - geom.y;
    if (abs(dx) > misc.x || abs(dy) > misc.x) continue;
    precise float lx = dx * misc.z + dy * misc.w;
    precise float ly = -dx * misc.w + dy * misc.z;
    precise float d;
    if (tags.x == KIND_ELLIPSE) {
      d = ellipse_distance(lx, ly, geom.z, geom.w);
    } else if (tags.x >= 3u) {
      d = polygon_distance(s, lx, ly, min(tags.w, 32u));
    } else {
      d = box_distance(lx, ly, geom.z, geom.w);
    }
    if (tags.y == 0u && tags.x != KIND_LINE) {
      precise float half_w = misc.y * 0.5;
      d = abs(d + half_w) - half_w;
    }
    float soft = shapes[s].softness.x;
    precise float coverage;
    if (soft > 0.0) {
      precise float t = clamp((soft - d) / (2.0 * soft), 0.0, 1.0);
      coverage = t * t * (3.0 - 2.0 * t);
    } else if (tags.z != 0u) {
      coverage = clamp(0.5 - d, 0.0, 1.0);
    } else {
      coverage = d <= 0.0 ? 1.0 : 0.0;
    }
    if (coverage <= 0.0) continue;
    vec4 color = shapes[s].color;
    precise float a = coverage * color.a;
    if (a <= 0.0001) continue;
    painted = true;
    precise float o = 1.0 - a;
    precise vec3 rgb = color.rgb * a + dst.rgb * o;
    precise float alpha = 1.0 - (1.0 - dst.a) * o;
    dst = vec4(rgb, alpha);
  }
  out_pixels[i] = painted ? pack_rgba(dst * 255.0) : src;
}
