// CPU twins of the glitch kernels of the per-pixel shader (ids 20 to 30; noise, 31, is beside its
// own rows in per_pixel_noise_rows.cpp).
#include "gpu/data_corruption/per_pixel_glitch.hpp"

namespace qv::gpu::cpu {
namespace {

// Works on a byte and returns a byte, given a plane from 0 to 7. Mode 0 shows the plane as black
// or white and mode 1 inverts it. Mode 3 gives the Gray code, so 183 becomes 183 ^ 91 = 236. An
// unknown mode changes nothing.
uint32_t bit_plane_channel(uint32_t v, uint32_t mode, uint32_t plane) {
  switch (mode) {
    case 0:
      return ((v >> plane) & 1u) ? 255u : 0u;
    case 1:
      return v ^ (1u << plane);
    case 2:
      // Clears the bits below the plane; the outer mask drops what the shift pushed above the
      // byte. With plane 4 the mask is 0xF0, and 183 becomes 176.
      return v & ((0xFFu << plane) & 0xFFu);
    case 3:
      return v ^ (v >> 1);
    case 4: {
      uint32_t r = 0;
      // Bit i moves to bit 7 - i, so 1 becomes 128.
      for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
      return r;
    }
    default:
      return v;
  }
}

// Snaps v to evenly spaced levels that include 0 and 255, after moving it by phase steps. With 4
// levels the step is 85: 100 gives 85 at phase 0, but at phase 0.5 it is first moved to 142.5 and
// gives 170. Needs at least 2 levels, or l would be 0.
float pg_quantise(float v, float levels, float phase) {
  float l = levels - 1.0f;
  float step = 255.0f / l;
  float vp = std::clamp(v + phase * step, 0.0f, 255.0f);
  float q = std::clamp(std::floor(vp / 255.0f * l + 0.5f), 0.0f, l);
  return std::clamp(std::floor(q * step + 0.5f), 0.0f, 255.0f);
}

// Posterize's levels and phases of the three channels and its contour, from the block.
struct PgBands {
  float levels[3];
  float phase[3];
  float contour;
  float contour_limit;
};

// The floor of 2 levels keeps the divisions by levels - 1 defined. Red keeps its band edges, green
// moves by half the shift and blue by all of it.
PgBands pg_bands(const PosterizeGlitchParams& p) {
  PgBands b{{float(std::max(payload_uint(p.red_levels), 2u)), float(std::max(payload_uint(p.green_levels), 2u)),
             float(std::max(payload_uint(p.blue_levels), 2u))},
            {0.0f, p.band_shift * 0.5f, p.band_shift},
            p.contour,
            0.0f};
  // A quarter of green's step, scaled by the contour, is the limit for all three channels: 4 green
  // levels and a contour of 1 give 85 * 0.25 = 21.25.
  b.contour_limit = b.contour * (255.0f / (b.levels[1] - 1.0f)) * 0.25f;
  return b;
}

// Distance in byte units to the middle between two neighbouring levels, where unshifted rounding
// changes over. With 4 levels and v = 100 the fraction is 0.176, which gives 27.5, the way to the
// edge at 127.5.
float pg_contour_distance(float v, float levels) {
  const float l = levels - 1.0f;
  return std::abs(fract_of(v / 255.0f * l) - 0.5f) * (255.0f / l);
}

float pg_contoured(float q, float contour) { return q * (1.0f - contour); }

// Running total of a stripe pattern that is inked for the first `duty` of each period: u = 2.6 at
// duty 0.25 gives 0.5 + 0.25 = 0.75. The floor keeps differences right for negative u too.
float sb_ink(float u, float duty) {
  float f = std::floor(u);
  return f * duty + std::min(u - f, duty);
}

// Averages the stripes over a window of width footprint centred on phase, which softens their
// edges. At phase 0.5, duty 0.5 and footprint 0.2 it is (0.5 - 0.4) / 0.2 = 0.5. The footprint
// must be above 0.
float sb_coverage(float phase, float duty, float footprint) {
  return clamp01((sb_ink(phase + footprint * 0.5f, duty) - sb_ink(phase - footprint * 0.5f, duty)) / footprint);
}

}  // namespace

Rgba bit_crush(const BitCrushParams& p, const PixelSite& s, Rgba c) {
  float t = bc_bayer8(s.x, s.y);
  bool round_mode = p.rounding >= 0.5f;
  uint32_t rb = payload_uint(p.red_bits), gb = payload_uint(p.green_bits), bb = payload_uint(p.blue_bits);
  float rgb[3] = {c.r, c.g, c.b};
  if (p.color_space < 0.5f) {
    rgb[0] = bc_quantise(c.r, rb, round_mode, p.dither, t);
    rgb[1] = bc_quantise(c.g, gb, round_mode, p.dither, t);
    rgb[2] = bc_quantise(c.b, bb, round_mode, p.dither, t);
  } else {
    rgb_to_ycbcr(rgb);
    // The bit depths change places here: the first component takes green's depth, the second
    // blue's and the third red's.
    rgb[0] = bc_quantise(rgb[0], gb, round_mode, p.dither, t);
    rgb[1] = bc_quantise(rgb[1], bb, round_mode, p.dither, t);
    rgb[2] = bc_quantise(rgb[2], rb, round_mode, p.dither, t);
    ycbcr_to_rgb(rgb);
  }
  if (p.error_rate > 0.0f) {
    uint32_t h = bc_hash(s.x, s.y, payload_uint(p.seed));
    // Compares the hash with a share of its 32-bit range, so a rate of 0.25 passes the hashes in
    // the lowest quarter.
    if (float(h) < p.error_rate * 4294967295.0f) {
      uint32_t ch = (h >> 8) % 3, bit = (h >> 16) % 8;
      // The cast drops any fraction, and flipping one of bits 0 to 7 keeps the value within a
      // byte: 100 with bit 5 flipped is 68.
      rgb[ch] = float(uint32_t(rgb[ch]) ^ (1u << bit));
    }
  }
  return {rgb[0], rgb[1], rgb[2], c.a};
}

Rgba glitch_blocks(const GlitchBlocksParams& p, const PixelSite& s, Rgba c) {
  const float block = std::max(p.block, 1.0f);
  // Number of neighbouring blocks in a row that share one key, and with it the decision, the mode
  // and the displacement. A coherence of 0.5 gives 5 blocks, and 0 gives 1.
  const float run = std::max(std::floor(1.0f + 8.0f * p.coherence), 1.0f);
  const float amp = p.displacement * block * 4.0f;
  const float bx = floor_div(float(s.x), block), by = floor_div(float(s.y), block);
  const uint32_t key = uint32_t(int(floor_div(bx, run))), row = uint32_t(int(by));
  const uint32_t seed = payload_uint(p.seed);
  const uint32_t hk = bc_hash(key, row, seed);
  // The negated test also leaves the pixel alone when the intensity is NaN.
  if (!(hash_unit(hk) < p.intensity)) return c;
  uint32_t mode = payload_uint(p.mode);
  if (mode == 0) mode = 1 + hk % 5;
  // Each axis hashes the same key with a changed seed, so the two shifts differ yet stay constant
  // over the run. With displacement 0.5 and blocks of 16 the amplitude is 32 across and 9.6 down.
  const int dx = to_int(hash_signed(bc_hash(key, row, seed ^ 0x1111u)) * amp);
  const int dy = to_int(hash_signed(bc_hash(key, row, seed ^ 0x2222u)) * amp * 0.3f);
  const int x = int(s.x), y = int(s.y);
  auto with_alpha = [&](Rgba t) { return Rgba{t.r, t.g, t.b, c.a}; };
  switch (mode) {
    case 1:
      return with_alpha(fetch_pixel(s, x + dx, y + dy));
    case 2:
      // Every pixel of the block reads the same centre, which fills the block with one colour:
      // column 2 of blocks of 16 reads x = 40.
      return with_alpha(fetch_pixel(s, to_int((bx + 0.5f) * block), to_int((by + 0.5f) * block)));
    case 3: {
      const int ch = int((hk >> 5) % 3);
      Rgba o = c;
      // Only one channel, picked by the hash, comes from the shifted pixel; the other two stay in
      // place.
      chan(o, ch) = chan(fetch_pixel(s, x + dx, y), ch);
      return o;
    }
    case 4: {
      const int step = to_int(block);
      // Reads one block to the left or above, so the neighbour's picture is repeated here.
      return with_alpha((hk & 1u) == 0 ? fetch_pixel(s, x - step, y) : fetch_pixel(s, x, y - step));
    }
    case 5: {
      // Hashes the pixel's own position instead of the run's key, so the noise varies inside the
      // block.
      const uint32_t hp = bc_hash(s.x, s.y, seed ^ 0x9999u);
      return {float(hp & 0xFFu), float((hp >> 8) & 0xFFu), float((hp >> 16) & 0xFFu), c.a};
    }
    default:
      return c;
  }
}

Rgba channel_swap(const ChannelSwapParams& p, const PixelSite& s, Rgba c) {
  const uint32_t orientation = payload_uint(p.orientation), seed = payload_uint(p.seed);
  const float band = p.band;
  // Orientation 0 makes bands of rows and 1 bands of columns; 2 adds the row index to the key,
  // which makes square tiles.
  const uint32_t ra = uint32_t(int(floor_div(float(orientation == 0 ? s.y : s.x), band)));
  const uint32_t rb = orientation == 2 ? uint32_t(int(floor_div(float(s.y), band))) : 0u;
  const uint32_t hk = bc_hash(ra, rb, seed);
  if (!(hash_unit(hk) < p.intensity)) return c;
  const int off = to_int(hash_signed(bc_hash(ra, rb, seed ^ 0x55AAu)) * p.offset * band);
  // The tap moves along the band: up or down for columns, sideways for rows and tiles.
  const Rgba tap =
      orientation == 1 ? fetch_pixel(s, int(s.x), int(s.y) + off) : fetch_pixel(s, int(s.x) + off, int(s.y));
  float t[3] = {tap.r, tap.g, tap.b};
  if (p.color_space >= 0.5f) {
    rgb_to_ycbcr(t);
    // Exchanges the two chroma components and leaves luma alone; the channel order mode is not
    // read on this path.
    std::swap(t[1], t[2]);
    ycbcr_to_rgb(t);
    return {t[0], t[1], t[2], c.a};
  }
  uint32_t mode = payload_uint(p.mode);
  if (mode == 0) mode = 1 + hk % 5;
  // Source channel of each output channel, by mode.
  static constexpr int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  // Mode 3 uses {1, 2, 0}: red takes the tap's green, green its blue and blue its red. Modes above
  // 5 keep the order but still show the displaced pixel.
  const auto& o = order[mode <= 5 ? mode : 0];
  return {t[o[0]], t[o[1]], t[o[2]], c.a};
}

Rgba bit_plane(const BitPlaneParams& p, const PixelSite&, Rgba c) {
  const uint32_t mode = payload_uint(p.operation), plane = std::min(payload_uint(p.plane), 7u);
  return {float(bit_plane_channel(uint32_t(c.r), mode, plane)), float(bit_plane_channel(uint32_t(c.g), mode, plane)),
          float(bit_plane_channel(uint32_t(c.b), mode, plane)), c.a};
}

// Each output channel depends on its own input byte and the parameters, never on the position,
// which is what lets a table stand in for the kernel.
std::optional<ChannelTable> bit_plane_table(const BitPlaneParams& p) {
  return channel_table_of<BitPlaneParams, &bit_plane>(p);
}

Rgba chroma_crush(const ChromaCrushParams& p, const PixelSite& s, Rgba c) {
  const float block = std::max(p.block, 1.0f);
  const int shift = to_int(p.shift);
  const float sx = (floor_div(float(s.x), block) + 0.5f) * block;
  const float sy = (floor_div(float(s.y), block) + 0.5f) * block;
  float own[3] = {c.r, c.g, c.b};
  rgb_to_ycbcr(own);
  // Chroma comes from the centre of the pixel's block, moved sideways by the shift, while luma
  // stays the pixel's own and keeps its detail. With blocks of 8, x = 19 lies in block 2 and
  // samples x = 20 before the shift.
  const Rgba t = fetch_pixel(s, to_int(std::floor(sx)) + shift, to_int(std::floor(sy)));
  float tap[3] = {t.r, t.g, t.b};
  rgb_to_ycbcr(tap);
  float o[3] = {own[0], tap[1], tap[2]};
  ycbcr_to_rgb(o);
  return {o[0], o[1], o[2], c.a};
}

Rgba posterize_glitch(const PosterizeGlitchParams& p, const PixelSite&, Rgba c) {
  const PgBands b = pg_bands(p);
  float q[3];
  for (int i = 0; i < 3; ++i) q[i] = pg_quantise(chan(c, i), b.levels[i], b.phase[i]);
  if (b.contour > 0.0f) {
    float d = 1e30f;
    for (int i = 0; i < 3; ++i) d = std::min(d, pg_contour_distance(chan(c, i), b.levels[i]));
    if (d <= b.contour_limit)
      for (float& v : q) v = pg_contoured(v, b.contour);
  }
  return {q[0], q[1], q[2], c.a};
}

// The contour's test is whether the least distance of the three is within the limit, that is
// whether any channel's is: each channel's byte decides its own part, and the pixel switches to
// the contoured words when any part is hit.
std::optional<ChannelTable> posterize_glitch_table(const PosterizeGlitchParams& p) {
  const PgBands b = pg_bands(p);
  ChannelTable t{};
  t.switches = b.contour > 0.0f;
  for (uint32_t v = 0; v < 256; ++v) {
    for (uint32_t i = 0; i < 3; ++i) {
      const float q = pg_quantise(float(v), b.levels[i], b.phase[i]);
      const uint64_t plain = pack_channel(q) << 8 * i;
      const bool hit = t.switches && pg_contour_distance(float(v), b.levels[i]) <= b.contour_limit;
      // The low 32 bits carry the plain byte in the channel's place and the high 32 bits the
      // contoured one; for green they start at bits 8 and 40. Channels do not overlap, so three
      // entries can be combined. Without a contour the high half holds no colour.
      t.words[i][v] = plain | (t.switches ? uint64_t(pack_channel(pg_contoured(q, b.contour)) << 8 * i) << 32 : 0) |
                      (hit ? ChannelTable::kHit : 0);
    }
  }
  return t;
}

Rgba hsv_desync(const HsvDesyncParams& p, const PixelSite& s, Rgba c) {
  const float r = c.r / 255.0f, g = c.g / 255.0f, b = c.b / 255.0f;
  const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const float delta = mx - mn;
  float v = mx;
  float sat = mx > 0.0f ? delta / mx : 0.0f;
  float h = 0.0f;
  if (delta > 0.0f) {
    if (mx == r) {
      float k = (g - b) / delta;
      // Wraps the red sector into 0 to 6 when blue exceeds green: k = -0.5 becomes 5.5, a hue of
      // 330 degrees.
      k = k - 6.0f * std::floor(k / 6.0f);
      h = 60.0f * k;
    } else if (mx == g) {
      h = 60.0f * ((b - r) / delta + 2.0f);
    } else {
      h = 60.0f * ((r - g) / delta + 4.0f);
    }
    if (h < 0.0f) h += 360.0f;
  }
  // The sweep grows with x, so a hue_sweep of 1 spreads one full turn over the width.
  h = h + p.hue_shift + p.hue_sweep * 360.0f * float(s.x) / float(s.width);
  h = h - 360.0f * std::floor(h / 360.0f);
  sat = clamp01(sat * p.saturation_scale);
  // Fewer than 2 levels means no quantising, which also avoids dividing by zero. With 3 levels a
  // value of 0.6 becomes 0.5.
  if (const uint32_t n = payload_uint(p.value_levels); n >= 2) {
    const float l = float(n - 1);
    v = std::clamp(std::floor(v * l + 0.5f), 0.0f, l) / l;
  }
  const float hh = h / 60.0f;
  const float cc = v * sat;
  const float m = v - cc;
  // The second strongest channel rises and falls within each pair of sectors: at hh = 1.25 it is
  // 0.75 of cc.
  const float xx = cc * (1.0f - std::abs((hh - 2.0f * std::floor(hh / 2.0f)) - 1.0f));
  float rgb[3];
  // Rounding can leave the wrapped hue at exactly 360, so hh is 6. The clamp sends it to sector 5,
  // where xx is 0, and the result is the same red as at hue 0.
  switch (std::clamp(to_int(hh), 0, 5)) {
    case 0:
      rgb[0] = cc, rgb[1] = xx, rgb[2] = 0;
      break;
    case 1:
      rgb[0] = xx, rgb[1] = cc, rgb[2] = 0;
      break;
    case 2:
      rgb[0] = 0, rgb[1] = cc, rgb[2] = xx;
      break;
    case 3:
      rgb[0] = 0, rgb[1] = xx, rgb[2] = cc;
      break;
    case 4:
      rgb[0] = xx, rgb[1] = 0, rgb[2] = cc;
      break;
    default:
      rgb[0] = cc, rgb[1] = 0, rgb[2] = xx;
      break;
  }
  return {(rgb[0] + m) * 255.0f, (rgb[1] + m) * 255.0f, (rgb[2] + m) * 255.0f, c.a};
}

Rgba byte_stride(const ByteStrideParams& p, const PixelSite& s, Rgba c) {
  if (payload_uint(p.mode) == 1) {
    const uint32_t n[3] = {std::clamp(payload_uint(p.red_bits), 1u, 8u), std::clamp(payload_uint(p.green_bits), 1u, 8u),
                           std::clamp(payload_uint(p.blue_bits), 1u, 8u)};
    const uint32_t v[3] = {uint32_t(c.r), uint32_t(c.g), uint32_t(c.b)};
    float r[3];
    // Keeps the top n bits and fills the low ones from the value shifted down by n: with n = 4,
    // 0xB7 becomes 0xB0 | 0x0B = 0xBB. With n = 8 the byte is unchanged.
    for (int i = 0; i < 3; ++i) r[i] = float((v[i] & ((0xFFu << (8 - n[i])) & 0xFFu)) | (v[i] >> n[i]));
    return {r[0], r[1], r[2], c.a};
  }
  const int byte_index = 4 * int(s.y * s.width + s.x) + to_int(p.stride_bytes);
  const int src = std::clamp(floor_div4(byte_index), 0, int(s.width * s.height) - 1);
  // Flooring keeps the remainder at 0 to 3 even for a negative index, so k is a valid channel;
  // remainder 3 counts as 0. Index 6 reads pixel 1 from blue on, giving blue, red, green. Index -1
  // has remainder 3 and reads pixel 0 from red on.
  const int k = (byte_index - 4 * floor_div4(byte_index)) % 3;
  const Rgba t = unpack_rgba(s.in[size_t(src)]);
  return {chan(t, k), chan(t, (k + 1) % 3), chan(t, (k + 2) % 3), c.a};
}

// The bit format reads the pixel's own bytes only; the waterfall reads other pixels.
std::optional<ChannelTable> byte_stride_table(const ByteStrideParams& p) {
  if (payload_uint(p.mode) != 1) return std::nullopt;
  return channel_table_of<ByteStrideParams, &byte_stride>(p);
}

Rgba broken_scan(const BrokenScanParams& p, const PixelSite& s, Rgba c) {
  const float band = std::max(p.band, 1.0f);
  const float bi = floor_div(float(s.y), band);
  // First row of the band: with a band of 12, y = 30 lies in band 2 and top is 24.
  const int top = to_int(std::floor(bi * band));
  const uint32_t seed = payload_uint(p.seed), row = uint32_t(int(bi));
  const uint32_t hk = bc_hash(row, 0, seed);
  if (!(hash_unit(hk) < p.intensity)) return c;
  uint32_t mode = payload_uint(p.mode);
  if (mode == 0) mode = 1 + hk % 3;
  const int shift = to_int(hash_signed(bc_hash(row, 0, seed ^ 0x534845u)) * p.shear);
  const int theft = to_int(hash_signed(bc_hash(row, 0, seed ^ 0x524f57u)) * band * 3.0f);
  const int x = int(s.x), y = int(s.y);
  Rgba o = c;
  // Mode 1 wraps sideways, and adding the width first keeps the sum from going negative for shifts
  // down to minus the width: x = 3 with shift -10 in a width of 100 reads 93. Mode 2 takes a row
  // from elsewhere, held inside the image, and mode 3 repeats the band's first row.
  if (mode == 1)
    o = fetch_pixel(s, int(uint32_t(x + shift + int(s.width)) % s.width), y);
  else if (mode == 2)
    o = fetch_pixel(s, x, std::clamp(y + theft, 0, int(s.height) - 1));
  else if (mode == 3)
    o = fetch_pixel(s, x, top);
  o.a = c.a;
  // Darkens the first two rows of a band, but only in bands that passed the intensity test, as the
  // others have already returned.
  if (p.sync_seams > 0.0f && y - top < 2)
    for (int i = 0; i < 3; ++i) chan(o, i) = std::floor(chan(o, i) * (1.0f - p.sync_seams) + 0.5f);
  return o;
}

Rgba teletext(const TeletextParams& p, const PixelSite& s, Rgba c) {
  const float cell = std::max(p.cell, 1.0f);
  const float rows = p.double_height >= 0.5f ? 2.0f : 3.0f;
  const float cx = floor_div(float(s.x), cell), cy = floor_div(float(s.y), cell);
  const float ox = float(s.x) - cx * cell, oy = float(s.y) - cy * cell;
  const float column = std::clamp(floor_div(ox * 2.0f, cell), 0.0f, 1.0f);
  const float row = std::clamp(floor_div(oy * rows, cell), 0.0f, rows - 1.0f);
  // Sample position times 4, and ty below times 2 * rows, so that a whole cell size gives whole
  // numbers until the final division. With cell 12, x = 31 lies in column 1 of cell 2: tx is 11 *
  // 12 = 132, which samples x = 33, the middle of that half.
  const float tx = (4.0f * cx + 2.0f * column + 1.0f) * cell;
  const float ty = (2.0f * rows * cy + 2.0f * row + 1.0f) * cell;
  const Rgba tap = fetch_pixel(s, to_int(floor_div(tx, 4.0f)), to_int(floor_div(ty, 2.0f * rows)));
  if (!(bt601_luma(tap) > p.threshold * 255.0f)) return {0, 0, 0, c.a};
  if (p.mono >= 0.5f) return {255, 255, 255, c.a};
  const float mx = (2.0f * cx + 1.0f) * cell, my = (2.0f * cy + 1.0f) * cell;
  // The colour is read at the centre of the whole cell, so all lit parts of a cell share one ink,
  // with each channel either 0 or 255.
  const Rgba ink = fetch_pixel(s, to_int(floor_div(mx, 2.0f)), to_int(floor_div(my, 2.0f)));
  auto on = [](float v) { return v > 127.5f ? 255.0f : 0.0f; };
  return {on(ink.r), on(ink.g), on(ink.b), c.a};
}

Rgba spectral_barcode(const SpectralBarcodeParams& p, const PixelSite& s, Rgba c) {
  const float ink[3] = {p.ink_red, p.ink_green, p.ink_blue};
  const float paper[3] = {p.paper_red, p.paper_green, p.paper_blue};
  const float spacing = std::max(p.spacing, 1.0f);
  const float phase = fract_of((float(s.x) * p.cos_t + float(s.y) * p.sin_t) / spacing);
  // Brightness sets the inked share of each period, so brighter pixels get wider lines.
  const float duty = clamp01(bt601_luma(c) / 255.0f);
  const float footprint = std::max((std::abs(p.cos_t) + std::abs(p.sin_t)) / spacing, 1e-6f);
  float cov[3];
  cov[0] = cov[1] = cov[2] = sb_coverage(phase, duty, footprint);
  if (p.chromatic > 0.0f) {
    // Green and blue sample the pattern up to 0.33 and 0.66 of a period later while red stays,
    // which tints the line edges.
    cov[1] = sb_coverage(fract_of(phase + 0.33f * p.chromatic), duty, footprint);
    cov[2] = sb_coverage(fract_of(phase + 0.66f * p.chromatic), duty, footprint);
  }
  Rgba o = c;
  const bool image = payload_uint(p.mode) == 1;
  // Mode 1 keeps the picture and darkens it between the lines, to half at depth 0.5 where coverage
  // is 0. Other modes blend from paper to ink by coverage.
  for (int i = 0; i < 3; ++i)
    chan(o, i) = image ? chan(c, i) * (1.0f - p.depth * (1.0f - cov[i])) : paper[i] + (ink[i] - paper[i]) * cov[i];
  return o;
}

}  // namespace qv::gpu::cpu
