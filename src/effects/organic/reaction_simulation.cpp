/*
 * Turns an image into a reaction-diffusion pattern. The request is resolved once into clamped
 * settings sized to the simulation grid, the grid is seeded or resumed from a checkpoint, stepped
 * with two alternating buffers, and its final u and v values are mapped to RGBA8. One entry takes
 * host pixels and resamples them to and from the grid; the other records into a device frame. Both
 * try the device lane first where it pays off, and use the CPU walk when that lane fails for a
 * reason other than cancellation. The process-wide checkpoint store is the state renders share,
 * keyed by everything that shapes the grid, so a longer run of the same settings continues an
 * earlier one.
 */
#include "effects/organic/reaction_simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/hex_color.hpp"
#include "effects/named_palettes.hpp"
#include "effects/organic/reaction_gpu_lane.hpp"
#include "effects/render_cancel.hpp"
#include "effects/row_loops.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/shared_context.hpp"
#include "gpu/test_seam.hpp"
#include "gpu/triangle_resize.hpp"
#include "utils/siphash.hpp"

namespace qv::effects {

namespace {

constexpr float kPi = 3.1415927f;
constexpr std::uint32_t kMaxIterations = 99999;
// How many steps run between two looks at the cancellation mark.
constexpr std::uint32_t kCancelEvery = 8;

float clampf(float v, float lo, float hi) { return std::clamp(v, lo, hi); }

// Constants that replace the request's own four values when the FitzHugh-Nagumo model is chosen
// and the preset name matches. Under any other name the request's values stay in force.
struct FnPreset {
  std::string_view name;
  float a, b, epsilon, current;
};
constexpr FnPreset kFnPresets[] = {{"fibrillation", 0.7f, 0.4f, 0.03f, 0.3f},
                                   {"spiral", 0.7f, 0.8f, 0.025f, 0.0f},
                                   {"target", 0.7f, 0.8f, 0.03f, 0.5f},
                                   {"pulses", 0.7f, 0.8f, 0.04f, 0.4f}};

// The ids are the branches of seed_cells. A name not listed gives 0, which seeds from the source's
// luminance.
std::uint32_t seed_mode_id(std::string_view s) {
  if (s == "edges") return 1;
  if (s == "threshold") return 2;
  if (s == "image_channel") return 3;
  if (s == "random") return 4;
  if (s == "uniform") return 5;
  return 0;
}

std::uint32_t modulate_mode_id(std::string_view s) {
  // The position in this array is the id that the switch in step_cells tests, so the order cannot
  // change on its own. Unknown names fall back to 0, no modulation.
  constexpr std::string_view names[] = {"none",        "feed",          "kill",        "diffusion_u",
                                        "diffusion_v", "feed_and_kill", "preset_blend"};
  for (std::uint32_t i = 0; i < 7; ++i)
    if (s == names[i]) return i;
  return 0;
}

// Mixes the coordinates and the seed with wrapping unsigned arithmetic. The result depends on
// nothing else, so a cell gets the same number whatever order the rows are visited in.
std::uint32_t seed_hash(std::uint32_t x, std::uint32_t y, std::uint32_t s) {
  std::uint32_t h = x * 0x27D4EB2Du + y * 0x165667B1u + s * 0x9E3779B9u;
  h ^= h >> 15;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// One denominator, 2^32, so 1.0 can occur only through the float conversion.
float seed_rand(std::uint32_t x, std::uint32_t y, std::uint32_t s) {
  return float(seed_hash(x, y, s)) / 4294967296.0f;
}

float luma_of(const std::uint8_t* px) {
  return 0.2126f * (float(px[0]) / 255.0f) + 0.7152f * (float(px[1]) / 255.0f) + 0.0722f * (float(px[2]) / 255.0f);
}

// Needs n of at least 1: with n at 0 the upper bound would be -1, below the lower one.
std::uint32_t clamp_index(std::int64_t c, std::uint32_t n) {
  return std::uint32_t(std::clamp<std::int64_t>(c, 0, std::int64_t(n) - 1));
}

// Finds the cell that stands in for a coordinate outside the grid. For n = 5, rule 1 wraps -1 to 4
// and 5 to 0; rule 2 mirrors about the edge cell without repeating it, so -1 gives 1 and 5 gives
// 3; any other rule repeats the edge cell. One fold is enough because callers step out by a single
// cell, and the final clamp covers n = 1, where the fold itself lands outside.
std::uint32_t boundary_index(std::int64_t c, std::uint32_t n, std::uint32_t rule) {
  const std::int64_t len = n;
  if (rule == 1) return std::uint32_t(((c % len) + len) % len);
  if (rule == 2) {
    if (c < 0) c = -c;
    else if (c >= len) c = 2 * (len - 1) - c;
  }
  return clamp_index(c, n);
}

// Reads four bytes per grid cell, so the source must already be at grid size.
std::vector<float> source_luma(const ReactionSettings& s, const Bytes& source) {
  std::vector<float> luma(std::size_t(s.width) * s.height);
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = luma_of(&source[i * 4]);
  return luma;
}

// Builds the step-0 state as interleaved u, v pairs. The layers go on in a fixed order: the seed
// mode sets the base, noise perturbs it, then the points or the centre disc overwrite what they
// cover, so stamped cells carry no noise.
std::vector<float> seed_cells(const ReactionSettings& s, const Bytes& source, const std::vector<float>& luma) {
  const std::uint32_t w = s.width, h = s.height;
  std::vector<float> cells(std::size_t(w) * h * 2);
  // This start ignores the seed mode, the noise and the points. On a 4x4 grid, columns 2 and 3 are
  // at rest, the upper left 2x2 block is excited and the lower left one has raised v. The excited
  // block meets both a resting and a recovering region, which gives the wave a free end to curl
  // around.
  if (s.spiral_start) {
    const std::uint32_t mid_x = w / 2, mid_y = h / 2;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        float* c = &cells[(std::size_t(y) * w + x) * 2];
        if (x >= mid_x) c[0] = -1.2f, c[1] = -0.6f;
        else if (y < mid_y) c[0] = 1.0f, c[1] = -0.6f;
        else c[0] = -1.2f, c[1] = 0.5f;
      }
    return cells;
  }
  std::vector<float> edges;
  // The edge map is filled for the whole grid before the row loop below reads it. Its neighbours
  // are clamped at the border whatever boundary rule the simulation uses.
  if (s.seed_mode == 1) {
    edges.resize(luma.size());
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        auto L = [&](int dx, int dy) {
          return luma[std::size_t(clamp_index(std::int64_t(y) + dy, h)) * w + clamp_index(std::int64_t(x) + dx, w)];
        };
        const float gx = -L(-1, -1) + L(1, -1) - 2 * L(-1, 0) + 2 * L(1, 0) - L(-1, 1) + L(1, 1);
        const float gy = -L(-1, -1) - 2 * L(0, -1) - L(1, -1) + L(-1, 1) + 2 * L(0, 1) + L(1, 1);
        // A straight step from luma 0 to 1 gives a Sobel sum of 1 + 2 + 1 = 4, hence the division.
        // Other edge shapes can exceed that, so the result is capped at 1.
        edges[std::size_t(y) * w + x] = std::min(std::sqrt(gx * gx + gy * gy) / 4.0f, 1.0f);
      }
  }
  const bool fn = s.fitzhugh_nagumo;
  for_each_row(h, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y) * w + x;
      float u, v;
      if (s.seed_mode == 5) {
        u = fn ? -1.2f : 1.0f, v = fn ? -0.6f : 0.0f;
      } else if (s.seed_mode == 4) {
        // For FitzHugh-Nagumo the draw spreads u evenly by 0.5 either side of -1.2; for Gray-Scott
        // it gives v between 0 and 0.25 over a full u.
        const float r = seed_rand(x, y, s.seed_seed);
        if (fn) u = (r - 0.5f) - 1.2f, v = -0.6f;
        else u = 1.0f, v = 0.25f * r;
      } else {
        float raw;
        if (s.seed_mode == 1) raw = edges[i];
        else if (s.seed_mode == 2) raw = luma[i] > s.seed_threshold ? 1.0f : 0.0f;
        else if (s.seed_mode == 3) raw = float(source[i * 4 + s.seed_channel]) / 255.0f;
        else raw = luma[i];
        // Brightness raises u from the rest value in one model and v in the other. A raw value of
        // 0.25 gives u = 2 * 0.125 - 1.2 = -0.95 for FitzHugh-Nagumo, and v = 0.125 for
        // Gray-Scott.
        if (fn) u = 2.0f * std::pow(raw, 1.5f) - 1.2f, v = -0.6f;
        else u = 1.0f, v = 0.5f * raw;
      }
      if (s.seed_noise > 0) {
        // The altered seed keeps this draw apart from the one the random mode took for the same
        // cell; with the same seed, the noise would merely rescale that value. A draw of 0.75 at
        // noise 0.2 gives n = 0.1, which moves v by 0.1, or u by 0.05 in the FitzHugh-Nagumo
        // model.
        const float n = (seed_rand(x, y, s.seed_seed ^ 0xA5A5A5A5u) - 0.5f) * 2.0f * s.seed_noise;
        if (fn) u = clampf(u + 0.5f * n, -2.5f, 2.5f);
        else v = clampf(v + n, 0.0f, 1.0f);
      }
      const float fw = float(w), fh = float(h), fx = float(x), fy = float(y);
      // The centre is a fraction of each side, but the radius is a fraction of the width on both
      // axes, so the disc stays round on a grid that isn't square. Radius 0.1 on a 200x100 grid
      // covers 20 cells in every direction.
      auto covers = [&](float px, float py, float radius) {
        const float dx = fx - px * fw, dy = fy - py * fh, r = radius * fw;
        return dx * dx + dy * dy <= r * r;
      };
      if (!s.seed_points.empty()) {
        // Where discs overlap, the later point in the list wins, since each one overwrites the
        // pair.
        for (const auto& p : s.seed_points) {
          if (!covers(p[0], p[1], p[2])) continue;
          if (fn) u = p[3] < 0 ? -1.2f : 1.0f, v = p[3] < 0 ? 0.5f : -0.6f;
          else u = p[3] < 0 ? 0.25f : 0.5f, v = p[3] < 0 ? -0.5f : 0.5f;
        }
      } else if (s.center_seed && covers(s.center_x, s.center_y, s.center_radius)) {
        if (fn) u = 1.0f, v = -0.6f;
        else u = 0.25f, v = 0.5f;
      }
      cells[i * 2] = u;
      cells[i * 2 + 1] = v;
    }
  });
  return cells;
}

