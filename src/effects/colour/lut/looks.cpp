/*
 * Maps a preset name to a finished colour table. The name's position in kBuiltinLooks picks the
 * once flag, the table slot and the case in the recipe switch, so the list and the cases must keep
 * the same order. Filling a table runs that recipe at each grid point, and each recipe clamps its
 * result to 0 to 1 before returning it.
 */
#include "effects/colour/lut/looks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace qv::effects {

namespace {

using C = std::array<float, 3>;

// An S-curve that holds 0.5 in place and steepens as k grows. The ends are approached, not
// reached: with k = 1.15, input 1 gives 0.5 + 0.5 * tanh(1.15), about 0.909, and input 0 about
// 0.091.
float curve(float v, float k) {
  const float t = (v - 0.5f) * k;
  return 0.5f + 0.5f * std::tanh(t + t);
}
// Works out as c + min(v, 1) * f * (1 - c): a lift towards 1 weighted by the untoned value v, so
// nothing is lifted at v = 0.
float fade(float c, float v, float f) { return c + std::min(v, 1.0f) * ((c * (1 - f) + f) - c); }
float clamp1(float v) { return std::clamp(v, 0.0f, 1.0f); }
float lum(const C& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
void clamp_all(C& c) {
  for (float& v : c) v = clamp1(v);
}
// The luma is taken once, before the loop, since changing one channel would shift it for the next.
// An s above 1 can push channels outside 0 to 1.
void saturate(C& c, float s) {
  const float l = lum(c);
  for (float& v : c) v = l + (v - l) * s;
}
// The usual first step: each channel through the curve and its fade, clamped.
C toned(const C& x, float k, const C& f) {
  C c;
  for (int i = 0; i < 3; ++i) c[i] = clamp1(fade(curve(x[i], k), x[i], f[i]));
  return c;
}
C toned(const C& x, float k, float f = 0) { return toned(x, k, C{f, f, f}); }

C look(std::size_t which, const C& x) {
  switch (which) {
    case 0: {  // kodakPortra400
      C c = toned(x, 1.15f, 0.04f);
      // s weights the shadows and h the highlights, both fixed before c changes: at l = 0.25 they
      // are about 0.65 and 0.125, so red gains about 0.0285.
      const float l = lum(c), s = std::pow(1 - l, 1.5f), h = std::pow(l, 1.5f);
      c[0] += 0.04f * s + 0.02f * h, c[1] += -0.01f * s + 0.005f * h, c[2] += -0.03f * s + 0.03f * h;
      clamp_all(c);
      saturate(c, 0.92f);
      clamp_all(c);
      return c;
    }
    case 1: {  // kodakTriX400
      const float v = clamp1(curve(0.3f * x[0] + 0.59f * x[1] + 0.11f * x[2], 1.55f));
      return {v, v, v};
    }
    case 2: {  // fujiVelvia50
      C c = toned(x, 1.35f);
      saturate(c, 1.35f);
      c[0] -= 0.005f, c[1] += 0.02f, c[2] += 0.015f;
      clamp_all(c);
      return c;
    }
    case 3: {  // fujiPro400H
      C c = toned(x, 1.05f, 0.05f);
      const float q = lum(c) * lum(c);
      c[0] = clamp1(c[0] - 0.02f * q);
      c[2] += 0.04f * q, c[1] += 0.005f;
      clamp_all(c);
      saturate(c, 0.88f);
      clamp_all(c);
      return c;
    }
    case 4: {  // lomoColor100
      C c = toned(x, 1.25f);
      const float l = lum(c), s = (1 - l) * (1 - l), h = l * l;
      c[0] += 0.04f * h - 0.01f * s, c[1] += 0.01f * h, c[2] += 0.03f * s - 0.02f * h;
      clamp_all(c);
      saturate(c, 1.2f);
      clamp_all(c);
      return c;
    }
    case 5: {  // bleachBypass
      C c = toned(x, 1.45f);
      saturate(c, 0.35f);
      clamp_all(c);
      return c;
    }
    case 6: {  // cinestill800T
      C c = toned(x, 1.2f, C{0.06f, 0.04f, 0.02f});
      const float l = lum(c), s = std::pow(1 - l, 1.3f), h = std::pow(l, 1.5f);
      c[0] += 0.06f * s, c[1] += 0.02f * s, c[2] += 0.04f * h + 0.02f * s;
      clamp_all(c);
      saturate(c, 1.05f);
      clamp_all(c);
      return c;
    }
    case 7: {  // vintageCyanotype
      const float v = 0.2126f * x[0] + 0.7152f * x[1] + 0.0722f * x[2];
      const float c = clamp1(fade(curve(v, 1.15f), v, 0.02f));
      return {clamp1(0.77f * c + 0.01f), clamp1(0.77f * c + 0.09f), clamp1(0.62f * c + 0.29f)};
    }
    case 8: {  // polaroid600
      C c = toned(C{x[0] * 0.9f + 0.1f, x[1] * 0.92f + 0.08f, x[2] * (0.95f - 0.1f) + 0.1f}, 0.95f);
      c[2] = clamp1(c[2] + 0.02f);
      c[0] += 0.03f, c[1] -= 0.01f;
      clamp_all(c);
      saturate(c, 0.78f);
      clamp_all(c);
      return c;
    }
    default: {  // dayForNight
      C c{std::min(x[0] * 0.45f, 1.0f), std::min(x[1] * 0.55f + 0.02f, 1.0f), std::min(x[2] * 0.85f + 0.06f, 1.0f)};
      saturate(c, 0.55f);
      for (float& v : c) v = clamp1(curve(v, 1.05f));
      return c;
    }
  }
}

CubeLut generate(std::size_t which) {
  constexpr std::uint32_t n = 17;
  CubeLut lut;
  lut.kind = CubeLutKind::Cube3d;
  lut.size = n;
  lut.title = std::string(kBuiltinLooks[which].title);
  lut.rows.reserve(n * n * n);
  // Red is the innermost loop to keep the .cube row order, so point (r, g, b) sits at row r + 17 *
  // g + 289 * b. Dividing by 16 puts the last step at exactly 1.
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r) lut.rows.push_back(look(which, C{r / 16.0f, g / 16.0f, b / 16.0f}));
  return lut;
}

}  // namespace

const CubeLut* builtin_lut_look(std::string_view preset) {
  constexpr std::size_t kCount = std::size(kBuiltinLooks);
  static std::once_flag once[kCount];
  static CubeLut tables[kCount];
  for (std::size_t i = 0; i < kCount; ++i)
    if (kBuiltinLooks[i].preset == preset) {
      // A flag for each table lets different looks build at the same time, while callers of the
      // same look wait for it to be filled.
      std::call_once(once[i], [i] { tables[i] = generate(i); });
      return &tables[i];
    }
  return nullptr;
}

}  // namespace qv::effects
