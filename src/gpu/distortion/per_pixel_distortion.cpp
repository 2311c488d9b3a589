// CPU twin of the distortion kernel (id 1): each output pixel looks up one or three source taps
// through the mode's inverse map and samples them bilinearly, as the shader does. Compiled as
// part of per_pixel_cpu_rows.cpp, after the frame's helpers (bilinear sampling).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

constexpr float kDistPi = 3.14159265359f;
constexpr float kDistTwoPi = 6.28318530718f;

struct DistTap {
  float x, y;
};

// A coordinate that is no number or unbounded becomes 0 before it meets a cast or a modulo, as
// the saturating conversions of the shader read it.
float dist_finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// An id carried in a float, rounded half up as payload_uint does, saturating as the shader's
// conversion: no number and anything below 0 give 0.
uint32_t dist_id(float v) {
  // 2.6 becomes 3.1 and is cut to 3. The limit is the largest float below 2^32, since casting a
  // float outside the integer's range is undefined in C++.
  const float r = v + 0.5f;
  return r > 0.0f ? (r < 4294967040.0f ? uint32_t(r) : 4294967040u) : 0u;
}

// Floored remainder for a positive m. Unlike fmod it stays non-negative for negative input: -1
// over 10 gives 9, not -1.
float dist_rem(float v, float m) { return v - m * std::floor(v / m); }

// Waves of amplitude 1 that repeat every two pi: form 1 is a triangle, 2 a square, 3 a rising
// sawtooth, and other ids give a sine.
float mod_wave(uint32_t form, float t) {
  switch (form) {
    case 1:
      // The factor is 2 / pi, which scales the arcsine's range to -1..1. The clamp keeps a rounded
      // sine inside the arcsine's domain.
      return 0.63661975f * std::asin(std::clamp(std::sin(t), -1.0f, 1.0f));
    case 2:
      return std::sin(t) >= 0.0f ? 1.0f : -1.0f;
    case 3: {
      // Flooring brings negative t into 0 to two pi as well, so the sawtooth does not flip left of
      // zero.
      const float q = t - kDistTwoPi * std::floor(t / kDistTwoPi);
      return 2.0f * (q / kDistTwoPi) - 1.0f;
    }
    default:
      return std::sin(t);
  }
}

// Weight of a lens at t, the distance as a share of its radius. A smoothness of 0.25 holds 1 up to
// t = 0.75 and fades to 0 at the rim. The cap of 0.999 keeps the start of the fade below its end.
float lens_mask(float t, float smoothness) {
  if (smoothness <= 0.0001f) return 1.0f;
  return 1.0f - smooth01(std::clamp(1.0f - smoothness, 0.0f, 0.999f), 1.0f, t);
}

// The result depends on the low bits of a large product, so a change of constant, precision or
// order of operations gives a different pattern rather than a slightly shifted one.
float phoenix_hash21(float x, float y) { return fract_of(std::sin(x * 127.1f + y * 311.7f) * 43758.547f); }

// Blends the hashes of the four surrounding lattice corners. The cubic weights have zero slope at
// the corners, so neighbouring squares join without a crease.
float phoenix_value_noise(float px, float py) {
  const float ix = std::floor(px), iy = std::floor(py);
  const float fx = px - ix, fy = py - iy;
  const float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
  const float a = phoenix_hash21(ix, iy), b = phoenix_hash21(ix + 1.0f, iy), c = phoenix_hash21(ix, iy + 1.0f),
              d = phoenix_hash21(ix + 1.0f, iy + 1.0f);
  return lerp(lerp(a, b, ux), lerp(c, d, ux), uy);
}

// Sums four octaves with amplitudes 0.5, 0.25, 0.125 and 0.0625 and divides by their sum, 0.9375,
// to stay within -1 to 1.
float phoenix_fbm_signed(float px, float py) {
  float amplitude = 0.5f, sum = 0.0f, norm = 0.0f;
  for (int i = 0; i < 4; ++i) {
    sum += (phoenix_value_noise(px, py) * 2.0f - 1.0f) * amplitude;
    norm += amplitude;
    // Each octave turns the coordinates and scales them by about 2 (the root of 1.62² + 1.18²), so
    // the lattices of the octaves do not line up.
    const float nx = px * 1.62f - py * 1.18f + 13.17f, ny = px * 1.18f + py * 1.62f - 7.31f;
    px = nx, py = ny;
    amplitude *= 0.5f;
  }
  return std::clamp(sum / std::max(norm, 0.0001f), -1.0f, 1.0f);
}

// Height and its gradient from one pass of four octaves, reusing each octave's corner hashes.
struct GlassField {
  float height, gx, gy;
};

GlassField glass_fbm_gradient(float px, float py) {
  // These four hold how the current octave's coordinates change with the original px and py. They
  // start as the identity and take the same turn and scale as the coordinates, so the chain rule
  // can bring each octave's slope back to the input's axes.
  float dxx = 1, dxy = 0, dyx = 0, dyy = 1;
  float rh = 0, rgx = 0, rgy = 0, amplitude = 0.5f, norm = 0;
  for (int i = 0; i < 4; ++i) {
    const float ix = std::floor(px), iy = std::floor(py);
    const float fx = px - ix, fy = py - iy;
    const float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
    // Derivative of the cubic weight 3f² - 2f³, needed for the slope of the blend.
    const float dux = 6.0f * fx * (1.0f - fx), duy = 6.0f * fy * (1.0f - fy);
    const float a = phoenix_hash21(ix, iy), b = phoenix_hash21(ix + 1.0f, iy), c = phoenix_hash21(ix, iy + 1.0f),
                d = phoenix_hash21(ix + 1.0f, iy + 1.0f);
    const float value = lerp(lerp(a, b, ux), lerp(c, d, ux), uy);
    const float ny = lerp(b - a, d - c, uy) * dux, nz = lerp(c - a, d - b, ux) * duy;
    rh += (value * 2.0f - 1.0f) * amplitude;
    // The factor 2 matches the height's mapping from 0..1 to -1..1; without it the slope would be
    // half of what the height has.
    rgx += (ny * dxx + nz * dxy) * 2.0f * amplitude;
    rgy += (ny * dyx + nz * dyy) * 2.0f * amplitude;
    norm += amplitude;
    // This step must stay equal to the one in phoenix_fbm_signed, and the matrix update below must
    // use the same factors, or the gradient no longer belongs to the height.
    const float qx = px * 1.62f - py * 1.18f + 13.17f, qy = px * 1.18f + py * 1.62f - 7.31f;
    px = qx, py = qy;
    const float ax = dxx * 1.62f - dxy * 1.18f, ay = dxx * 1.18f + dxy * 1.62f;
    const float bx = dyx * 1.62f - dyy * 1.18f, by = dyx * 1.18f + dyy * 1.62f;
    dxx = ax, dxy = ay, dyx = bx, dyy = by;
    amplitude *= 0.5f;
  }
  return {rh / norm, rgx / norm, rgy / norm};
}