// The neighbour columns and rows of every cell through the boundary rule, worked out once a run.
struct NeighbourTables {
  std::vector<std::uint32_t> left, right, up, down;
};

// Works the boundary rule out per column and per row, so the inner loop of step_cells does plain
// lookups with no branching at the borders.
NeighbourTables neighbour_tables(const ReactionSettings& s) {
  NeighbourTables t;
  for (std::uint32_t x = 0; x < s.width; ++x) {
    t.left.push_back(boundary_index(std::int64_t(x) - 1, s.width, s.boundary));
    t.right.push_back(boundary_index(std::int64_t(x) + 1, s.width, s.boundary));
  }
  for (std::uint32_t y = 0; y < s.height; ++y) {
    t.up.push_back(boundary_index(std::int64_t(y) - 1, s.height, s.boundary));
    t.down.push_back(boundary_index(std::int64_t(y) + 1, s.height, s.boundary));
  }
  return t;
}

// Advances every cell by one step of dt. It reads only `in` and writes only `out`, and these must
// be different buffers: updating in place would let a cell see neighbours that had already moved
// on.
void step_cells(const ReactionSettings& s, const NeighbourTables& nt, const Bytes& source,
                const std::vector<float>& luma, const std::vector<float>& in, std::vector<float>& out) {
  const std::uint32_t w = s.width, h = s.height;
  const bool flow = s.flow_mode != 0 && s.flow_strength > 0;
  const float base_dx = std::cos(s.flow_angle), base_dy = std::sin(s.flow_angle);
  // Offsets in the order the neighbour values are gathered.
  constexpr int ox[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
  // The first four entries are the side neighbours and the last four the diagonals. The Laplacian
  // weights and the `k < 4` test below depend on that split. Adding 1 to an offset turns it into
  // an index into `xs` or `ys`.
  constexpr int oy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  for_each_row(h, [&](std::uint32_t y) {
    const std::uint32_t ys[3] = {nt.up[y], y, nt.down[y]};
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t xs[3] = {nt.left[x], x, nt.right[x]};
      const std::size_t i = std::size_t(y) * w + x;
      const float A = in[i * 2], B = in[i * 2 + 1];
      float nu[8], nv[8];
      for (int k = 0; k < 8; ++k) {
        const std::size_t j = std::size_t(ys[oy[k] + 1]) * w + xs[ox[k] + 1];
        nu[k] = in[j * 2];
        nv[k] = in[j * 2 + 1];
      }
      // The weights sum to 4 * 0.2 + 4 * 0.05 = 1, so a uniform area gives a Laplacian of 0 and
      // diffusion leaves it alone.
      float lap_u = 0.2f * (nu[0] + nu[1] + nu[2] + nu[3]) + 0.05f * (nu[4] + nu[5] + nu[6] + nu[7]) - A;
      float lap_v = 0.2f * (nv[0] + nv[1] + nv[2] + nv[3]) + 0.05f * (nv[4] + nv[5] + nv[6] + nv[7]) - B;
      if (flow) {
        float dx = base_dx, dy = base_dy;
        if (s.flow_mode == 2) {
          auto L = [&](std::int64_t cx, std::int64_t cy) {
            return luma[std::size_t(clamp_index(cy, h)) * w + clamp_index(cx, w)];
          };
          const float gx = (L(std::int64_t(x) + 1, y) - L(std::int64_t(x) - 1, y)) / 2.0f;
          const float gy = (L(x, std::int64_t(y) + 1) - L(x, std::int64_t(y) - 1)) / 2.0f;
          const float len = std::sqrt(gx * gx + gy * gy);
          // This is the luminance gradient turned by a quarter circle, so diffusion runs along the
          // image's edges and not across them. Where the image is nearly flat there is no usable
          // direction, and the one from the flow angle stays.
          if (len > 1e-5f) dx = -gy / len, dy = gx / len;
        }
        float sum = 0, su = 0, sv = 0;
        for (int k = 0; k < 8; ++k) {
          // Diagonal offsets have length √2, and the factor brings them to unit length so that d
          // is a cosine.
          const float norm = k < 4 ? 1.0f : 0.70710677f;
          const float d = (float(ox[k]) * dx + float(oy[k]) * dy) * norm;
          // Squaring gives opposite neighbours the same weight, so the pattern stretches along a
          // line and is not carried one way. For direction (1, 0), left and right weigh 1, up and
          // down 0, and each diagonal 0.5.
          const float wgt = d * d;
          sum += wgt;
          su += wgt * nu[k];
          sv += wgt * nv[k];
        }
        // For a unit direction the weights add up to 4. A NaN angle fails this test, which keeps
        // the division out and leaves the even Laplacian in place.
        if (sum > 1e-5f) {
          // Moves from the even Laplacian towards the directional one by the flow strength; at 1
          // the directional value replaces it.
          lap_u = lap_u + s.flow_strength * ((su / sum - A) - lap_u);
          lap_v = lap_v + s.flow_strength * ((sv / sum - B) - lap_v);
        }
      }
      float F = s.feed, k = s.kill, Du = s.diffusion_u, Dv = s.diffusion_v;
      // These start as the run's own rates and are altered per cell by the source image.
      // FitzHugh-Nagumo reads only Du and Dv further down, so the modes that alter just F or k
      // have no effect on that model.
      if (s.modulate_mode != 0) {
        const std::uint8_t* px = &source[i * 4];
        const float m = s.modulation_channel >= 1 && s.modulation_channel <= 3
                            ? float(px[s.modulation_channel - 1]) / 255.0f
                            : luma[i];
        // Centred on 0.5, so a mid-grey pixel leaves feed and kill as they were. At full strength
        // a white pixel adds 0.04 * 0.5 = 0.02 to the rate and a black one takes 0.02 away.
        const float c = m - 0.5f, st = s.modulation_strength;
        switch (s.modulate_mode) {
          case 1: F = s.feed + 0.04f * st * c; break;
          case 2: k = s.kill + 0.04f * st * c; break;
          // Mixes the plain coefficient with one scaled by m + 0.5. At full strength black gives
          // half the diffusion, mid-grey the plain value and white one and a half times it; at
          // strength 0 the image has no say.
          case 3: Du = s.diffusion_u * (m + 0.5f) * st + s.diffusion_u * (1 - st); break;
          case 4: Dv = s.diffusion_v * (m + 0.5f) * st + s.diffusion_v * (1 - st); break;
          // Feed and kill move in opposite directions here, so brighter cells get more feed and
          // less kill.
          case 5:
            F = s.feed + 0.04f * st * c;
            k = s.kill - 0.04f * st * c;
            break;
          case 6: {
            // Slides between two presets. From spots to stripes with m = 0.5 at full strength,
            // feed is 0.0367 + 0.0173 * 0.5 = 0.04535.
            const float t = clampf(m * st, 0, 1);
            F = s.feed + (s.feed_b - s.feed) * t;
            k = s.kill + (s.kill_b - s.kill) * t;
            break;
          }
          default: break;
        }
      }
      if (s.fitzhugh_nagumo) {
        const float dU = Du * lap_u + A - A * A * A / 3.0f - B + s.fn_current;
        const float dV = Dv * lap_v + s.fn_epsilon * (A + s.fn_a - s.fn_b * B);
        // The explicit Euler step can overshoot with a large dt. The clamp keeps the cubic term
        // from growing without limit over later steps.
        out[i * 2] = clampf(A + s.dt * dU, -2.5f, 2.5f);
        out[i * 2 + 1] = clampf(B + s.dt * dV, -2.5f, 2.5f);
      } else {
        // The reaction moves this amount out of u and into v, which is why it appears with
        // opposite signs below. Feed refills u towards 1, while feed and kill together drain v.
        const float uvv = A * B * B;
        const float dU = Du * lap_u - uvv + F * (1 - A);
        const float dV = Dv * lap_v + uvv - (F + k) * B;
        out[i * 2] = clampf(A + s.dt * dU, 0, 1);
        out[i * 2 + 1] = clampf(B + s.dt * dV, 0, 1);
      }
    }
  });
}

}  // namespace

