// CPU twin of texture displacement (id 10), step for step as per_pixel_displacement.glsl, and
// its rows over an uploaded map. Compiled inside per_pixel_cpu_rows.cpp after the frame's
// kernels, whose noise (tess_hash, td_perlin2, td_fbm01) it shares.
#include "gpu/displacement/texture_displacement_kernel.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_rows.hpp"

#include <vector>

namespace qv::gpu::cpu {
namespace {

constexpr float kTdTwoPi = 6.28318530718f;

// What the map and image functions need for one pixel. The block and the site are held by
// reference, so both must outlive it. A null map sends td_raw_map to the block's own source.
struct Td {
  const TextureDisplacementParams& p;
  const PixelSite& s;
  const DisplacementMap* map;  // the uploaded map, or none
};

struct Vec2 {
  float x, y;
};

// Picks the channel that serves as height, on the 0 to 255 scale; callers divide by 255. A
// selector outside 1 to 4, 0 included, gives luma.
float td_channel(const TextureDisplacementParams& p, Rgba c) {
  switch (payload_uint(p.channel)) {
    case 1:
      return c.r;
    case 2:
      return c.g;
    case 3:
      return c.b;
    case 4:
      return c.a;
    default:
      return bt709_luma(c);
  }
}

// Hash as a fraction from 0 to 1, both ends possible: the divisor rounds to 2^32 as a float, and
// so do the largest hashes. Negative cells wrap to large unsigned values, so they still hash apart
// from their positive mirror.
float td_hash01(int x, int y, uint32_t seed) {
  return float(tess_hash(uint32_t(x), uint32_t(y), seed)) / 4294967295.0f;
}

float td_form_fbm01(Vec2 q, uint32_t seed) {
  float sum = 0, amp = 1, freq = 1, total = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    sum = sum + amp * td_perlin2(q.x * freq, q.y * freq, seed + 131071u * i);
    total += amp;
    amp *= 0.5f;
    freq *= 2.0f;
    q = {q.x * 0.73168887f - q.y * 0.68163876f + 17.31f, q.x * 0.68163876f + q.y * 0.73168887f - 9.17f};
  }
  return clamp01(sum / total * 0.5f + 0.5f);
}

// Takes a pixel to noise space: scale, then rotate, then offset, so the flow is not turned with
// the pattern. The scale is held to at least 1, which also keeps the division from meeting zero;
// at scale 40, x = 80 lands on 2.
Vec2 td_domain(const TextureDisplacementParams& p, int x, int y) {
  const float scale = std::max(p.scale, 1.0f);
  const Vec2 q{float(x) / scale, float(y) / scale};
  const float cr = std::cos(p.rotation), sr = std::sin(p.rotation);
  return {q.x * cr - q.y * sr + p.flow_x + p.shift, q.x * sr + q.y * cr + p.flow_y + 0.0f};
}

float td_form_value(const TextureDisplacementParams& p, int x, int y) {
  const uint32_t seed = p.seed;
  Vec2 q = td_domain(p, x, y);
  const uint32_t steps = std::min(payload_uint(p.liquidity_or_share), 12u);
  // Warps the point before the form is read. A step moves it by (gy, -gx), at right angles to the
  // noise's gradient, so it slides along contours instead of climbing. The push shrinks as 0.55,
  // 0.407, 0.324 and so on. Both differences must be taken before the point moves.
  for (uint32_t i = 0; i < steps; ++i) {
    const uint32_t s = seed + 911u * (i + 1u);
    const float eps = 0.015f;
    const float gx = td_form_fbm01({q.x + eps, q.y}, s) - td_form_fbm01({q.x - eps, q.y}, s);
    const float gy = td_form_fbm01({q.x, q.y + eps}, s) - td_form_fbm01({q.x, q.y - eps}, s);
    const float k = 0.55f / (1.0f + float(i) * 0.35f);
    q = {q.x + gy * k, q.y + -gx * k};
  }
  const float phase = p.phase;
  // The phase enters only cases 2 and 3, inside a sine as whole turns, so adding 1 to it brings
  // back the same picture. Case 2 folds the noise into nine sine periods. The default's weights
  // sum to 1 before the 1.1 gain, so mixes above about 0.909 clip to 1.
  switch (payload_uint(p.form_or_crack)) {
    case 0:
      return td_form_fbm01(q, seed);
    case 2:
      return clamp01(std::sin(td_form_fbm01(q, seed) * 9.0f * kTdTwoPi + phase * kTdTwoPi) * 0.5f + 0.5f);
    case 3: {
      const float n = td_form_fbm01({0.7f * q.x, 1.65f * q.y}, seed);
      const float wave = clamp01(std::sin(2.5f * q.x + 7.0f * n + kTdTwoPi * phase) * 0.5f + 0.5f);
      return clamp01(0.75f * wave + 0.25f * n);
    }
    case 4: {
      const float a = std::sin(3.2f * q.x + 4.0f * td_form_fbm01(q, seed));
      const float b = std::sin(3.7f * q.y + 4.0f * td_form_fbm01({q.x + 8.1f, q.y - 3.2f}, seed + 41u));
      return clamp01((a + b) * 0.25f + 0.5f);
    }
    default:
      return clamp01((td_form_fbm01(q, seed) * 0.65f +
                      td_form_fbm01({1.71f * q.x + 4.2f, 1.71f * q.y + -2.7f}, seed + 1777u) * 0.35f) *
                     1.1f);
  }
}

// FORM's map at eight places of a row at once, for the bands' fields: td_form_value and its noise
// operation for operation, lane by lane (the scalar form stays the pixel loop's).
namespace fl = ::qv::lanes;
using L8 = fl::Lanes<8>;
using U8 = uint32_t __attribute__((vector_size(32)));
using I8 = L8::I;

// Flips the sign bit, so 0 becomes -0 as with the scalar minus; subtracting from zero would give
// +0.
L8 td_neg8(L8 v) { return L8::F(U8(v.v) ^ 0x80000000u); }

// std::floor: below 2^23 the truncation, one less where it rounded up; it keeps the sign of its
// argument (-0 stays -0); larger values, and no number, are their own floor.
L8 td_floor8(L8 v) {
  // For -2.5 the truncation gives -2, which lies above the argument, so one is taken off to give
  // -3. The sign bit put back below matters only for -0, which the trip through integers turns
  // into +0.
  const L8 whole = __builtin_convertvector(__builtin_convertvector(v.v, I8), L8::F);
  const L8 down = fl::pick(v < whole, whole - 1.0f, whole);
  const L8 kept = L8::F(U8(down.v) | (U8(v.v) & 0x80000000u));
  return fl::pick(fl::abs_of(v) < L8(8388608.0f), kept, v);
}

// to_int of a whole number, as unsigned words.
U8 td_words8(L8 v) {
  // A lane that is no number fails v == v and becomes 0. The upper limit is the largest float
  // below 2^31, so the conversion to int stays in range.
  const L8 held = fl::clamp_of(fl::pick(v == v, v, L8(0.0f)), L8(-2147483648.0f), L8(2147483520.0f));
  return U8(__builtin_convertvector(held.v, I8));
}

// Eight hashes at once; it must match tess_hash bit for bit, or a band would show other noise than
// the pixel loop. The products wrap as unsigned arithmetic.
U8 td_hash8(U8 x, U8 y, uint32_t seed) {
  U8 h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// Dot product with one of four diagonal gradients, without a multiply: bit 0 of the hash is moved
// to the sign bit of dx and bit 1 to that of dy. A hash ending in binary 01 gives -dx + dy.
L8 td_corner8(U8 h, L8 dx, L8 dy) {
  return L8(L8::F(U8(dx.v) ^ ((h & 1u) << 31))) + L8(L8::F(U8(dy.v) ^ ((h & 2u) << 30)));
}

// The quintic fade maps 0, 0.5 and 1 to themselves and has zero slope and curvature at both ends,
// so neighbouring cells join without a crease.
L8 td_fade8(L8 t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
L8 td_lerp8(L8 a, L8 b, L8 t) { return a + (b - a) * t; }

// Blends the four corner gradients of the cell around the point. The clamp is needed: at the
// middle of a cell each corner can give 1, and the gain then makes 1.414.
L8 td_perlin8(L8 qx, L8 qy, uint32_t seed) {
  const L8 x0 = td_floor8(qx), y0 = td_floor8(qy);
  const L8 fx = qx - x0, fy = qy - y0;
  const U8 ix = td_words8(x0), iy = td_words8(y0);
  const L8 n00 = td_corner8(td_hash8(ix, iy, seed), fx, fy);
  const L8 n10 = td_corner8(td_hash8(ix + 1u, iy, seed), fx - 1.0f, fy);
  const L8 n01 = td_corner8(td_hash8(ix, iy + 1u, seed), fx, fy - 1.0f);
  const L8 n11 = td_corner8(td_hash8(ix + 1u, iy + 1u, seed), fx - 1.0f, fy - 1.0f);
  const L8 u = td_fade8(fx), v = td_fade8(fy);
  return fl::clamp_of(td_lerp8(td_lerp8(n00, n10, u), td_lerp8(n01, n11, u), v) * 1.4142135f, L8(-1.0f), L8(1.0f));
}

L8 td_clamp01_8(L8 v) { return fl::clamp_of(v, L8(0.0f), L8(1.0f)); }

L8 td_form_fbm8(L8 qx, L8 qy, uint32_t seed) {
  L8 sum = 0.0f;
  float amp = 1, freq = 1, total = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    sum = sum + L8(amp) * td_perlin8(qx * freq, qy * freq, seed + 131071u * i);
    total += amp;
    amp *= 0.5f;
    freq *= 2.0f;
    // Both new coordinates come from the old pair, so qx may not be overwritten until ry is known.
    const L8 rx = qx * 0.73168887f - qy * 0.68163876f + 17.31f, ry = qx * 0.68163876f + qy * 0.73168887f - 9.17f;
    qx = rx, qy = ry;
  }
  return td_clamp01_8(sum / L8(total) * 0.5f + 0.5f);
}

// Calls the scalar sine lane by lane, so a lane gets the very value td_form_value would; a vector
// approximation could differ in the last bits.
L8 td_sin8(L8 v) {
  for (int i = 0; i < 8; ++i) v.v[i] = std::sin(v.v[i]);
  return v;
}

// td_form_value at x0 .. x0 + 7 of row y.
L8 td_form_value8(const TextureDisplacementParams& p, int x0, int y) {
  const uint32_t seed = p.seed;
  const float scale = std::max(p.scale, 1.0f);
  const I8 steps8{0, 1, 2, 3, 4, 5, 6, 7};
  // The eight columns are added up as integers and then converted, as the scalar form converts x,
  // so they round alike.
  const L8 xs = L8(__builtin_convertvector(steps8 + x0, L8::F)) / scale;
  const float ys = float(y) / scale;
  const float cr = std::cos(p.rotation), sr = std::sin(p.rotation);
  // The terms keep the scalar form's order. Adding flow_x and shift together first would round
  // differently and break the match with td_domain.
  L8 qx = xs * cr - L8(ys * sr) + p.flow_x + p.shift, qy = xs * sr + L8(ys * cr) + p.flow_y + 0.0f;
  const uint32_t steps = std::min(payload_uint(p.liquidity_or_share), 12u);
  for (uint32_t i = 0; i < steps; ++i) {
    const uint32_t s = seed + 911u * (i + 1u);
    const float eps = 0.015f;
    const L8 gx = td_form_fbm8(qx + eps, qy, s) - td_form_fbm8(qx - eps, qy, s);
    const L8 gy = td_form_fbm8(qx, qy + eps, s) - td_form_fbm8(qx, qy - eps, s);
    const float k = 0.55f / (1.0f + float(i) * 0.35f);
    const L8 rx = qx + gy * k, ry = qy + td_neg8(gx) * k;
    qx = rx, qy = ry;
  }
  const float phase = p.phase;
  switch (payload_uint(p.form_or_crack)) {
    case 0:
      return td_form_fbm8(qx, qy, seed);
    case 2:
      return td_clamp01_8(td_sin8(td_form_fbm8(qx, qy, seed) * 9.0f * kTdTwoPi + phase * kTdTwoPi) * 0.5f + 0.5f);
    case 3: {
      const L8 n = td_form_fbm8(qx * 0.7f, qy * 1.65f, seed);
      const L8 wave = td_clamp01_8(td_sin8(qx * 2.5f + n * 7.0f + kTdTwoPi * phase) * 0.5f + 0.5f);
      return td_clamp01_8(wave * 0.75f + n * 0.25f);
    }
    case 4: {
      const L8 a = td_sin8(qx * 3.2f + td_form_fbm8(qx, qy, seed) * 4.0f);
      const L8 b = td_sin8(qy * 3.7f + td_form_fbm8(qx + 8.1f, qy - 3.2f, seed + 41u) * 4.0f);
      return td_clamp01_8((a + b) * 0.25f + 0.5f);
    }
    default:
      return td_clamp01_8(
          (td_form_fbm8(qx, qy, seed) * 0.65f + td_form_fbm8(qx * 1.71f + 4.2f, qy * 1.71f + -2.7f, seed + 1777u) * 0.35f) *
          1.1f);
  }
}

// Cellular shards: finds the two nearest jittered sites in the 3 by 3 cells around the point. The
// gap between their distances is zero on a border between shards, which is where the crack is
// strongest. The nearest cell's hash sets the shard's tilt and height, so all its pixels agree on
// them.
float td_fracture_value(const TextureDisplacementParams& p, int x, int y) {
  const uint32_t seed = p.seed;
  const Vec2 q = td_domain(p, x, y);
  const int cx = to_int(std::floor(q.x)), cy = to_int(std::floor(q.y));
  float d1 = 1e30f, d2 = 1e30f;
  int bx = cx, by = cy;
  Vec2 best_site{0, 0};
  for (int gy = cy - 1; gy <= cy + 1; ++gy)
    for (int gx = cx - 1; gx <= cx + 1; ++gx) {
      // The jitter is at most 0.39 either way, so a site stays between 0.11 and 0.89 of its cell.
      const Vec2 site{float(gx) + 0.5f + (td_hash01(gx, gy, seed) - 0.5f) * 0.78f,
                      float(gy) + 0.5f + (td_hash01(gx, gy, seed + 19491u) - 0.5f) * 0.78f};
      const float dx = q.x - site.x, dy = q.y - site.y, dd = dx * dx + dy * dy;
      if (dd < d1) {
        // The old nearest becomes the second nearest and must be saved before it is overwritten.
        // On a tie the first site stays the winner and the other becomes second, giving a gap of
        // 0.
        d2 = d1;
        d1 = dd;
        bx = gx, by = gy;
        best_site = site;
      } else if (dd < d2) {
        d2 = dd;
      }
    }
  // This map reads the shared fields as spread and crack width. The width's lower limit keeps the
  // smooth step from having an empty span.
  const float spread = clamp01(p.liquidity_or_share), width = std::clamp(p.form_or_crack, 0.01f, 0.45f);
  const float edge = std::sqrt(d2) - std::sqrt(d1);
  const float crack = 1.0f - smooth01(0.0f, width, edge);
  const float dir = td_hash01(bx, by, seed + 73337u) * kTdTwoPi;
  const float plane = ((q.x - best_site.x) * std::cos(dir) + (q.y - best_site.y) * std::sin(dir)) * 0.18f * spread;
  const float bias = (td_hash01(bx, by, seed + 211031u) - 0.5f) * 0.14f;
  // Around the middle level of 0.5 the shard's own bias adds up to 0.07 either way, and a full
  // crack adds 0.134 at spread 0 and 0.48 at spread 1.
  return clamp01(0.5f + plane + bias + crack * (0.28f + 0.72f * spread) * 0.48f);
}

float td_drops_value(const TextureDisplacementParams& p, int x, int y) {
  const float density = clamp01(p.liquidity_or_share);
  // With hardly any drops the map is flat at 0.5, the level mode 0 turns into no shift.
  if (density <= 0.001f) return 0.5f;
  const uint32_t seed = p.seed;
  // Denser settings also pack the cells closer: at scale 50, a density of 0.2 gives cells of 110
  // pixels and a density of 1 gives 60.
  const float spacing = std::max(p.scale, 2.0f) * std::clamp(2.45f - 1.25f * density, 1.15f, 2.45f);
  const float u = float(x) / spacing + p.flow_x * 0.33f, v = float(y) / spacing + p.flow_y * 0.33f;
  const float meniscus = clamp01(p.fresnel);
  float height = 0;
  const int cu = to_int(std::floor(u)), cv = to_int(std::floor(v));
  for (int gy = cv - 1; gy <= cv + 1; ++gy)
    for (int gx = cu - 1; gx <= cu + 1; ++gx) {
      // Density is the share of cells that hold a drop; the others add nothing.
      if (td_hash01(gx, gy, seed) > density) continue;
      const float ox = td_hash01(gx, gy, seed + 12347u) * 0.64f + 0.18f;
      const float oy = td_hash01(gx, gy, seed + 98321u) * 0.64f + 0.18f;
      const float rx = 0.26f + td_hash01(gx, gy, seed + 44771u) * 0.16f;
      // The largest radius is about 0.42 * 1.18 = 0.496 and centres lie from 0.18 to 0.82 of the
      // cell, so a drop reaches no further than the adjoining cell and the 3 by 3 search finds
      // them all.
      const float ry = rx * (0.76f + td_hash01(gx, gy, seed + 63019u) * 0.42f);
      const float dx = (u - (float(gx) + ox)) / std::max(rx, 0.05f), dy = (v - (float(gy) + oy)) / std::max(ry, 0.05f);
      const float q2 = dx * dx + dy * dy;
      if (q2 < 1.0f) {
        const float q = std::sqrt(q2), dome = std::sqrt(1.0f - q2);
        const float rim = smooth01(0.68f, 0.96f, q) * (1.0f - smooth01(0.96f, 1.0f, q));
        // Overlapping drops take the higher surface instead of adding up. The rim term swells near
        // 0.96 of the radius, where the dome has fallen to 0.28.
        height = std::max(height, dome * (0.82f + 0.18f * density) + rim * meniscus * 0.7f);
      }
    }
  return clamp01(0.5f + std::clamp(height, 0.0f, 1.25f) * 0.5f);
}

float td_map_tap(const Td& t, int x, int y) {
  const DisplacementMap& m = *t.map;
  x = std::clamp(x, 0, int(m.width) - 1);
  y = std::clamp(y, 0, int(m.height) - 1);
  return td_channel(t.p, unpack_rgba(m.pixels[size_t(y) * m.width + size_t(x)])) / 255.0f;
}

// Stretches the map over the picture, corner on corner, and blends four texels: with a picture 101
// wide and a map 51 wide, x = 50 reads texel 25. Places outside the picture take its edge. An
// empty map gives the neutral 0.5, and a picture one pixel wide or high uses coordinate 0 rather
// than divide by zero.
float td_asset_value(const Td& t, int x, int y) {
  const DisplacementMap& m = *t.map;
  if (!m.pixels || m.width == 0 || m.height == 0) return 0.5f;
  const int w = int(t.s.width), h = int(t.s.height), mw = int(m.width), mh = int(m.height);
  const float u = w <= 1 ? 0.0f : float(std::clamp(x, 0, w - 1)) / float(w - 1);
  const float v = h <= 1 ? 0.0f : float(std::clamp(y, 0, h - 1)) / float(h - 1);
  const float fx = u * float(mw - 1), fy = v * float(mh - 1);
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  const int ix = int(x0), iy = int(y0);
  const int x1 = std::min(ix + 1, mw - 1), y1 = std::min(iy + 1, mh - 1);
  const float tx = fx - x0, ty = fy - y0;
  return lerp(lerp(td_map_tap(t, ix, iy), td_map_tap(t, x1, iy), tx),
              lerp(td_map_tap(t, ix, y1), td_map_tap(t, x1, y1), tx), ty);
}

// Source 5 arrives through the default; td_generated_source keeps the picture sources from getting
// here.
float td_generated_value(const TextureDisplacementParams& p, uint32_t source, int x, int y) {
  switch (source) {
    case 1:
      return td_fbm01(float(x) / p.scale, float(y) / p.scale, p.seed);
    case 2:
      return td_form_value(p, x, y);
    case 4:
      return td_fracture_value(p, x, y);
    default:
      return td_drops_value(p, x, y);
  }
}

// A generated map's value costs tens of noise lookups, so a call beside it costs nothing; inlined
// at each of the pixel's taps in every row loop instead, it made this unit the slowest of the
// build. One copy per form, the one the row loops run in.
[[gnu::noinline, gnu::flatten]] float td_generated_base(const TextureDisplacementParams& p, uint32_t source, int x,
                                                        int y) {
  return td_generated_value(p, source, x, y);
}

#if defined(__x86_64__)
// The same body built for AVX2; flatten pulls the callees in so that they are built for it too. It
// must be reached through td_generated's processor test, since a machine without these
// instructions would fault.
[[gnu::noinline, gnu::flatten, gnu::target("avx2,bmi,bmi2,popcnt")]] float td_generated_avx2(
    const TextureDisplacementParams& p, uint32_t source, int x, int y) {
  return td_generated_value(p, source, x, y);
}
#endif

float td_generated(const TextureDisplacementParams& p, uint32_t source, int x, int y) {
#if defined(__x86_64__)
  if (per_pixel_rows::cpu_has_avx2()) return td_generated_avx2(p, source, x, y);
#endif
  return td_generated_base(p, source, x, y);
}

bool td_generated_source(uint32_t source) { return source == 1 || source == 2 || source == 4 || source == 5; }

// An uploaded map wins over the block's source, then come the generated maps, then the picture's
// own channel. The byte channels are divided by 255 to share the generated maps' 0 to 1 scale.
float td_raw_map(const Td& t, int x, int y) {
  const TextureDisplacementParams& p = t.p;
  if (t.map) return td_asset_value(t, x, y);
  const uint32_t source = payload_uint(p.source);
  if (td_generated_source(source)) return td_generated(p, source, x, y);
  return td_channel(p, fetch_pixel(t.s, x, y)) / 255.0f;
}

template <class Raw>
float td_box(int x, int y, int r, Raw raw) {
  // A radius of 2 averages 25 values. Float sums depend on their order, so the band path adds them
  // row by row in the same way.
  float sum = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) sum = sum + raw(x + dx, y + dy);
  return sum / float((2 * r + 1) * (2 * r + 1));
}

float td_map_value(const Td& t, int x, int y) {
  const int r = int(payload_uint(t.p.smoothing));
  if (r <= 0) return td_raw_map(t, x, y);
  // The picture's own channel, the usual map, with no call left in its box.
  if (!t.map && !td_generated_source(payload_uint(t.p.source)))
    return td_box(x, y, r, [&t](int u, int v) { return td_channel(t.p, fetch_pixel(t.s, u, v)) / 255.0f; });
  return td_box(x, y, r, [&t](int u, int v) { return td_raw_map(t, u, v); });
}

// Wraps into 0..n-1, which the plain remainder would not do for negatives: with n = 10, -1 gives
// 9, -10 gives 0 and 13 gives 3.
int td_wrap(int v, int n) {
  const int m = std::abs(v) % n;
  return v < 0 && m != 0 ? n - m : m;
}

Rgba td_fetch_b(const Td& t, int x, int y) {
  if (payload_uint(t.p.boundary) == 1) {
    x = td_wrap(x, int(t.s.width));
    y = td_wrap(y, int(t.s.height));
  }
  return fetch_pixel(t.s, x, y);
}

Rgba td_sample_image(const Td& t, float fx, float fy) {
  // The edge is the last pixel's centre: in a picture 100 wide, 99.0 is still sampled and 99.2 is
  // already transparent.
  if (payload_uint(t.p.boundary) == 2 &&
      (fx < 0.0f || fy < 0.0f || fx > float(t.s.width) - 1.0f || fy > float(t.s.height) - 1.0f))
    return {0, 0, 0, 0};
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  // The limits leave room for the + 1 below and for the absolute value in td_wrap, so neither
  // overflows.
  const int ix = to_int(std::clamp(x0, -2147483520.0f, 2147483520.0f));
  const int iy = to_int(std::clamp(y0, -2147483520.0f, 2147483520.0f));
  const float tx = fx - x0, ty = fy - y0;
  const Rgba a = td_fetch_b(t, ix, iy), b = td_fetch_b(t, ix + 1, iy), c = td_fetch_b(t, ix, iy + 1),
             d = td_fetch_b(t, ix + 1, iy + 1);
  Rgba o{};
  for (int i = 0; i < 4; ++i) chan(o, i) = lerp(lerp(chan(a, i), chan(b, i), tx), lerp(chan(c, i), chan(d, i), tx), ty);
  return o;
}

// Five taps in a cross, whose weights 0.42 + 4 * 0.145 sum to 1, so flat areas keep their level. A
// blur of 0.05 or less takes one sample, and the reach stops at 10 pixels.
Rgba td_sample_image_blur(const Td& t, float fx, float fy, float blur) {
  if (blur <= 0.05f) return td_sample_image(t, fx, fy);
  const float r = std::min(blur, 10.0f);
  const Rgba c = td_sample_image(t, fx, fy), e = td_sample_image(t, fx + r, fy), w = td_sample_image(t, fx - r, fy),
             s = td_sample_image(t, fx, fy + r), n = td_sample_image(t, fx, fy - r);
  Rgba o{};
  for (int i = 0; i < 4; ++i)
    chan(o, i) = 0.42f * chan(c, i) + 0.145f * (chan(e, i) + chan(w, i) + chan(s, i) + chan(n, i));
  return o;
}

struct V3 {
  float x, y, z;
};
float dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Needs a vector of non-zero length; its callers pass a positive z, which ensures that.
V3 normalise3(V3 v) {
  const float n = std::sqrt(dot3(v, v));
  return {v.x / n, v.y / n, v.z / n};
}

// `map_value(x, y)` is td_map_value's at that place, worked out there or read from a band's field.
template <class MapValue>
Rgba td_pixel(const Td& t, MapValue map_value) {
  const TextureDisplacementParams& p = t.p;
  const int ix = int(t.s.x), iy = int(t.s.y);
  const float strength = p.strength;
  const uint32_t mode = payload_uint(p.mode);
  const bool glass = p.glass > 0.0f;
  float gx = 0, gy = 0, ox, oy;
  // Differences across two pixels, not halved. They are skipped for mode 0 without glass, which
  // needs just the value at the pixel.
  if (mode == 1 || mode == 2 || glass) {
    gx = map_value(ix + 1, iy) - map_value(ix - 1, iy);
    gy = map_value(ix, iy + 1) - map_value(ix, iy - 1);
  }
  if (mode == 0) {
    // Height 0.5 means no shift: at strength 20, a value of 0.75 moves the sample 10 pixels along
    // the angle.
    const float off = (map_value(ix, iy) - 0.5f) * 2.0f * strength;
    ox = off * std::cos(p.angle);
    oy = off * std::sin(p.angle);
  } else if (mode == 1) {
    ox = gx * strength;
    oy = gy * strength;
  } else {
    // Moves along the map's contours, with the square root lifting weak slopes: gx = 0.04, gy = 0
    // and strength 50 give an offset of (0, -10). The floor on the length makes a flat map give 0
    // instead of 0 / 0.
    const float len = std::max(std::sqrt(gx * gx + gy * gy), 0.0001f);
    const float amp = std::sqrt(clamp01(len));
    ox = gy / len * strength * amp;
    oy = -gx / len * strength * amp;
  }
  const float fx = float(t.s.x), fy = float(t.s.y);
  if (!glass) return td_sample_image(t, fx + ox, fy + oy);

  // Spreads the colours by scaling the offset: a dispersion of 0.5 samples red at 1.12 times the
  // shift and blue at 0.88.
  const float split = p.dispersion * 0.24f, blur = p.roughness * 4.0f;
  const float kr = 1.0f + split, kb = 1.0f - split;
  const Rgba red = td_sample_image_blur(t, fx + ox * kr, fy + oy * kr, blur);
  const Rgba green = td_sample_image_blur(t, fx + ox, fy + oy, blur);
  const Rgba blue = td_sample_image_blur(t, fx + ox * kb, fy + oy * kb, blur);
  // Strength also steepens the surface for the lighting: 48 leaves the slopes as they are, and
  // from 192 up they stay at four times.
  const float k = std::clamp(strength / 48.0f, 0.0f, 4.0f);
  const V3 n = normalise3({-gx * k, -gy * k, 1.0f});
  const V3 l = normalise3({p.light_x, p.light_y, 0.62f});
  const float diffuse = std::max(dot3(n, l), 0.0f);
  // Halfway vector between the light and a viewer looking straight down the z axis. The exponent
  // below runs from 90 when smooth to 18 at roughness 1, widening the glint.
  const V3 hv = normalise3({l.x, l.y, l.z + 1.0f});
  const float specular = std::pow(std::max(dot3(n, hv), 0.0f), 18.0f + (1.0f - p.roughness) * 72.0f) * p.specular;
  const float fresnel = std::pow(1.0f - std::max(n.z, 0.0f), 2.2f) * p.fresnel;
  // An ambient of 0 or less counts as 1, which cancels the diffuse term and leaves the colour
  // unshaded. With ambient 0.4 and diffuse 0.5 the shade is 0.7.
  const float ambient = p.ambient > 0.0f ? p.ambient : 1.0f;
  const float shade = std::clamp(ambient + (1.0f - ambient) * diffuse, 0.0f, 1.12f);
  const float highlight = std::clamp(0.65f * specular + 0.45f * fresnel, 0.0f, 0.46f);
  auto lift = [&](float c) {
    const float lit = c * shade;
    // Moves the lit colour towards white by the highlight's share: 100 at the cap of 0.46 becomes
    // about 171.
    return lit + (255.0f - lit) * highlight;
  };
  return {lift(red.r), lift(green.g), lift(blue.b), std::clamp((red.a + green.a + blue.a) / 3.0f, 0.0f, 255.0f)};
}

Rgba td_pixel(const Td& t) {
  return td_pixel(t, [&t](int x, int y) { return td_map_value(t, x, y); });
}

}  // namespace