// The vector must not have zero length. The callers keep z above zero in each normal they pass.
void dist_normalize3(float v[3]) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] /= l, v[1] /= l, v[2] /= l;
}

float dist_dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The edge mapping of modes 4 and above; false for a transparent-mode tap outside the image.
bool distortion_edge_map(uint32_t edge, float w, float h, float& x, float& y) {
  // Works on the caller's coordinates in place. Edge 1 wraps, 2 mirrors, 3 rejects, and other ids
  // fall through to the clamp at the end.
  x = dist_finite(x), y = dist_finite(y);
  if (edge == 1) {
    // In a picture 100 wide, x = -3 wraps to 97.
    x = dist_rem(x, w), y = dist_rem(y, h);
  } else if (edge == 2) {
    // The pattern repeats every two widths, with the edge texel doubled. For a width of 100, x =
    // 100 reads 99, and x = -1 becomes 199 and then reads 0.
    const float mx = dist_rem(x, 2.0f * w), my = dist_rem(y, 2.0f * h);
    x = mx < w ? mx : 2.0f * w - mx - 1.0f;
    y = my < h ? my : 2.0f * h - my - 1.0f;
  } else if (edge == 3) {
    if (x < 0.0f || y < 0.0f || x >= w || y >= h) return false;
  }
  // Wrapping and mirroring can still land a fraction past the last or first texel, such as 99.5 in
  // a width of 100. The clamp pulls that to 99, so the blend there does not run across the seam.
  x = std::clamp(x, 0.0f, w - 1.0f), y = std::clamp(y, 0.0f, h - 1.0f);
  return true;
}

// Used by modes 0 to 3, which carry no edge id: a tap outside reads the border.
Rgba distortion_interior_sample(const PixelSite& s, DistTap t) {
  return bilinear(s, std::clamp(dist_finite(t.x), 0.0f, float(s.width) - 1.0f),
                  std::clamp(dist_finite(t.y), 0.0f, float(s.height) - 1.0f));
}

// The tap is passed by value, so the edge mapping does not move the caller's copy.
Rgba distortion_edge_sample(const PixelSite& s, uint32_t edge, DistTap t, bool* inside = nullptr) {
  const bool in = distortion_edge_map(edge, float(s.width), float(s.height), t.x, t.y);
  if (inside) *inside = in;
  return in ? bilinear(s, t.x, t.y) : Rgba{0, 0, 0, 0};
}

