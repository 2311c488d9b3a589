// CPU twin of the per-pixel kernel's scratched glass (surface/per_pixel_scratches.glsl), in the
// same order of operations. Compiled as part of per_pixel_cpu_rows.cpp, after cracked ice (the
// alpha-weighted tap).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

// The casts to uint32_t let negative cells wrap in a defined way, so rows and segments left of or
// above the origin hash like the rest. The result runs from 0 to 1, with 1 itself reachable.
float scratch_hash01(int x, int y, uint32_t seed) {
  return float(hash_finish(uint32_t(x) * 0x27d4eb2du ^ uint32_t(y) * 0x165667b1u ^ seed * 0x9e3779b9u)) / 4294967295.0f;
}

float scratch_mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// Callers must keep e0 below e1, since equal edges would divide by zero.
float scratch_step(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// One layer's grooves at the pixel: its mask, its edge and its normal, weighted.
struct ScratchSum {
  float mask = 0, edge = 0, nx = 0, ny = 0;
};

// Turns the pixel into groove axes, u along the grooves and v across them. It slices v into rows
// with one groove each, cuts each groove into segments along u, and adds the weighted result to
// the sum.
void scratch_layer(ScratchSum& sum, const ScratchedGlassParams& p, float px, float py, int layer, float weight) {
  const uint32_t s = p.seed + uint32_t(layer) * 1013904223u;
  const float fl = float(layer);
  // The random turn is multiplied by the layer number, so layer 0 keeps exactly p.angle, while
  // layers 1 and 2 stray by up to 0.12 and 0.24 radians either way and cross it.
  const float angle = p.angle + (scratch_hash01(layer, 17, s ^ 0x611a11u) - 0.5f) * 0.24f * fl;
  const float ax = std::cos(angle), ay = std::sin(angle);
  const float u = px * ax + py * ay, v = -px * ay + py * ax;
  const float width =
      std::max(std::max(p.width, 0.35f) * scratch_mix(0.74f, 1.48f, scratch_hash01(layer, 31, s ^ 0x8a7f33u)) *
                   (1.0f + 0.18f * fl),
               0.25f);
  // The floor of 0.85 keeps the rows from shrinking to nothing under the division below. A width
  // of 1 on layer 2 gives 2.3 * 2.04 = 4.692 pixels.
  const float pitch = std::max(2.3f * width * (1.0f + 0.52f * fl), 0.85f);
  const float row_f = std::floor(v / pitch);
  const int row = to_int(row_f);
  const float r = scratch_hash01(row, layer, s ^ 0x4f6c95u);
  const float density = p.density;
  // A row shows once its hash falls below a threshold set by density. At density 0.5 that is 1.15
  // / 5.65, about 0.2, so roughly one row in five; at density 1 it is 1. The soft 0.05 band makes
  // rows fade in as density grows instead of popping.
  const float row_cover = scratch_step(r - 0.025f, r + 0.025f, 2.3f * density / scratch_mix(9.0f, 2.3f, density));
  // The signed distance to the groove's centre line, which the row's hash moves up to 0.36 of a
  // pitch from the middle of the row.
  const float distance = v - (row_f + 0.5f + 0.72f * (r - 0.5f)) * pitch;
  const float profile = 1.0f - scratch_step(width, 2.75f * width, std::abs(distance));
  const float length =
      std::max(std::max(p.groove_length, 1.0f) *
                   scratch_mix(0.55f, 1.9f, scratch_hash01(row, layer + 83, s ^ 0x52dcebu)) * (1.0f + 0.22f * fl),
               2.0f);
  // Each row slides by up to 0.85 of a segment, so that the segment ends of neighbouring rows
  // don't line up.
  const float along = (u + (scratch_hash01(row, layer + 47, s ^ 0xd1b54au) - 0.5f) * 1.7f * length) / length;
  const float segment_f = std::floor(along);
  const float t = along - segment_f;
  const float h = scratch_hash01(to_int(segment_f), row, s ^ (0x7f4a7c15u + 193u * uint32_t(layer)));
  const float admitted = scratch_step(h - 0.04f, h + 0.04f, 0.42f + 0.52f * density);
  // Zero at both ends of a segment, which hides the jump in h and in everything drawn from it
  // where one segment meets the next.
  const float fade = scratch_step(0.0f, 0.16f, t) * (1.0f - scratch_step(0.84f, 1.0f, t));
  const float chatter = scratch_mix(0.46f, 1.0f,
                                    scratch_hash01(to_int(std::floor(u / std::max(3.5f * width, 1.0f))), row,
                                                   s ^ (0x3d20adeau + 331u * uint32_t(layer))));
  // The same h decides admission and wear, so the segments that appear first as density rises are
  // also the faintest. At density 0.5 the threshold is 0.68; a segment with h = 0.5 passes it and
  // gets wear 0.9.
  const float wear = scratch_mix(0.58f, 1.22f, h);
  const float cover = row_cover * admitted;
  const float mask = profile * fade * chatter * wear * cover;
  const float side = std::clamp(distance / width, -2.0f, 2.0f);
  const float edge = scratch_step(0.34f, 1.05f, std::abs(side)) * profile * fade;
  const float lengthwise = (0.5f - t) * profile * fade * 0.18f;
  const float across = -side * profile * fade * (0.78f + 0.72f * edge);
  sum.mask += mask * weight;
  sum.edge += edge * weight;
  // Rotates the normal back to pixel axes, undoing the turn that made u and v: (ax, ay) is the
  // groove's direction and (-ay, ax) the one across it.
  sum.nx += (ax * lengthwise + -ay * across) * cover * weight;
  sum.ny += (ay * lengthwise + ax * across) * cover * weight;
}

}  // namespace

