// CPU twin of cracked ice (id 46), as the tile-free form of per_pixel_ice.glsl (whose comment
// lists the choices made where the description leaves details open). Part of the rows unit,
// after the frame: it shares the frame's hash and fbm.
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_rows.hpp"

namespace qv::gpu::cpu {
namespace {

// GLSL's mix: x (1 - a) + y a.
float mixf(float x, float y, float a) { return x * (1.0f - a) + y * a; }

float ci_hash(uint32_t seed, uint32_t salt) { return fg_hash_to_unit(seed ^ (salt * 0x9e3779b9u)); }

float ci_cell_hash(int32_t x, int32_t y, uint32_t seed) {
  // Divides by the largest hash, so the result can be exactly 1 and code that indexes with it has
  // to allow for that.
  return float(tess_hash(uint32_t(x), uint32_t(y), seed)) / 4294967295.0f;
}

// Whole coordinates mean pixel centres, so callers working with centres at .5 subtract 0.5 first.
// At whole coordinates the result is the pixel itself, as the other three weights are 0.
Rgba tess_sample_bilinear(const PixelSite& s, float sx, float sy) {
  const float fx = std::floor(sx), fy = std::floor(sy);
  const float tx = sx - fx, ty = sy - fy;
  const int x0 = to_int(fx), y0 = to_int(fy);
  const Rgba c00 = fetch_pixel(s, x0, y0), c10 = fetch_pixel(s, x0 + 1, y0);
  const Rgba c01 = fetch_pixel(s, x0, y0 + 1), c11 = fetch_pixel(s, x0 + 1, y0 + 1);
  const float w00 = (1.0f - tx) * (1.0f - ty), w10 = tx * (1.0f - ty), w01 = (1.0f - tx) * ty, w11 = tx * ty;
  auto sum = [&](float a, float b, float c, float d) { return a * w00 + b * w10 + c * w01 + d * w11; };
  // With equal alpha the weights cancel out, so plain averaging gives the same colour without the
  // division and passes the alpha on exactly.
  if (c00.a == c10.a && c00.a == c01.a && c00.a == c11.a && c00.a > 0.0f)
    return {sum(c00.r, c10.r, c01.r, c11.r), sum(c00.g, c10.g, c01.g, c11.g), sum(c00.b, c10.b, c01.b, c11.b), c00.a};
  const float a = sum(c00.a, c10.a, c01.a, c11.a);
  // Nothing visible under the four taps; dividing by this alpha would blow up the colour.
  if (a / 255.0f <= 1e-6f) return {0, 0, 0, 0};
  auto weighted = [&](float Rgba::*ch) {
    // Colours count by their alpha, so transparent pixels do not bleed in. Halfway between opaque
    // red and a fully transparent pixel the result is full red at alpha 127.5, not a darker red.
    return (c00.*ch * c00.a * w00 + c10.*ch * c10.a * w10 + c01.*ch * c01.a * w01 + c11.*ch * c11.a * w11) / a;
  };
  return {weighted(&Rgba::r), weighted(&Rgba::g), weighted(&Rgba::b), a};
}

}  // namespace

// The refracting materials' sample: the source bilinearly at the pixel moved by the normal times
// `refraction`, red and blue moved on by `dispersion` along the normal's direction.
Rgba refracted_sample(const PixelSite& s, float nx, float ny, float refraction, float dispersion) {
  // The normal is not normalised here, so steeper slopes shift the sample further. The dispersion
  // below uses just its direction and moves red and blue by a fixed length.
  const float cx = float(s.x) + nx * refraction, cy = float(s.y) + ny * refraction;
  Rgba base = tess_sample_bilinear(s, cx, cy);
  const float nlen = std::sqrt(nx * nx + ny * ny);
  // A flat normal has no direction, and dividing by its length would give NaN.
  if (dispersion > 0.001f && nlen > 0.0f) {
    const float dx = nx / nlen * dispersion, dy = ny / nlen * dispersion;
    base.r = tess_sample_bilinear(s, cx + dx, cy + dy).r;
    base.b = tess_sample_bilinear(s, cx - dx, cy - dy).b;
  }
  return base;
}

// The surface normal (nx, ny, 1) and the light (cos, sin of `angle`, `z`), both normalised, with
// the diffuse term and the normal's cosine to the half vector towards the viewer.
SurfaceLight surface_light(float nx, float ny, float angle, float z) {
  // cos and sin of one angle keep l_len at 1 or more for whatever z, so neither the light nor the
  // half vector ends up with length 0.
  SurfaceLight o;
  const float n_len = std::sqrt(nx * nx + ny * ny + 1.0f);
  o.n[0] = nx / n_len, o.n[1] = ny / n_len, o.n[2] = 1.0f / n_len;
  const float lx0 = std::cos(angle), ly0 = std::sin(angle);
  const float l_len = std::sqrt(lx0 * lx0 + ly0 * ly0 + z * z);
  o.l[0] = lx0 / l_len, o.l[1] = ly0 / l_len, o.l[2] = z / l_len;
  o.diffuse = std::max(o.n[0] * o.l[0] + o.n[1] * o.l[1] + o.n[2] * o.l[2], 0.0f);
  const float hz = o.l[2] + 1.0f, h_len = std::sqrt(o.l[0] * o.l[0] + o.l[1] * o.l[1] + hz * hz);
  // Left unclamped, unlike the diffuse term. Callers raising it to a power must clamp it at 0
  // first, as cracked_ice does.
  o.n_dot_h = (o.n[0] * o.l[0] + o.n[1] * o.l[1] + o.n[2] * hz) / h_len;
  return o;
}

namespace {

// All but `height` are clamped to 0..1; height is signed, with cracks below the surface and rims
// above it.
struct IceField {
  float height, crack, rim, visibility, caustic;
};

// Depends on the position and the parameters alone, so neighbouring pixels compute matching values
// and slopes can be taken by differences. The scale is used as a divisor and has to be above 0.
IceField ci_field_value(const CrackedIceParams& p, float px, float py) {
  const float scale = p.scale, cw = p.crack_width, density = p.crack_density;
  const float branching = p.branching, frost = p.frost;
  const uint32_t seed = p.seed;
  const bool cracks = cw > 0.0001f && density > 0.0001f;
  float core = 0, halo = 0, rim = 0;
  if (cracks) {
    const float ws = std::max(scale * 0.5f, 1.0f);
    // Noise bends the cell borders, so that they don't run as straight lines. At scale 40 and
    // density 1 the shift is up to 2 pixels in x, and 0.63 of that the other way in y.
    const float w = (td_fbm01(px / ws, py / ws, seed ^ 0x4a6d3u) - 0.5f) * 0.1f * scale * density;
    const float qx = px + w, qy = py - 0.63f * w;
    const int32_t c0x = to_int(std::floor(qx / scale)), c0y = to_int(std::floor(qy / scale));
    float d1 = 3.0e38f, d2 = 3.0e38f;
    int32_t nx = c0x, ny = c0y;
    const uint32_t vs = seed ^ 0x9f6c2d1u;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t cx = c0x + dx, cy = c0y + dy;
        const float hx = ci_cell_hash(cx, cy, vs ^ 0x9E3779B9u), hy = ci_cell_hash(cx, cy, vs ^ 0xA341316Cu);
        // The jitter keeps each point between 0.09 and 0.91 of its cell, so points of neighbouring
        // cells cannot meet.
        const float fx = (float(cx) + 0.5f + (hx - 0.5f) * 0.82f) * scale;
        const float fy = (float(cy) + 0.5f + (hy - 0.5f) * 0.82f) * scale;
        const float ex = qx - fx, ey = qy - fy;
        const float d = ex * ex + ey * ey;
        if (d < d1) {
          // The old nearest has to move to second place before it is overwritten. Squared
          // distances are enough for comparing; the roots are taken once after the loop.
          d2 = d1;
          d1 = d;
          nx = cx, ny = cy;
        } else if (d < d2) {
          d2 = d;
        }
      }
    // Half the difference between the two nearest distances: 0 on the border and growing into the
    // cell.
    const float edge = std::max((std::sqrt(d2) - std::sqrt(d1)) * 0.5f, 0.0f);
    // Each cell picks its own width factor, so cracks vary along the network, and the two sides of
    // one border can differ. The floor keeps very thin cracks visible.
    const float width = std::max(cw * mixf(0.78f, 2.1f, ci_cell_hash(nx, ny, seed ^ 0x5c4771u)), 0.38f);
    core = 1.0f - smooth01(width, 1.35f * width, edge);
    halo = 1.0f - smooth01(1.15f * width, width * (5.0f + 4.5f * density), edge);
    // The rim is a ridge just outside the core: at width 2 the core ends at 2.7 and the rim peaks
    // at 2.9.
    const float r = clamp01(1.0f - std::abs(edge - 1.45f * width) / std::max(1.55f * width, 0.5f));
    // Taken before the halo is multiplied by density, so the rim does not weaken at low density.
    // Moving the two scalings below above this line would change that.
    rim = r * r * halo;
    core *= density;
    halo *= density;
  }
  float branch_core = 0, branch_rim = 0, branch_caustic = 0;
  if (cracks && branching > 0.0001f) {
    constexpr float kLayerWeight[4] = {1.0f, 0.42f, 0.58f, 0.42f};
    // The share of rows that may carry branches: 0.88 with density and branching both at 1.
    const float admit = std::clamp(0.12f + 0.42f * density + 0.34f * branching, 0.0f, 0.95f);
    const float bw = std::max(cw * 0.6f, 0.38f);
    // Four layers of parallel lines, each with its own angle, spacing and seed. A layer has at
    // most one candidate line for this pixel, in the row it falls into, so no neighbours are
    // searched.
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t ls = (seed ^ 0x6d2b79f5u) + i * 1013904223u;
      const float angle = 6.28318530718f * ci_hash(ls, 17u + 139u * i) + 0.93f * float(i);
      const float ca = std::cos(angle), sa = std::sin(angle);
      const float u = px * ca + py * sa;
      const float v = -px * sa + py * ca;
      const float pitch = std::max(scale * mixf(0.28f, 0.7f, ci_hash(ls, 41u + 89u * i)), 1.25f);
      const float row_f = std::floor(v / pitch);
      const int32_t row = to_int(row_f);
      if (ci_cell_hash(row, 0, ls) > admit) continue;
      const float seg_len = std::max(scale * mixf(0.55f, 1.9f, ci_cell_hash(row, 1, ls)), 3.0f);
      // Shifts each row by a hashed part of its segment length, so the breaks in neighbouring rows
      // don't line up.
      const float along = u + ci_cell_hash(row, 2, ls) * seg_len;
      const float seg_f = std::floor(along / seg_len);
      // A second draw drops single segments of an admitted row. With `admit` at 0.5, about 0.5 *
      // 0.58 or 29% of the segments remain.
      if (ci_cell_hash(to_int(seg_f), row, ls ^ 0x51ed27u) > admit + 0.08f) continue;
      const float t = along / seg_len - seg_f;
      // Fades over the first and last 12% of a segment, which hides the hard cut where the next
      // one is missing.
      const float fade = smooth01(0.0f, 0.12f, t) * (1.0f - smooth01(0.88f, 1.0f, t));
      // The row number serves as the second noise coordinate, so each row follows its own curve,
      // up to 1.7 crack widths either way.
      const float wiggle = (td_fbm01(u / std::max(scale, 1.0f), row_f * 1.37f, ls) - 0.5f) * 3.4f * cw;
      const float d = std::abs(v - (row_f + 0.5f) * pitch - wiggle);
      const float bc = 1.0f - smooth01(bw, 1.35f * bw, d);
      const float bh = 1.0f - smooth01(1.15f * bw, 4.0f * bw, d);
      const float br = clamp01(1.0f - std::abs(d - 1.45f * bw) / std::max(1.55f * bw, 0.5f));
      const float k = kLayerWeight[i] * branching * mixf(0.54f, 1.0f, ci_hash(ls, 97u + 131u * i)) * fade;
      branch_core += bc * k;
      branch_rim += br * br * bh * k;
      // The halo without its core, so the light gathers beside a branch and not in it.
      branch_caustic += bh * (1.0f - bc) * k;
    }
  }
  // Frost is computed even when there are no cracks, and its grain coarsens from 0.18 to 0.34 of
  // the scale as frost rises.
  const float fs = std::max(scale * mixf(0.18f, 0.34f, frost), 1.0f);
  const float frost_n = td_fbm01(px / fs + 17.0f, py / fs + -11.0f, seed ^ 0x27d4eb2fu);
  const float micro = td_fbm01(px / (fs * 0.42f), py / (fs * 0.42f), seed ^ 0x165667b1u);
  const float frost_value = 0.72f * frost_n + 0.28f * micro;
  IceField f;
  f.visibility = clamp01(frost_value * (0.62f + 0.55f * frost));
  f.crack = clamp01(0.88f * core + 0.38f * halo + branch_core);
  f.rim = clamp01(rim + branch_rim);
  // The base is held at 0 because a negative number raised to 2.4 is NaN; frost below 0.52 adds no
  // light.
  f.caustic =
      clamp01(0.72f * rim + 0.95f * branch_caustic + 0.45f * std::pow(std::max(frost_value - 0.52f, 0.0f), 2.4f));
  // Cracks cut down, rims stand up and frost roughens by at most 0.13 either way at full strength.
  // A full crack at density 1 without rim or frost lies at -0.86.
  f.height = (f.visibility - 0.5f) * frost * 0.26f - f.crack * (0.58f + 0.28f * density) + 0.36f * f.rim;
  return f;
}