// Liquid glass and the prism sample colour weighted by alpha, so that a transparent neighbour
// lends no colour to the edge of a shape.
Rgba glass_sample_bilinear(const PixelSite& s, float sx, float sy) {
  sx = std::clamp(dist_finite(sx), 0.0f, float(s.width) - 1.0f);
  sy = std::clamp(dist_finite(sy), 0.0f, float(s.height) - 1.0f);
  const float x0 = std::floor(sx), y0 = std::floor(sy);
  const float fx = sx - x0, fy = sy - y0;
  const int ix = to_int(x0), iy = to_int(y0);
  const Rgba p[4] = {fetch_pixel(s, ix, iy), fetch_pixel(s, ix + 1, iy), fetch_pixel(s, ix, iy + 1),
                     fetch_pixel(s, ix + 1, iy + 1)};
  const float wt[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
  // With four equal alphas the weighting cancels out, so a plain bilinear blend of the colours
  // gives the same result without a division.
  if (p[0].a == p[1].a && p[0].a == p[2].a && p[0].a == p[3].a && p[0].a > 0.0f) {
    Rgba r{0, 0, 0, p[0].a};
    for (int ch = 0; ch < 3; ++ch)
      chan(r, ch) = lerp(lerp(chan(p[0], ch), chan(p[1], ch), fx), lerp(chan(p[2], ch), chan(p[3], ch), fx), fy);
    return r;
  }
  float alpha = 0, sum[3] = {0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    // Each texel counts by its area times its alpha. Halfway between an opaque texel of 200 and a
    // transparent one of 0, the colour stays 200 while alpha drops to 127.5; a plain blend would
    // give 100.
    const float aw = wt[i] * p[i].a;
    alpha += aw;
    for (int ch = 0; ch < 3; ++ch) sum[ch] += chan(p[i], ch) * aw;
  }
  // Without alpha there is no colour to recover, and the division below would be by zero.
  if (alpha <= 0.0001f) return {0, 0, 0, 0};
  return {sum[0] / alpha, sum[1] / alpha, sum[2] / alpha, alpha};
}

Rgba glass_edge_sample(const PixelSite& s, uint32_t edge, DistTap t, bool* inside) {
  *inside = distortion_edge_map(edge, float(s.width), float(s.height), t.x, t.y);
  return *inside ? glass_sample_bilinear(s, t.x, t.y) : Rgba{0, 0, 0, 0};
}

// What the modes share about one pixel: its position, the picture size, the effect's centre, the
// offset and distance from it, and half the picture's diagonal. distortion_pixel fills it once
// before choosing a mode.
struct DistFrame {
  float fx, fy, w, h, cx, cy, dx, dy, dist, half_diag;
};

// Turns the pixel's offset by `a` radians about the centre and keeps its distance, so the result
// is a source position on the same circle.
DistTap rotate_about(const DistFrame& f, float a) {
  const float ca = std::cos(a), sa = std::sin(a);
  return {f.cx + f.dx * ca - f.dy * sa, f.cy + f.dx * sa + f.dy * ca};
}

// Moves the source position towards the centre, most on the axis of each ray, so the picture
// streaks outwards. The multiplier lets the caller give each colour channel its own strength. Zero
// strength and the centre itself return the pixel's own position.
DistTap starburst_tap(const DistortionParams& p, const DistFrame& f, float strength_mul) {
  const float s = p.b[1] * std::max(strength_mul, 0.0f);
  if (s <= 0.0001f || f.dist <= 0.0001f) return {f.fx, f.fy};
  const float rotation = p.c[0];
  const uint32_t mode = dist_id(p.c[1]);
  const float hd = std::max(f.half_diag, 1.0f), rays = std::max(p.b[0], 2.0f), power = std::max(p.b[2], 0.05f),
              gravity = std::clamp(p.b[3], -1.0f, 1.0f);
  const float seg = kDistTwoPi / rays, segh = seg * 0.5f;
  const float rn = std::clamp(f.dist / hd, 0.0f, 1.5f), theta0 = std::atan2(f.dy, f.dx);
  float field_theta = theta0 - rotation;
  if (mode == 2) field_theta += gravity * rn * 2.4f;
  // Folds the angle onto the nearest ray, so both sides of a ray match. Six rays are 60 degrees
  // apart, and an angle of 50 degrees folds to 10.
  float ray_phase = field_theta - seg * std::floor(field_theta / seg);
  if (ray_phase > segh) ray_phase = seg - ray_phase;
  // 1 on a ray's axis and 0 halfway between two rays; the power then narrows the ray.
  const float align = std::max(1.0f - clamp01(ray_phase / std::max(segh, 0.0001f)), 0.0f);
  const float ray = std::pow(align, power);
  const float radial = clamp01(std::pow(clamp01(1.0f - rn * 0.22f), 0.55f) * (0.55f + 0.45f * std::pow(clamp01(rn), 0.18f)));
  // Positive gravity favours the inner half of the picture and negative the outer. At gravity 1
  // the factor is 1.675 at the centre and 0.325 at one half-diagonal.
  const float bias = std::clamp(1.0f + gravity * (0.5f - rn) * 1.35f, 0.1f, 2.0f);
  const float disp = s * ray * radial * bias;
  // Stopping at 0 keeps a long shift from passing through the centre and coming out on the other
  // side.
  const float src_r = std::max(f.dist - disp, 0.0f);
  float src_theta = theta0;
  if (mode == 1) {
    float folded = dist_rem(field_theta, seg);
    if (folded > segh) folded = seg - folded;
    // The fold was measured relative to the rotation, which has to be added back before mixing
    // with the unrotated angle.
    folded += rotation;
    const float fold_mix = clamp01(disp / std::max(f.dist, 1.0f) * (0.65f + 0.35f * ray));
    src_theta = lerp(theta0, folded, fold_mix);
  } else if (mode == 2) {
    const float sign = gravity >= 0.0f ? 1.0f : -1.0f;
    // Twists the source angle by the shift relative to the distance; the sign of gravity sets the
    // sense of the turn.
    src_theta = theta0 + sign * (disp / std::max(f.dist, 1.0f)) * (1.2f + rn) * (1.0f + std::abs(gravity));
  }
  return {f.cx + src_r * std::cos(src_theta), f.cy + src_r * std::sin(src_theta)};
}

// Displaces the pixel along the circle around the centre and along its radius, both steered by
// warped noise. Each channel passes its own phase offset, which is what separates the colours.
DistTap phoenix_tap(const DistortionParams& p, const DistFrame& f, float channel_phase) {
  const float power_px = p.b[0];
  if (power_px <= 0.0f || f.dist <= 0.0001f) return {f.fx, f.fy};
  const float scale = std::max(p.b[1], 1.0f), liquidity = std::clamp(p.b[3], 0.0f, 12.0f),
              gravity = std::clamp(p.c[1], -1.0f, 1.0f), rotation = p.c[0];
  const float rx = f.dx / f.dist, ry = f.dy / f.dist, tx = -ry, ty = rx;
  const float norm_r = std::clamp(f.dist / std::max(f.half_diag, 1.0f), 0.0f, 2.0f);
  const float falloff = 1.0f - smooth01(0.05f, 1.05f, norm_r);
  // Far from the centre the effect has faded out, so the pixel returns before the costly noise.
  if (falloff <= 0.0f) return {f.fx, f.fy};
  // Only the fraction of the phase counts, and it enters as an angle, so phases 0 and 1 give the
  // same picture.
  const float phase = fract_of(p.b[2] + channel_phase) * kDistTwoPi;
  const float cr = std::cos(rotation), sr = std::sin(rotation), cp = std::cos(phase), sp = std::sin(phase);
  float px = (f.dx * cr - f.dy * sr) / scale + cp * 0.55f, py = (f.dx * sr + f.dy * cr) / scale + sp * 0.55f;
  // Liquidity is rounded to a whole number of warp steps: 3.4 gives 3, and 12 is the most. Each
  // step evaluates the fractal noise twice.
  const int steps = to_int(std::clamp(std::floor(liquidity + 0.5f), 0.0f, 12.0f));
  for (int i = 0; i < steps; ++i) {
    const float fi = float(i);
    const float na = phoenix_fbm_signed(px + 11.17f + 1.37f * fi, py - 3.91f + sp * 0.5f);
    const float nb = phoenix_fbm_signed(py + 5.23f - cp * 0.4f, px - 8.31f + 1.11f * fi);
    const float k = 0.38f / (1.0f + 0.4f * fi);
    // Both noise values are read before either coordinate moves, and the shifts shrink from step
    // to step: 0.38, then about 0.27, then 0.21.
    px += nb * k, py += -na * k;
  }
  const float noise = phoenix_fbm_signed(px * 1.15f + 0.73f, py * 1.15f - 0.41f);
  const float theta = std::atan2(f.dy, f.dx) + rotation;
  const float band = std::sin(2.0f * theta + 7.5f * norm_r + 2.8f * noise + phase);
  // Fades the swirl out at the centre, where the tangent turns too sharply between neighbouring
  // pixels.
  const float guard = smooth01(0.0f, 0.12f, norm_r);
  const float swirl = power_px * falloff * guard * (0.72f + 0.28f * band);
  // Positive gravity reads from farther out, which draws the picture inwards; negative gravity
  // does the opposite.
  const float radial_bias = power_px * falloff * gravity * (0.35f + 0.65f * std::abs(noise));
  return {f.fx + tx * swirl + rx * radial_bias, f.fy + ty * swirl + ry * radial_bias};
}

// Tear and smear share their frame along the direction, measured from the image origin.
struct BandFrame {
  float dir_x, dir_y, nx, ny, along, across;
};

// `along` is the pixel's distance in the direction of the angle and `across` its distance at right
// angles to it. At angle 0 they are simply x and y.
BandFrame band_frame(float angle, float fx, float fy) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, fx * c + fy * s, fx * -s + fy * c};
}

