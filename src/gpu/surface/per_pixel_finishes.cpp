// CPU twin of the per-pixel kernel's material finishes (surface/per_pixel_finishes.glsl), in the
// same order of operations. Compiled as part of per_pixel_cpu_rows.cpp, after the frame (its
// fractal noise).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

constexpr float kFinishTwoPi = 6.28318530718f;

// Brings the luma to 0..1, the scale that the thresholds and gradient factors below are written
// for.
float finish_luma(const PixelSite& s, int x, int y) { return bt601_luma(fetch_pixel(s, x, y)) / 255.0f; }

// Hue in turns at the saturation and a value of 1, each channel 0..1.
void finish_hsv(float hue, float saturation, float rgb[3]) {
  for (int i = 0; i < 3; ++i) {
    // The offsets place the three channels a third of a turn apart. Hue 0 gives k = 0, 4 and 2,
    // hence ramps of 1, 0 and 0, which is red; lowering the saturation lifts the zeros towards 1.
    const float k = fract_of(hue + float(3 - i) / 3.0f) * 6.0f;
    const float ramp = std::clamp(std::abs(k - 3.0f) - 1.0f, 0.0f, 1.0f);
    rgb[i] = 1.0f + (ramp - 1.0f) * saturation;
  }
}

// Hue in turns, saturation and value of red, green and blue 0..255.
void finish_to_hsv(float r, float g, float b, float hsv[3]) {
  const float hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b)), d = hi - lo;
  float h = 0;
  // Grey has no hue, so h stays 0 and the division by d is skipped.
  if (d > 0.0f) {
    if (hi == r)
      h = (g - b) / d;
    else if (hi == g)
      h = (b - r) / d + 2.0f;
    else
      h = (r - g) / d + 4.0f;
  }
  // h counts sixths of a turn and can be negative when red is highest and blue exceeds green: 255,
  // 0, 128 gives about -0.5. Hence the fract_of.
  hsv[0] = fract_of(h / 6.0f);
  hsv[1] = hi > 0.0f ? d / hi : 0.0f;
  hsv[2] = hi / 255.0f;
}

float finish_gradient(const PixelSite& s, int x, int y, float& gx, float& gy) {
  // Central differences over two pixels, halved to give the change per pixel. The vector points
  // towards the brighter side, and neon_tube_bloom relies on that for its push.
  gx = (finish_luma(s, x + 1, y) - finish_luma(s, x - 1, y)) * 0.5f;
  gy = (finish_luma(s, x, y + 1) - finish_luma(s, x, y - 1)) * 0.5f;
  return std::sqrt(gx * gx + gy * gy);
}

// The tube's core at a pixel: bright or sharply edged there.
float neon_core(const MaterialFxParams& p, const PixelSite& s, int x, int y) {
  float gx, gy;
  // Either brightness or an edge is enough, whichever is stronger; a gradient of 0.2 counts as a
  // signal of 0.55.
  const float signal = std::max(finish_luma(s, x, y), 2.75f * finish_gradient(s, x, y, gx, gy));
  const float threshold = std::clamp(p.secondary, 0.0f, 1.0f);
  // With a threshold of 0.5 the core starts at 0.44 and is full at 0.68.
  return smooth01(threshold - 0.06f, threshold + 0.18f, signal);
}

// Taps fall on the nearest pixel of their place.
int neon_tap(uint32_t at, float offset) { return to_int(std::floor(float(at) + offset + 0.5f)); }