// Shrinks the longer side to the named target and keeps the proportions; an image already within
// the target is never enlarged. Unknown names use 768, so 4000x3000 becomes 768x576. A very thin
// image could round its short side to 0, hence the minimum of 1.
std::array<std::uint32_t, 2> reaction_simulation_size(std::uint32_t width, std::uint32_t height,
                                                      std::string_view resolution) {
  std::uint32_t target = 768;
  if (resolution == "low") target = 512;
  else if (resolution == "high") target = 1280;
  else if (resolution == "max") target = 2048;
  else if (resolution == "full") target = kReactionMaxGridSide;
  const std::uint32_t longer = std::max(width, height);
  if (longer <= target) return {width, height};
  const double scale = double(target) / double(longer);
  auto side = [&](std::uint32_t n) { return std::max<std::uint32_t>(1, std::uint32_t(std::lround(n * scale))); };
  return {side(width), side(height)};
}

std::optional<std::array<float, 2>> gray_scott_preset_rates(std::string_view name) {
  struct Rates {
    std::string_view name;
    float f, k;
  };
  constexpr Rates presets[] = {{"spots", 0.0367f, 0.0649f},   {"stripes", 0.054f, 0.062f},
                               {"coral", 0.042f, 0.059f},     {"chaos", 0.026f, 0.051f},
                               {"mitosis", 0.022f, 0.051f},   {"solitons", 0.037f, 0.061f},
                               {"labyrinth", 0.029f, 0.057f}};
  for (const auto& r : presets)
    if (r.name == name) return std::array<float, 2>{r.f, r.k};
  return std::nullopt;
}