// Cuts the picture into bands across the direction and shifts parts of them along it. Hashes of
// the band number decide whether a band tears, where its shard ends, how far it moves and which
// way, so the pixels of a band agree.
DistTap spectral_tear_tap(const DistortionParams& p, const DistFrame& f, const BandFrame& bf, float luma,
                          float channel_bias) {
  const float distance = p.b[1], density = clamp01(p.b[3]);
  if (distance <= 0.0001f || density <= 0.0001f) return {f.fx, f.fy};
  const float scale = std::max(p.b[2], 1.0f), jag = clamp01(p.c[0]), threshold = clamp01(p.c[1]),
              spread = clamp01(p.c[2]), phase = fract_of(p.d[0]), seed = p.d[1];
  // One full phase moves the pattern by 2 + 6 x density bands; at a density of 0.5 that is 5.
  const float cell_f = bf.across / scale + phase * (2.0f + 6.0f * density);
  const float cell = std::floor(cell_f), local = cell_f - cell;
  const float along_cell = std::floor(bf.along / scale * (1.0f + 4.0f * jag) + 17.0f * phase);
  const float h1 = phoenix_hash21(cell + seed * 17.13f, seed * 3.71f);
  // A band is active once the density passes its hash, with a soft margin of 0.08 either side, so
  // raising the density adds bands and keeps those already torn.
  const float active = smooth01(h1 - 0.08f, h1 + 0.08f, density);
  if (active <= 0.0001f) return {f.fx, f.fy};
  const float shard_end =
      std::clamp(0.36f + phoenix_hash21(cell * 5.31f + seed, along_cell * 1.73f) * 0.48f, 0.18f, 0.92f);
  const float edge_width = 0.04f + 0.11f * jag;
  const float band = smooth01(0.0f, edge_width, local) * (1.0f - smooth01(shard_end, 1.0f, local));
  // Only pixels brighter than the threshold tear. The cap of 1.0001 keeps the upper bound above a
  // threshold of 1, so the ramp keeps some width.
  const float gate = smooth01(threshold, std::min(threshold + 0.35f, 1.0001f), luma);
  const float tooth = phoenix_hash21(cell * 11.7f + along_cell * 2.31f + seed * 19.0f, along_cell - cell * 7.0f);
  const float serrate = std::clamp(1.0f + jag * (1.7f * tooth - 0.85f), 0.1f, 1.65f);
  const float tear = std::clamp(active * band * gate * serrate, 0.0f, 1.35f);
  if (tear <= 0.0001f) return {f.fx, f.fy};
  // A band whose hash lies below 0.18 moves against the rest.
  const float sign = phoenix_hash21(cell - seed * 2.3f, 41.0f) < 0.18f ? -1.0f : 1.0f;
  const float length_hash = phoenix_hash21(cell + 31.0f, along_cell + seed * 13.0f);
  const float base = distance * tear * (0.42f + 0.9f * length_hash);
  // The bias is 1 for red, 0 for green and -1 for blue, so red and blue part in opposite
  // directions and green keeps the base shift.
  const float chroma = channel_bias * spread * distance * (0.16f + 0.54f * tear);
  const float jv = (tooth - 0.5f) * jag * distance * 0.24f * tear;
  const float along_shift = (base + chroma) * sign;
  // The shift is subtracted because this is a source position: reading from behind moves the
  // content forwards along the direction.
  return {f.fx - bf.dir_x * along_shift + bf.nx * jv, f.fy - bf.dir_y * along_shift + bf.ny * jv};
}

// Shifts in pixels along and across the direction. The chroma parts are multiplied by each
// channel's bias later, so one evaluation serves all three channels.
struct SmearField {
  float pull, normal_disp, chroma_pull, chroma_normal;
};

