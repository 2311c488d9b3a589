#version 450
// Refraction: one invocation per sheared scan line; the line's alpha-weighted mean luma, then its
// running departure from that mean bends a raised-cosine carrier, a little more for blue than for
// red. The minor coordinate of each major step comes from the host's table, so the lines cover
// every pixel once. The CPU twin is effects::apply_refraction_effect.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer RefractionParams {
  uint width;
  uint height;
  uint major_x;
  uint forward;
  uint n_lines;
  uint _pad0;
  uint _pad1;
  uint _pad2;
  float slope;
  float line_off;
  float omega;
  float fm_gain;
  float cos_t;
  float sin_t;
  float phase_off;
  float _pad3;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer MinorOffsets { int minor_offset[]; };

float band(float phase) {
  precise float v = clamp(0.5 + 0.5 * cos(phase), 0.0, 1.0);
  return v * v;
}

float luma01(uint px) {
  precise float l = 0.299 * float(px & 0xFFu) + 0.587 * float((px >> 8) & 0xFFu) + 0.114 * float((px >> 16) & 0xFFu);
  return l / 255.0;
}

void main() {
  uint line = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
  if (line >= p.n_lines || p.width == 0u || p.height == 0u) return;
  uint major_len = p.major_x != 0u ? p.width : p.height;
  int minor_extent = int(p.major_x != 0u ? p.height : p.width);
  precise float luma_sum = 0.0, alpha_sum = 0.0;
  for (uint k = 0u; k < major_len; ++k) {
    uint u = p.forward != 0u ? k : major_len - 1u - k;
    int m = int(line) + minor_offset[u];
    if (m < 0 || m >= minor_extent) continue;
    uint at = p.major_x != 0u ? uint(m) * p.width + u : u * p.width + uint(m);
    uint px = in_pixels[at];
    precise float a = float(px >> 24) / 255.0;
    luma_sum += luma01(px) * a;
    alpha_sum += a;
  }
  precise float mean = luma_sum / max(alpha_sum, 1e-6);
  precise float acc = 0.0;
  for (uint k = 0u; k < major_len; ++k) {
    uint u = p.forward != 0u ? k : major_len - 1u - k;
    int m = int(line) + minor_offset[u];
    if (m < 0 || m >= minor_extent) continue;
    uint x = p.major_x != 0u ? u : uint(m), y = p.major_x != 0u ? uint(m) : u;
    uint at = y * p.width + x;
    uint px = in_pixels[at];
    precise float a = float(px >> 24) / 255.0;
    acc = acc + luma01(px) * a - mean * a;
    if ((px >> 24) == 0u) {
      out_pixels[at] = 0u;
      continue;
    }
    precise float carrier = p.omega * (float(x) * p.cos_t + float(y) * p.sin_t) + p.phase_off;
    precise float fm = p.omega * p.fm_gain * acc;
    precise vec3 gain = vec3(band(carrier + fm * 0.84), band(carrier + fm), band(carrier + fm * 1.16));
    uint word = px & 0xFF000000u;
    for (uint c = 0u; c < 3u; ++c) {
      precise float v = clamp(float((px >> (8u * c)) & 0xFFu) * gain[c], 0.0, 255.0) + 0.5;
      word |= uint(v) << (8u * c);
    }
    out_pixels[at] = word;
  }
}