// The tube is the strongest nearby core and the glow is a weighted average of cores further out;
// both are then tinted and screened over a slightly displaced sample. This takes 107 core
// evaluations of five luma reads each for a pixel, so larger tap grids get costly fast.
Rgba neon_tube_bloom(const MaterialFxParams& p, const PixelSite& s, Rgba c, float amount) {
  const float radius = std::max(p.scale, 1.0f), intensity = std::clamp(p.primary, 0.0f, 3.0f);
  const float edge_width = std::clamp(p.aux1, 0.25f, 12.0f);
  const int x = int(s.x), y = int(s.y);
  const float core = neon_core(p, s, x, y);
  // Step and reach both follow the edge width. At width 4 the taps sit 2.2 pixels apart, and a
  // corner tap still weighs about 0.035.
  const float tube_step = std::max(0.55f * edge_width, 0.75f);
  const float tube_reach = std::max(0.72f * edge_width * edge_width, 0.75f);
  float tube = 0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const float dx = float(i) * tube_step, dy = float(j) * tube_step;
      const float w = std::exp(-(dx * dx + dy * dy) / tube_reach);
      // The maximum, not a sum, thickens the line without making it brighter than the core. The
      // centre tap has weight 1, so the tube is at least as strong as the core here.
      tube = std::max(tube, neon_core(p, s, neon_tap(s.x, dx), neon_tap(s.y, dy)) * w);
    }
  // Four steps reach the radius once it is 4 or more, with a weight of about 0.09 there along an
  // axis. The tap count stays the same, so a larger radius samples more sparsely.
  const float glow_step = std::max(radius / 4.0f, 1.0f), glow_reach = std::max(0.42f * radius * radius, 1.0f);
  float glow_sum = 0, weights = 0;
  for (int j = -4; j <= 4; ++j)
    for (int i = -4; i <= 4; ++i) {
      const float dx = float(i) * glow_step, dy = float(j) * glow_step;
      const float w = std::exp(-(dx * dx + dy * dy) / glow_reach);
      glow_sum += neon_core(p, s, neon_tap(s.x, dx), neon_tap(s.y, dy)) * w;
      weights += w;
    }
  // The centre tap adds a weight of 1, so the divisor cannot be 0.
  const float glow = glow_sum / weights;
  float hsv[3], neon[3];
  finish_to_hsv(p.tint_r, p.tint_g, p.tint_b, hsv);
  // The tint gives the hue, which is then turned by aux0. The floors on saturation here and on
  // value below keep a grey or dark tint glowing; a grey one has hue 0 and starts from red.
  finish_hsv(fract_of(hsv[0] + fract_of(p.aux0)), std::max(hsv[1], 0.55f), neon);
  const float value = std::max(hsv[2], 0.65f) * 255.0f;
  float gx, gy;
  const float gl = finish_gradient(s, x, y, gx, gy);
  const float push = p.tertiary * (0.72f * tube + 0.28f * core);
  float at_x = float(s.x), at_y = float(s.y);
  // Flat areas have no direction to push in, and the test also prevents a division by zero.
  if (gl > 0.000001f) at_x += gx / gl * push, at_y += gy / gl * push;
  const Rgba base = tess_sample_bilinear(s, at_x, at_y);
  // The colour comes from glow and tube together, but the white part from the tube alone, so the
  // line looks hot while its halo stays tinted.
  const float lift = (1.55f * glow + 1.05f * tube) * intensity, white = 48.0f * tube * intensity;
  const auto screen = [&](float src, float v_in, float n) {
    const float light = std::clamp(n * value * lift + white, 0.0f, 255.0f);
    // Screen blend: light 0 leaves the source as it is, light 255 gives white, and nothing gets
    // darker.
    const float o = 255.0f - (255.0f - src) * (255.0f - light) / 255.0f;
    // The mix starts from the incoming colour, not from the displaced sample, so amount 0 returns
    // the input unchanged.
    return v_in + (o - v_in) * amount;
  };
  return {screen(base.r, c.r, neon[0]), screen(base.g, c.g, neon[1]), screen(base.b, c.b, neon[2]), c.a};
}

// The chrome's height: two octaves of the fractal noise.
float chrome_height(float qx, float qy, uint32_t seed) {
  // The weights sum to 1, which keeps the range of one octave. The factor 2.03 and the offsets
  // stop the two lattices from lining up.
  return 0.65f * td_fbm01(qx, qy, seed) + 0.35f * td_fbm01(2.03f * qx + 17.3f, 2.03f * qy - 9.1f, seed ^ 0x5bd1e995u);
}