// The first known name wins: the blend's preset A when blending, then the plain preset, then the
// request's own numbers, which are passed on as given.
std::array<float, 2> reaction_feed_kill_rates(const ReactionDiffusionParameters& p) {
  if (p.modulateMode == "preset_blend")
    if (auto r = gray_scott_preset_rates(p.patternMapPresetA)) return *r;
  if (auto r = gray_scott_preset_rates(p.preset)) return *r;
  return {p.feedRate, p.killRate};
}

// Drops every leading '#', then demands exactly six characters. Shorthand such as "#fff" and empty
// text therefore give the default colour.
std::array<float, 3> parse_reaction_composite_color(std::string_view text) {
  const std::size_t start = text.find_first_not_of('#');
  const std::string_view digits = start == std::string_view::npos ? std::string_view{} : text.substr(start);
  if (digits.size() != 6) return {1.0f, 0.0f, 0.964f};
  const auto c = parse_style_hex_color(digits, {}, {255, 0, 246});
  return {float(c[0]) / 255.0f, float(c[1]) / 255.0f, float(c[2]) / 255.0f};
}

// The ids are the cases of map_reaction_output. Several names share a map, and an unknown one
// falls back to 0, v as grey.
std::uint32_t reaction_output_map_id(std::string_view n) {
  if (n == "u_to_luma") return 1;
  if (n == "uv_to_rgb") return 2;
  if (n == "composite_v" || n == "tint") return 3;
  if (n == "masked_source" || n == "mask" || n == "matte") return 4;
  if (n == "falsecolor") return 5;
  if (n == "edges") return 6;
  if (n == "displace") return 7;
  if (n == "relief") return 8;
  if (n == "contour") return 9;
  if (n == "duotone") return 10;
  return 0;
}

// Looks the name up among the gradient presets, then the named palettes, and turns to the
// request's stops only when both miss. Stops are made opaque because the mapper takes just the
// colour bytes of an entry and works out alpha itself.
GradientLut build_reaction_colormap_lut(std::string_view colormap, std::span<const ColorStop> stops) {
  std::vector<GradientStop> resolved;
  if (auto preset = gradient_preset_stops(colormap)) resolved = std::move(*preset);
  else if (auto palette = named_palette_stops(colormap)) resolved = std::move(*palette);
  else resolved = normalize_color_stops(stops);
  for (auto& stop : resolved) stop.alpha = 1;
  return cached_gradient_lut(resolved, GradientLutOptions{});
}

