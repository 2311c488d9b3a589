#version 450
// One odd-even compare-swap pass along the chains of a link field. A pair swaps only when both
// ends name each other and their positions are consecutive, so every pass is an exact
// permutation, also where chains meet.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer CmpSwapParams {
  uint n;
  uint parity;
  int inv;
  uint row_stride;
} p;
// (next_idx, prev_idx, pos, enable) per element.
layout(std430, set = 0, binding = 1) readonly buffer Field { uvec4 field[]; };
layout(std430, set = 0, binding = 2) readonly buffer KeysIn { int keys_in[]; };
layout(std430, set = 0, binding = 3) readonly buffer ValuesIn { uint values_in[]; };
layout(std430, set = 0, binding = 4) buffer KeysOut { int keys_out[]; };
layout(std430, set = 0, binding = 5) buffer ValuesOut { uint values_out[]; };
layout(std430, set = 0, binding = 6) buffer SwapFlag { uint swap_flag; };

void main() {
  const uint i = gl_GlobalInvocationID.y * p.row_stride + gl_GlobalInvocationID.x;
  if (i >= p.n) return;
  const uvec4 f = field[i];
  int key = keys_in[i];
  uint value = values_in[i];
  if (f.w != 0u) {
    if ((f.z & 1u) == p.parity) {
      const uint next = f.x;
      if (next != i && next < p.n) {
        const uvec4 g = field[next];
        if (g.w == 1u && g.y == i && g.z == f.z + 1u && p.inv * keys_in[i] > p.inv * keys_in[next]) {
          key = keys_in[next];
          value = values_in[next];
          atomicExchange(swap_flag, 1u);
        }
      }
    } else {
      const uint prev = f.y;
      if (prev != i && prev < p.n) {
        const uvec4 g = field[prev];
        if (g.w == 1u && g.x == i && g.z + 1u == f.z && p.inv * keys_in[prev] > p.inv * keys_in[i]) {
          key = keys_in[prev];
          value = values_in[prev];
          atomicExchange(swap_flag, 1u);
        }
      }
    }
  }
  keys_out[i] = key;
  values_out[i] = value;
}
