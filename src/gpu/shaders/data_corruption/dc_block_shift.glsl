// DC block shift: sheared lines over the block grid carrying a per-channel error that persists
// along the line (and, unless every line starts afresh, into the next lines), then every pixel
// offset by its block's running error. Running sums are 64-bit, as on the CPU, so a long carry
// cannot wrap; stored block offsets are held to +-256, where every channel saturates anyway.
#extension GL_GOOGLE_include_directive : require

layout(std140, set = 0, binding = 0) readonly buffer DcBlockShiftParams {
  uint width;
  uint height;
  uint block_size;
  uint blocks_x;
  uint blocks_y;
  uint error_rate_q;
  int error_amp;
  uint reset_each_row;
  uint seed;
  uint block_major_x;
  uint block_forward;
  uint block_n_lines;
  float block_slope;
  float block_line_off;
  uint _pad0;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
// Per block (r, g, b, 0); then per line its carry, the 64-bit (low, high) words of r, g and b.
layout(std430, set = 0, binding = 2) buffer Offsets { ivec4 offsets[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 4) readonly buffer MinorOffsets { int minor_offset[]; };

uint dc_hash(uint a, uint b, uint seed) {
  uint h = a * 0x27d4eb2du + b * 0x9e3779b9u + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

ivec3 block_error(uint bx, uint by) {
  if ((dc_hash(bx, by, p.seed) & 0xFFFFu) >= p.error_rate_q) return ivec3(0);
  const uint salts[3] = uint[3](0x1111u, 0x2222u, 0x3333u);
  ivec3 e;
  for (int c = 0; c < 3; ++c) {
    int v = (int(dc_hash(bx, by, p.seed ^ salts[c]) & 0xFFu) - 128) * p.error_amp;
    e[c] = v < 0 ? -((-v) / 128) : v / 128;  // truncates toward zero
  }
  return e;
}

// A 64-bit signed sum as its low word and its high word.
struct Sum64 {
  uint lo;
  int hi;
};

Sum64 add64(Sum64 a, int b) {
  uint carry;
  uint lo = uaddCarry(a.lo, uint(b), carry);
  return Sum64(lo, a.hi + int(carry) + (b < 0 ? -1 : 0));
}

Sum64 add64(Sum64 a, Sum64 b) {
  uint carry;
  uint lo = uaddCarry(a.lo, b.lo, carry);
  return Sum64(lo, a.hi + b.hi + int(carry));
}

int held_offset(Sum64 s) {
  if (s.hi > 0 || (s.hi == 0 && s.lo > 256u)) return 256;
  if (s.hi < -1 || (s.hi == -1 && s.lo < uint(-256))) return -256;
  return int(s.lo);
}

uint line_id() { return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x; }

uint block_major_length() { return p.block_major_x != 0u ? p.blocks_x : p.blocks_y; }

// The block of `line` at `step`, or false when the line is off the grid there.
bool block_at(uint line, uint step, out uint bx, out uint by) {
  uint n = block_major_length();
  uint major = p.block_forward != 0u ? step : n - 1u - step;
  int m = int(line) + minor_offset[major];
  int extent = int(p.block_major_x != 0u ? p.blocks_y : p.blocks_x);
  if (m < 0 || m >= extent) return false;
  bx = p.block_major_x != 0u ? major : uint(m);
  by = p.block_major_x != 0u ? uint(m) : major;
  return true;
}

uint carry_slot(uint line) { return p.blocks_x * p.blocks_y + 2u * line; }

Sum64[3] load_carry(uint line) {
  ivec4 a = offsets[carry_slot(line)], b = offsets[carry_slot(line) + 1u];
  return Sum64[3](Sum64(uint(a.x), a.y), Sum64(uint(a.z), a.w), Sum64(uint(b.x), b.y));
}

void store_carry(uint line, Sum64 s[3]) {
  offsets[carry_slot(line)] = ivec4(int(s[0].lo), s[0].hi, int(s[1].lo), s[1].hi);
  offsets[carry_slot(line) + 1u] = ivec4(int(s[2].lo), s[2].hi, 0, 0);
}
