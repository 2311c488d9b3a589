#version 450
// The grid mapped to pixels: grey, colour, a tint, mask, false colour, edges, displacement or
// relief over the grid-size source.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "organic/reaction_diffusion.glsl"

layout(std430, set = 0, binding = 0) readonly buffer ReactionOutputParams {
  uint width;
  uint height;
  uint output_mode;
  uint invert_output;
  float composite_r;
  float composite_g;
  float composite_b;
  float opacity;
  float contrast;
  float gamma;
  uint model;
  uint invert_colormap;
  float light_angle;
  float light_elevation;
  float light_strength;
  float relief_height;
  float relief_ambient;
  uint relief_source;  // 1 U, else V
  uint _pad0;
  uint _pad1;
} O;
layout(std430, set = 0, binding = 1) readonly buffer State { vec2 state[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 5) readonly buffer Colormap { uint colormap[]; };

float normalise(float x) {
  precise float v = x;
  if (O.model == 1u) v = (v + 1.2) * 0.45454544;
  v = clamp(v, 0.0, 1.0);
  v = clamp((v - 0.5) * O.contrast + 0.5, 0.0, 1.0);
  if (abs(O.gamma - 1.0) > 1.1920929e-7) v = clamp(pow(max(v, 0.0), 1.0 / O.gamma), 0.0, 1.0);
  return v;
}

float field(int x, int y, bool u) {
  const int w = int(O.width), h = int(O.height);
  const vec2 c = state[rd_clamp_index(y, h) * w + rd_clamp_index(x, w)];
  return normalise(u ? c.x : c.y);
}

float src_at(int x, int y, uint c) {
  const int w = int(O.width), h = int(O.height);
  return rd_channel(uint(rd_clamp_index(y, h) * w + rd_clamp_index(x, w)), c);
}

uint to_byte(float v) { return uint(clamp(floor(v * 255.0 + 0.5), 0.0, 255.0)); }

void main() {
  const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y);
  if (x >= int(O.width) || y >= int(O.height)) return;
  const uint i = uint(y) * O.width + uint(x);
  const uint a8 = source_pixels[i] >> 24;
  const vec3 src = vec3(rd_channel(i, 0u), rd_channel(i, 1u), rd_channel(i, 2u));
  const float a = float(a8) / 255.0;
  const vec3 cc = vec3(O.composite_r, O.composite_g, O.composite_b);
  const float op = O.opacity;
  const float uu = normalise(state[i].x), vv = normalise(state[i].y);
  precise vec3 rgb;
  precise float alpha;
  switch (O.output_mode) {
    case 1u:
      rgb = vec3(uu);
      alpha = max(a, uu);
      break;
    case 2u: {
      precise float t = clamp(4.0 * uu * vv, 0.0, 1.0);
      rgb = vec3(uu, vv, t);
      alpha = max(a, max(max(uu, vv), t));
      break;
    }
    case 3u: {
      precise float m = clamp(vv * op, 0.0, 1.0);
      for (int c = 0; c < 3; ++c)
        rgb[c] = a8 > 0u ? src[c] + m * (clamp(2.0 * src[c] * cc[c], 0.0, 1.0) - src[c]) : cc[c] * m;
      alpha = a8 > 0u ? a : m;
      break;
    }
    case 4u:
      rgb = src;
      alpha = vv;
      break;
    case 5u: {
      precise float sv = clamp(vv * (O.model == 1u ? 1.0 : 2.0), 0.0, 1.0);
      uint index = uint(floor(255.0 * sv + 0.5));
      if (O.invert_colormap != 0u) index = 255u - index;
      const uint e = colormap[index];
      for (int c = 0; c < 3; ++c) {
        const float ec = float((e >> (8u * uint(c))) & 0xFFu) / 255.0;
        rgb[c] = a8 > 0u ? src[c] + (ec - src[c]) * op : ec * op;
      }
      alpha = a8 > 0u ? a : clamp(sv * op, 0.0, 1.0);
      break;
    }
    case 6u: {
      precise float gx = (field(x + 1, y - 1, false) + 2.0 * field(x + 1, y, false) + field(x + 1, y + 1, false)) -
                         (field(x - 1, y - 1, false) + 2.0 * field(x - 1, y, false) + field(x - 1, y + 1, false));
      precise float gy = (field(x - 1, y + 1, false) + 2.0 * field(x, y + 1, false) + field(x + 1, y + 1, false)) -
                         (field(x - 1, y - 1, false) + 2.0 * field(x, y - 1, false) + field(x + 1, y - 1, false));
      precise float mag = min(2.0 * sqrt(gx * gx + gy * gy), 1.0);
      for (int c = 0; c < 3; ++c) rgb[c] = src[c] + op * (mag * cc[c] - src[c]);
      alpha = max(a, clamp(mag * op, 0.0, 1.0));
      break;
    }
    case 7u: {
      precise float k = 100.0 * op;
      precise float fx = float(x) + 0.5 * (field(x + 1, y, false) - field(x - 1, y, false)) * k;
      precise float fy = float(y) + 0.5 * (field(x, y + 1, false) - field(x, y - 1, false)) * k;
      const float x0 = floor(fx), y0 = floor(fy);
      precise float tx = clamp(fx - x0, 0.0, 1.0), ty = clamp(fy - y0, 0.0, 1.0);
      const int ix = int(x0), iy = int(y0);
      for (uint c = 0u; c < 3u; ++c) {
        precise float top = src_at(ix, iy, c) + (src_at(ix + 1, iy, c) - src_at(ix, iy, c)) * tx;
        precise float bottom = src_at(ix, iy + 1, c) + (src_at(ix + 1, iy + 1, c) - src_at(ix, iy + 1, c)) * tx;
        rgb[c] = top + (bottom - top) * ty;
      }
      alpha = max(a, vv);
      break;
    }
    case 8u: {
      const bool fu = O.relief_source == 1u;
      const float hc = field(x, y, fu);
      const float hl = field(x - 1, y, fu), hr = field(x + 1, y, fu);
      const float ht = field(x, y - 1, fu), hb = field(x, y + 1, fu);
      precise float q = max(9.0 * O.relief_height, 0.001);
      precise vec3 nrm = vec3(-0.5 * (hr - hl) * q, -0.5 * (hb - ht) * q, 1.0);
      precise float len = sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
      nrm /= len;
      const float ce = cos(O.light_elevation);
      const vec3 l = vec3(cos(O.light_angle) * ce, sin(O.light_angle) * ce, sin(O.light_elevation));
      precise float shade =
          clamp(O.relief_ambient + max(nrm.x * l.x + nrm.y * l.y + nrm.z * l.z, 0.0) * O.light_strength, 0.0, 1.0);
      for (int c = 0; c < 3; ++c) {
        precise float relief = clamp(cc[c] * (0.35 + 0.65 * hc) * shade, 0.0, 1.0);
        rgb[c] = src[c] + op * (relief - src[c]);
      }
      alpha = max(a, clamp(hc * op, 0.0, 1.0));
      break;
    }
    default:
      rgb = vec3(vv);
      alpha = max(a, vv);
      break;
  }
  if (O.invert_output != 0u) rgb = vec3(1.0) - rgb;
  out_pixels[i] = to_byte(rgb.r) | (to_byte(rgb.g) << 8) | (to_byte(rgb.b) << 16) | (to_byte(alpha) << 24);
}