// Brings the request into the ranges the simulation and the mapper rely on, so neither has to
// check again. The size is that of the grid, not of the image. Feed, kill, the FitzHugh-Nagumo
// constants and the angles are not limited here.
ReactionSettings resolve_reaction_settings(const ReactionDiffusionParameters& p, std::uint32_t width,
                                           std::uint32_t height) {
  ReactionSettings s;
  s.width = width;
  s.height = height;
  s.fitzhugh_nagumo = p.model == "fitzhugh_nagumo";
  s.spiral_start = s.fitzhugh_nagumo && p.preset == "spiral";
  s.seed_mode = seed_mode_id(p.seedMode);
  s.seed_channel = p.seedChannel == "green" ? 1 : p.seedChannel == "blue" ? 2 : 0;
  s.seed_threshold = clampf(p.seedThreshold, 0, 1);
  s.seed_noise = clampf(p.seedNoise, 0, 1);
  s.seed_seed = p.seedSeed;
  // Points after the sixteenth are dropped. Polarity is reduced to its sign, with 0 counting as
  // positive.
  for (std::size_t i = 0; i < std::min<std::size_t>(p.seedPoints.size(), 16); ++i) {
    const auto& sp = p.seedPoints[i];
    s.seed_points.push_back({clampf(sp.x, 0, 1), clampf(sp.y, 0, 1), clampf(sp.radius, 0.001f, 0.5f),
                             sp.polarity < 0 ? -1.0f : 1.0f});
  }
  s.center_seed = p.centerSeed && s.seed_points.empty();
  s.center_x = clampf(p.centerSeedX, 0, 1);
  s.center_y = clampf(p.centerSeedY, 0, 1);
  s.center_radius = clampf(p.centerSeedRadius, 0.001f, 0.5f);
  s.boundary = p.boundary == "wrap" ? 1 : p.boundary == "reflect" ? 2 : 0;
  const auto [feed, kill] = reaction_feed_kill_rates(p);
  s.feed = feed;
  s.kill = kill;
  // The second pair starts equal to the first, so a blend whose preset B is unknown leaves the
  // rates unchanged across the image.
  s.feed_b = feed;
  s.kill_b = kill;
  if (p.modulateMode == "preset_blend")
    if (auto b = gray_scott_preset_rates(p.patternMapPresetB)) s.feed_b = (*b)[0], s.kill_b = (*b)[1];
  s.diffusion_u = clampf(p.diffusionU, 0.05f, 4);
  s.diffusion_v = clampf(p.diffusionV, 0.025f, 2);
  s.dt = clampf(p.dt, 0.05f, 2);
  s.modulate_mode = modulate_mode_id(p.modulateMode);
  s.modulation_strength = clampf(p.modulationStrength, 0, 1);
  const std::string_view mc = p.modulationChannel;
  s.modulation_channel = mc == "red" ? 1 : mc == "green" ? 2 : mc == "blue" ? 3 : 0;
  s.fn_a = p.fnA, s.fn_b = p.fnB, s.fn_epsilon = p.fnEpsilon, s.fn_current = p.fnCurrent;
  if (s.fitzhugh_nagumo)
    for (const auto& fp : kFnPresets)
      if (fp.name == p.preset) s.fn_a = fp.a, s.fn_b = fp.b, s.fn_epsilon = fp.epsilon, s.fn_current = fp.current;
  s.flow_mode = p.flowMode == "angle" ? 1 : p.flowMode == "image" ? 2 : 0;
  s.flow_strength = clampf(p.flowStrength, 0, 1);
  s.flow_angle = p.flowAngle * kPi / 180.0f;
  // At least one step is run, so a request for 0 iterations still moves the grid once past its
  // seed.
  s.iterations = std::clamp<std::uint32_t>(p.iterations, 1, kMaxIterations);
  s.output_mode = reaction_output_map_id(p.outputMap);
  s.invert_output = p.invertOutput;
  s.invert_colormap = p.invertColormap;
  s.composite = parse_reaction_composite_color(p.compositeColor);
  s.opacity = clampf(p.compositeOpacity, 0, 1);
  s.contrast = clampf(p.outputContrast, 0, 4);
  s.gamma = clampf(p.outputGamma, 0.05f, 10);
  s.light_angle = p.lightAngle * kPi / 180.0f;
  s.light_elevation = clampf(p.lightElevation, 0, 90) * kPi / 180.0f;
  s.light_strength = clampf(p.lightStrength, 0, 2);
  s.relief_height = clampf(p.reliefHeight, 0, 4);
  s.relief_ambient = clampf(p.reliefAmbient, 0, 1);
  s.relief_from_u = p.reliefSource == "u";
  // Only output mode 5 reads the table, so the other modes skip building it.
  if (s.output_mode == 5) s.colormap = build_reaction_colormap_lut(p.colormap, p.stops);
  return s;
}

// Returns the furthest state of this run that does not lie past `steps`. A stride above 1 also
// demands a multiple of it, or `steps` itself: with states at 88 and 90 and a target of 100,
// stride 4 resumes from 88 and stride 1 from 90.
std::optional<ReactionCheckpoints::Hit> ReactionCheckpoints::find(std::uint64_t key, std::uint32_t steps,
                                                                   std::uint32_t stride) {
  std::lock_guard lock(mutex_);
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const bool on_bound = stride <= 1 || it->step % stride == 0 || it->step == steps;
    if (it->key == key && it->step <= steps && on_bound && (best == entries_.end() || it->step > best->step)) best = it;
  }
  if (best == entries_.end()) return std::nullopt;
  // Copied before the erase, which invalidates `best`. Putting the entry at the back marks it as
  // the most recently used, because store evicts from the front. The caller shares ownership of
  // the cells, so a later eviction cannot free them while they are being read.
  Entry found = *best;
  entries_.erase(best);
  entries_.push_back(found);
  return Hit{found.step, found.cells};
}

// Takes ownership of the cells. A state larger than the whole budget is silently not kept, so
// callers must not count on finding it again.
void ReactionCheckpoints::store(std::uint64_t key, std::uint32_t step, std::vector<float> cells) {
  const std::size_t size = cells.size() * sizeof(float);
  if (size > kBudgetBytes) return;
  auto shared = std::make_shared<const std::vector<float>>(std::move(cells));
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->key == key && it->step == step) {
      // `bytes_` has to equal the summed size of the entries, so it drops before each removal and
      // rises after the insert. The old copy goes first so that its size does not push out other
      // entries.
      bytes_ -= it->cells->size() * sizeof(float);
      entries_.erase(it);
      break;
    }
  // Evicts the least recently used states until both the byte and the entry limits leave room. An
  // emptied store can hold the new state, since its size was checked against the budget above.
  while (!entries_.empty() && (bytes_ + size > kBudgetBytes || entries_.size() >= kMaxEntries)) {
    bytes_ -= entries_.front().cells->size() * sizeof(float);
    entries_.pop_front();
  }
  entries_.push_back({key, step, std::move(shared)});
  bytes_ += size;
}

ReactionCheckpoints& ReactionCheckpoints::shared() {
  // One store for the whole process, used by both lanes and every render; its members take the
  // lock themselves.
  static ReactionCheckpoints checkpoints;
  return checkpoints;
}

