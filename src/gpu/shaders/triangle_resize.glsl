// Shared declarations of the triangle resize passes, and the exactly rounded addition that
// keeps their sums identical to the CPU's.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer Size {
  uint width;  // input
  uint height;
  uint out_width;
  uint out_height;
} size;
layout(std430, set = 0, binding = 1) readonly buffer Src { uint src[]; };
layout(std430, set = 0, binding = 2) buffer Scratch { vec4 scratch[]; };
layout(std430, set = 0, binding = 3) buffer Dst { uint dst[]; };
layout(std430, set = 0, binding = 4) readonly buffer Spans { uvec4 spans[]; };
layout(std430, set = 0, binding = 5) readonly buffer Weights { float weights[]; };

vec4 rgba(uint p) { return vec4(float(p & 0xFFu), float((p >> 8) & 0xFFu), float((p >> 16) & 0xFFu), float(p >> 24)); }

// Round-to-nearest-even sum of two non-negative normal floats (or zeros) given as bits, in
// integer arithmetic with guard, round and sticky bits.
uint add_positive1(uint a, uint b) {
  uint big = max(a, b), small = min(a, b);
  if (small == 0u) return big;
  uint exponent = big >> 23;
  uint delta = exponent - (small >> 23);
  uint big_m = ((big & 0x7FFFFFu) | 0x800000u) << 3;
  uint small_m = ((small & 0x7FFFFFu) | 0x800000u) << 3;
  uint aligned = small_m;
  if (delta >= 32u) aligned = 1u;
  else if (delta > 0u) aligned = (small_m >> delta) | ((small_m & ((1u << delta) - 1u)) != 0u ? 1u : 0u);
  uint total = big_m + aligned;
  if (total >= 0x8000000u) {
    total = (total >> 1) | (total & 1u);
    exponent += 1u;
  }
  uint remainder = total & 7u;
  uint mantissa = total >> 3;
  if (remainder > 4u) mantissa += 1u;
  else if (remainder == 4u) mantissa += mantissa & 1u;
  if (mantissa >= 0x1000000u) {
    mantissa >>= 1;
    exponent += 1u;
  }
  return (exponent << 23) | (mantissa & 0x7FFFFFu);
}

uvec4 add_positive(uvec4 a, uvec4 b) {
  return uvec4(add_positive1(a.x, b.x), add_positive1(a.y, b.y), add_positive1(a.z, b.z), add_positive1(a.w, b.w));
}
