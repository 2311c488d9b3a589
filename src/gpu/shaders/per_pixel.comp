#version 450
// The shared per-pixel kernel: one pipeline, the effect chosen by kernel_id.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) uniform PerPixelParams {
  uint kernel_id;
  uint width;
  uint height;
  uint _pad0;
  vec4 params_a;
  vec4 params_b;
  vec4 params_c;
  vec4 params_d;
  vec4 params_e;
  vec4 params_f;
  vec4 params_g;
  vec4 params_h;
  vec4 params_i;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

const uint KERNEL_BIT_CRUSH = 20u;
const uint KERNEL_CHANNEL_SWAP = 22u;
const uint KERNEL_BIT_PLANE = 23u;
const uint KERNEL_BYTE_STRIDE = 27u;
const uint KERNEL_GREYSCALE = 49u;

// Integers carried in payload floats: add 0.5 and truncate.
uint payload_uint(float v) { return uint(max(v + 0.5, 0.0)); }

float round_byte(float v) { return clamp(floor(v + 0.5), 0.0, 255.0); }

float bt709_luma_byte(vec4 c) {
  precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return round_byte(l);
}

uint bc_hash(uint x, uint y, uint seed) {
  uint h = x * 0x27d4eb2du + y * 0x9e3779b9u + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Coin and signed value of a hash, by multiplication: a device may relax division precision.
float hash_unit(uint h) { return float(h & 0xFFFFu) * (1.0 / 65535.0); }
float hash_signed(uint h) { return hash_unit(h) * 2.0 - 1.0; }

// floor(v / d) corrected by one step, since division may be a few ulps off on a device.
float floor_div(float v, float d) {
  float q = floor(v / d);
  if ((q + 1.0) * d <= v) q += 1.0;
  else if (q * d > v) q -= 1.0;
  return q;
}

vec4 fetch_pixel(int x, int y) {
  x = clamp(x, 0, int(p.width) - 1);
  y = clamp(y, 0, int(p.height) - 1);
  return unpack_rgba(in_pixels[uint(y) * p.width + uint(x)]);
}

float bc_bayer8(uint x, uint y) {
  uint v = 0u;
  for (uint i = 0u; i < 3u; ++i) {
    uint xi = (x >> i) & 1u;
    uint yi = (y >> i) & 1u;
    v |= ((yi ^ xi) << (2u * i)) | (xi << (2u * i + 1u));
  }
  return float(v) / 64.0;
}

vec3 bc_rgb_to_ycbcr(vec3 c) {
  precise float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  precise float cb = 128.0 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
  precise float cr = 128.0 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
  return vec3(round_byte(y), round_byte(cb), round_byte(cr));
}

vec3 bc_ycbcr_to_rgb(vec3 c) {
  precise float r = c.x + 1.402 * (c.z - 128.0);
  precise float g = c.x - 0.344136 * (c.y - 128.0) - 0.714136 * (c.z - 128.0);
  precise float b = c.x + 1.772 * (c.y - 128.0);
  return vec3(round_byte(r), round_byte(g), round_byte(b));
}

float bc_quantise(float v, uint bits, bool round_mode, float dither, float t) {
  uint n = clamp(bits, 1u, 8u);
  float levels = float(1u << n);
  if (!round_mode) {
    precise float step = 256.0 / levels;
    precise float vq = clamp(v + dither * (t - 0.5) * step, 0.0, 255.0);
    return float(uint(vq) & ((0xFFu << (8u - n)) & 0xFFu));
  }
  float l = levels - 1.0;
  precise float step = 255.0 / l;
  precise float u = v / 255.0 + dither * (t - 0.5) * step / 255.0;
  precise float q = clamp(floor(u * l + 0.5), 0.0, l);
  return clamp(floor(q * step + 0.5), 0.0, 255.0);
}

vec4 bit_crush(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  float t = bc_bayer8(x, y);
  bool round_mode = a.w >= 0.5;
  uint rb = payload_uint(a.x), gb = payload_uint(a.y), bb = payload_uint(a.z);
  vec3 rgb;
  if (b.y < 0.5) {
    rgb = vec3(bc_quantise(c.r, rb, round_mode, b.x, t), bc_quantise(c.g, gb, round_mode, b.x, t),
               bc_quantise(c.b, bb, round_mode, b.x, t));
  } else {
    vec3 ycc = bc_rgb_to_ycbcr(c.rgb);
    ycc = vec3(bc_quantise(ycc.x, gb, round_mode, b.x, t), bc_quantise(ycc.y, bb, round_mode, b.x, t),
               bc_quantise(ycc.z, rb, round_mode, b.x, t));
    rgb = bc_ycbcr_to_rgb(ycc);
  }
  if (b.z > 0.0) {
    uint h = bc_hash(x, y, payload_uint(b.w));
    // h / 4294967295 < rate, without a division whose precision the device may relax.
    if (float(h) < b.z * 4294967295.0) {
      uint ch = (h >> 8) % 3u;
      uint bit = (h >> 16) % 8u;
      rgb[ch] = float(uint(rgb[ch]) ^ (1u << bit));
    }
  }
  return vec4(rgb, c.a);
}

vec4 channel_swap(vec4 c, uint x, uint y) {
  vec4 a = p.params_a, b = p.params_b;
  uint orientation = payload_uint(a.w);
  uint seed = payload_uint(b.z);
  float band = a.z;
  uint ra = uint(int(floor_div(float(orientation == 0u ? y : x), band)));
  uint rb = orientation == 2u ? uint(int(floor_div(float(y), band))) : 0u;
  uint hk = bc_hash(ra, rb, seed);
  if (!(hash_unit(hk) < a.x)) return c;
  precise float shift = hash_signed(bc_hash(ra, rb, seed ^ 0x55AAu)) * b.x * band;
  int off = int(shift);
  vec4 tap = orientation == 1u ? fetch_pixel(int(x), int(y) + off) : fetch_pixel(int(x) + off, int(y));
  vec3 t = tap.rgb;
  if (b.y >= 0.5) {
    vec3 ycc = bc_rgb_to_ycbcr(t);
    return vec4(bc_ycbcr_to_rgb(ycc.xzy), c.a);
  }
  uint mode = payload_uint(a.y);
  if (mode == 0u) mode = 1u + hk % 5u;
  switch (mode) {
    case 1u: t = t.rbg; break;
    case 2u: t = t.grb; break;
    case 3u: t = t.gbr; break;
    case 4u: t = t.brg; break;
    case 5u: t = t.bgr; break;
    default: break;
  }
  return vec4(t, c.a);
}

uint bit_plane_channel(uint v, uint mode, uint plane) {
  switch (mode) {
    case 0u: return ((v >> plane) & 1u) != 0u ? 255u : 0u;
    case 1u: return v ^ (1u << plane);
    case 2u: return v & ((0xFFu << plane) & 0xFFu);
    case 3u: return v ^ (v >> 1);
    case 4u: return bitfieldReverse(v) >> 24;
    default: return v;
  }
}

vec4 bit_plane(vec4 c) {
  uint mode = payload_uint(p.params_a.x), plane = min(payload_uint(p.params_a.y), 7u);
  return vec4(float(bit_plane_channel(uint(c.r), mode, plane)), float(bit_plane_channel(uint(c.g), mode, plane)),
              float(bit_plane_channel(uint(c.b), mode, plane)), c.a);
}

int floor_div4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

vec4 byte_stride(vec4 c, uint x, uint y) {
  vec4 a = p.params_a;
  if (payload_uint(a.x) == 1u) {
    uvec3 n = clamp(uvec3(payload_uint(a.z), payload_uint(a.w), payload_uint(p.params_b.x)), 1u, 8u);
    uvec3 v = uvec3(c.rgb);
    uvec3 r = (v & ((uvec3(0xFFu) << (8u - n)) & 0xFFu)) | (v >> n);
    return vec4(vec3(r), c.a);
  }
  int byte_index = 4 * int(y * p.width + x) + int(a.y + 0.5);
  int src = clamp(floor_div4(byte_index), 0, int(p.width * p.height) - 1);
  int k = (byte_index - 4 * floor_div4(byte_index)) % 3;
  vec4 t = unpack_rgba(in_pixels[uint(src)]);
  return vec4(t[k], t[(k + 1) % 3], t[(k + 2) % 3], c.a);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  vec4 o = c;
  switch (p.kernel_id) {
    case KERNEL_BIT_CRUSH: o = bit_crush(c, x, y); break;
    case KERNEL_CHANNEL_SWAP: o = channel_swap(c, x, y); break;
    case KERNEL_BIT_PLANE: o = bit_plane(c); break;
    case KERNEL_BYTE_STRIDE: o = byte_stride(c, x, y); break;
    case KERNEL_GREYSCALE: { float v = bt709_luma_byte(c); o = vec4(v, v, v, c.a); } break;
    default: break;
  }
  out_pixels[i] = pack_rgba(o);
}
