// Glitch kernels of the shared per-pixel shader (ids 20 to 31).

float bc_bayer8(uint x, uint y) {
  uint v = 0u;
  for (uint i = 0u; i < 3u; ++i) {
    uint xi = (x >> i) & 1u;
    uint yi = (y >> i) & 1u;
    v |= ((yi ^ xi) << (2u * i)) | (xi << (2u * i + 1u));
  }
  return float(v) / 64.0;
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

struct BitCrushParamsFields {
  float red_bits;
  float green_bits;
  float blue_bits;
  float rounding;
  float dither;
  float color_space;
  float error_rate;
  float seed;
};
QV_PER_PIXEL_BLOCK(BitCrushParams, bit_crush_p)

vec4 bit_crush(vec4 c, uint x, uint y) {
  float t = bc_bayer8(x, y);
  bool round_mode = bit_crush_p.rounding >= 0.5;
  float dither = bit_crush_p.dither;
  uint rb = payload_uint(bit_crush_p.red_bits), gb = payload_uint(bit_crush_p.green_bits),
       bb = payload_uint(bit_crush_p.blue_bits);
  vec3 rgb;
  if (bit_crush_p.color_space < 0.5) {
    rgb = vec3(bc_quantise(c.r, rb, round_mode, dither, t), bc_quantise(c.g, gb, round_mode, dither, t),
               bc_quantise(c.b, bb, round_mode, dither, t));
  } else {
    vec3 ycc = bc_rgb_to_ycbcr(c.rgb);
    ycc = vec3(bc_quantise(ycc.x, gb, round_mode, dither, t), bc_quantise(ycc.y, bb, round_mode, dither, t),
               bc_quantise(ycc.z, rb, round_mode, dither, t));
    rgb = bc_ycbcr_to_rgb(ycc);
  }
  if (bit_crush_p.error_rate > 0.0) {
    uint h = bc_hash(x, y, payload_uint(bit_crush_p.seed));
    // h / 4294967295 < rate, without a division whose precision the device may relax.
    if (float(h) < bit_crush_p.error_rate * 4294967295.0) {
      uint ch = (h >> 8) % 3u;
      uint bit = (h >> 16) % 8u;
      rgb[ch] = float(uint(rgb[ch]) ^ (1u << bit));
    }
  }
  return vec4(rgb, c.a);
}

struct GlitchBlocksParamsFields {
  float block;
  float intensity;
  float displacement;
  float coherence;
  float mode;
  float seed;
};
QV_PER_PIXEL_BLOCK(GlitchBlocksParams, glitch_blocks_p)

vec4 glitch_blocks(vec4 c, uint x, uint y) {
  float block = max(glitch_blocks_p.block, 1.0);
  float run = max(floor(1.0 + 8.0 * glitch_blocks_p.coherence), 1.0);
  precise float amp = glitch_blocks_p.displacement * block * 4.0;
  float bx = floor_div(float(x), block), by = floor_div(float(y), block);
  uint key = uint(int(floor_div(bx, run))), row = uint(int(by));
  uint seed = payload_uint(glitch_blocks_p.seed);
  uint hk = bc_hash(key, row, seed);
  if (!(hash_unit(hk) < glitch_blocks_p.intensity)) return c;
  uint mode = payload_uint(glitch_blocks_p.mode);
  if (mode == 0u) mode = 1u + hk % 5u;
  precise float fdx = hash_signed(bc_hash(key, row, seed ^ 0x1111u)) * amp;
  precise float fdy = hash_signed(bc_hash(key, row, seed ^ 0x2222u)) * amp * 0.3;
  int dx = int(fdx), dy = int(fdy);
  switch (mode) {
    case 1u: return vec4(fetch_pixel(int(x) + dx, int(y) + dy).rgb, c.a);
    case 2u: {
      precise float sx = (bx + 0.5) * block, sy = (by + 0.5) * block;
      return vec4(fetch_pixel(int(sx), int(sy)).rgb, c.a);
    }
    case 3u: {
      uint ch = (hk >> 5) % 3u;
      vec4 o = c;
      o[ch] = fetch_pixel(int(x) + dx, int(y))[ch];
      return o;
    }
    case 4u: {
      int step = int(block);
      vec4 t = (hk & 1u) == 0u ? fetch_pixel(int(x) - step, int(y)) : fetch_pixel(int(x), int(y) - step);
      return vec4(t.rgb, c.a);
    }
    case 5u: {
      uint hp = bc_hash(x, y, seed ^ 0x9999u);
      return vec4(float(hp & 0xFFu), float((hp >> 8) & 0xFFu), float((hp >> 16) & 0xFFu), c.a);
    }
    default: return c;
  }
}

struct ChannelSwapParamsFields {
  float intensity;
  float mode;
  float band;
  float orientation;
  float offset;
  float color_space;
  float seed;
};
QV_PER_PIXEL_BLOCK(ChannelSwapParams, channel_swap_p)

vec4 channel_swap(vec4 c, uint x, uint y) {
  uint orientation = payload_uint(channel_swap_p.orientation);
  uint seed = payload_uint(channel_swap_p.seed);
  float band = channel_swap_p.band;
  uint ra = uint(int(floor_div(float(orientation == 0u ? y : x), band)));
  uint rb = orientation == 2u ? uint(int(floor_div(float(y), band))) : 0u;
  uint hk = bc_hash(ra, rb, seed);
  if (!(hash_unit(hk) < channel_swap_p.intensity)) return c;
  precise float shift = hash_signed(bc_hash(ra, rb, seed ^ 0x55AAu)) * channel_swap_p.offset * band;
  int off = int(shift);
  vec4 tap = orientation == 1u ? fetch_pixel(int(x), int(y) + off) : fetch_pixel(int(x) + off, int(y));
  vec3 t = tap.rgb;
  if (channel_swap_p.color_space >= 0.5) {
    vec3 ycc = bc_rgb_to_ycbcr(t);
    return vec4(bc_ycbcr_to_rgb(ycc.xzy), c.a);
  }
  uint mode = payload_uint(channel_swap_p.mode);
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

struct BitPlaneParamsFields {
  float operation;
  float plane;
};
QV_PER_PIXEL_BLOCK(BitPlaneParams, bit_plane_p)

vec4 bit_plane(vec4 c, uint x, uint y) {
  uint mode = payload_uint(bit_plane_p.operation), plane = min(payload_uint(bit_plane_p.plane), 7u);
  return vec4(float(bit_plane_channel(uint(c.r), mode, plane)), float(bit_plane_channel(uint(c.g), mode, plane)),
              float(bit_plane_channel(uint(c.b), mode, plane)), c.a);
}

struct ChromaCrushParamsFields {
  float block;
  float shift;
};
QV_PER_PIXEL_BLOCK(ChromaCrushParams, chroma_crush_p)

vec4 chroma_crush(vec4 c, uint x, uint y) {
  float block = max(chroma_crush_p.block, 1.0);
  int shift = int(chroma_crush_p.shift);
  precise float sx = (floor_div(float(x), block) + 0.5) * block;
  precise float sy = (floor_div(float(y), block) + 0.5) * block;
  vec3 own = bc_rgb_to_ycbcr(c.rgb);
  vec3 tap = bc_rgb_to_ycbcr(fetch_pixel(int(floor(sx)) + shift, int(floor(sy))).rgb);
  return vec4(bc_ycbcr_to_rgb(vec3(own.x, tap.y, tap.z)), c.a);
}

float pg_quantise(float v, float levels, float phase) {
  float l = levels - 1.0;
  precise float step = 255.0 / l;
  precise float vp = clamp(v + phase * step, 0.0, 255.0);
  precise float q = clamp(floor(vp / 255.0 * l + 0.5), 0.0, l);
  return clamp(floor(q * step + 0.5), 0.0, 255.0);
}

struct PosterizeGlitchParamsFields {
  float red_levels;
  float green_levels;
  float blue_levels;
  float band_shift;
  float contour;
};
QV_PER_PIXEL_BLOCK(PosterizeGlitchParams, posterize_glitch_p)

vec4 posterize_glitch(vec4 c, uint x, uint y) {
  vec3 levels = vec3(float(max(payload_uint(posterize_glitch_p.red_levels), 2u)),
                     float(max(payload_uint(posterize_glitch_p.green_levels), 2u)),
                     float(max(payload_uint(posterize_glitch_p.blue_levels), 2u)));
  float shift = posterize_glitch_p.band_shift;
  vec3 phase = vec3(0.0, shift * 0.5, shift);
  vec3 q;
  for (int i = 0; i < 3; ++i) q[i] = pg_quantise(c[i], levels[i], phase[i]);
  float contour = posterize_glitch_p.contour;
  if (contour > 0.0) {
    float d = 1e30;
    for (int i = 0; i < 3; ++i) {
      float l = levels[i] - 1.0;
      precise float dist = abs(fract_of(c[i] / 255.0 * l) - 0.5) * (255.0 / l);
      d = min(d, dist);
    }
    precise float limit = contour * (255.0 / (levels.y - 1.0)) * 0.25;
    if (d <= limit) {
      precise vec3 dark = q * (1.0 - contour);
      q = dark;
    }
  }
  return vec4(q, c.a);
}

struct HsvDesyncParamsFields {
  float hue_shift;
  float saturation_scale;
  float value_levels;
  float hue_sweep;
};
QV_PER_PIXEL_BLOCK(HsvDesyncParams, hsv_desync_p)

vec4 hsv_desync(vec4 c, uint x, uint y) {
  return hsv_adjust(c, hsv_desync_p.hue_shift, hsv_desync_p.hue_sweep * 360.0 * float(x) / float(p.width),
                    hsv_desync_p.saturation_scale, hsv_desync_p.value_levels);
}

int floor_div4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

struct ByteStrideParamsFields {
  float mode;
  float stride_bytes;
  float red_bits;
  float green_bits;
  float blue_bits;
};
QV_PER_PIXEL_BLOCK(ByteStrideParams, byte_stride_p)

vec4 byte_stride(vec4 c, uint x, uint y) {
  if (payload_uint(byte_stride_p.mode) == 1u) {
    uvec3 n = clamp(uvec3(payload_uint(byte_stride_p.red_bits), payload_uint(byte_stride_p.green_bits),
                          payload_uint(byte_stride_p.blue_bits)),
                    1u, 8u);
    uvec3 v = uvec3(c.rgb);
    uvec3 r = (v & ((uvec3(0xFFu) << (8u - n)) & 0xFFu)) | (v >> n);
    return vec4(vec3(r), c.a);
  }
  int byte_index = 4 * int(y * p.width + x) + int(byte_stride_p.stride_bytes);
  int src = clamp(floor_div4(byte_index), 0, int(p.width * p.height) - 1);
  int k = (byte_index - 4 * floor_div4(byte_index)) % 3;
  vec4 t = unpack_rgba(in_pixels[uint(src)]);
  return vec4(t[k], t[(k + 1) % 3], t[(k + 2) % 3], c.a);
}

struct BrokenScanParamsFields {
  float band;
  float intensity;
  float shear;
  float mode;
  float sync_seams;
  float seed;
};
QV_PER_PIXEL_BLOCK(BrokenScanParams, broken_scan_p)

vec4 broken_scan(vec4 c, uint x, uint y) {
  float band = max(broken_scan_p.band, 1.0);
  float bi = floor_div(float(y), band);
  precise float top_f = floor(bi * band);
  int top = int(top_f);
  uint seed = payload_uint(broken_scan_p.seed), row = uint(int(bi));
  uint hk = bc_hash(row, 0u, seed);
  if (!(hash_unit(hk) < broken_scan_p.intensity)) return c;
  uint mode = payload_uint(broken_scan_p.mode);
  if (mode == 0u) mode = 1u + hk % 3u;
  precise float fshift = hash_signed(bc_hash(row, 0u, seed ^ 0x534845u)) * broken_scan_p.shear;
  precise float ftheft = hash_signed(bc_hash(row, 0u, seed ^ 0x524f57u)) * band * 3.0;
  int shift = int(fshift), theft = int(ftheft);
  vec4 o = c;
  if (mode == 1u) o = fetch_pixel(int(uint(int(x) + shift + int(p.width)) % p.width), int(y));
  else if (mode == 2u) o = fetch_pixel(int(x), clamp(int(y) + theft, 0, int(p.height) - 1));
  else if (mode == 3u) o = fetch_pixel(int(x), top);
  o.a = c.a;
  float seams = broken_scan_p.sync_seams;
  if (seams > 0.0 && int(y) - top < 2) {
    for (int i = 0; i < 3; ++i) {
      precise float dark = o[i] * (1.0 - seams) + 0.5;
      o[i] = floor(dark);
    }
  }
  return o;
}

struct TeletextParamsFields {
  float cell;
  float threshold;
  float mono;
  float double_height;
};
QV_PER_PIXEL_BLOCK(TeletextParams, teletext_p)

vec4 teletext(vec4 c, uint x, uint y) {
  float cell = max(teletext_p.cell, 1.0);
  float rows = teletext_p.double_height >= 0.5 ? 2.0 : 3.0;
  float cx = floor_div(float(x), cell), cy = floor_div(float(y), cell);
  precise float ox = float(x) - cx * cell, oy = float(y) - cy * cell;
  float column = clamp(floor_div(ox * 2.0, cell), 0.0, 1.0);
  float row = clamp(floor_div(oy * rows, cell), 0.0, rows - 1.0);
  // (c + (i + 0.5) / n) x cell as one product over a divisor, so no rounded third enters it.
  precise float tx = (4.0 * cx + 2.0 * column + 1.0) * cell;
  precise float ty = (2.0 * rows * cy + 2.0 * row + 1.0) * cell;
  vec4 tap = fetch_pixel(int(floor_div(tx, 4.0)), int(floor_div(ty, 2.0 * rows)));
  precise float limit = teletext_p.threshold * 255.0;
  if (!(bt601_luma(tap) > limit)) return vec4(0.0, 0.0, 0.0, c.a);
  if (teletext_p.mono >= 0.5) return vec4(255.0, 255.0, 255.0, c.a);
  precise float mx = (2.0 * cx + 1.0) * cell, my = (2.0 * cy + 1.0) * cell;
  vec4 ink = fetch_pixel(int(floor_div(mx, 2.0)), int(floor_div(my, 2.0)));
  return vec4(ink.r > 127.5 ? 255.0 : 0.0, ink.g > 127.5 ? 255.0 : 0.0, ink.b > 127.5 ? 255.0 : 0.0, c.a);
}

// Integral of the periodic ink interval [0, duty) up to u.
float sb_ink(float u, float duty) {
  float f = floor(u);
  precise float r = f * duty + min(u - f, duty);
  return r;
}

float sb_coverage(float phase, float duty, float footprint) {
  precise float cov = (sb_ink(phase + footprint * 0.5, duty) - sb_ink(phase - footprint * 0.5, duty)) / footprint;
  return clamp(cov, 0.0, 1.0);
}

struct SpectralBarcodeParamsFields {
  float spacing;
  float cos_t;
  float mode;
  float chromatic;
  float depth;
  float ink_red;
  float ink_green;
  float ink_blue;
  float paper_red;
  float paper_green;
  float paper_blue;
  float sin_t;
};
QV_PER_PIXEL_BLOCK(SpectralBarcodeParams, spectral_barcode_p)

vec4 spectral_barcode(vec4 c, uint x, uint y) {
  float cos_t = spectral_barcode_p.cos_t, sin_t = spectral_barcode_p.sin_t;
  float chromatic = spectral_barcode_p.chromatic, depth = spectral_barcode_p.depth;
  vec3 ink = vec3(spectral_barcode_p.ink_red, spectral_barcode_p.ink_green, spectral_barcode_p.ink_blue);
  vec3 paper = vec3(spectral_barcode_p.paper_red, spectral_barcode_p.paper_green, spectral_barcode_p.paper_blue);
  float spacing = max(spectral_barcode_p.spacing, 1.0);
  precise float proj = (float(x) * cos_t + float(y) * sin_t) / spacing;
  float phase = fract_of(proj);
  float duty = clamp(bt601_luma(c) / 255.0, 0.0, 1.0);
  precise float footprint = max((abs(cos_t) + abs(sin_t)) / spacing, 1e-6);
  vec3 cov = vec3(sb_coverage(phase, duty, footprint));
  if (chromatic > 0.0) {
    precise float pg = phase + 0.33 * chromatic, pb = phase + 0.66 * chromatic;
    cov.g = sb_coverage(fract_of(pg), duty, footprint);
    cov.b = sb_coverage(fract_of(pb), duty, footprint);
  }
  bool image = payload_uint(spectral_barcode_p.mode) == 1u;
  vec3 o;
  for (int i = 0; i < 3; ++i) {
    precise float v = image ? c[i] * (1.0 - depth * (1.0 - cov[i])) : paper[i] + (ink[i] - paper[i]) * cov[i];
    o[i] = v;
  }
  return vec4(o, c.a);
}

float noise_signed(uint x, uint y, uint channel, uint seed) {
  uint h = channel_hash(x, y, channel, seed);
  precise float r = float(h & 0xFFFFFFu) * (1.0 / 16777216.0);
  return r * 2.0 - 1.0;
}

// The signed noise field of a channel, per pixel or bilinear between cell corners.
float noise_field(uint x, uint y, uint channel, uint seed, float cell) {
  if (cell <= 1.000001) return noise_signed(x, y, channel, seed);
  precise float fx = float(x) / cell, fy = float(y) / cell;
  float x0 = floor(fx), y0 = floor(fy);
  precise float tx = fx - x0, ty = fy - y0;
  uint ix = uint(x0), iy = uint(y0);
  float top = lerp(noise_signed(ix, iy, channel, seed), noise_signed(ix + 1u, iy, channel, seed), tx);
  float bottom = lerp(noise_signed(ix, iy + 1u, channel, seed), noise_signed(ix + 1u, iy + 1u, channel, seed), tx);
  return lerp(top, bottom, ty);
}

float noise_unit(uint x, uint y, uint channel, uint seed, float cell) {
  precise float u = noise_field(x, y, channel, seed, cell) * 0.5 + 0.5;
  return u;
}

struct NoiseParamsFields {
  float distribution;
  float amount;
  float cell;
  float monochrome;
  float seed;
};
QV_PER_PIXEL_BLOCK(NoiseParams, noise_kernel_p)

vec4 noise_kernel(vec4 c, uint x, uint y) {
  float amount = noise_kernel_p.amount;
  if (amount <= 0.0) return c;
  uint dist = payload_uint(noise_kernel_p.distribution), seed = payload_uint(noise_kernel_p.seed);
  float cell = noise_kernel_p.cell;
  bool mono = noise_kernel_p.monochrome >= 0.5;
  if (dist == 2u) {
    precise float limit = amount * 0.1;
    if (!(noise_unit(x, y, 0u, seed, cell) < limit)) return c;
    float v = noise_unit(x, y, 1u, seed, cell) < 0.5 ? 0.0 : 255.0;
    return vec4(v, v, v, c.a);
  }
  vec4 o = c;
  for (uint i = 0u; i < 3u; ++i) {
    uint ch = mono ? 0u : i;
    if (dist == 1u) {
      float u1 = max(noise_unit(x, y, ch, seed, cell), 1e-7);
      float u2 = noise_unit(x, y, ch + 4u, seed, cell);
      precise float n = sqrt(-2.0 * log(u1)) * cos(6.28318530718 * u2);
      precise float v = c[i] + n * 32.0 * amount;
      o[i] = v;
    } else if (dist == 3u) {
      precise float v = c[i] * (1.0 + noise_field(x, y, ch, seed, cell) * amount);
      o[i] = v;
    } else {
      precise float v = c[i] + noise_field(x, y, ch, seed, cell) * 128.0 * amount;
      o[i] = v;
    }
    o[i] = clamp(o[i], 0.0, 255.0);
  }
  return o;
}