// A field value costs several fbm lookups and the pixel takes seventeen, so a call beside each
// costs nothing; inlined at every one in both forms of the row loop, they made this unit the
// slowest of the build. One copy per form, the one the row loops run in.
[[gnu::noinline, gnu::flatten]] IceField ci_field_base(const CrackedIceParams& p, float px, float py) {
  return ci_field_value(p, px, py);
}

#if defined(__x86_64__)
// Holds AVX2 and BMI instructions, so it may run only after the check in ci_field. `flatten` draws
// the shared body in, so that it too is built for this target.
[[gnu::noinline, gnu::flatten, gnu::target("avx2,bmi,bmi2,popcnt")]] IceField ci_field_avx2(const CrackedIceParams& p,
                                                                                             float px, float py) {
  return ci_field_value(p, px, py);
}
#endif

IceField ci_field(const CrackedIceParams& p, float px, float py) {
#if defined(__x86_64__)
  if (per_pixel_rows::cpu_has_avx2()) return ci_field_avx2(p, px, py);
#endif
  return ci_field_base(p, px, py);
}

// Interpolates between field values at pixel centres, so heights match what a per-pixel height map
// would give. Whole coordinates name pixels, hence the 0.5 added in the calls.
float ci_height_at(const CrackedIceParams& p, float gx, float gy) {
  const float fx = std::floor(gx), fy = std::floor(gy), tx = gx - fx, ty = gy - fy;
  const float h00 = ci_field(p, fx + 0.5f, fy + 0.5f).height;
  const float h10 = tx > 0.0f ? ci_field(p, fx + 1.5f, fy + 0.5f).height : h00;
  const float top = mixf(h00, h10, tx);
  // On a whole row the lower two samples would have weight 0, so they are skipped. All four calls
  // in cracked_ice have one whole coordinate and cost at most two field values each.
  if (ty == 0.0f) return top;
  const float h01 = ci_field(p, fx + 0.5f, fy + 1.5f).height;
  const float h11 = tx > 0.0f ? ci_field(p, fx + 1.5f, fy + 1.5f).height : h01;
  return mixf(top, mixf(h01, h11, tx), ty);
}

}  // namespace