Rgba liquid_chrome(const MaterialFxParams& p, const PixelSite& s, Rgba c, float amount) {
  const float scale = std::max(p.scale, 1.0f), reflectivity = std::clamp(p.primary, 0.0f, 1.5f);
  const float warp = std::max(p.secondary, 0.0f), contrast = std::clamp(p.tertiary, 0.2f, 3.0f);
  const float smoothness = std::clamp(p.aux0, 0.0f, 1.0f), flow = kFinishTwoPi * p.aux1;
  // The noise window moves round a circle, so aux1 counts turns and a whole turn ends where it
  // began. The sine in `env` uses the same angle and closes the loop as well.
  const float qx = (float(s.x) + 0.5f) / scale + 0.72f * std::cos(flow);
  const float qy = (float(s.y) + 0.5f) / scale + 0.72f * std::sin(flow);
  // The sampling step is 0.65 to 2 pixels expressed in noise units. More smoothness widens it and
  // lowers the gain, and both flatten fine ripples.
  const float e = (0.65f + 1.35f * smoothness) / scale, gain = 2.2f - 1.05f * smoothness;
  // Dividing by 2e makes this a slope, so changing the step alters the smoothing and not the
  // overall steepness.
  const float hx = (chrome_height(qx + e, qy, p.seed) - chrome_height(qx - e, qy, p.seed)) / (2.0f * e);
  const float hy = (chrome_height(qx, qy + e, p.seed) - chrome_height(qx, qy - e, p.seed)) / (2.0f * e);
  const int x = int(s.x), y = int(s.y);
  const float lx = (finish_luma(s, x + 1, y) - finish_luma(s, x - 1, y)) * 0.5f;
  const float ly = (finish_luma(s, x, y + 1) - finish_luma(s, x, y - 1)) * 0.5f;
  // A normal leans against the rise, hence the minus signs. The picture's own edges contribute as
  // well, which lets its shapes show in the metal.
  const float gx = -(hx * gain + 0.34f * lx) * contrast, gy = -(hy * gain + 0.34f * ly) * contrast;
  const float nl = std::sqrt(gx * gx + gy * gy + 1.0f);
  const float nx = gx / nl, ny = gy / nl, nz = 1.0f / nl;
  // The view straight down, mirrored about the normal.
  const float rx = 2.0f * nz * nx, ry = 2.0f * nz * ny, rz = 2.0f * nz * nz - 1.0f;
  // There is no environment image: the reflected direction is turned into a ramp in y with a wave
  // in x laid over it.
  const float env = std::clamp(0.5f + 0.5f * ry + 0.22f * std::sin(5.0f * rx + flow), 0.0f, 1.0f);
  const float light_l = std::sqrt(0.42f * 0.42f + 0.64f * 0.64f + 0.84f * 0.84f);
  // The light's direction is fixed in this finish; the angle parameter is not read.
  const float ax = -0.42f / light_l, ay = -0.64f / light_l, az = 0.84f / light_l;
  const float diffuse = std::max(nx * ax + ny * ay + nz * az, 0.0f);
  const float spec = std::pow(std::max(rx * ax + ry * ay + rz * az, 0.0f), 16.0f + 48.0f * smoothness);
  const float shine = std::clamp(0.25f + 0.55f * env + 0.35f * diffuse + spec, 0.0f, 1.0f);
  const Rgba base = tess_sample_bilinear(s, float(s.x) + nx * warp, float(s.y) + ny * warp);
  // The primary value tops out at 1.5, so at that value the mirror replaces the sampled picture
  // completely.
  const float k = std::clamp(reflectivity / 1.5f, 0.0f, 1.0f);
  const auto mirror = [&](float src, float v_in, float tint) {
    // The darkest reflections show the tint itself and the brightest show white.
    const float m = tint + (255.0f - tint) * shine;
    const float o = src + (m - src) * k;
    return v_in + (o - v_in) * amount;
  };
  return {mirror(base.r, c.r, p.tint_r), mirror(base.g, c.g, p.tint_g), mirror(base.b, c.b, p.tint_b), c.a};
}