// Looks back along the direction for bright content and answers how far to drag it over this
// pixel. Zero distance, zero density or nothing bright enough gives a zero field, which leaves the
// pixel where it is.
SmearField spectral_smear_field(const DistortionParams& p, const PixelSite& s, const DistFrame& f,
                                const BandFrame& bf, float luma, uint32_t edge) {
  const float distance = p.b[1], density = clamp01(p.b[3]);
  if (distance <= 0.0001f || density <= 0.0001f) return {0, 0, 0, 0};
  const float scale = std::max(p.b[2], 0.75f), jag = clamp01(p.c[0]), threshold = clamp01(p.c[1]),
              spread = clamp01(p.c[2]), phase = fract_of(p.d[0]), seed = p.d[1];
  // Shares of the distance at which the source is probed; at a distance of 100 the probes sit 12,
  // 32, 58 and 86 pixels back.
  constexpr float kProbe[4] = {0.12f, 0.32f, 0.58f, 0.86f};
  float l[4], upstream = 0.0f, slope = 0.0f, weighted = 0.0f, total = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const DistTap t{f.fx - bf.dir_x * distance * kProbe[i], f.fy - bf.dir_y * distance * kProbe[i]};
    l[i] = bt709_luma(distortion_edge_sample(s, edge, t)) / 255.0f;
    upstream = std::max(upstream, l[i]);
    slope = std::max(slope, l[i] - luma);
    weighted += kProbe[i] * l[i];
    total += l[i];
  }
  // Opens when a probe is bright enough, or brighter than this pixel by enough. The second case
  // lets a moderate light smear into a dark area.
  const float edge_gate =
      smooth01(threshold, std::min(threshold + 0.18f, 1.0001f), std::max(upstream, 1.35f * std::max(slope, 0.0f)));
  if (edge_gate <= 0.0001f) return {0, 0, 0, 0};
  const float pt = phase * kDistTwoPi, px = std::cos(pt) * 1.7f, py = std::sin(pt) * 1.7f;
  // Cells are several times longer along the direction than across when the distance is large
  // against the scale, which draws the noise out into strands.
  const float flow = phoenix_fbm_signed(bf.across / (scale * 7.5f) + seed * 0.071f + px,
                                        bf.along / std::max(distance * 0.65f + scale * 8.0f, 1.0f) + seed * 0.113f + py);
  const float slow = phoenix_fbm_signed(bf.across / (scale * 18.0f) - seed * 0.043f + py,
                                        bf.along / std::max(distance * 1.35f + scale * 22.0f, 1.0f) + seed * 0.059f - px);
  const float carrier_a = std::sin((bf.across + flow * scale * jag * 3.5f) / scale * kDistTwoPi + pt + slow * 1.8f);
  const float carrier_b = std::sin(bf.across / std::max(scale * 0.47f, 0.25f) * kDistTwoPi + pt * 0.73f + flow * 2.4f);
  const float filament =
      std::clamp(0.82f + density * (0.16f * carrier_a + 0.07f * carrier_b) + slow * jag * 0.12f, 0.48f, 1.22f);
  // Mean probe position weighted by brightness, so the pull reaches towards the light: if only the
  // last probe is lit, it is 0.86.
  const float tap_avg = weighted / std::max(total, 0.0001f);
  const float pull_fraction = (0.28f + 0.36f * upstream) * 0.5f + tap_avg * 0.5f;
  const float pull = std::clamp(distance * pull_fraction * edge_gate * (0.45f + 0.55f * density) * filament, 0.0f,
                                distance * 1.08f);
  if (pull <= 0.0001f) return {0, 0, 0, 0};
  const float normal_wave = 0.65f * flow + 0.22f * carrier_a + 0.13f * carrier_b;
  return {pull, distance * edge_gate * jag * (0.025f + 0.045f * density) * normal_wave,
          spread * distance * edge_gate * (0.012f + 0.082f * density) * (0.72f + 0.22f * filament),
          spread * distance * edge_gate * jag * 0.012f * (carrier_b + 0.5f * slow)};
}

// The dimension lens family: three taps and a highlight.
struct LensOut {
  DistTap taps[3];
  float highlight;
};

// Treats the lens as a half sphere, with t the distance as a share of the radius and z the height
// there. Each channel scales the pixel's offset from the centre by `ss`: below 1 magnifies, above
// 1 shrinks. The mask draws `ss` back to 1 where the lens fades, so it joins the picture around
// it.
LensOut dimension_lens(uint32_t mode, const DistFrame& f, float radius, float t, float mask, float power,
                       float zoom, float dispersion, float specular, float rim) {
  LensOut o{};
  const float z = std::sqrt(std::max(1.0f - t * t, 0.0f));
  for (int ch = 0; ch < 3; ++ch) {
    // Red, green and blue get 1, 0 and -1 times the dispersion, so green follows the plain lens.
    const float b = float(1 - ch) * dispersion;
    float ss;
    DistTap extra{0, 0};
    if (mode == 8) {
      const float pwr = power * (1.0f + 0.35f * b), scale = std::max(zoom * (1.0f + 0.08f * b), 0.05f);
      // With power 1, zoom 1 and t = 0.6, z is 0.8 and green reads at 0.8 of its distance. The
      // floor keeps a strong lens from collapsing onto the centre or turning the picture over.
      const float radial = std::max(1.0f - pwr * (1.0f - z), 0.02f);
      ss = lerp(1.0f, radial / scale, mask);
    } else if (mode == 14) {
      const float bend = std::pow(1.0f - z, 0.72f), squeeze = 1.0f + std::abs(power) * std::pow(t, 2.4f) * 0.2f;
      const float pwr = power * (1.0f + 0.28f * b), scale = std::max(zoom * (1.0f + 0.06f * b), 0.05f);
      const float curvature = std::max(1.0f - pwr * bend * 1.08f, 0.035f);
      ss = lerp(1.0f, (curvature / scale) * squeeze, mask);
    } else {
      // The remaining mode, 15, acts as a hollow: the scale grows with depth and reads farther
      // out, so the picture shrinks. A small twist and an uneven stretch are added on top.
      const float bowl = 1.0f - z, concavity = std::abs(power);
      const float rd = std::max(f.dist, 0.0001f), rx = f.dx / rd, ry = f.dy / rd;
      const float scale = std::max(zoom * (1.0f + 0.06f * b), 0.05f);
      const float base = (1.0f / scale) * (1.0f + concavity * bowl * 1.65f);
      const float pull = 1.0f + concavity * std::pow(t, 2.2f) * 0.22f;
      ss = lerp(1.0f, base * pull, mask);
      const float cs = 1.0f + 0.42f * b, twist = radius * concavity * mask * (1.0f - t) * 0.06f;
      extra = {f.dx * concavity * bowl * mask * 0.18f + -ry * twist * cs,
               -f.dy * concavity * bowl * mask * 0.1f + rx * twist * cs};
    }
    o.taps[ch] = {f.cx + f.dx * ss + extra.x, f.cy + f.dy * ss + extra.y};
  }
  if (mode == 8) {
    float n[3] = {-(f.dx / radius) * 0.85f, -(f.dy / radius) * 0.85f, z + 0.12f}, l[3] = {-0.42f, -0.56f, 0.74f};
    dist_normalize3(n), dist_normalize3(l);
    // The exponent falls from 72 to 32 as the power grows, so a stronger lens has a broader
    // highlight.
    const float spec =
        std::pow(std::max(dist_dot3(n, l), 0.0f), lerp(72.0f, 32.0f, std::abs(power))) * specular * 165.0f * mask;
    // A ring that rises and falls again before t = 1, so the rim light does not end in a hard
    // step.
    const float rim_band = smooth01(0.58f, 0.9f, t) * (1.0f - smooth01(0.9f, 1.0f, t));
    o.highlight = spec + rim_band * rim * 95.0f;
  } else if (mode == 14) {
    float n[3] = {-(f.dx / radius) * 0.95f, -(f.dy / radius) * 0.95f, z + 0.06f}, l[3] = {-0.36f, -0.66f, 0.75f};
    dist_normalize3(n), dist_normalize3(l);
    const float spec = std::pow(std::max(dist_dot3(n, l), 0.0f), 112.0f) * specular * 220.0f * mask;
    const float rim_band = smooth01(0.72f, 0.94f, t) * (1.0f - smooth01(0.94f, 1.0f, t));
    const float fresnel = std::pow(1.0f - z, 2.2f) * rim * 44.0f * mask;
    o.highlight = spec + rim_band * rim * 125.0f + fresnel;
  } else {
    const float rd = std::max(f.dist, 0.0001f), rx = f.dx / rd, ry = f.dy / rd;
    // The lengths of the two fixed light directions, divided out below so that both products are
    // cosines and the powers act on 0 to 1.
    const float dl = std::sqrt(0.552f * 0.552f + 0.834f * 0.834f), cl = std::sqrt(0.848f * 0.848f + 0.530f * 0.530f);
    const float diagonal = std::max(rx * (-0.552f / dl) + ry * (-0.834f / dl), 0.0f);
    const float crescent = std::max(rx * (0.848f / cl) + ry * (-0.530f / cl), 0.0f);
    const float spec = std::pow(diagonal, 20.0f) * specular * 170.0f * mask;
    const float glint = std::pow(crescent, 42.0f) * specular * 80.0f * mask;
    const float rim_band = smooth01(0.64f, 0.93f, t) * (1.0f - smooth01(0.93f, 1.0f, t));
    o.highlight = spec + glint + rim_band * rim * 110.0f;
  }
  return o;
}

