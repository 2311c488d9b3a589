// CPU twins of the per-pixel shader's shared helpers and of the kernels specified with the frame.
#include "gpu/per_pixel_cpu.hpp"

#include <bit>

namespace qv::gpu::cpu {
namespace {

constexpr float kTwoPi = 6.28318530718f;

// Floored remainder: for a positive m the result takes m's sign, so a coordinate left of the image
// wraps to the right. euclid_rem(-1, 100) is -1 - 100 * -1 = 99, where std::fmod would give -1.
float euclid_rem(float v, float m) { return v - m * std::floor(v / m); }

// Stored row by row for the horizontal gradient. The vertical one reads the same table with i and
// j swapped, so a change here alters both.
constexpr float kSobel[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
// filter_kernel picks a row with mode - 4, so the row order is tied to modes 4 to 8. The emboss
// weights add up to 1 and keep a flat area's colour; the other rows add up to 0 and turn it black.
constexpr float kConv[5][9] = {
    {-1, 0, 1, -2, 0, 2, -1, 0, 1},       // Sobel
    {-2, -1, 0, -1, 1, 1, 0, 1, 2},       // emboss
    {-1, -1, -1, -1, 8, -1, -1, -1, -1},  // edge detection
    {5, -3, -3, 5, 0, -3, 5, -3, -3},     // Prewitt
    {0, -1, 0, -1, 4, -1, 0, -1, 0},      // Laplace
};

// Rounding happens once, after the division, so the samples add up unrounded. n must not be zero;
// the blur modes return early or clamp their count to ensure it. Alpha is the centre pixel's and
// is not blurred.
Rgba blur_mean(const float sum[3], float n, float alpha) {
  return {round_byte(sum[0] / n), round_byte(sum[1] / n), round_byte(sum[2] / n), alpha};
}

void add_rgb(float sum[3], Rgba t) { sum[0] += t.r, sum[1] += t.g, sum[2] += t.b; }

// Weighting by alpha makes transparent pixels count as dark, so the outline of an opaque shape
// shows as an edge even if the hidden colour beside it is the same.
float toon_luma(const PixelSite& s, int x, int y) {
  const Rgba t = fetch_pixel(s, x, y);
  return bt709_luma(t) / 255.0f * (t.a / 255.0f);
}

// Posterises the colour and darkens it along edges. It reuses the general filter fields: value
// holds the number of levels, amount the edge threshold, angle the ink strength and centre_x the
// mix with the original.
Rgba filter_toon(const FilterParams& p, const PixelSite& s, Rgba c) {
  // At least two levels, so the divisor below is never zero. A value of 4 gives 3 steps: a channel
  // of 100 becomes 100 / 255 * 3 = 1.18, rounds to 1 and comes out as 85.
  const float levels = float(std::max(payload_uint(p.value), 2u)) - 1.0f;
  const float threshold = clamp01(p.amount), strength = std::clamp(p.angle, 0.0f, 1.5f), amount = clamp01(p.centre_x);
  if (amount <= 0.0f) return c;
  float edge = 0.0f;
  if (s.width >= 3 && s.height >= 3) {
    float gx = 0, gy = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        const float l = toon_luma(s, int(s.x) + i, int(s.y) + j);
        gx = gx + kSobel[(j + 1) * 3 + (i + 1)] * l;
        gy = gy + kSobel[(i + 1) * 3 + (j + 1)] * l;
      }
    // A full black to white step across the window gives gx = 1 + 2 + 1 = 4, so the division
    // brings a straight edge to 1, the scale the threshold is on.
    const float mag = std::sqrt(gx * gx + gy * gy) / 4.0f;
    // The ramp is 0.18 wide but ends at 1 at the latest: a threshold of 0.9 ramps to 1.0, not
    // 1.08.
    edge = smooth01(threshold, std::min(threshold + 0.18f, 1.0f), mag);
  }
  // A strength above 1 reaches full black before the edge is at its peak: at 1.5, an edge of 2/3
  // already gives 0. The clamp stops it going negative.
  const float ink = clamp01(1.0f - edge * strength);
  Rgba o = c;
  for (int i = 0; i < 3; ++i) {
    const float q = std::nearbyint(chan(c, i) / 255.0f * levels) / levels * 255.0f * ink;
    chan(o, i) = lerp(chan(c, i), q, amount);
  }
  return o;
}

float key_alpha(float alpha, float strength, float keep) { return alpha * (1.0f - strength * (1.0f - keep)); }

// Scales the 32-bit hash to -1..1: 0 maps to -1 and 2^31 to 0.
float grain_value(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
  return float(channel_hash(x, y, channel, seed)) * (1.0f / 4294967296.0f) * 2.0f - 1.0f;
}

// Coarse grain: random values sit on a lattice cell pixels apart and are blended linearly in
// between. With a cell of 4, x = 6 lies at 1.5, halfway between lattice columns 1 and 2. The early
// return gives each pixel its own value and also keeps a zero cell out of the divisions.
float grain_field(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed, float cell) {
  if (cell <= 1.000001f) return grain_value(x, y, channel, seed);
  const float fx = float(x) / cell, fy = float(y) / cell;
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  const float tx = fx - x0, ty = fy - y0;
  const uint32_t ix = uint32_t(x0), iy = uint32_t(y0);
  const float top = lerp(grain_value(ix, iy, channel, seed), grain_value(ix + 1, iy, channel, seed), tx);
  const float bottom = lerp(grain_value(ix, iy + 1, channel, seed), grain_value(ix + 1, iy + 1, channel, seed), tx);
  return lerp(top, bottom, ty);
}

}  // namespace

Rgba bilinear(const PixelSite& s, float fx, float fy) {
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  // Clamping before the conversion keeps huge coordinates within int range; they end up one pixel
  // outside the image, at -1 or at the width or height, and fetch_pixel decides what is read
  // there.
  const int ix = to_int(std::clamp(x0, -1.0f, float(s.width))), iy = to_int(std::clamp(y0, -1.0f, float(s.height)));
  // Only the right and lower neighbours are pulled back inside, so past the last column's centre
  // that column blends with itself. On the left ix may be -1: fx = -0.25 takes a quarter from
  // column -1 and three quarters from column 0.
  const int x1 = std::min(ix + 1, int(s.width) - 1), y1 = std::min(iy + 1, int(s.height) - 1);
  const float tx = fx - x0, ty = fy - y0;
  const Rgba a = fetch_pixel(s, ix, iy), b = fetch_pixel(s, x1, iy), c = fetch_pixel(s, ix, y1),
             d = fetch_pixel(s, x1, y1);
  Rgba r;
  for (int i = 0; i < 4; ++i) chan(r, i) = lerp(lerp(chan(a, i), chan(b, i), tx), lerp(chan(c, i), chan(d, i), tx), ty);
  return r;
}

// Applies the edge rule to the point and then samples it: 1 wraps, 2 mirrors, 3 gives transparent
// black outside. Other values pass the point on unchanged, so bilinear deals with the outside.
Rgba polar_edge_sample(const PixelSite& s, float sx, float sy, uint32_t edge) {
  const float w = float(s.width), h = float(s.height);
  if (edge == 1) {
    sx = euclid_rem(sx, w);
    sy = euclid_rem(sy, h);
  } else if (edge == 2) {
    // A mirrored image repeats every two widths. With a width of 100, sx = 100 folds to 99 and sx
    // = -1 first wraps to 199 and then folds to 0.
    sx = euclid_rem(sx, 2.0f * w);
    sy = euclid_rem(sy, 2.0f * h);
    // Reflected about the edge pixel, which repeats once: ... 1 0 | 0 1 ...
    if (sx >= w) sx = 2.0f * w - sx - 1.0f;
    if (sy >= h) sy = 2.0f * h - sy - 1.0f;
  } else if (edge == 3) {
    // Written so that a point that is no number is outside as well.
    if (!(sx >= 0.0f && sy >= 0.0f && sx < w && sy < h)) return {0, 0, 0, 0};
  }
  return bilinear(s, sx, sy);
}

Rgba greyscale(const GreyscaleParams&, const PixelSite&, Rgba c) {
  const float v = round_byte(bt709_luma(c));
  return {v, v, v, c.a};
}

Rgba chromatic_aberration(const ChromaticAberrationParams& p, const PixelSite& s, Rgba c) {
  float ox, oy;
  if (p.radial >= 0.5f) {
    // The shift grows with the distance from the centre, as a share of the image size. At width
    // 1000, centre 500 and strength 20, x = 750 gives 250 / 1000 * 20 = 5 pixels.
    ox = (float(s.x) - p.centre_x) / float(s.width) * p.strength;
    oy = (float(s.y) - p.centre_y) / float(s.height) * p.strength;
  } else {
    ox = p.strength * std::cos(p.angle);
    oy = p.strength * std::sin(p.angle);
  }
  const int x = int(s.x), y = int(s.y);
  if (p.continuous < 0.5f) {
    // Red is read ahead along the offset and blue the same distance behind it, while green stays
    // in place.
    const int tx = to_int(ox), ty = to_int(oy);
    return {fetch_pixel(s, x + tx, y + ty).r, c.g, fetch_pixel(s, x - tx, y - ty).b, c.a};
  }
  const int n = std::clamp(int(payload_uint(p.samples)), 1, 32);
  float sum[3] = {0, 0, 0}, weights = 0;
  for (int i = 0; i < n; ++i) {
    // Samples sit in the middle of n equal steps: n = 4 gives 0.125, 0.375, 0.625 and 0.875.
    const float t = (float(i) + 0.5f) / float(n);
    // The weight falls from near 1 to near 0.65 along the path and stays positive, so the final
    // division by weights is valid.
    const float w = 1.0f - 0.35f * t;
    // Offsets in the shader's order: off x t, then times (1 + t) or (1 + 2t).
    const float tx = ox * t, ty = oy * t;
    const float px[3] = {float(x) + tx, float(x) + tx * (1.0f + t), float(x) + tx * (1.0f + 2.0f * t)};
    const float py[3] = {float(y) + ty, float(y) + ty * (1.0f + t), float(y) + ty * (1.0f + 2.0f * t)};
    for (int ch = 0; ch < 3; ++ch) {
      // Each output channel gathers the brightness along its own path, not its own colour channel.
      // The paths differ only in length, which is what separates the colours.
      const float l = clamp01(bt709_luma(bilinear(s, px[ch], py[ch])) / 255.0f);
      // Squares are averaged and the root is taken at the end, which favours bright samples: black
      // and white at equal weight give 255 * 0.707 = 180, not 128.
      sum[ch] = sum[ch] + w * (l * l);
    }
    weights += w;
  }
  return {255.0f * std::sqrt(sum[0] / weights), 255.0f * std::sqrt(sum[1] / weights),
          255.0f * std::sqrt(sum[2] / weights), c.a};
}

Rgba mirror_tile(const MirrorTileParams& p, const PixelSite& s, Rgba) {
  const uint32_t mode = payload_uint(p.mode);
  float sx = float(s.x), sy = float(s.y);
  // Mode 0 mirrors only x, mode 1 only y, and other modes both. Pixels before the centre keep
  // their place; with a centre of 50, x = 60 reads column 40. A centre nearer the start than the
  // end can give negative coordinates, which go to fetch_pixel.
  if (mode != 1 && sx >= p.centre_x) sx = std::trunc(2.0f * p.centre_x - sx);
  if (mode != 0 && sy >= p.centre_y) sy = std::trunc(2.0f * p.centre_y - sy);
  return fetch_pixel(s, to_int(sx), to_int(sy));
}

Rgba rgb_shift(const RgbShiftParams& p, const PixelSite& s, Rgba c) {
  const int x = int(s.x), y = int(s.y);
  // Subtracting moves the channel in the direction of its offset: with red_x = 3, the red at x
  // comes from x - 3.
  return {fetch_pixel(s, x - to_int(p.red_x), y - to_int(p.red_y)).r,
          fetch_pixel(s, x - to_int(p.green_x), y - to_int(p.green_y)).g,
          fetch_pixel(s, x - to_int(p.blue_x), y - to_int(p.blue_y)).b, c.a};
}

Rgba film_grain(const FilmGrainParams& p, const PixelSite& s, Rgba c) {
  const float l = clamp01(bt709_luma(c) / 255.0f);
  const uint32_t weighting = payload_uint(p.weighting);
  // Weighting 0 favours midtones, being 1 at half brightness and 0 at black and white. 2 favours
  // shadows, 3 highlights, and other values treat all tones alike.
  const float w = weighting == 0 ? 4.0f * l * (1.0f - l) : weighting == 2 ? 1.0f - l : weighting == 3 ? l : 1.0f;
  if (p.intensity <= 0.0f || w <= 0.0f) return c;
  const float amp = 64.0f * p.intensity * w;
  const float g0 = grain_field(s.x, s.y, 0, p.seed, p.cell);
  const bool one_grain = p.monochrome >= 0.5f || p.chromaticity <= 0.0f;
  Rgba o = c;
  for (uint32_t i = 0; i < 3; ++i) {
    // Channel number 0 is the grain shared by all colours and 1 to 3 are the separate ones;
    // chromaticity mixes between them. With one grain the three extra fields are not computed.
    const float g = one_grain ? g0 : lerp(g0, grain_field(s.x, s.y, i + 1, p.seed, p.cell), p.chromaticity);
    chan(o, int(i)) = std::clamp(chan(c, int(i)) + g * amp, 0.0f, 255.0f);
  }
  return o;
}

float luma_keep(const LumaKeyParams& p, Rgba c) {
  return luma_keep_of(p, payload_uint(p.source), payload_uint(p.target), c.r, c.g, c.b);
}

Rgba luma_key(const LumaKeyParams& p, const PixelSite&, Rgba c) {
  return {c.r, c.g, c.b, key_alpha(c.a, p.strength, luma_keep(p, c))};
}

// Returns the share of alpha to keep, from the pixel's distance to the key colour. Each metric is
// scaled to stay within 0..1, so tolerance and softness work on the same range for all of them.
float color_keep(const ColorKeyParams& p, Rgba c) {
  const float dr = c.r / 255.0f - p.key_red, dg = c.g / 255.0f - p.key_green, db = c.b / 255.0f - p.key_blue;
  float dist;
  switch (payload_uint(p.metric)) {
    case 1:
      dist = std::sqrt(0.2126f * dr * dr + 0.7152f * dg * dg + 0.0722f * db * db);
      break;
    case 2: {
      // Compares only the colour difference: the weights in each row add up to 0, so an equal
      // change in red, green and blue leaves the distance at 0.
      const float cb = -0.168736f * dr - 0.331264f * dg + 0.5f * db;
      const float cr = 0.5f * dr - 0.418688f * dg - 0.081312f * db;
      dist = std::sqrt(cb * cb + cr * cr) / 1.41421356f;
    } break;
    default:
      dist = std::sqrt(dr * dr + dg * dg + db * db) / 1.7320508f;
      break;
  }
  // With almost no softness the ramp would have no width, so a hard step is used, which includes
  // the tolerance itself.
  const float keyed = p.softness < 1e-6f ? (dist <= p.tolerance ? 1.0f : 0.0f)
                                         : 1.0f - smooth01(p.tolerance, p.tolerance + p.softness, dist);
  return p.invert >= 0.5f ? keyed : 1.0f - keyed;
}

Rgba color_key(const ColorKeyParams& p, const PixelSite&, Rgba c) {
  return {c.r, c.g, c.b, key_alpha(c.a, p.strength, color_keep(p, c))};
}

// The fields of p change meaning with the mode: value is a plain float threshold in mode 1, but a
// step or sample count unpacked by payload_uint in modes 3, 9 to 11 and 13. Unknown modes return
// the pixel unchanged.
Rgba filter_kernel(const FilterParams& p, const PixelSite& s, Rgba c) {
  const uint32_t mode = payload_uint(p.mode);
  const float fx = float(s.x), fy = float(s.y);
  const float w1 = float(s.width) - 1.0f, h1 = float(s.height) - 1.0f;
  float sum[3] = {0, 0, 0};
  switch (mode) {
    case 0:
      return {255.0f - c.r, 255.0f - c.g, 255.0f - c.b, c.a};
    case 1: {
      const float v = 0.2126f * c.r + 0.7152f * c.g + 0.072f * c.b >= p.value ? 255.0f : 0.0f;
      return {v, v, v, c.a};
    }
    case 2:
      // Inverts red about 200 and leaves it alone from 200 up: 50 becomes 150, while 220 stays.
      return {200.0f - c.r > 0.0f ? 200.0f - c.r : c.r, c.g, c.b, c.a};
    case 3: {
      // The minimum of 1 avoids an integer division by zero. A step of 50 turns 130 into 130 / 50
      // * 50 = 100.
      const uint32_t step = std::max(payload_uint(p.value), 1u);
      return {float(uint32_t(c.r) / step * step), float(uint32_t(c.g) / step * step),
              float(uint32_t(c.b) / step * step), c.a};
    }
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: {
      const float* w = kConv[mode - 4];
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          const Rgba t = fetch_pixel(s, int(s.x) + i, int(s.y) + j);
          const float k = w[(j + 1) * 3 + (i + 1)];
          sum[0] += k * t.r, sum[1] += k * t.g, sum[2] += k * t.b;
        }
      return {round_byte(sum[0]), round_byte(sum[1]), round_byte(sum[2]), c.a};
    }
    case 9: {
      const uint32_t n = std::min(payload_uint(p.value), 64u);
      // A count of 1 must leave here, since the spacing below divides by n - 1.
      if (std::abs(p.amount) < 0.5f || n <= 1) return c;
      const float dx = std::cos(p.angle), dy = std::sin(p.angle);
      for (uint32_t k = 0; k < n; ++k) {
        // Samples run symmetrically about the pixel, both ends included: an amount of 8 with n = 5
        // gives -4, -2, 0, 2 and 4.
        const float t = -p.amount * 0.5f + p.amount * float(k) / float(n - 1);
        add_rgb(sum, bilinear(s, fx + dx * t, fy + dy * t));
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 10: {
      const uint32_t n = std::min(payload_uint(p.value), 64u);
      if (std::abs(p.amount) < 1e-6f || n <= 1) return c;
      // Here the centre is a fraction of the image, so 0 is the first pixel and 1 the last.
      const float cx = p.centre_x * w1, cy = p.centre_y * h1;
      for (uint32_t k = 0; k < n; ++k) {
        // The scale starts at the pixel itself and runs to 1 + amount: 0.2 with n = 3 samples at
        // 1, 1.1 and 1.2 times the distance from the centre.
        const float f = 1.0f + p.amount * float(k) / float(n - 1);
        add_rgb(sum, bilinear(s, cx + (fx - cx) * f, cy + (fy - cy) * f));
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 11: {
      const uint32_t n = std::min(payload_uint(p.value), 64u);
      const float cx = p.centre_x * w1, cy = p.centre_y * h1;
      const float dx = fx - cx, dy = fy - cy;
      const float radius = std::sqrt(dx * dx + dy * dy);
      if (std::abs(p.amount) < 1e-6f || n <= 1 || radius < 0.5f) return c;
      const float base = std::atan2(dy, dx);
      for (uint32_t k = 0; k < n; ++k) {
        // Amount is the whole sweep in radians, half of it on either side of the pixel's own
        // angle.
        const float ang = base + p.amount * (float(k) / float(n - 1) - 0.5f);
        add_rgb(sum, bilinear(s, cx + radius * std::cos(ang), cy + radius * std::sin(ang)));
      }
      return blur_mean(sum, float(n), c.a);
    }
    case 12:
      return filter_toon(p, s, c);
    case 13: {
      const uint32_t n = std::clamp(payload_uint(p.value), 1u, 64u);
      const float cx = p.centre_x * w1, cy = p.centre_y * h1;
      // Distance from the line through the centre at p.angle. Focus is the full width of the sharp
      // band around it, so half of it is where the blur begins to grow over falloff.
      const float dist = std::abs((fx - cx) * -std::sin(p.angle) + (fy - cy) * std::cos(p.angle));
      const float local = p.amount * smooth01(p.focus * 0.5f, p.focus * 0.5f + std::max(p.falloff, 0.001f), dist);
      if (local < 0.5f) return c;
      for (uint32_t k = 0; k < n; ++k) {
        const float ang = float(k) * 2.3999631f;
        // The root spreads samples evenly over the disc's area; a linear radius would crowd them
        // in the middle. Each sample also turns about 137.5 degrees from the last, which forms a
        // spiral.
        const float r = std::sqrt((float(k) + 0.5f) / float(n)) * local;
        add_rgb(sum, bilinear(s, fx + r * std::cos(ang), fy + r * std::sin(ang)));
      }
      return blur_mean(sum, float(n), c.a);
    }
    default:
      return c;
  }
}

Rgba spot_light(const SpotLightParams& p, const PixelSite& s, Rgba c) {
  const float dx = float(s.x) + 0.5f - p.centre_x, dy = float(s.y) + 0.5f - p.centre_y;
  const float dist = std::sqrt(dx * dx + dy * dy);
  const float outer = std::max(p.outer_radius, 0.001f), inner = p.inner_radius;
  float w;
  if (dist <= inner)
    w = 1.0f;
  else if (dist >= outer)
    w = 0.0f;
  else {
    // The two tests above leave only inner < dist < outer, so the divisor is positive even if
    // inner was given larger than outer.
    const float t = (dist - inner) / (outer - inner);
    const uint32_t falloff = payload_uint(p.falloff);
    // Falloff 2 is a bell curve. Its value at t = 1, exp(-3) = 0.0498, is subtracted and the rest
    // rescaled, so it runs from 1 to 0 without a visible rim.
    if (falloff == 1)
      w = (1.0f - t) * (1.0f - t);
    else if (falloff == 2)
      w = clamp01((std::exp(-3.0f * t * t) - 0.049787067f) / (1.0f - 0.049787067f));
    else
      w = 1.0f - t;
  }
  const float k = w * p.intensity;
  const uint32_t blend = payload_uint(p.blend);
  const float light[3] = {p.red, p.green, p.blue};
  Rgba o = c;
  for (int i = 0; i < 3; ++i) {
    const float v = chan(c, i) / 255.0f;
    const float l = light[i] * k;
    // Blend 1 adds, 2 multiplies, 3 mixes towards the light colour, and other values screen. With
    // v = l = 0.5 they give 1 for adding and 0.75 for both multiplying and screening.
    const float r = blend == 1   ? v + l
                    : blend == 2 ? v * (1.0f + l)
                    : blend == 3 ? v * (1.0f - k) + l
                                 : 1.0f - (1.0f - v) * (1.0f - l);
    chan(o, i) = std::clamp(r * 255.0f, 0.0f, 255.0f);
  }
  return o;
}

Rgba light_elevation(const LightElevationParams& p, const PixelSite& s, Rgba c) {
  float gx = 0, gy = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const float l = bt601_luma(fetch_pixel(s, int(s.x) + i, int(s.y) + j)) / 255.0f;
      gx = gx + kSobel[(j + 1) * 3 + (i + 1)] * l;
      gy = gy + kSobel[(i + 1) * 3 + (j + 1)] * l;
    }
  // Brightness is taken as height, and the normal leans away from the rising side. The z of 1
  // keeps its length at 1 or more, so only the light vector needs a floor before division.
  const float n[3] = {-p.height_scale * gx, -p.height_scale * gy, 1.0f};
  const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const float lx = p.light_x, ly = p.light_y, lz = p.light_z;
  const float ll = std::max(std::sqrt(lx * lx + ly * ly + lz * lz), 1e-6f);
  // Surfaces facing away from the light stop at 0 and so receive the ambient part alone.
  const float ndl = std::max((n[0] / nl) * (lx / ll) + (n[1] / nl) * (ly / ll) + (n[2] / nl) * (lz / ll), 0.0f);
  const float shade = std::clamp(p.ambient + p.diffuse * ndl * p.intensity, 0.0f, 8.0f);
  const float colour[3] = {p.red, p.green, p.blue};
  Rgba o = c;
  for (int i = 0; i < 3; ++i)
    chan(o, i) = (chan(c, i) / 255.0f * (1.0f - p.blend) + colour[i] * p.blend) * shade * 255.0f;
  return o;
}

// Works backwards, finding for each output pixel the source point to read. Mode 2 turns output
// columns into angles and rows into radii; the other modes turn the output pixel's angle into a
// source column and its radius into a row.
Rgba polar_map(const TinyPlanetParams& p, const PixelSite& s, Rgba) {
  const float w = float(s.width), h = float(s.height);
  const float px = float(s.x) + 0.5f, py = float(s.y) + 0.5f;
  const uint32_t mode = payload_uint(p.mode), edge = payload_uint(p.edge);
  const float rmax = p.radius, inner = p.inner;
  if (mode == 2) {
    const float th = px / w * kTwoPi - p.rotation;
    const float r = inner * rmax + py / h * rmax * (1.0f - inner);
    return polar_edge_sample(s, p.centre_x + r * std::cos(th), p.centre_y + r * std::sin(th), edge);
  }
  const float dx = px - p.centre_x, dy = py - p.centre_y;
  const float r = std::sqrt(dx * dx + dy * dy);
  const float th = std::atan2(dy, dx) + p.rotation;
  // 0 at the inner radius and 1 at the outer: with radius 100 and inner 0.2, r = 60 gives 40 / 80
  // = 0.5. Outside that ring v leaves 0..1 and the edge rule applies.
  float v = (r - inner * rmax) / std::max(rmax * (1.0f - inner), 1e-6f);
  if (mode == 1) v = 1.0f - v;
  return polar_edge_sample(s, euclid_rem(th / kTwoPi, 1.0f) * w, v * h, edge);
}

Rgba droste(const DrosteParams& p, const PixelSite& s, Rgba) {
  const float dx = float(s.x) + 0.5f - p.centre_x, dy = float(s.y) + 0.5f - p.centre_y;
  const float r = std::max(std::sqrt(dx * dx + dy * dy), 1e-6f);
  const float th = std::atan2(dy, dx);
  // The floors keep the logarithm and the remainder below defined; a zoom near zero counts as 1.
  const float inner = std::max(p.inner_radius, 1e-6f), period = std::max(p.period, 1e-6f),
              zoom = std::abs(p.zoom) < 1e-6f ? 1.0f : p.zoom;
  // Wrapping the logarithm of the radius makes the image repeat at every scale factor of
  // exp(period). With inner 10, no rotation and a factor of 2, r = 30 gives ln 3 - ln 2, so rr is
  // 15. A full turn shifts the logarithm by rotation, so the spiral closes only where that is a
  // whole multiple of period.
  const float wv = euclid_rem(std::log(r / inner) + th * p.rotation / kTwoPi, period);
  const float rr = inner * std::exp(wv) / zoom;
  return polar_edge_sample(s, p.centre_x + rr * std::cos(th), p.centre_y + rr * std::sin(th), payload_uint(p.edge));
}

namespace {

// Relies on unsigned arithmetic wrapping at 32 bits. Neighbouring cells get the same hash for a
// shared corner, which keeps the noise continuous.
uint32_t tess_hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// The hash's two low bits give the signs of dx and dy (0: dx + dy, 1: -dx + dy, 2: dx - dy,
// 3: -dx - dy) as flipped sign bits rather than a branch: they change at random from corner to
// corner, and a branch on them was mispredicted at half the corners. a - b is a + (-b) exactly.
float perlin_corner(uint32_t h, float dx, float dy) {
  const float sx = std::bit_cast<float>(std::bit_cast<uint32_t>(dx) ^ ((h & 1u) << 31));
  const float sy = std::bit_cast<float>(std::bit_cast<uint32_t>(dy) ^ ((h & 2u) << 30));
  return sx + sy;
}

// The slope is 0 at both t = 0 and t = 1, so neighbouring cells join without creases.
float perlin_fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float td_perlin2(float qx, float qy, uint32_t seed) {
  const float x0 = std::floor(qx), y0 = std::floor(qy);
  const float fx = qx - x0, fy = qy - y0;
  // Negative cells go through int and wrap as unsigned: cell -1 becomes 0xFFFFFFFF, and its ix + 1
  // wraps to 0, the same corner that cell 0 uses.
  const uint32_t ix = uint32_t(to_int(x0)), iy = uint32_t(to_int(y0));
  const float n00 = perlin_corner(tess_hash(ix, iy, seed), fx, fy);
  const float n10 = perlin_corner(tess_hash(ix + 1, iy, seed), fx - 1.0f, fy);
  const float n01 = perlin_corner(tess_hash(ix, iy + 1, seed), fx, fy - 1.0f);
  const float n11 = perlin_corner(tess_hash(ix + 1, iy + 1, seed), fx - 1.0f, fy - 1.0f);
  const float u = perlin_fade(fx), v = perlin_fade(fy);
  // The clamp is needed: at a cell's centre all four corners can give 1, which the scaling would
  // raise to 1.41.
  return std::clamp(lerp(lerp(n00, n10, u), lerp(n01, n11, u), v) * 1.4142135f, -1.0f, 1.0f);
}

// Adds four octaves, each at twice the frequency, half the strength and its own seed. Dividing by
// the total, 1.875, brings the sum back to -1..1 before it is moved to 0..1.
float td_fbm01(float qx, float qy, uint32_t seed) {
  float sum = 0, amp = 1, freq = 1, total = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    sum = sum + amp * td_perlin2(qx * freq, qy * freq, seed + 131071u * i);
    total += amp;
    amp *= 0.5f;
    freq *= 2.0f;
  }
  return clamp01(sum / total * 0.5f + 0.5f);
}

float length2(float x, float y) { return std::sqrt(x * x + y * y); }

}  // namespace

Rgba slit_scan(const SlitScanParams& p, const PixelSite& s, Rgba c) {
  const float x = float(s.x), y = float(s.y);
  float k;
  switch (payload_uint(p.control)) {
    case 1:
      k = td_perlin2(x * p.noise_step, y * p.noise_step, p.seed);
      break;
    case 2:
      k = length2(x - p.centre_x, y - p.centre_y) / std::max(p.half_diagonal, 1e-6f) * 2.0f - 1.0f;
      break;
    default:
      k = bt601_luma(c) / 255.0f * 2.0f - 1.0f;
      break;
  }
  const float q = clamp01(k * 0.5f + 0.5f);
  // The control value picks a point on a sine wave. At phase 0, q = 0.25 moves by +amount, 0.75 by
  // -amount, and 0, 0.5 and 1 by nothing.
  const float d = p.amount * std::sin(kTwoPi * (q - p.phase));
  const bool radial = payload_uint(p.axis) == 1;
  float dx = radial ? x - p.centre_x : p.dx, dy = radial ? y - p.centre_y : p.dy;
  const float len = length2(dx, dy);
  // A zero direction, as at the centre in radial mode, gives no shift instead of a division by
  // zero.
  dx = len > 0.0f ? dx / len : 0.0f;
  dy = len > 0.0f ? dy / len : 0.0f;
  const float sx = x + dx * d, sy = y + dy * d;
  const uint32_t edge = payload_uint(p.boundary);
  Rgba t;
  if (p.interpolate >= 0.5f) {
    t = polar_edge_sample(s, sx, sy, edge);
  } else {
    // Nearest pixel, with halves rounded up. The edge rules are repeated here on whole
    // coordinates; other values, 3 included, are clamped to one pixel outside and left to
    // fetch_pixel.
    float rx = std::floor(sx + 0.5f), ry = std::floor(sy + 0.5f);
    const float w = float(s.width), h = float(s.height);
    if (edge == 1) {
      rx = euclid_rem(rx, w);
      ry = euclid_rem(ry, h);
    } else if (edge == 2) {
      rx = euclid_rem(rx, 2.0f * w);
      ry = euclid_rem(ry, 2.0f * h);
      if (rx >= w) rx = 2.0f * w - 1.0f - rx;
      if (ry >= h) ry = 2.0f * h - 1.0f - ry;
    }
    t = fetch_pixel(s, to_int(std::clamp(rx, -1.0f, w)), to_int(std::clamp(ry, -1.0f, h)));
  }
  // Alpha stays the pixel's own, so with edge rule 3 and interpolation an opaque pixel that reads
  // outside turns black, not transparent.
  return {t.r, t.g, t.b, c.a};
}

Rgba datamosh(const DatamoshParams& p, const PixelSite& s, Rgba c) {
  const float x = float(s.x), y = float(s.y);
  // Both axes are divided by the longer side, so the noise is not stretched on images that are not
  // square.
  const float m = float(std::max(s.width, s.height));
  const float nx = x / m * p.noise_scale + p.seed_offset_x + p.flow_offset_x;
  const float ny = y / m * p.noise_scale + p.seed_offset_y + p.flow_offset_y;
  float ox, oy;
  if (payload_uint(p.mode) == 1) {
    const float ang = td_perlin2(nx, ny, 0) * kTwoPi;
    ox = p.amount * std::cos(ang);
    oy = p.amount * std::sin(ang);
  } else {
    const float w = payload_uint(p.weight) == 1 ? td_fbm01(nx, ny, 0) : bt601_luma(c) / 255.0f;
    // The minus signs read from behind, so the picture appears to move along p.angle, further
    // where the noise or the pixel's brightness is higher.
    ox = -std::cos(p.angle) * p.amount * w;
    oy = -std::sin(p.angle) * p.amount * w;
  }
  // Keeps the source point on the image, so long shifts repeat the border pixels. Alpha is sampled
  // along with the colour.
  const float sx = std::clamp(x + ox, 0.0f, float(s.width) - 1.0f);
  const float sy = std::clamp(y + oy, 0.0f, float(s.height) - 1.0f);
  return bilinear(s, sx, sy);
}

}  // namespace qv::gpu::cpu