// Hashes the source and each setting that affects seeding or stepping. The iteration count is left
// out so that a longer run can resume a shorter one, and the output settings are left out so that
// a change of colours reuses the finished grid. A new setting that alters the state must be added
// here, or a checkpoint from different settings would be picked up.
std::uint64_t reaction_run_key(const ReactionSettings& s, const Bytes& source) {
  SipHasher h = SipHasher::sip13();
  for (std::uint32_t v : {s.width, s.height, s.seed_mode, s.seed_channel, s.seed_seed, s.boundary, s.modulate_mode,
                          s.modulation_channel, s.flow_mode})
    h.write_u32(v);
  for (bool v : {s.fitzhugh_nagumo, s.spiral_start, s.center_seed}) h.write_flag(v);
  for (float v : {s.seed_threshold, s.seed_noise, s.center_x, s.center_y, s.center_radius, s.feed, s.kill, s.feed_b,
                  s.kill_b, s.diffusion_u, s.diffusion_v, s.dt, s.modulation_strength, s.fn_a, s.fn_b, s.fn_epsilon,
                  s.fn_current, s.flow_strength, s.flow_angle})
    h.write_f32(v);
  // The count goes in ahead of the points, so lists of different lengths cannot run into the bytes
  // that follow them.
  h.write_u64(s.seed_points.size());
  for (const auto& p : s.seed_points)
    for (float v : p) h.write_f32(v);
  h.write_u64(source.size());
  h.write(source.data(), source.size());
  return h.finish();
}

// Carries the grid from its seed or nearest checkpoint up to the requested step. After a run of
// 1000 iterations, a request for 1500 resumes at 1000 and runs 500 steps; repeating the 1000 runs
// none and returns the stored state.
Result<ReactionRun> run_reaction_simulation(const ReactionSettings& s, const Bytes& source,
                                            ReactionCheckpoints* checkpoints,
                                            const std::function<bool()>& cancelled) {
  const std::vector<float> luma = source_luma(s, source);
  const std::uint64_t key = checkpoints ? reaction_run_key(s, source) : 0;
  ReactionRun run;
  std::optional<ReactionCheckpoints::Hit> hit;
  if (checkpoints) hit = checkpoints->find(key, s.iterations);
  if (hit) {
    run.cells = *hit->cells;
    run.resumed_from = hit->step;
  } else {
    run.cells = seed_cells(s, source, luma);
  }
  std::vector<float> next(run.cells.size());
  const NeighbourTables tables = neighbour_tables(s);
  std::uint32_t step = run.resumed_from;
  while (step < s.iterations) {
    // Counted from the resume point, so the first look comes before any work and the next after 8
    // steps, wherever the run began.
    if (cancelled && (step - run.resumed_from) % kCancelEvery == 0 && cancelled()) {
      // The state after the last whole step is kept for the next render of these settings.
      if (checkpoints && step > run.resumed_from) checkpoints->store(key, step, std::move(run.cells));
      return Err{"RENDER_CANCELLED:reaction_diffusion cancelled at step " + std::to_string(step)};
    }
    step_cells(s, tables, source, luma, run.cells, next);
    // The fresh state becomes the current one, and the old buffer is overwritten by the next step,
    // so no allocation happens inside the loop.
    run.cells.swap(next);
    ++step;
    ++run.steps_run;
  }
  // Stores a copy, since the caller still needs the cells. A run that was found complete is not
  // stored again.
  if (checkpoints && run.steps_run > 0) checkpoints->store(key, step, run.cells);
  return run;
}