Rgba topographic_relief(const MaterialFxParams& p, const PixelSite& s, Rgba c, float amount) {
  const float spacing = std::max(p.scale, 1.0f), height = std::clamp(p.primary, 0.0f, 2.0f);
  const float ink = std::clamp(p.secondary, 0.0f, 1.0f), width = std::max(p.tertiary, 0.01f);
  const float posterize = std::clamp(p.aux0, 0.0f, 1.0f), side = std::max(p.aux1, 1.0f);
  // Number of height steps over the brightness range. A spacing of 10 gives 25.5; very fine or
  // coarse spacings stop at 86 and 5.
  const float levels = std::clamp(255.0f / spacing, 5.0f, 86.0f);
  const float px = float(s.x) + 0.5f, py = float(s.y) + 0.5f, grain = std::max(0.05f * side, 1.0f);
  // Roughens the contours by up to 0.035 of the brightness range either way, doubled at full
  // posterize. The grain follows `side`, so the pattern scales with it.
  const float noise = (td_fbm01(px / grain, py / grain, p.seed) - 0.5f) * 2.0f * (0.035f + 0.035f * posterize);
  // The height in contour steps: lines lie where this is a whole number.
  const float t = (bt601_luma(c) / 255.0f + noise) * levels;
  const int x = int(s.x), y = int(s.y);
  const float gx = (finish_luma(s, x + 1, y) - finish_luma(s, x - 1, y)) * 0.5f;
  const float gy = (finish_luma(s, x, y + 1) - finish_luma(s, x, y - 1)) * 0.5f;
  // Steps climbed per pixel, the divisor that turns a height difference into pixels. At t = 7.2
  // with a rise of 0.1 the line is 2 pixels away. The floor prevents a division by zero on flat
  // areas.
  const float rise = std::max(std::sqrt(gx * gx + gy * gy) * levels, 0.0001f);
  const float nearest = std::floor(t + 0.5f);
  const float distance = std::abs(t - nearest) / rise;  // in pixels
  // Each fifth line is drawn 1.9 times as wide, counting from 0. The absolute value covers the
  // levels below 0 that noise can produce.
  const bool major = std::fmod(std::abs(nearest), 5.0f) == 0.0f;
  const float half = 0.5f * width * (major ? 1.9f : 1.0f);
  const float line = 1.0f - smooth01(half, half + 1.0f, distance);
  const float depth = 3.8f * height;
  const float nx0 = -gx * depth * levels, ny0 = -gy * depth * levels;
  const float nl = std::sqrt(nx0 * nx0 + ny0 * ny0 + 1.0f);
  const float nx = nx0 / nl, ny = ny0 / nl, nz = 1.0f / nl;
  float lx = std::cos(p.angle), ly = std::sin(p.angle), lz = 0.72f;
  const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ll, ly /= ll, lz /= ll;
  // Lit against the flat ground, so a flat relief keeps the picture's own brightness.
  const float shade = (0.36f + (1.0f - 0.36f) * std::max(nx * lx + ny * ly + nz * lz, 0.0f)) /
                      (0.36f + (1.0f - 0.36f) * std::max(lz, 0.0f));
  float hx = lx, hy = ly, hz = lz + 1.0f;
  const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
  hx /= hl, hy /= hl, hz /= hl;
  const float spec = std::pow(std::max(nx * hx + ny * hy + nz * hz, 0.0f), 38.0f) * height * 0.5f * 255.0f;
  // The ink brightens with height, from 28% of the tint at the bottom to the full tint at the top.
  const float level = std::clamp(nearest / levels, 0.0f, 1.0f), inked = line * ink;
  const float paper = 0.48f * posterize;
  const auto relief = [&](float v, float paper_c, float ink_c) {
    // The layers go on in a set order: paper tint, light, then ink. Ink comes last so that the
    // shading does not alter the lines.
    const float base = v + (paper_c - v) * paper;
    const float lit = std::clamp(base * shade + spec, 0.0f, 255.0f);
    const float o = lit + (ink_c * (0.28f + 0.72f * level) - lit) * inked;
    return v + (o - v) * amount;
  };
  return {relief(c.r, 235.0f, p.tint_r), relief(c.g, 238.0f, p.tint_g), relief(c.b, 225.0f, p.tint_b), c.a};
}

}  // namespace