Rgba scratched_glass(const ScratchedGlassParams& p, const PixelSite& s, Rgba c) {
  if (c.a == 0.0f) return c;
  const float px = float(s.x) + 0.5f, py = float(s.y) + 0.5f;
  ScratchSum sum;
  // Below this density the sum stays zero: the tap then falls on the pixel itself and shade is 1,
  // but haze and the flat highlight still apply.
  if (p.density > 0.0001f) {
    scratch_layer(sum, p, px, py, 0, 1.0f);
    scratch_layer(sum, p, px, py, 1, 0.58f);
    scratch_layer(sum, p, px, py, 2, 0.34f);
  }
  const float mask = std::clamp(sum.mask, 0.0f, 1.0f), edge = std::clamp(sum.edge, 0.0f, 1.0f);
  const float nx = sum.nx * p.roughness, ny = sum.ny * p.roughness;
  const float push = p.refraction * (0.32f + 0.68f * mask);
  const float at_x = px + nx * push - 0.5f, at_y = py + ny * push - 0.5f;
  Rgba base = tess_sample_bilinear(s, at_x, at_y);
  const float nl = std::sqrt(nx * nx + ny * ny);
  // The length test guards the divisions by nl. Red and blue are tapped on opposite sides along
  // the normal, and green keeps the middle tap.
  if (p.dispersion > 0.0f && nl > 0.000001f) {
    const float split = p.dispersion * (0.4f + mask);
    const float ox = nx / nl * split, oy = ny / nl * split;
    base.r = tess_sample_bilinear(s, at_x + ox, at_y + oy).r;
    base.b = tess_sample_bilinear(s, at_x - ox, at_y - oy).b;
  }
  const float material = mask * p.roughness;
  float lx = std::cos(p.light_angle), ly = std::sin(p.light_angle), lz = 0.32f;
  const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ll, ly /= ll, lz /= ll;
  const float nn = std::sqrt(nx * nx + ny * ny + 1.0f);
  const float ux = nx / nn, uy = ny / nn, uz = 1.0f / nn;
  const float diffuse = std::max(ux * lx + uy * ly + uz * lz, 0.0f);
  // The lower clamp matters on flat glass: with ambient 0.3 the sum is about 0.475 and is raised
  // to 0.58. The result then counts only in proportion to material, so bare glass keeps its
  // brightness.
  const float lit = std::clamp(p.ambient + diffuse * (1.0f - p.ambient) * 0.82f, 0.58f, 1.18f);
  const float shade = scratch_mix(1.0f, lit, material);
  float hx = lx, hy = ly, hz = lz + 1.0f;
  const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
  hx /= hl, hy /= hl, hz /= hl;
  const float spec = std::pow(std::max(ux * hx + uy * hy + uz * hz, 0.0f), scratch_mix(96.0f, 38.0f, p.roughness)) *
                     p.specular * p.roughness * (0.35f + 1.4f * mask);
  const float glint = edge * p.specular * p.roughness * 0.72f;
  const float scuff = 18.0f * mask * p.roughness;
  const float haze = p.haze * (p.tint_a / 255.0f) * std::clamp(0.35f + 0.75f * mask + 0.2f * p.density, 0.0f, 1.0f);
  // Haze is mixed in after the light, so it veils the highlights too. Alpha comes from the source
  // pixel and not from the displaced tap.
  const auto out = [&](float v, float tint) {
    const float o = v * shade + 255.0f * spec + 180.0f * glint + scuff;
    return std::clamp(o + (tint - o) * haze, 0.0f, 255.0f);
  };
  return {out(base.r, p.tint_r), out(base.g, p.tint_g), out(base.b, p.tint_b), c.a};
}

}  // namespace qv::gpu::cpu