// Draws the final state at grid size, mixing it with the source as the output mode asks. Cells and
// source must both match the grid. Neighbour reads clamp at the borders, whatever boundary rule
// the simulation used.
Bytes map_reaction_output(const ReactionSettings& s, const std::vector<float>& cells, const Bytes& source) {
  const std::uint32_t w = s.width, h = s.height;
  // Brings a raw value into 0 to 1 for display. FitzHugh-Nagumo values from -1.2 to 1.0 are spread
  // over that range first (0.4545 is 1 / 2.2). Contrast then pivots on 0.5, so at contrast 2 a
  // value of 0.6 becomes 0.7 and 0.25 becomes 0, and gamma comes last.
  auto normalise = [&](float x) {
    if (s.fitzhugh_nagumo) x = (x + 1.2f) * 0.45454544f;
    x = clampf(x, 0, 1);
    x = clampf((x - 0.5f) * s.contrast + 0.5f, 0, 1);
    if (std::fabs(s.gamma - 1.0f) > 1.1920929e-7f) x = clampf(std::pow(std::max(x, 0.0f), 1.0f / s.gamma), 0, 1);
    return x;
  };
  auto field = [&](std::int64_t x, std::int64_t y, bool u) {
    return normalise(cells[(std::size_t(clamp_index(y, h)) * w + clamp_index(x, w)) * 2 + (u ? 0 : 1)]);
  };
  auto src_at = [&](std::int64_t x, std::int64_t y, int c) {
    return float(source[(std::size_t(clamp_index(y, h)) * w + clamp_index(x, w)) * 4 + c]) / 255.0f;
  };
  const auto& cc = s.composite;
  const float op = s.opacity;
  Bytes out(std::size_t(w) * h * 4);
  for_each_row(h, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y) * w + x;
      const std::uint8_t a8 = source[i * 4 + 3];
      const float src[3] = {float(source[i * 4]) / 255.0f, float(source[i * 4 + 1]) / 255.0f,
                            float(source[i * 4 + 2]) / 255.0f};
      const float a = float(a8) / 255.0f;
      // The pattern can add coverage but never remove it: opaque source pixels stay opaque, and
      // transparent ones show as far as p is high.
      auto vis = [&](float p) { return std::max(a, clampf(p, 0, 1)); };
      const float uu = normalise(cells[i * 2]), vv = normalise(cells[i * 2 + 1]);
      float rgb[3], alpha;
      switch (s.output_mode) {
        case 1:
          rgb[0] = rgb[1] = rgb[2] = uu;
          alpha = vis(uu);
          break;
        case 2: {
          // The factor 4 makes the product reach 1 when u and v are both 0.5.
          const float t = clampf(4 * uu * vv, 0, 1);
          rgb[0] = uu, rgb[1] = vv, rgb[2] = t;
          alpha = vis(std::max({uu, vv, t}));
          break;
        }
        case 3: {
          const float m = clampf(vv * op, 0, 1);
          for (int c = 0; c < 3; ++c)
            rgb[c] = a8 > 0 ? src[c] + m * (clampf(2 * src[c] * cc[c], 0, 1) - src[c]) : cc[c] * m;
          alpha = a8 > 0 ? a : m;
          break;
        }
        case 4:
          for (int c = 0; c < 3; ++c) rgb[c] = src[c];
          alpha = vv;
          break;
        case 5: {
          // Gray-Scott's v is doubled so that 0.5 already reaches the end of the table; 0.3 lands
          // on entry 153. The clamp keeps the index within 0 to 255, also after it is inverted.
          const float sv = clampf(vv * (s.fitzhugh_nagumo ? 1.0f : 2.0f), 0, 1);
          long index = std::lround(255.0f * sv);
          if (s.invert_colormap) index = 255 - index;
          const std::uint32_t e = s.colormap[std::size_t(index)];
          for (int c = 0; c < 3; ++c) {
            const float ec = float((e >> (8 * c)) & 0xFF) / 255.0f;
            rgb[c] = a8 > 0 ? src[c] + (ec - src[c]) * op : ec * op;
          }
          alpha = a8 > 0 ? a : clampf(sv * op, 0, 1);
          break;
        }
        case 6: {
          auto V = [&](int dx, int dy) { return field(std::int64_t(x) + dx, std::int64_t(y) + dy, false); };
          const float gx = (V(1, -1) + 2 * V(1, 0) + V(1, 1)) - (V(-1, -1) + 2 * V(-1, 0) + V(-1, 1));
          const float gy = (V(-1, 1) + 2 * V(0, 1) + V(1, 1)) - (V(-1, -1) + 2 * V(0, -1) + V(1, -1));
          // Twice the Sobel magnitude, capped at 1, so fairly soft slopes already draw a full
          // line.
          const float mag = std::min(2 * std::sqrt(gx * gx + gy * gy), 1.0f);
          for (int c = 0; c < 3; ++c) rgb[c] = src[c] + op * (mag * cc[c] - src[c]);
          alpha = vis(mag * op);
          break;
        }
        case 7: {
          // Opacity sets the distance here, not a mix. At full opacity a difference of 0.2 between
          // the left and right neighbours shifts the sample by 0.5 * 0.2 * 100 = 10 cells.
          const float k = 100 * op;
          const float fx = float(x) + 0.5f * (field(std::int64_t(x) + 1, y, false) - field(std::int64_t(x) - 1, y, false)) * k;
          const float fy = float(y) + 0.5f * (field(x, std::int64_t(y) + 1, false) - field(x, std::int64_t(y) - 1, false)) * k;
          // The shifted point rarely falls on a cell centre, so four source pixels are blended by
          // its fractional part. Points beyond the image take the edge pixels, because src_at
          // clamps.
          const float x0 = std::floor(fx), y0 = std::floor(fy);
          const float tx = clampf(fx - x0, 0, 1), ty = clampf(fy - y0, 0, 1);
          const auto ix = std::int64_t(x0), iy = std::int64_t(y0);
          for (int c = 0; c < 3; ++c) {
            const float top = src_at(ix, iy, c) + (src_at(ix + 1, iy, c) - src_at(ix, iy, c)) * tx;
            const float bottom = src_at(ix, iy + 1, c) + (src_at(ix + 1, iy + 1, c) - src_at(ix, iy + 1, c)) * tx;
            rgb[c] = top + (bottom - top) * ty;
          }
          alpha = vis(vv);
          break;
        }
        case 8: {
          const bool fu = s.relief_from_u;
          const float hc = field(x, y, fu);
          const float hl = field(std::int64_t(x) - 1, y, fu), hr = field(std::int64_t(x) + 1, y, fu);
          const float ht = field(x, std::int64_t(y) - 1, fu), hb = field(x, std::int64_t(y) + 1, fu);
          const float q = std::max(9 * s.relief_height, 0.001f);
          // Treats the chosen field as a height map and tilts the normal against its slope. With
          // nz at 1 the length is at least 1, so the division below is always defined.
          float nx = -0.5f * (hr - hl) * q, ny = -0.5f * (hb - ht) * q, nz = 1;
          const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
          nx /= len, ny /= len, nz /= len;
          const float ce = std::cos(s.light_elevation);
          const float lx = std::cos(s.light_angle) * ce, ly = std::sin(s.light_angle) * ce,
                      lz = std::sin(s.light_elevation);
          const float shade =
              clampf(s.relief_ambient + std::max(nx * lx + ny * ly + nz * lz, 0.0f) * s.light_strength, 0, 1);
          for (int c = 0; c < 3; ++c) {
            // Even the lowest areas keep 0.35 of the tint before shading, so the hollows don't
            // fall to black by height alone.
            const float relief = clampf(cc[c] * (0.35f + 0.65f * hc) * shade, 0, 1);
            rgb[c] = src[c] + op * (relief - src[c]);
          }
          alpha = vis(hc * op);
          break;
        }
        default:  // 0, and the names without a map of their own
          rgb[0] = rgb[1] = rgb[2] = vv;
          alpha = vis(vv);
          break;
      }
      // Inverts the colour after the mode has finished; alpha is not touched.
      if (s.invert_output)
        for (float& c : rgb) c = 1 - c;
      // Rounds first and clamps before the narrowing cast, so a value slightly outside 0 to 1
      // saturates and does not wrap around.
      auto byte = [](float v) { return std::uint8_t(std::clamp<long>(std::lround(v * 255.0f), 0, 255)); };
      for (int c = 0; c < 3; ++c) out[i * 4 + c] = byte(rgb[c]);
      out[i * 4 + 3] = byte(alpha);
    }
  });
  return out;
}

Result<Bytes> simulate_reaction_diffusion_cpu(const Bytes& source, const ReactionSettings& s,
                                              ReactionCheckpoints* checkpoints,
                                              const std::function<bool()>& cancelled) {
  auto run = run_reaction_simulation(s, source, checkpoints, cancelled);
  if (!run.ok()) return Err{run.error()};
  return map_reaction_output(s, run->cells, source);
}