Rgba cracked_ice(const CrackedIceParams& p, const PixelSite& s, Rgba c) {
  // The incoming colour is used for this test alone; from here on the result is built from samples
  // of the source.
  if (c.a == 0.0f) return c;
  const float x = float(s.x), y = float(s.y);
  const IceField here = ci_field(p, x + 0.5f, y + 0.5f);
  // The step for the slopes follows the scale within 0.7 to 2.5 pixels; a scale of 20 gives 1.3.
  const float eps = std::clamp(p.scale * 0.065f, 0.7f, 2.5f);
  // The differences are not divided by the step; the scaling is left to `gain`, which includes
  // p.gradient_factor.
  const float rise_x = ci_height_at(p, x + eps, y) - ci_height_at(p, x - eps, y);
  const float rise_y = ci_height_at(p, x, y + eps) - ci_height_at(p, x, y - eps);
  const float density = p.crack_density, frost = p.frost, absorption = p.absorption;
  const float gain = (2.1f + 3.4f * density + 1.2f * frost) * p.relief * p.gradient_factor;
  const float nx = -rise_x * gain, ny = -rise_y * gain;
  const float refraction = p.refraction * (0.42f + 0.88f * here.crack + 0.36f * here.rim + 0.18f * frost);
  const float dispersion = p.dispersion * (0.38f + here.crack + 0.7f * here.rim);
  const Rgba base = refracted_sample(s, nx, ny, refraction, dispersion);
  const SurfaceLight light = surface_light(nx, ny, p.light_angle, 0.7f);
  const float diffuse = light.diffuse, n_dot_h = light.n_dot_h;
  const float ambient = p.ambient;
  const float shade = std::clamp(ambient + diffuse * (1.0f - ambient) * (0.78f + 0.22f * density), 0.48f, 1.2f);
  // Frost lowers the exponent from 62 to 24, which spreads the highlight out and makes the surface
  // look duller.
  const float specular = std::pow(std::max(n_dot_h, 0.0f), 62.0f - 38.0f * frost) * p.specular *
                         (0.22f + 1.45f * here.rim + 0.52f * here.crack);
  const float internal = here.caustic * p.caustics * (0.55f + 0.45f * diffuse);
  const float tint[3] = {p.tint_r, p.tint_g, p.tint_b};
  // The tint's alpha scales both the absorption and the veil, so a transparent tint leaves the
  // picture uncoloured apart from the highlights.
  const float ta = clamp01(p.tint_a / 255.0f);
  const float absorb = absorption * ta * (0.24f + 0.34f * here.crack + 0.2f * frost);
  const float darken = 1.0f - here.crack * (0.12f + 0.16f * absorption);
  const float veil = frost * (0.18f + 0.38f * here.visibility) * ta;
  constexpr float kCaustic[3] = {205.0f, 246.0f, 255.0f};
  float out[3] = {base.r, base.g, base.b};
  for (int i = 0; i < 3; ++i) {
    float v = out[i] * shade;
    // The order matters: absorption tints the picture, cracks darken it, and the veil then lies
    // over both. Caustics and highlights are added after the darkening, so cracks can still gleam.
    v = mixf(v, tint[i], absorb);
    v *= darken;
    v = mixf(v, tint[i], veil);
    // The highlight is mostly white with 18% of the tint; a tint channel of 55 gives 219.
    v += kCaustic[i] * internal + (255.0f + (tint[i] - 255.0f) * 0.18f) * specular + 58.0f * here.rim * specular;
    out[i] = std::clamp(v, 0.0f, 255.0f);
  }
  return {out[0], out[1], out[2], base.a};
}

}  // namespace qv::gpu::cpu
