#version 450
// The pixel sort's path antialias, the CPU twin's function: where the sorted image differs from
// the source, an edge pixel moves its colour toward the average along the strongest local edge
// of the change mask. Alpha stays the sorted pixel's.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer Params {
  uint width;
  uint height;
  float strength;
  float _pad0;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Source { uint source[]; };
layout(std430, set = 0, binding = 2) readonly buffer Sorted { uint sorted_pixels[]; };
layout(std430, set = 0, binding = 3) buffer Out { uint out_pixels[]; };

vec4 unpack(uint v) { return vec4(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu), float(v >> 24)); }

precise float luma(vec4 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

float change_mask(uint i) {
  const vec4 s = unpack(source[i]), t = unpack(sorted_pixels[i]);
  precise const float dl = abs(luma(t) - luma(s)) / 255.0;
  precise const float dc = 0.7 * (abs(t.r - s.r) + abs(t.g - s.g) + abs(t.b - s.b)) / 765.0;
  return clamp(max(dl, dc), 0.0, 1.0);
}

float smoothstep_cpu(float e0, float e1, float v) {
  precise const float t = clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

void main() {
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  const int dx[9] = int[9](0, -1, 1, 0, 0, -1, 1, -1, 1), dy[9] = int[9](0, 0, 0, -1, 1, -1, -1, 1, 1);
  vec4 px[9];
  float m[9];
  for (int k = 0; k < 9; ++k) {
    const uint i = uint(clamp(int(y) + dy[k], 0, int(p.height) - 1)) * p.width +
                   uint(clamp(int(x) + dx[k], 0, int(p.width) - 1));
    px[k] = unpack(sorted_pixels[i]);
    m[k] = change_mask(i);
  }
  const uint self = y * p.width + x;
  precise float sum = 0.0;
  float lo = m[0], hi = m[0];
  for (int k = 0; k < 9; ++k) {
    sum += m[k];
    lo = min(lo, m[k]);
    hi = max(hi, m[k]);
  }
  precise const float mask_avg = sum / 9.0;
  const float mask_span = clamp(hi - lo, 0.0, 1.0);
  const float gate = clamp(max(smoothstep_cpu(0.015, 0.12, max(m[0], mask_avg)), mask_span), 0.0, 1.0);
  const int pa[4] = int[4](1, 3, 5, 6), pb[4] = int[4](2, 4, 8, 7);
  int best = 0;
  float edge = 0.0;
  for (int k = 0; k < 4; ++k) {
    precise const float contrast = abs(luma(px[pa[k]]) - luma(px[pb[k]])) / 255.0;
    precise const float e = max(abs(m[pa[k]] - m[pb[k]]), contrast * 0.85 * gate);
    if (k == 0 || e > edge) {
      edge = e;
      best = k;
    }
  }
  const vec4 c = px[0];
  if (edge <= 0.025 && mask_span <= 0.025) {
    out_pixels[self] = sorted_pixels[self];
    return;
  }
  precise const float blend = p.strength * clamp((edge - 0.025) / 0.975, 0.0, 1.0) * 0.72;
  uint result = sorted_pixels[self] & 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) {
    precise const float directional = (px[pa[best]][ch] + px[pb[best]][ch]) / 2.0;
    precise const float local =
        (4.0 * c[ch] + 2.0 * (px[1][ch] + px[2][ch] + px[3][ch] + px[4][ch]) + px[5][ch] + px[6][ch] + px[7][ch] +
         px[8][ch]) / 16.0;
    precise const float candidate = local * 0.45 + directional * 0.55;
    precise const float v = c[ch] + (candidate - c[ch]) * blend;
    result |= uint(floor(clamp(v, 0.0, 255.0) + 0.5)) << (8 * ch);
  }
  out_pixels[self] = result;
}