// The pixel's own colour goes unused, since the result is sampled at the displaced place. With no
// map passed, the block's source decides the height.
Rgba texture_displacement(const TextureDisplacementParams& p, const PixelSite& s, Rgba) {
  return td_pixel(Td{p, s, nullptr});
}

// The generated maps are dear (FORM's is some seventy noise lookups a value) and the pixel reads
// its four neighbours' values, each through the smoothing box: a band works each value out once,
// over the band and a margin, then sums the boxes from it in the pixel's own order.
template <>
inline constexpr bool has_field_rows<TextureDisplacementParams> = true;
template <>
struct FieldRows<TextureDisplacementParams> {
  // A larger box is left to the pixel loop rather than a margin of its size.
  static constexpr uint32_t kMaxBox = 16;

  TextureDisplacementParams p;
  uint32_t width, height;
  int box;

  FieldRows(const TextureDisplacementParams& b, uint32_t w, uint32_t h)
      : p(b), width(w), height(h), box(int(payload_uint(b.smoothing))) {}

  // A field pays only when values are read more than once. Mode 0 without glass or smoothing reads
  // one value a pixel, so it stays with the pixel loop, as do the picture sources.
  static bool applies(const TextureDisplacementParams& b) {
    const bool generated = td_generated_source(payload_uint(b.source));
    const uint32_t box = payload_uint(b.smoothing);
    const bool neighbours = payload_uint(b.mode) != 0 || b.glass > 0.0f || box != 0;
    return generated && neighbours && box <= kMaxBox;
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    if (y0 >= y1) return;
    const int r = std::max(box, 0), w = int(width);
    // The map around the band: one step each side for the gradient, the box's radius beyond it.
    const int top = int(y0) - 1, across = w + 2, down = int(y1 - y0) + 2;
    const int raw_across = across + 2 * r, raw_down = down + 2 * r;
    std::vector<float> raw(size_t(raw_across) * size_t(raw_down));
    const Td raw_site{p, PixelSite{in, 0, y0, width, height}, nullptr};
    const bool form = payload_uint(p.source) == 2;
    for (int j = 0; j < raw_down; ++j) {
      float* row = raw.data() + size_t(j) * raw_across;
      int i = 0;
      // FORM goes eight places at a time and the scalar path finishes the row: 646 columns make 80
      // groups and 6 single values. The two must agree exactly, or a seam would show where they
      // meet.
      if (form)
        for (; i + 8 <= raw_across; i += 8) {
          const L8 v = td_form_value8(p, i - 1 - r, top - r + j);
          std::memcpy(row + i, &v.v, sizeof v.v);
        }
      // Column i stands for x = i - 1 - r, so the margin asks for places left of and above the
      // picture, which generated maps can answer.
      for (; i < raw_across; ++i) row[i] = td_raw_map(raw_site, i - 1 - r, top - r + j);
    }
    std::vector<float> smoothed;
    if (r > 0) {
      const float cells = float((2 * r + 1) * (2 * r + 1));
      smoothed.resize(size_t(across) * size_t(down));
      for (int j = 0; j < down; ++j)
        for (int i = 0; i < across; ++i) {
          float sum = 0;
          // The same order as td_box, so the rounding matches the pixel loop's.
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) sum = sum + raw[size_t(j + r + dy) * raw_across + (i + r + dx)];
          smoothed[size_t(j) * across + i] = sum / cells;
        }
    }
    // Both fields are `across` wide from x = -1 and start at the row above the band.
    const float* field = r > 0 ? smoothed.data() : raw.data();
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const Td t{p, PixelSite{in, x, y, width, height}, nullptr};
        // td_pixel asks for places at most one step away, so the lookup stays inside the field: x
        // = -1 falls in column 0 and the row above the band in row 0. The output is indexed by
        // picture row, so it must point at the picture's start, not the band's.
        out[size_t(y) * width + x] = pack_rgba(
            td_pixel(t, [&](int mx, int my) { return field[size_t(my - top) * across + size_t(mx + 1)]; }));
      }
  }
};

}  // namespace qv::gpu::cpu

namespace qv::gpu {

// Rows y0 up to but not including y1 with an uploaded map, which overrides the block's source.
// Values are worked out at each pixel with no field, and the output is again indexed from the
// picture's first row.
void texture_displacement_map_rows(const PerPixelParams& params, const uint32_t* in, const DisplacementMap& map,
                                   uint32_t* out, uint32_t y0, uint32_t y1) {
  const auto block = per_pixel_block<TextureDisplacementParams>(params);
  const uint32_t w = params.width, h = params.height;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < w; ++x)
      out[size_t(y) * w + x] = cpu::pack_rgba(cpu::td_pixel(cpu::Td{block, cpu::PixelSite{in, x, y, w, h}, &map}));
}

}  // namespace qv::gpu