// Picks the finish by mode; whatever is not 1, 2 or 3 falls through to the foil below. The
// general-purpose fields mean something else in each finish and are clamped to other ranges, so a
// change to one range must be made per finish.
Rgba material_fx(const MaterialFxParams& p, const PixelSite& s, Rgba c) {
  const float amount = std::clamp(p.mix, 0.0f, 1.0f);
  if (payload_uint(p.mode) == 3) return neon_tube_bloom(p, s, c, amount);
  if (payload_uint(p.mode) == 1) return liquid_chrome(p, s, c, amount);
  if (payload_uint(p.mode) == 2) return topographic_relief(p, s, c, amount);
  const float scale = std::max(p.scale, 1.0f);
  const float intensity = std::clamp(p.primary, 0.0f, 2.0f), shift = p.secondary;
  const float saturation = std::clamp(p.tertiary, 0.0f, 1.0f), grain = std::clamp(p.aux0, 0.0f, 1.0f);
  const float px = float(s.x) + 0.5f, py = float(s.y) + 0.5f;
  const float ca = std::cos(p.angle), sa = std::sin(p.angle);
  const float u = (px * ca + py * sa) / scale, v = (-px * sa + py * ca) / scale;
  const float n = td_fbm01(0.72f * u + 11.7f, 0.72f * v - 4.1f, p.seed);
  // Three crossed waves form the bands, bent by the noise. The shift is multiplied by whole
  // numbers here and added once to the hue, so a shift of 1 gives the same picture as 0.
  const float carrier = std::sin(kFinishTwoPi * (u + 6.0f * shift + 0.85f * n)) +
                        0.45f * std::sin(kFinishTwoPi * (0.62f * v - 3.0f * shift + 0.37f * n)) +
                        0.18f * std::sin(kFinishTwoPi * (3.1f * u + 0.22f * v + 2.0f * shift));
  float foil[3];
  finish_hsv(fract_of(0.59f + 0.115f * carrier + 0.24f * n + shift), saturation, foil);
  const int x = int(s.x), y = int(s.y);
  const float gx = (finish_luma(s, x + 1, y) - finish_luma(s, x - 1, y)) * 0.5f;
  const float gy = (finish_luma(s, x, y + 1) - finish_luma(s, x, y - 1)) * 0.5f;
  const float edge = std::clamp(3.0f * std::sqrt(gx * gx + gy * gy), 0.0f, 1.0f);
  const float l = bt601_luma(c) / 255.0f;
  const float lift =
      std::clamp(0.48f * std::abs(carrier) + 0.42f * edge + 0.35f * smooth01(0.42f, 0.95f, l), 0.0f, 1.0f);
  // The power holds back middling values: a lift of 0.5 becomes about 0.29, while 1 stays 1.
  const float grazing = std::pow(lift, 1.8f) * intensity;
  // Hashed from the pixel position and the seed alone, so the flakes stay one pixel in size
  // whatever the scale or angle.
  const uint32_t h = uint32_t(s.x) * 0x27d4eb2du ^ uint32_t(s.y) * 0x165667b1u ^ p.seed * 0x9e3779b9u;
  // At full grain the threshold is 0.84, which turns about one pixel in six into a flake; at grain
  // 0 it is 1.
  const float flake = fg_hash_to_unit(h) > 1.0f - 0.16f * grain ? 1.0f : 0.0f;
  const float cover = std::clamp(0.35f + 0.48f * grazing + 0.25f * flake, 0.0f, 1.0f);
  const float sheen = 0.75f + 0.25f * std::min(grazing, 1.0f);
  const auto finish = [&](float v_in, float f) {
    const float bright = std::min(v_in * 1.06f + 6.0f, 255.0f);
    const float glow = std::clamp(f * 255.0f * grazing, 0.0f, 255.0f);
    const float screened = 255.0f - (255.0f - bright) * (255.0f - glow) / 255.0f;
    const float metal = std::clamp((l * 255.0f + (f * 255.0f - l * 255.0f) * 0.55f) * sheen, 0.0f, 255.0f);
    // Two looks are blended: the foil's glow screened over the picture, and a metal built from the
    // picture's luma moved 55% towards the foil colour. The metal's share is at least 35%.
    const float o = screened + (metal - screened) * cover;
    return v_in + (o - v_in) * amount;
  };
  return {finish(c.r, foil[0]), finish(c.g, foil[1]), finish(c.b, foil[2]), c.a};
}

}  // namespace qv::gpu::cpu
