// The reaction-diffusion grid: two floats a cell (U, then V), 2^32 as the one denominator of the
// random numbers, neighbours through the boundary rule. Every expression keeps the CPU walk's
// order and is `precise`, so no multiply is fused into an add the CPU does not fuse.
#ifndef QV_REACTION_DIFFUSION_GLSL
#define QV_REACTION_DIFFUSION_GLSL

layout(std430, set = 0, binding = 3) readonly buffer SourcePixels { uint source_pixels[]; };

uint rd_hash(uint x, uint y, uint s) {
  uint h = x * 0x27D4EB2Du + y * 0x165667B1u + s * 0x9E3779B9u;
  h ^= h >> 15;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

float rd_rand(uint x, uint y, uint s) { return float(rd_hash(x, y, s)) / 4294967296.0; }

float rd_channel(uint i, uint c) { return float((source_pixels[i] >> (8u * c)) & 0xFFu) / 255.0; }

float rd_luma(uint i) {
  precise float l = 0.2126 * rd_channel(i, 0u) + 0.7152 * rd_channel(i, 1u) + 0.0722 * rd_channel(i, 2u);
  return l;
}

int rd_clamp_index(int c, int n) { return clamp(c, 0, n - 1); }

// 0 clamp, 1 wrap, 2 reflect (-1 reads 1, n reads n - 2), then clamped.
int rd_boundary(int c, int n, uint rule) {
  if (rule == 1u) return ((c % n) + n) % n;
  if (rule == 2u) {
    if (c < 0) c = -c;
    else if (c >= n) c = 2 * (n - 1) - c;
  }
  return rd_clamp_index(c, n);
}

float rd_luma_at(int x, int y, int w, int h) { return rd_luma(uint(rd_clamp_index(y, h) * w + rd_clamp_index(x, w))); }

#endif