namespace {

// Packs each pixel into one 32-bit word for the resampler and back. The pixel bytes must fill w *
// h words exactly, because the copy in is sized by the bytes and not by the vector.
Bytes triangle_resize(const Bytes& pixels, std::uint32_t w, std::uint32_t h, std::uint32_t ow, std::uint32_t oh) {
  std::vector<std::uint32_t> in(std::size_t(w) * h), out(std::size_t(ow) * oh);
  std::memcpy(in.data(), pixels.data(), pixels.size());
  gpu::triangle_resize_cpu({w, h, ow, oh}, in.data(), out.data());
  Bytes bytes(out.size() * 4);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

// A software adapter runs the simulation's many small dispatches far slower than the CPU walk
// (about 20 times at 768² on lavapipe), so the record's GPU lane is for hardware adapters.
bool reaction_gpu_lane_pays_off() {
  const auto& adapter = gpu::shared_gpu_context();
  if (!adapter.ok()) return false;
  return adapter->device_type != gpu::DeviceType::Cpu ||
         gpu::test_seam::faults().software_adapter_takes_slow_lanes.load();
}

}  // namespace

// The host entry: checks the input, picks a grid size, simulates on the device or the CPU, and
// resamples back if the grid was reduced. An empty image gives empty output and not an error.
Result<Bytes> run_reaction_diffusion_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const ReactionDiffusionParameters& parameters) {
  if (width == 0 || height == 0) return Bytes{};
  // Widened before multiplying, so large dimensions don't overflow 32 bits and slip past the size
  // test.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Reaction-Diffusion input size mismatch: expected " + std::to_string(expected) + " bytes (" +
               std::to_string(width) + "x" + std::to_string(height) + " RGBA), got " +
               std::to_string(pixels.size())};
  // A cancelled render answers so rather than handing its input back as a result.
  if (auto c = check_render_cancelled("reaction_diffusion cancelled"); !c.ok()) return Err{c.error()};
  const auto [sw, sh] = reaction_simulation_size(width, height, parameters.simulationResolution);
  const ReactionSettings settings = resolve_reaction_settings(parameters, sw, sh);
  const auto cancelled = render_cancel_test();
  auto simulate = [&](const Bytes& source) -> Result<Bytes> {
    if (parameters.useGpu && reaction_gpu_lane_pays_off()) {
      auto on_device = simulate_reaction_diffusion_gpu(source, settings, &ReactionCheckpoints::shared(), cancelled);
      if (on_device.ok()) return std::move(on_device->pixels);
      // A cancelled run ends here. Falling through would start the CPU walk for a render nobody is
      // waiting for.
      if (is_render_cancelled_error(on_device.error())) return Err{on_device.error()};
      // No device, a grid over its binding limit or a failed read-back: the CPU walk draws it.
    }
    return simulate_reaction_diffusion_cpu(source, settings, &ReactionCheckpoints::shared(), cancelled);
  };
  if (sw == width && sh == height) return simulate(pixels);
  auto grid = simulate(triangle_resize(pixels, width, height, sw, sh));
  if (!grid.ok()) return grid;
  return triangle_resize(*grid, sw, sh, width, height);
}

// Applies the same device test as the recording entry below, so a frame is not planned around a
// kernel that would then decline. Parameters that can't be read answer false.
bool reaction_diffusion_resident(const json::Value& parameters) {
  auto record = reaction_diffusion_parameters_from_value(parameters);
  return record.ok() && record->useGpu && reaction_gpu_lane_pays_off();
}

Result<ResidentKernelOutput> record_reaction_diffusion_kernel(const ReactionDiffusionParameters& parameters,
                                                              const ResidentKernelCall& call) {
  const std::uint32_t width = call.width, height = call.height;
  // An empty output tells the caller that nothing was recorded. A missing settle callback also
  // declines, since the source could not be read back without it.
  if (!parameters.useGpu || !reaction_gpu_lane_pays_off() || !call.settle) return ResidentKernelOutput{};
  if (auto c = check_render_cancelled("reaction_diffusion cancelled"); !c.ok()) return Err{c.error()};
  // The source's bytes key the checkpoints and feed the CPU walk should the lane fail: the frame
  // so far is finished and read back first.
  auto settled = call.settle();
  if (!settled.ok()) return Err{settled.error()};
  auto read = gpu::download_layer_pixels(call.ctx, call.input, call.input->size(), width, height);
  if (!read.ok()) return Err{read.error()};
  const Bytes source(std::move(*read));
  // Puts pixels drawn on the host back on the device, so the paths that end on the CPU also hand
  // over a full-size layer buffer.
  const auto upload = [&](const Bytes& pixels) -> Result<ResidentKernelOutput> {
    auto buffer = gpu::upload_layer_buffer(call.ctx, pixels);
    if (!buffer.ok()) return Err{buffer.error()};
    return ResidentKernelOutput(gpu::GpuLayerBuffer{*buffer, width, height});
  };
  const auto [sw, sh] = reaction_simulation_size(width, height, parameters.simulationResolution);
  if (sw != width || sh != height) {
    // A reduced grid is resampled on the host both ways, through the CPU entry's own lane.
    auto drawn = run_reaction_diffusion_effect(source, width, height, parameters);
    if (!drawn.ok()) return Err{drawn.error()};
    return upload(*drawn);
  }
  const ReactionSettings settings = resolve_reaction_settings(parameters, sw, sh);
  const auto cancelled = render_cancel_test();
  // The callback captures `lane` itself, so it must be called while this variable is alive and
  // must not be used through a copy. After each settle the old encoder has been handed over, and
  // further passes have to go to the new one it stores.
  ReactionLane lane{*settled, [&]() -> Status<> {
                      auto next = call.settle();
                      if (!next.ok()) return Err{next.error()};
                      lane.encoder = *next;
                      return ok_unit;
                    }};
  auto grid = record_reaction_diffusion_lane(call.ctx, call.registry, source, call.input, settings,
                                             &ReactionCheckpoints::shared(), cancelled, lane);
  if (grid.ok()) return ResidentKernelOutput(gpu::GpuLayerBuffer{grid->out, width, height});
  // Only a cancellation is passed on; other failures are met by the CPU walk from the same source
  // and settings.
  if (is_render_cancelled_error(grid.error())) return Err{grid.error()};
  // A grid over the binding limit or a failed read-back: the CPU walk draws it.
  auto drawn = simulate_reaction_diffusion_cpu(source, settings, &ReactionCheckpoints::shared(), cancelled);
  if (!drawn.ok()) return Err{drawn.error()};
  return upload(*drawn);
}

}  // namespace qv::effects
