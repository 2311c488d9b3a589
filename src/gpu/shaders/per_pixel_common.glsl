// Helpers of the shared per-pixel kernel; `p` and `in_pixels` are declared by the including shader.

// Each kernel's block, its fields declared as `<Block>Fields`. In one pass the block sits at
// offset 16 of binding 0, after the frame. In a run of passes (QV_PER_PIXEL_STEPS) binding 0
// holds the blocks of every step, each type in an array of its own slots (16 bytes, then the
// fields, as in one pass); `<Block>Load(i)` reads slot i into the name the kernel reads.
#ifndef QV_PER_PIXEL_STEPS
#define QV_PER_PIXEL_BLOCK(Block, inst) \
  layout(std140, set = 0, binding = 0) readonly buffer Block { layout(offset = 16) Block##Fields inst; };
#else
#define QV_PER_PIXEL_BLOCK(Block, inst)                                                  \
  struct Block##Slot {                                                                   \
    vec4 frame;                                                                          \
    Block##Fields fields;                                                                \
  };                                                                                     \
  layout(std140, set = 0, binding = 0) readonly buffer Block { Block##Slot Block##Steps[]; }; \
  Block##Fields inst;                                                                    \
  void Block##Load(uint i) { inst = Block##Steps[i].fields; }
#endif

// Integers carried in payload floats: add 0.5 and truncate, saturating at both ends with NaN to 0
// (a conversion out of range is undefined in SPIR-V, and a payload may be any float).
uint payload_uint(float v) {
  const float u = v + 0.5;
  return u >= 4294967296.0 ? 0xFFFFFFFFu : (u > 0.0 ? uint(u) : 0u);
}

float round_byte(float v) { return clamp(floor(v + 0.5), 0.0, 255.0); }

float bt709_luma_byte(vec4 c) {
  precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return round_byte(l);
}

float bt601_luma(vec4 c) {
  precise float l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  return l;
}

float bt709_luma(vec4 c) {
  precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return l;
}

// The finaliser shared by every integer hash of these kernels.
uint hash_finish(uint h) {
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

uint bc_hash(uint x, uint y, uint seed) { return hash_finish(x * 0x27d4eb2du + y * 0x9e3779b9u + seed * 0x85ebca6bu); }

// Per-channel noise hash of film grain and noise.
uint channel_hash(uint x, uint y, uint channel, uint seed) {
  return hash_finish(x * 0x27d4eb2du + y * 0x165667b1u + channel * 0x9e3779b9u + seed * 0x85ebca6bu);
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

float fract_of(float v) { return v - floor(v); }

// Written out so both sides use one formula (builtins may differ by device).
float smooth01(float e0, float e1, float x) {
  precise float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  precise float r = t * t * (3.0 - 2.0 * t);
  return r;
}

float lerp(float a, float b, float t) {
  precise float r = a + (b - a) * t;
  return r;
}

vec4 fetch_pixel(int x, int y) {
  x = clamp(x, 0, int(p.width) - 1);
  y = clamp(y, 0, int(p.height) - 1);
  return unpack_rgba(in_pixels[uint(y) * p.width + uint(x)]);
}

vec4 bilinear(float fx, float fy) {
  float x0 = floor(fx), y0 = floor(fy);
  // Saturating conversions, as the float-to-int casts of the other side.
  int ix = int(clamp(x0, -1.0, float(p.width))), iy = int(clamp(y0, -1.0, float(p.height)));
  int x1 = min(ix + 1, int(p.width) - 1), y1 = min(iy + 1, int(p.height) - 1);
  precise float tx = fx - x0, ty = fy - y0;
  vec4 a = fetch_pixel(ix, iy), b = fetch_pixel(x1, iy), c = fetch_pixel(ix, y1), d = fetch_pixel(x1, y1);
  vec4 r;
  for (int i = 0; i < 4; ++i) r[i] = lerp(lerp(a[i], b[i], tx), lerp(c[i], d[i], tx), ty);
  return r;
}

float euclid_rem(float v, float m) { return v - m * floor(v / m); }

// Edge 0 clamp, 1 wrap, 2 mirror, 3 transparent outside the image.
vec4 polar_edge_sample(float sx, float sy, uint edge) {
  float w = float(p.width), h = float(p.height);
  if (edge == 1u) {
    sx = euclid_rem(sx, w);
    sy = euclid_rem(sy, h);
  } else if (edge == 2u) {
    sx = euclid_rem(sx, 2.0 * w);
    sy = euclid_rem(sy, 2.0 * h);
    // Reflected about the edge pixel, which repeats once: ... 1 0 | 0 1 ...
    if (sx >= w) sx = 2.0 * w - sx - 1.0;
    if (sy >= h) sy = 2.0 * h - sy - 1.0;
  } else if (edge == 3u) {
    // Written so that a point that is no number is outside as well.
    if (!(sx >= 0.0 && sy >= 0.0 && sx < w && sy < h)) return vec4(0.0);
  }
  return bilinear(sx, sy);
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

// HSV with the hue turned by shift + sweep (degrees, added in that order), the saturation scaled
// and the value quantised to `value_levels` when at least 2; rgb 0..255, alpha kept.
vec4 hsv_adjust(vec4 c, float shift, float sweep, float saturation_scale, float value_levels) {
  precise float r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  float mx = max(r, max(g, b)), mn = min(r, min(g, b));
  precise float delta = mx - mn;
  float v = mx;
  precise float s = mx > 0.0 ? delta / mx : 0.0;
  precise float h = 0.0;
  if (delta > 0.0) {
    if (mx == r) {
      precise float k = (g - b) / delta;
      k = k - 6.0 * floor(k / 6.0);
      h = 60.0 * k;
    } else if (mx == g) {
      h = 60.0 * ((b - r) / delta + 2.0);
    } else {
      h = 60.0 * ((r - g) / delta + 4.0);
    }
    if (h < 0.0) h += 360.0;
  }
  h = h + shift + sweep;
  h = h - 360.0 * floor(h / 360.0);
  s = clamp(s * saturation_scale, 0.0, 1.0);
  uint n = payload_uint(value_levels);
  if (n >= 2u) {
    float l = float(n - 1u);
    v = clamp(floor(v * l + 0.5), 0.0, l) / l;
  }
  precise float hh = h / 60.0;
  precise float cc = v * s;
  precise float m = v - cc;
  precise float xx = cc * (1.0 - abs((hh - 2.0 * floor(hh / 2.0)) - 1.0));
  int sextant = clamp(int(hh), 0, 5);
  vec3 rgb;
  switch (sextant) {
    case 0: rgb = vec3(cc, xx, 0.0); break;
    case 1: rgb = vec3(xx, cc, 0.0); break;
    case 2: rgb = vec3(0.0, cc, xx); break;
    case 3: rgb = vec3(0.0, xx, cc); break;
    case 4: rgb = vec3(xx, 0.0, cc); break;
    default: rgb = vec3(cc, 0.0, xx); break;
  }
  precise vec3 o = (rgb + m) * 255.0;
  return vec4(o, c.a);
}