// Adds the same light to the three colours and leaves alpha alone.
Rgba with_highlight(Rgba r, float h) {
  for (int ch = 0; ch < 3; ++ch) chan(r, ch) = std::clamp(chan(r, ch) + h, 0.0f, 255.0f);
  return r;
}

// Takes one channel from each tap; alpha follows the green tap, which carries no dispersion.
Rgba three_taps(const PixelSite& s, uint32_t edge, const DistTap t[3]) {
  const Rgba r = distortion_edge_sample(s, edge, t[0]), g = distortion_edge_sample(s, edge, t[1]),
             b = distortion_edge_sample(s, edge, t[2]);
  return {r.r, g.g, b.b, g.a};
}

Rgba three_interior_taps(const PixelSite& s, const DistTap t[3]) {
  const Rgba r = distortion_interior_sample(s, t[0]), g = distortion_interior_sample(s, t[1]),
             b = distortion_interior_sample(s, t[2]);
  return {r.r, g.g, b.b, g.a};
}

// Colour through the glass sampler; alpha stays the pixel's unless a transparent edge drops it.
Rgba three_glass_taps(const PixelSite& s, uint32_t edge, const DistTap t[3], float alpha) {
  bool in_r, in_g, in_b;
  const Rgba r = glass_edge_sample(s, edge, t[0], &in_r), g = glass_edge_sample(s, edge, t[1], &in_g),
             b = glass_edge_sample(s, edge, t[2], &in_b);
  return {r.r, g.g, b.b, in_g ? alpha : 0.0f};
}

