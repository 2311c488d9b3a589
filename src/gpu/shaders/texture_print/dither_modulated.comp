#version 450
// The modulated diffuse dither: one invocation per sheared scan line, carrying its residual along
// the line in the CPU march's float arithmetic step for step (every product and sum `precise`,
// so nothing is fused into an fma the CPU does not use). The minor coordinate of each major step
// comes from the host's table, so the lines cover every pixel exactly once.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ModulatedDiffuseParams {
  uint width;
  uint height;
  uint major_x;
  uint forward;
  uint serpentine;
  uint n_lines;
  uint ladder_count;
  uint gamma_identity;
  float contrast;
  float attenuation;
  float wave_amplitude;
  float wave_cycles;
  float gamma;
  float tap0;
  float tap1;
  float smoothing;
  uint contrast_aware;
  float gate;
  float bg_r;
  float bg_g;
  float bg_b;
  uint rgb_levels;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_px[]; };
layout(std430, set = 0, binding = 2) readonly buffer Ladder { vec4 ladder[]; };  // t, r, g, b
layout(std430, set = 0, binding = 3) readonly buffer MinorOffsets { int minor_offset[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_px[]; };

#include "pixel.glsl"

const float kContrastAwareGain = 4.0;
const float kTau = 6.2831855;

// The carry of one channel (or of the scalar luma) along the line, as the CPU's Carry.
struct Carry {
  float e0, e1, e2, smooth_state;
  bool primed;
};

float smoothed(inout Carry c, float v) {
  if (p.smoothing <= 0.0) return v;
  precise float mixed = (1.0 - p.smoothing) * v + p.smoothing * c.smooth_state;
  c.smooth_state = c.primed ? mixed : v;
  c.primed = true;
  return c.smooth_state;
}

float boost(float v) {
  precise float b = (v - 0.5) * p.contrast + 0.5;
  return clamp(b, 0.0, 1.0);
}

// The entry nearest to v, the first on a tie, as the CPU's scan over the whole ladder. Without a
// loop: lavapipe bounds the loop iterations of an invocation, all loops together, so a line of
// thousands of steps may run one loop only. The positions are evenly spaced and rising, so the
// nearest are the two around v (n - 1); four candidates from one below absorb its rounding.
void consider(uint i, float v, inout uint best, inout float best_d) {
  precise float d = abs(v - ladder[i].x);
  if (d < best_d) {
    best_d = d;
    best = i;
  }
}

uint ladder_snap(float v) {
  int top = int(p.ladder_count) - 1;
  if (top < 1) return 0u;
  int first = clamp(int(floor(v * float(top))) - 1, 0, top);
  uint best = uint(first);
  float best_d = 1.0 / 0.0;
  // A candidate past the top repeats the top, which never wins a second time.
  consider(uint(first), v, best, best_d);
  consider(uint(min(first + 1, top)), v, best, best_d);
  consider(uint(min(first + 2, top)), v, best, best_d);
  consider(uint(min(first + 3, top)), v, best, best_d);
  return best;
}

// One step of the carry: the value with the carried residual snapped to the ladder, the residual
// scaled and handed to the next two steps.
uint diffuse(inout Carry c, float value, float gain, float edge) {
  precise float v = value + gain * c.e0;
  uint k = ladder_snap(v);
  precise float share = (v - ladder[k].x) * p.attenuation * edge;
  precise float e1 = c.e1 + share * p.tap0;
  precise float e2 = c.e2 + share * p.tap1;
  c.e0 = e1;
  c.e1 = e2;
  c.e2 = 0.0;
  return k;
}

// One channel of the per-channel levels: its own lift, smoothing, boost and carry; the level's
// position as a byte value.
float channel_step(inout Carry c, float byte_value, float gain, float edge) {
  precise float v = byte_value / 255.0;
  if (p.gamma_identity != 1u) v = pow(clamp(v, 0.0, 1.0), p.gamma);
  precise float t = ladder[diffuse(c, boost(smoothed(c, v)), gain, edge)].x;
  return t * 255.0;
}

void main() {
  uint line = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
  if (line >= p.n_lines) return;
  bool along_x = p.major_x == 1u;
  uint major_length = along_x ? p.width : p.height;
  int minor_extent = int(along_x ? p.height : p.width);
  precise float gain = 1.0;
  if (p.wave_amplitude > 0.0) {
    precise float phase = (float(line) / float(p.n_lines)) * p.wave_cycles * kTau;
    gain = 1.0 - p.wave_amplitude * (0.5 - 0.5 * cos(phase));
  }
  Carry luma_state = Carry(0.0, 0.0, 0.0, 0.0, false);
  Carry carry[3] = Carry[3](luma_state, luma_state, luma_state);
  float previous = 0.0;
  bool toward_plus = p.forward == 1u;
  if (p.serpentine == 1u && line % 2u == 1u) toward_plus = !toward_plus;
  for (uint step = 0u; step < major_length; ++step) {
    uint major = toward_plus ? step : major_length - 1u - step;
    int minor = int(line) + minor_offset[major];
    if (minor < 0 || minor >= minor_extent) continue;
    uint x = along_x ? major : uint(minor), y = along_x ? uint(minor) : major;
    uint index = y * p.width + x;
    vec4 src = unpack_rgba(in_px[index]);
    precise float weighted = 0.2126 * src.r + 0.7152 * src.g + 0.0722 * src.b;
    precise float lum0 = weighted / 255.0;
    if (p.gate > 0.0 && lum0 < p.gate) {
      out_px[index] = pack_rgba(vec4(p.bg_r, p.bg_g, p.bg_b, src.a));
      continue;
    }
    float lifted = p.gamma_identity == 1u ? lum0 : pow(min(lum0, 1.0), p.gamma);
    float lum = smoothed(luma_state, lifted);
    precise float edge = 1.0;
    if (p.contrast_aware == 1u) edge = 1.0 - min(abs(lum - previous) * kContrastAwareGain, 1.0);
    previous = lum;
    vec3 outc;
    if (p.rgb_levels == 0u) {
      outc = ladder[diffuse(carry[0], boost(lum), gain, edge)].yzw;
    } else {
      // The channels one by one rather than in a loop, for the same bound.
      outc = vec3(channel_step(carry[0], src.r, gain, edge), channel_step(carry[1], src.g, gain, edge),
                  channel_step(carry[2], src.b, gain, edge));
    }
    out_px[index] = pack_rgba(vec4(outc, src.a));
  }
}
