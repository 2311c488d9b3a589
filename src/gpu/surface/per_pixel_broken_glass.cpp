// CPU twin of the per-pixel kernel's broken glass (surface/per_pixel_broken_glass.glsl), in the
// same order of operations. Compiled as part of per_pixel_cpu_rows.cpp, after the cells (their
// nearest query) and cracked ice (the alpha-weighted tap).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

constexpr float kGlassTwoPi = 6.28318530718f;
// Stands for "no crack yet". The drawing step at the end of broken_glass runs only when some crack
// has replaced it with a smaller distance.
constexpr float kGlassFar = 3.0e38f;

// A smoothstep that takes equal ends as a step at the upper one and falls where e0 > e1.
float glass_step(float e0, float e1, float x) {
  // Equal ends would divide by zero below. They occur when the shadow band is 0:
  // glass_step(thickness, thickness, d) is then 1 from the crack's edge outwards, so the shadow
  // stops there.
  if (e0 == e1) return x >= e1 ? 1.0f : 0.0f;
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The two integers need not be a lattice cell. The radial cracks pass a crack index and a fixed
// number, so that angle, phase and length get separate values from one seed.
float glass_hash01(int a, int b, uint32_t seed) { return tess_hash01(TessCell{a, b}, seed); }

// The nearest crack so far: its distance in pixels and its strength.
struct GlassCrack {
  float distance = kGlassFar, strength = 0;
};

// One jagged line crack from `ox, oy` along `angle`, kept when nearer than the one so far.
void glass_line(GlassCrack& best, float px, float py, float ox, float oy, float angle, float length, float jag,
                float phase, float strength) {
  // The pixel is turned into the crack's own frame: `along` runs from the origin towards the tip,
  // `side` is the signed offset from the straight axis.
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float dx = px - ox, dy = py - oy;
  const float along = dx * ca + dy * sa, side = -dx * sa + dy * ca;
  // Pixels behind the origin or past the tip are dropped, since the distance below is measured
  // sideways only and would otherwise extend the crack without end. The negated form drops NaN as
  // well.
  if (!(along > 0.0f && along < length)) return;
  const float t = along / std::max(length, 1.0f);
  // Rises over the first 3.5% of the length and falls over the last 18%. It scales both the wander
  // and the strength, so the crack leaves its origin on the axis and thins out towards the tip.
  const float fade = glass_step(0.0f, 0.035f, t) * (1.0f - glass_step(0.82f, 1.0f, t));
  // Three sines at unrelated rates bend the axis, and `phase` gives each crack its own shape. The
  // last factor lets the bends widen outwards, from 0.34 near the root to 0.55 at mid-length.
  const float wander = (std::sin(11.7f * t + phase) + 0.52f * std::sin(27.1f * t + 1.73f * phase) +
                        0.16f * std::sin(67.0f * t + 0.31f * phase)) *
                       jag * fade * (0.34f + 0.42f * t);
  const float distance = std::abs(side - wander);
  // The comparison is strict, so on a tie the crack tested first stays. The strength keeps at
  // least 26% of the value passed in, even where the fade reaches 0.
  if (distance < best.distance) best = {distance, (0.26f + 0.74f * fade) * strength};
}

// The radial map of the shards' lattice, the identity at the cluster radius: dense near the
// impact as the bias grows.
struct GlassRadialMap {
  // Aggregate initialisation relies on this order. `gain` has to be set from raw(R) before slope
  // or inverse is used; raw itself does not read it.
  float scale, gamma, gain;
  // Without the gain. With gamma 1 this is r itself; smaller gammas compress large radii. For
  // scale 10, gamma 0.15 and R 400, raw(R) is about 49.7, so the gain becomes about 8 and the
  // shards near the impact come out about 8 times smaller.
  float raw(float r) const { return scale / gamma * (std::pow(1.0f + r / scale, gamma) - 1.0f); }
  // The derivative of gain * raw(r), which is how much the map stretches lengths along the ray at
  // r.
  float slope(float r) const { return gain * std::pow(1.0f + r / scale, gamma - 1.0f); }
  // Undoes gain * raw(r), so `m` is a radius in the warped lattice with the gain included.
  float inverse(float m) const { return scale * (std::pow(1.0f + m / gain * gamma / scale, 1.0f / gamma) - 1.0f); }
};

// Value noise over the crack texture's lattice, 0..1.
float glass_texture_noise(float x, float y, uint32_t seed) {
  // Floor, not truncation, so that cells left of zero have the same width and the fractions stay
  // in 0..1.
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = to_int(fx), iy = to_int(fy);
  float tx = x - fx, ty = y - fy;
  // Smoothing the fractions makes the slope vanish at the lattice points, which hides the grid in
  // the interpolated grain.
  tx = tx * tx * (3.0f - 2.0f * tx);
  ty = ty * ty * (3.0f - 2.0f * ty);
  const uint32_t salted = seed ^ 0x3c6ef372u;
  const float a = glass_hash01(ix, iy, salted), b = glass_hash01(ix + 1, iy, salted);
  const float c = glass_hash01(ix, iy + 1, salted), d = glass_hash01(ix + 1, iy + 1, salted);
  const float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

}  // namespace

// Works in three stages: find the nearest crack among the rays and their forks, replace the colour
// with the moved and lit shard under the pixel while also testing the shard's border, then draw
// that one nearest crack over the result. Cracks therefore never add up where they cross.
Rgba broken_glass(const BrokenGlass3dParams& p, const PixelSite& s, Rgba c) {
  const bool moves = std::abs(p.displacement) > 0.001f || std::abs(p.rotation) > 0.001f ||
                     std::abs(p.relief) > 0.001f || p.gap > 0.001f;
  const bool draws = (p.thickness > 0.001f || p.min_thickness > 0.001f) && (p.highlight > 0.001f || p.shadow > 0.001f);
  // With nothing to move and nothing to draw the pixel is returned untouched, before any hashing
  // or sampling.
  if (!moves && !draws) return c;
  const uint32_t seed = p.seed;
  const float px = float(s.x) + 0.5f, py = float(s.y) + 0.5f;
  const float rx = px - p.impact_x, ry = py - p.impact_y;
  const float r = std::sqrt(rx * rx + ry * ry);
  GlassCrack best;
  // The cap bounds the cost for each pixel: 16 rays with two forks each make 48 line tests.
  const int count = int(std::min(payload_uint(p.radial_count), 16u));
  const float length = p.radial_length, jag = p.jaggedness;
  if (count >= 1 && length > 1.0f) {
    const float step = kGlassTwoPi / float(count);
    for (int i = 0; i < count; ++i) {
      const float ji = glass_hash01(i, 23, seed ^ 0x6b8b4567u) - 0.5f;
      const float phase = kGlassTwoPi * glass_hash01(i, 41, seed ^ 0x327b23c6u);
      const float scale = 0.72f + 0.38f * glass_hash01(i, 59, seed ^ 0xb5297a4du);
      // The rays start evenly spaced and are then shifted. With 8 rays the step is 0.785 rad, and
      // the jitter adds up to 0.23 either way plus 0 to 0.22 from the phase.
      const float angle = float(i) * step + 0.58f * ji * step + 0.035f * phase;
      glass_line(best, px, py, p.impact_x, p.impact_y, angle, length * scale, jag, phase, 1.0f);
      for (int j = 0; j < 2; ++j) {
        // 61 is not a multiple of 17, so no ray's first fork shares a key with another ray's
        // second one.
        const int salt = 17 * i + 61 * j;
        const float turn = glass_hash01(salt, 83, seed ^ 0x9e3779b9u) > 0.5f ? 1.0f : -1.0f;
        const float bend = 0.32f + 0.48f * glass_hash01(salt, 97, seed ^ 0xa341316cu);
        // The first fork starts at 14% to 30% of the length, the second at 32% to 48%. The
        // shortest ray is 72% long, so both begin within their ray.
        const float root = length * (0.14f + 0.18f * float(j) + 0.16f * glass_hash01(salt, 107, seed));
        const float fork = length * (0.18f + 0.28f * glass_hash01(salt, 113, seed));
        glass_line(best, px, py, p.impact_x + std::cos(angle) * root, p.impact_y + std::sin(angle) * root,
                   angle + turn * bend, fork, jag * (0.42f + 0.12f * float(j)), phase + 1.71f + 0.91f * float(j),
                   0.58f - 0.12f * float(j));
      }
    }
  }
  Rgba colour = c;
  float gap_alpha = 0;
  const float R = p.cluster;
  // Without enough shards or a cluster radius the input colour stays, and just the rays and forks
  // are drawn.
  if (R > 1.0f && p.shard_count >= 3.0f) {
    GlassRadialMap map{std::max(0.025f * R, 1.0f), 1.0f + (0.15f - 1.0f) * std::clamp(p.radial_bias, 0.0f, 1.0f), 1.0f};
    // The 1.0 above is a placeholder: now the map sends R to itself, so the cluster keeps its
    // radius whatever the bias.
    map.gain = R / map.raw(R);
    const float m = map.gain * map.raw(r);
    // The warp moves the pixel along its own ray. At the impact m / r would be 0 / 0, and its
    // limit there is the gain.
    const float ratio = r > 0.0001f ? m / r : map.gain;
    const TessPoint warped{p.impact_x + rx * ratio, p.impact_y + ry * ratio};
    const TessNearest n = tess_nearest(warped, seed ^ 0x72524f43u, 0.92f, p.cell);
    // The bisector's distance in the warped lattice, back through the map's stretch across it.
    const float bx = n.second_point.x - n.first_point.x, by = n.second_point.y - n.first_point.y;
    const float bl = std::sqrt(bx * bx + by * by);
    float ux = 1, uy = 0;
    if (r > 0.0001f) ux = rx / r, uy = ry / r;
    float stretch = map.gain;
    if (bl > 0.000001f) {
      // The border's normal is split into a part along the ray and one across it, because the map
      // stretches the two differently: by slope(r) along and by m / r across. Their combined
      // length turns a warped distance back into pixels.
      const float along = (bx * ux + by * uy) / bl, across = (-bx * uy + by * ux) / bl;
      const float sa = map.slope(r) * along, sc = ratio * across;
      stretch = std::sqrt(sa * sa + sc * sc);
    }
    // Half the difference of the two distances is 0 on the border. Distances of 20 and 30 with a
    // stretch of 2 give 2.5 pixels.
    const float edge = std::max((n.second_distance - n.first_distance) / 2.0f, 0.0f) / std::max(stretch, 0.000001f);
    const float edge_strength = 0.8f + 0.2f * (1.0f - glass_step(0.0f, R, r));
    if (edge < best.distance) best = {edge, edge_strength};
    // The plate: its centre back in the picture, moved and turned by its own hashes.
    const float fx = n.first_point.x - p.impact_x, fy = n.first_point.y - p.impact_y;
    const float fl = std::sqrt(fx * fx + fy * fy);
    float cx = 1, cy = 0;
    if (fl > 0.0001f) cx = fx / fl, cy = fy / fl;
    // The shard's centre was found in the warped lattice. Its direction from the impact is
    // unchanged, so only the radius needs mapping back.
    const float centre_r = map.inverse(fl);
    const float centre_x = p.impact_x + cx * centre_r, centre_y = p.impact_y + cy * centre_r;
    const uint32_t cell_seed = seed;
    // Hashed by the shard's cell, not by the pixel, so all pixels of a shard share one movement,
    // turn and tilt and it stays rigid.
    const float h0 = tess_hash01(n.first, cell_seed ^ 0xc2b2ae35u), h1 = tess_hash01(n.first, cell_seed ^ 0x27d4eb2fu),
                h2 = tess_hash01(n.first, cell_seed ^ 0x165667b1u);
    const float stress = 1.0f - glass_step(0.0f, R, centre_r);
    const float push = 0.5f + 0.5f * stress;
    float dx = cx + -cy * ((h0 - 0.5f) * 0.55f), dy = cy + cx * ((h0 - 0.5f) * 0.55f);
    const float dl = std::sqrt(dx * dx + dy * dy);
    // The sideways part is perpendicular to the unit vector (cx, cy), so dl is at least 1 and the
    // division cannot fail.
    dx /= dl, dy /= dl;
    // At the impact this runs from -0.38 to 1.62 times the displacement, mostly outwards; at the
    // cluster radius and beyond it is half the displacement either way.
    const float travel = ((h1 - 0.5f) * 2.0f * p.displacement + 0.62f * stress * p.displacement) * push;
    const float turn = ((h2 - 0.5f) * 2.0f + 0.22f * stress * (h0 - 0.5f)) * p.rotation * push;
    const float qx = px - centre_x - dx * travel, qy = py - centre_y - dy * travel;
    const float ct = std::cos(turn), st = std::sin(turn);
    // The movement is undone, travel first and then the turn, to find which source point has
    // landed on this pixel. Shard membership came from the unmoved pixel, so the outline stays put
    // and the picture shifts inside it.
    const float sx = centre_x + ct * qx + st * qy, sy = centre_y - st * qx + ct * qy;
    // The plate's normal leans its own way, by its own amount, turned with it.
    const float lean = kGlassTwoPi * h0 + turn, tilt = 0.18f + 0.42f * h1;
    const float nx = std::cos(lean) * tilt, ny = std::sin(lean) * tilt;
    const float relief = std::clamp(p.relief, 0.0f, 1.0f);
    const float refraction = (0.038f * p.cell + 0.34f * p.gap + 0.95f + 2.2f * stress) * relief;
    const float dispersion = (0.024f * p.cell + 0.18f * p.gap + 0.7f * stress) * relief * p.specular;
    // Coordinates so far put pixel centres at .5, while the sampler expects them at whole numbers.
    // Without this an unmoved shard would be blurred by half a pixel.
    const float at_x = sx + nx * refraction - 0.5f, at_y = sy + ny * refraction - 0.5f;
    Rgba base = tess_sample_bilinear(s, at_x, at_y);
    if (dispersion > 0.001f) {
      const float nl = std::sqrt(nx * nx + ny * ny);
      const float ox = nx / nl * dispersion, oy = ny / nl * dispersion;
      base.r = tess_sample_bilinear(s, at_x + ox, at_y + oy).r;
      base.b = tess_sample_bilinear(s, at_x - ox, at_y - oy).b;
    }
    if (relief > 0.0f) {
      const float la = p.light_angle;
      float lx = std::cos(la), ly = std::sin(la), lz = 0.74f;
      const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
      lx /= ll, ly /= ll, lz /= ll;
      const float nn = std::sqrt(nx * nx + ny * ny + 1.0f);
      const float ux3 = nx / nn, uy3 = ny / nn, uz3 = 1.0f / nn;
      const float diffuse = std::max(ux3 * lx + uy3 * ly + uz3 * lz, 0.0f);
      const float shade = std::clamp(0.58f + diffuse * (1.0f - 0.58f) * 1.46f, 0.48f, 1.36f);
      const float lit = 1.0f + (shade - 1.0f) * relief;
      float hx = lx, hy = ly, hz = lz + 1.0f;
      const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
      hx /= hl, hy /= hl, hz /= hl;
      const float spec = std::pow(std::max(ux3 * hx + uy3 * hy + uz3 * hz, 0.0f), 26.0f + 34.0f * h2) *
                         std::clamp(p.specular, 0.0f, 1.0f) * relief * 255.0f;
      const float haze = 0.32f * relief * stress;
      const auto shaded = [&](float v, float absorb, float veil) {
        const float a = (v * lit + spec) * (1.0f + (absorb - 1.0f) * relief);
        return std::clamp(a + (veil - a) * haze, 0.0f, 255.0f);
      };
      base = {shaded(base.r, 0.94f, 230.0f), shaded(base.g, 0.985f, 246.0f), shaded(base.b, 1.045f, 255.0f), base.a};
    }
    colour = base;
    // A ramp one pixel wide centred on the gap: for a gap of 3 it is 1 at 2.5, 0.5 at 3 and 0 at
    // 3.5. It uses the shard border's distance, not `best`, so rays and forks open no gap.
    if (p.gap_mode > 0.5f && p.gap > 0.001f) gap_alpha = 1.0f - glass_step(p.gap - 0.5f, p.gap + 0.5f, edge);
  }
  if (best.distance < kGlassFar) {
    // Falls from `thickness` at the impact towards `min_thickness`. With 5, 1 and a falloff of
    // 100, a crack 100 pixels out is about 2.5 wide.
    float thickness =
        std::max(p.min_thickness + (p.thickness - p.min_thickness) * std::exp(-r / std::max(p.falloff, 1.0f)), 0.1f);
    if (p.texture > 0.0f) {
      const float grain = glass_texture_noise(px * p.texture_frequency, py * p.texture_frequency, seed);
      thickness *= 1.0f + (0.35f + 1.3f * grain - 1.0f) * p.texture;
    }
    // Strength narrows a crack instead of fading it, so weak forks show as thin lines.
    thickness *= best.strength;
    const float d = best.distance;
    // Solid up to 35% of the thickness and gone half a pixel past it, so that thin cracks keep a
    // soft edge. At thickness 2 it runs from 0.7 to 2.5.
    const float core = 1.0f - glass_step(0.35f * thickness, thickness + 0.5f, d);
    const float band = std::max(p.shadow_width, 0.0f);
    const float shadow =
        std::min((1.0f - glass_step(thickness, thickness + band, d)) * (1.0f - core) * p.shadow, 0.82f);
    const float highlight = std::min(core * p.highlight, 0.92f);
    const uint32_t gap_mode = payload_uint(p.gap_mode);
    // The gap is applied before the strokes, so shadow and highlight still draw over its edge.
    // Mode 1 cuts the alpha, 2 fills with the gap colour and 3 with the shadow colour.
    if (gap_mode == 1) colour.a *= 1.0f - gap_alpha;
    if (gap_mode == 2 || gap_mode == 3) {
      const float gr = gap_mode == 2 ? p.gap_r : p.shadow_r, gg = gap_mode == 2 ? p.gap_g : p.shadow_g,
                  gb = gap_mode == 2 ? p.gap_b : p.shadow_b;
      colour = {colour.r + (gr - colour.r) * gap_alpha, colour.g + (gg - colour.g) * gap_alpha,
                colour.b + (gb - colour.b) * gap_alpha, colour.a};
    }
    // The lit side of the crack is the one facing the light across the impact's rays.
    const float facing = std::max(std::cos(std::atan2(ry, rx) - p.light_angle), 0.0f);
    const float rim =
        (1.0f - glass_step(thickness, thickness + 1.5f, d)) * (1.0f - core) * facing * p.highlight * 0.35f;
    const float beyond = thickness + band + 1.0f;
    // A faint line beyond the shadow: with thickness 2 and band 6 it peaks at 9 pixels and is 0 at
    // 6 and 12.
    const float caustic =
        std::max(1.0f - std::abs(d - beyond) / std::max(0.5f * band, 0.75f), 0.0f) * 0.3f * p.highlight;
    const auto crack = [&](float v, float hi, float lo, float rim_c, float caustic_c) {
      // Shadow first, then highlight over it; rim and caustic are added last as light, which is
      // why the clamp comes at the end.
      float o = v + (lo - v) * shadow;
      o = o + (hi - o) * highlight;
      return std::clamp(o + rim_c * rim + caustic_c * caustic, 0.0f, 255.0f);
    };
    colour = {crack(colour.r, p.highlight_r, p.shadow_r, 190.0f, 68.0f),
              crack(colour.g, p.highlight_g, p.shadow_g, 185.0f, 82.0f),
              crack(colour.b, p.highlight_b, p.shadow_b, 225.0f, 112.0f), colour.a};
  }
  return colour;
}

}  // namespace qv::gpu::cpu