// Builds the pixel's frame and turns it into source positions according to the mode in a[3]. The
// other slots of the block change meaning with the mode, so a value must be read through its own
// case. Returning `c` leaves the pixel exactly as it was, without resampling.
Rgba distortion_pixel(const DistortionParams& p, const PixelSite& s, Rgba c) {
  DistFrame f;
  f.fx = float(s.x), f.fy = float(s.y), f.w = float(s.width), f.h = float(s.height);
  f.cx = p.a[1], f.cy = p.a[2];
  f.dx = f.fx - f.cx, f.dy = f.fy - f.cy;
  f.dist = std::sqrt(f.dx * f.dx + f.dy * f.dy);
  f.half_diag = std::sqrt(f.w * f.w + f.h * f.h) * 0.5f;
  const float amp = p.a[0];
  const uint32_t mode = dist_id(p.a[3]);
  switch (mode) {
    case 0: {
      if (amp == 0.0f) return c;
      const float ca = std::cos(p.b[1]), sa = std::sin(p.b[1]);
      // The wave runs across the direction and pushes along it, as in a shear. Red and blue take
      // the wave b[2] ahead of and behind green.
      const float perp = -f.fx * sa + f.fy * ca;
      const uint32_t form = dist_id(p.c[0]);
      DistTap t[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float disp = amp * mod_wave(form, perp * p.b[0] + p.b[3] + float(1 - ch) * p.b[2]);
        t[ch] = {f.fx + disp * ca, f.fy + disp * sa};
      }
      return three_interior_taps(s, t);
    }
    case 1: {
      // The centre has no outward direction, and the divisions by the distance below need it to be
      // above zero.
      if (amp == 0.0f || f.dist == 0.0f) return c;
      const float n = std::min(f.dist / std::max(f.half_diag, 1.0f), 2.0f);
      const float attenuation = std::exp(-p.b[3] * n);
      const uint32_t form = dist_id(p.b[1]);
      DistTap t[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float r = mod_wave(form, f.dist * p.b[2] + float(1 - ch) * p.b[0]) * amp * attenuation;
        t[ch] = {f.fx + (f.dx / f.dist) * r, f.fy + (f.dy / f.dist) * r};
      }
      return three_interior_taps(s, t);
    }
    case 2: {
      const float radius = p.c[0];
      // Written as a negated comparison so that a radius that is no number also leaves the pixel
      // alone.
      if (!(f.dist < radius)) return c;
      const float n = f.dist / std::max(radius, 1.0f), falloff = (1.0f - n) * (1.0f - n);
      // The effect is strongest at the centre and gone at the radius. With c[1] at 0.5 the factor
      // is 0.5 in the middle and 0.875 halfway out. The floor keeps strong settings from reaching
      // or crossing the centre.
      const float factor = std::max(1.0f - p.c[1] * falloff, 0.05f);
      return distortion_interior_sample(s, {f.cx + f.dx * factor, f.cy + f.dy * factor});
    }
    case 3: {
      const float radius = p.c[2];
      if (!(f.dist > 0.0f && f.dist < radius)) return c;
      // The full angle applies near the centre and falls in a straight line to 0 at the radius, so
      // the twirl meets the still picture without a break.
      return distortion_interior_sample(s, rotate_about(f, p.c[3] * (1.0f - f.dist / std::max(radius, 1.0f))));
    }
    case 4: {
      const float radius = p.b[1];
      if (!(f.dist < radius)) return c;
      const float norm = f.dist / std::max(radius, 1.0f);
      // The same pull as mode 2, but the exponent b[2] sets how quickly it fades and the tap goes
      // through the chosen edge.
      const float g = std::max(1.0f - p.b[0] * std::pow(1.0f - norm, p.b[2]), 0.05f);
      return distortion_edge_sample(s, dist_id(p.b[3]), {f.cx + f.dx * g, f.cy + f.dy * g});
    }
    case 5: {
      const uint32_t edge = dist_id(p.b[3]);
      // With the transparent edge, b[2] is also a radius beyond which the output is empty.
      if (edge == 3 && f.dist >= p.b[2]) return {0, 0, 0, 0};
      const float nx = f.dx / p.b[1], ny = f.dy / p.b[1];
      // The scale grows with the square of the distance: b[0] = 0.2 gives 1.2 at a distance of
      // b[1], so the tap reads farther out there. Negative values read closer in, down to the
      // floor.
      const float k = std::max(1.0f + p.b[0] * (nx * nx + ny * ny), 0.05f);
      return distortion_edge_sample(s, edge, {f.cx + f.dx * k, f.cy + f.dy * k});
    }
    case 6: {
      const float radius = p.b[1];
      if (!(f.dist > 0.0f && f.dist < radius)) return c;
      const float norm = f.dist / std::max(radius, 1.0f);
      return distortion_edge_sample(s, dist_id(p.b[3]),
                                    rotate_about(f, p.b[0] * std::pow(1.0f - norm, p.b[2])));
    }
    case 7: {
      const float segments = std::max(p.b[0], 2.0f), rotation = p.b[1];
      const float rr = f.dist * p.b[2], theta = std::atan2(f.dy, f.dx) - rotation;
      const float seg = kDistTwoPi / segments;
      // Folds the angle into half a segment, so each segment shows a slice and its mirror image.
      // The rotation is taken off first and added back after, which turns the mirror axes with it.
      float a = theta - seg * std::floor(theta / seg);
      if (a > seg * 0.5f) a = seg - a;
      a += rotation;
      return distortion_edge_sample(s, dist_id(p.b[3]), {f.cx + rr * std::cos(a), f.cy + rr * std::sin(a)});
    }
    case 8:
    case 13:
    case 14:
    case 15: {
      const float radius = std::max(p.b[0], 1.0f), smoothness = clamp01(p.b[1]),
                  power = std::clamp(p.b[2], -1.0f, 1.0f), zoom = std::max(p.c[0], 0.05f),
                  dispersion = clamp01(p.c[1]), specular = clamp01(p.c[2]), rim = clamp01(p.c[3]);
      const uint32_t edge = dist_id(p.b[3]);
      if (mode == 13) {
        // A cheap rejection before the noise that shapes the wavy outline.
        if (!(f.dist > 0.0f && f.dist < radius * 1.08f)) return c;
        const float field_scale = std::max(radius * 0.26f / zoom, 1.0f);
        const float fpx = f.dx / field_scale + 2.7f, fpy = f.dy / field_scale - 1.9f;
        // Noise moves the outline in and out by up to 8.5 percent of the radius.
        const float boundary =
            std::clamp(1.0f + phoenix_fbm_signed(fpx * 0.7f + 5.1f, fpy * 0.7f - 3.7f) * 0.085f, 0.78f, 1.12f);
        const float t = clamp01(f.dist / std::max(radius * boundary, 1.0f));
        if (f.dist > radius * boundary && t >= 1.0f) return c;
        const float mask = lens_mask(t, smoothness);
        if (mask <= 0.0001f) return c;
        const GlassField g = glass_fbm_gradient(fpx, fpy);
        const float rd = std::max(f.dist, 0.0001f), rx = f.dx / rd, ry = f.dy / rd;
        const float z = std::sqrt(std::max(1.0f - t * t, 0.0f)), bend = 1.0f - z;
        const float strength = radius * power * 0.18f * mask;
        // The shift joins the bend of a smooth dome with the slope of the noise surface, so the
        // ripples refract as well as shine.
        const float ox = rx * (bend * strength) - g.gx * (strength * 0.72f),
                    oy = ry * (bend * strength) - g.gy * (strength * 0.72f);
        DistTap t3[3];
        for (int ch = 0; ch < 3; ++ch) {
          const float b = float(1 - ch) * dispersion;
          const float scale = std::max(zoom * (1.0f + 0.05f * b), 0.05f);
          const float ss = lerp(1.0f, 1.0f / scale, mask * 0.45f), cs = 1.0f + 0.48f * b;
          t3[ch] = {f.cx + f.dx * ss - ox * cs, f.cy + f.dy * ss - oy * cs};
        }
        float n[3] = {-g.gx * 0.9f, -g.gy * 0.9f, 1.0f}, l[3] = {-0.55f, -0.55f, 0.73f};
        dist_normalize3(n), dist_normalize3(l);
        const float wet =
            std::pow(std::max(dist_dot3(n, l), 0.0f), 48.0f) * specular * (135.0f + std::max(g.height, 0.0f) * 55.0f);
        const float rim_band = smooth01(0.66f, 0.94f, t) * (1.0f - smooth01(0.94f, 1.0f, t));
        return with_highlight(three_glass_taps(s, edge, t3, c.a), (wet + rim_band * rim * 120.0f) * mask);
      }
      if (!(f.dist > 0.0f && f.dist < radius)) return c;
      const float t = clamp01(f.dist / radius), mask = lens_mask(t, smoothness);
      if (mask <= 0.0001f) return c;
      const LensOut o = dimension_lens(mode, f, radius, t, mask, power, zoom, dispersion, specular, rim);
      return with_highlight(three_taps(s, edge, o.taps), o.highlight);
    }
    case 9: {
      const float chromatic = clamp01(p.c[2]);
      const uint32_t edge = dist_id(p.c[3]);
      // Without chromatic spread the three taps would coincide, so one sample does.
      if (chromatic <= 0.0001f) return distortion_edge_sample(s, edge, starburst_tap(p, f, 1.0f));
      const DistTap t[3] = {starburst_tap(p, f, 1.0f + chromatic), starburst_tap(p, f, 1.0f),
                            starburst_tap(p, f, std::max(1.0f - chromatic, 0.0f))};
      return three_taps(s, edge, t);
    }
    case 10: {
      const float k = clamp01(p.c[2]) * 0.25f;
      // Red and blue run up to a quarter of a cycle ahead of and behind green.
      const DistTap t[3] = {phoenix_tap(p, f, k), phoenix_tap(p, f, 0.0f), phoenix_tap(p, f, -k)};
      return three_taps(s, dist_id(p.c[3]), t);
    }
    case 11: {
      const float strength = p.b[1];
      if (strength <= 0.0001f) return c;
      const float angle = p.b[0], dispersion = clamp01(p.b[2]), facets = std::max(p.c[0], 2.0f),
                  bevel = clamp01(p.c[1]), shift = p.c[2];
      const float ax = std::cos(angle), ay = std::sin(angle), nx = -ay, ny = ax;
      const float along = f.dx * ax + f.dy * ay, across = f.dx * nx + f.dy * ny;
      const float period = std::max(f.half_diag * 2.0f / facets, 1.0f);
      // `local` runs from -0.5 to 0.5 across a facet, with 0 at its middle; the shift slides the
      // facets sideways.
      const float cell_f = across / period + shift * facets, cell = std::floor(cell_f), local = cell_f - cell - 0.5f;
      const float jitter = phoenix_hash21(cell, facets) - 0.5f;
      const float micro = std::sin(along / period * kDistTwoPi + jitter * kDistPi);
      const float slope = std::clamp(2.0f * local + 0.35f * jitter + 0.18f * micro, -1.6f, 1.6f);
      const float seam = smooth01(0.34f, 0.5f, std::abs(local)) * bevel;
      float dx = nx + ax * jitter * 0.22f, dy = ny + ay * jitter * 0.22f;
      const float dl = std::sqrt(dx * dx + dy * dy);
      // The two axes are perpendicular unit vectors, so the length is at least 1 and the division
      // is sound.
      dx /= dl, dy /= dl;
      DistTap t[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float disp = strength * slope * (1.0f + float(1 - ch) * dispersion * 0.55f);
        t[ch] = {f.fx + dx * disp, f.fy + dy * disp};
      }
      Rgba r = three_glass_taps(s, dist_id(p.b[3]), t, c.a);
      // Seams blend towards white, the more so for a strong effect on a small picture, and by no
      // more than 0.75.
      const float reflection = seam * std::clamp(0.16f + strength / std::max(std::min(f.w, f.h), 1.0f) * 1.15f, 0.0f, 0.75f);
      for (int ch = 0; ch < 3; ++ch) chan(r, ch) = lerp(chan(r, ch), 255.0f, reflection);
      return r;
    }
    case 12: {
      const float amount = p.b[0];
      if (amount <= 0.0001f) return c;
      const float scale = std::max(p.b[1], 4.0f), phase = p.b[2] * kDistTwoPi, vb = std::clamp(p.b[3], -1.0f, 1.0f),
                  chromatic = clamp01(p.c[0]);
      const float px = f.fx / scale + std::cos(phase) * 0.37f, py = f.fy / scale + std::sin(phase) * 0.37f;
      const float na = phoenix_fbm_signed(px + 3.1f, py - 1.7f);
      const float nb = phoenix_fbm_signed(px * 1.7f - 8.4f, py * 1.7f + 2.6f);
      const float band = std::sin((f.fy / scale) * 8.0f + phase + na * 2.4f);
      const float y_norm = clamp01(f.fy / std::max(f.h, 1.0f)), bias_t = (vb + 1.0f) * 0.5f;
      // Positive bias favours the bottom of the picture and negative the top; at 0 the weight is
      // 0.5 throughout. The floor of 0.15 keeps some shimmer at the weak end.
      const float weight = std::clamp((1.0f - y_norm) * (1.0f - bias_t) + y_norm * bias_t, 0.15f, 1.0f);
      const float shimmer = (0.64f * na + 0.26f * nb + 0.22f * band) * weight, wind = 0.22f * vb + 0.16f * nb;
      const float split = chromatic * 0.38f * nb, ty = f.fy + amount * wind;
      const DistTap t[3] = {{f.fx + amount * (shimmer + split), ty}, {f.fx + amount * shimmer, ty},
                            {f.fx + amount * (shimmer - split), ty}};
      return three_taps(s, dist_id(p.c[1]), t);
    }
    case 16:
    case 17: {
      // The gates use the brightness of the incoming pixel, so `c` shapes where the taps go and
      // not only what is returned.
      const float luma = bt709_luma(c) / 255.0f;
      const uint32_t edge = dist_id(p.c[3]);
      const BandFrame bf = band_frame(p.b[0], f.fx, f.fy);
      DistTap t[3];
      if (mode == 16) {
        for (int ch = 0; ch < 3; ++ch) t[ch] = spectral_tear_tap(p, f, bf, luma, float(1 - ch));
      } else {
        // The field is worked out once, since its four probes and its noise do not depend on the
        // channel.
        const SmearField m = spectral_smear_field(p, s, f, bf, luma, edge);
        for (int ch = 0; ch < 3; ++ch) {
          const float bias = float(1 - ch), along = m.pull + bias * m.chroma_pull,
                      normal = m.normal_disp + bias * m.chroma_normal;
          t[ch] = {f.fx - bf.dir_x * along + bf.nx * normal, f.fy - bf.dir_y * along + bf.ny * normal};
        }
      }
      return three_taps(s, edge, t);
    }
    // An unknown mode leaves the pixel unchanged.
    default:
      return c;
  }
}

// No number is the one value that differs from itself. Infinities pass through here.
float number_or_zero(float v) { return v == v ? v : 0.0f; }

}  // namespace

// A channel that came out as no number packs as 0, as the shader's does.
Rgba distortion(const DistortionParams& p, const PixelSite& s, Rgba c) {
  const Rgba o = distortion_pixel(p, s, c);
  return {number_or_zero(o.r), number_or_zero(o.g), number_or_zero(o.b), number_or_zero(o.a)};
}

}  // namespace qv::gpu::cpu
