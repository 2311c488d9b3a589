#version 450
// Sample and hold: one invocation per sheared scan line, marching along it with the latched
// colour, in the CPU march's integer arithmetic step for step. The minor coordinate of each
// major step comes from the host's table, so the lines cover every pixel exactly once.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer SampleHoldParams {
  uint width;
  uint height;
  uint major_x;
  uint forward;
  uint n_lines;
  uint hold_thr;
  uint hold_coin;
  uint max_hold;
  uint seed;
  float slope;
  float line_off;
  uint _pad0;
  uint _pad1;
  uint luma_min;
  uint luma_max;
  uint decay;
  uint warmth;
  uint head_gain;
  uint length_by_luma;
  uint _pad2;
  uint _pad3;
  uint _pad4;
  uint _pad5;
  uint _pad6;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer MinorOffsets { int minor_offset[]; };

uint sh_hash(uint a, uint b, uint seed) {
  uint h = a * 0x27d4eb2du + b * 0x9e3779b9u + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

uint luma(uint px) { return (77u * (px & 0xFFu) + 150u * ((px >> 8) & 0xFFu) + 29u * ((px >> 16) & 0xFFu) + 128u) >> 8; }

uint channel_diff(uint a, uint b) {
  uint d = 0u;
  for (uint shift = 0u; shift < 24u; shift += 8u) {
    int ca = int((a >> shift) & 0xFFu), cb = int((b >> shift) & 0xFFu);
    d = max(d, uint(abs(ca - cb)));
  }
  return d;
}

// floor(a b / d) of the 64-bit product, as the CPU's 64-bit arithmetic; all ones when the
// quotient does not fit 32 bits.
uint mul_div(uint a, uint b, uint d) {
  uint hi, lo;
  umulExtended(a, b, hi, lo);
  if (hi >= d) return 0xFFFFFFFFu;
  uint r = hi, q = 0u;
  for (int i = 31; i >= 0; --i) {
    uint carry = r >> 31;
    r = (r << 1) | ((lo >> uint(i)) & 1u);
    if (carry != 0u || r >= d) {
      r -= d;
      q |= 1u << uint(i);
    }
  }
  return q;
}

uint hold_output(uint held, uint fresh, uint run, uint effective_max) {
  if (p.decay == 0u && p.warmth == 0u && p.head_gain == 0u) return (held & 0xFFFFFFu) | (fresh & 0xFF000000u);
  uint progress = min(mul_div(run, 65535u, effective_max), 65535u);
  uint fade = p.decay * progress / 65535u, warm = p.warmth * progress / 65535u;
  uint shift = 51u * warm / 65535u;
  uint outp = fresh & 0xFF000000u;
  for (uint c = 0u; c < 3u; ++c) {
    uint h = (held >> (8u * c)) & 0xFFu, f = (fresh >> (8u * c)) & 0xFFu;
    uint value = (h * (65535u - fade) + f * fade + 32767u) / 65535u;
    if (c == 0u) value = min(value + shift, 255u);
    if (c == 2u) value -= min(value, shift);
    if (run == 0u) value += (255u - value) * p.head_gain / 131070u;
    outp |= min(value, 255u) << (8u * c);
  }
  return outp;
}

void main() {
  uint line = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
  if (line >= p.n_lines) return;
  bool along_x = p.major_x != 0u;
  uint major_length = along_x ? p.width : p.height;
  int minor_extent = int(along_x ? p.height : p.width);
  bool band = p.luma_min > 0u || p.luma_max < 255u;
  uint held = 0u, run = 0u;
  bool latched = false;
  for (uint step = 0u; step < major_length; ++step) {
    uint major = p.forward != 0u ? step : major_length - 1u - step;
    int m = int(line) + minor_offset[major];
    if (m < 0 || m >= minor_extent) continue;
    uint x = along_x ? major : uint(m), y = along_x ? uint(m) : major;
    uint at = y * p.width + x;
    uint fresh = in_pixels[at];
    uint l = band ? luma(fresh) : 0u;
    bool selected = !band || (l >= p.luma_min && l <= p.luma_max);
    uint effective_max = p.max_hold;
    bool relatch = false;
    if (!latched) {
      if (!selected) {
        out_pixels[at] = fresh;
        continue;
      }
      relatch = latched = true;
    } else {
      relatch = selected && channel_diff(fresh, held) > p.hold_thr;
      if (p.length_by_luma != 0u) {
        uint factor = 65535u - p.length_by_luma + p.length_by_luma * (255u - luma(held)) / 255u;
        effective_max = max(mul_div(p.max_hold, factor, 65535u), 1u);
      }
      if (run >= effective_max) {
        if (!selected) {
          latched = false;
          out_pixels[at] = fresh;
          continue;
        }
        relatch = true;
      }
      relatch = relatch || (selected && (sh_hash(x, y, p.seed) & 0xFFFFu) >= p.hold_coin);
    }
    if (relatch) {
      held = fresh;
      run = 0u;
    } else {
      ++run;
    }
    out_pixels[at] = hold_output(held, fresh, run, effective_max);
  }
}
