#version 450
// Block sort: one workgroup per N x N block. Per colour channel the cells are taken to the
// unnormalised Walsh-Hadamard domain, gathered into sequency order, reordered, scattered back and
// transformed again, in the CPU lane's integers. The stable magnitude sort ranks every
// coefficient in parallel (smaller magnitudes, then equal ones earlier in sequency order), which
// is the order a serial stable sort gives; the shuffle's Fisher-Yates walk is serial.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer BlockSortParams {
  uint width;
  uint height;
  uint block_n;
  uint log2_n;
  uint blocks_x;
  uint blocks_y;
  uint sort_mode;
  uint descending;
  uint include_dc;
  uint seed;
  uint _pad0;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer SeqOrder { uint seq_order[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

const uint MAX_NN = 1024u;
shared int coef[MAX_NN];
shared int seq_vals[MAX_NN];
shared int perm_out[MAX_NN];  // the reordered slice, or the shuffle's index list

uint bs_hash(uint a, uint seed) {
  uint h = a * 0x27d4eb2du + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Natural-order butterflies over n values `stride` apart from `base`.
void wht_1d(uint base, uint stride, uint n) {
  for (uint len = 1u; len < n; len *= 2u)
    for (uint i = 0u; i < n; i += 2u * len)
      for (uint j = i; j < i + len; ++j) {
        int a = coef[base + j * stride], b = coef[base + (j + len) * stride];
        coef[base + j * stride] = a + b;
        coef[base + (j + len) * stride] = a - b;
      }
}

void wht_2d(uint t, uint n) {
  if (t < n) wht_1d(t * n, 1u, n);
  barrier();
  if (t < n) wht_1d(t, n, n);
  barrier();
}

void main() {
  uint bx = gl_WorkGroupID.x, by = gl_WorkGroupID.y;
  if (bx >= p.blocks_x || by >= p.blocks_y) return;
  uint t = gl_LocalInvocationID.x;
  uint n = p.block_n, nn = n * n;
  uint col0 = bx * n, row0 = by * n;
  uint key = (by * 73856093u) ^ bx;
  uint start = p.include_dc != 0u ? 0u : 1u;
  uint len = nn - start;

  for (uint c = 0u; c < 3u; ++c) {
    uint shift = 8u * c;
    for (uint idx = t; idx < nn; idx += 256u) {
      uint x = min(col0 + idx % n, p.width - 1u), y = min(row0 + idx / n, p.height - 1u);
      coef[idx] = int((in_pixels[y * p.width + x] >> shift) & 0xFFu) - 128;
    }
    barrier();
    wht_2d(t, n);
    for (uint s = t; s < nn; s += 256u) seq_vals[s] = coef[seq_order[s]];
    barrier();
    if (len > 1u) {
      if (p.sort_mode == 3u) {
        if (t == 0u) {
          for (uint i = 0u; i < len; ++i) perm_out[i] = int(i);
          for (uint i = len - 1u; i >= 1u; --i) {
            uint j = bs_hash(key + i, p.seed) % (i + 1u);
            int swap = perm_out[i];
            perm_out[i] = perm_out[j];
            perm_out[j] = swap;
          }
        }
        barrier();
        for (uint s = t; s < len; s += 256u) perm_out[s] = seq_vals[start + uint(perm_out[s])];
      } else if (p.sort_mode == 2u) {
        uint amount = bs_hash(key, p.seed) % len;
        for (uint s = t; s < len; s += 256u) perm_out[s] = seq_vals[start + (s + amount) % len];
      } else if (p.sort_mode == 1u) {
        for (uint s = t; s < len; s += 256u) perm_out[s] = seq_vals[start + len - 1u - s];
      } else {
        for (uint i = t; i < len; i += 256u) {
          int v = seq_vals[start + i];
          uint m = uint(abs(v)), rank = 0u;
          for (uint j = 0u; j < len; ++j) {
            uint o = uint(abs(seq_vals[start + j]));
            if (o < m || (o == m && j < i)) ++rank;
          }
          perm_out[p.descending != 0u ? len - 1u - rank : rank] = v;
        }
      }
      barrier();
      for (uint s = t; s < len; s += 256u) coef[seq_order[start + s]] = perm_out[s];
      barrier();
    }
    wht_2d(t, n);
    for (uint idx = t; idx < nn; idx += 256u) {
      uint x = col0 + idx % n, y = row0 + idx / n;
      if (x >= p.width || y >= p.height) continue;
      int v = coef[idx];
      int q = v >= 0 ? int(uint(v) / nn) : -int(uint(-v) / nn);  // truncated towards zero
      uint byte_value = uint(clamp(q + 128, 0, 255));
      uint at = y * p.width + x;
      uint word = c == 0u ? (in_pixels[at] & 0xFF000000u) : (out_pixels[at] & ~(0xFFu << shift));
      out_pixels[at] = word | (byte_value << shift);
    }
    barrier();
  }
}
