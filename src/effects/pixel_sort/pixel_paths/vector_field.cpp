/*
 * Evaluates a field at a point by dispatching on its kind to one of the sample_kind overloads. The
 * analytic kinds compute a direction from the position and image size, the noise kinds from
 * fbm_value, and the stored kinds by mixing a grid of vectors. Many kinds return a unit vector, or
 * a zero vector where there is no usable direction; sampled and custom fields pass on their
 * vectors without scaling. A snapped field samples its inner field through sample_field again, so
 * fields can nest.
 */
#include "effects/pixel_sort/pixel_paths/vector_field.hpp"

#include <algorithm>
#include <cmath>

namespace qv::effects::pixel_paths {

namespace {

Vec2 normalised(Vec2 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y);
  // Too short to have a reliable direction; the zero vector also avoids dividing by zero.
  if (len < 1e-6f) return {};
  return {v.x / len, v.y / len};
}

// A vector stored at each integer position, mixed bilinearly; outside the image the edge repeats.
Vec2 bilinear(const std::vector<Vec2>& grid, std::uint32_t width, std::uint32_t height, float x, float y) {
  // A grid smaller than its stated size would be read past its end, so it yields zero.
  if (width == 0 || height == 0 || grid.size() < std::size_t(width) * height) return {};
  const auto axis = [](float p, std::uint32_t n, std::uint32_t& i0, std::uint32_t& i1, float& t) {
    const float f = std::floor(p);
    // Clamped before the unsigned cast. In a grid 10 wide, 2.25 mixes cells 2 and 3 with weight
    // 0.25, -3 gives cell 0 alone and 15 gives cell 9 alone.
    const float c = std::clamp(f, 0.0f, float(n - 1));
    i0 = std::uint32_t(c);
    i1 = std::min(i0 + 1, n - 1);
    t = std::clamp(p - float(i0), 0.0f, 1.0f);
  };
  std::uint32_t i0, i1, j0, j1;
  float tx, ty;
  axis(x, width, i0, i1, tx);
  axis(y, height, j0, j1, ty);
  const auto at = [&](std::uint32_t i, std::uint32_t j) { return grid[std::size_t(j) * width + i]; };
  const Vec2 a = at(i0, j0), b = at(i1, j0), c = at(i0, j1), d = at(i1, j1);
  const Vec2 top{a.x + (b.x - a.x) * tx, a.y + (b.y - a.y) * tx};
  const Vec2 bottom{c.x + (d.x - c.x) * tx, c.y + (d.y - c.y) * tx};
  return {top.x + (bottom.x - top.x) * ty, top.y + (bottom.y - top.y) * ty};
}

}  // namespace

FbmNoise make_fbm_noise(std::uint32_t seed, std::int64_t octaves) {
  FbmNoise noise;
  noise.octaves = std::uint32_t(std::clamp<std::int64_t>(octaves, 1, 8));
  noise.sources = build_noise_permutation_tables(seed, noise.octaves);
  double sum = 0, a = noise.persistence;
  // Sums the same amplitudes fbm_value uses, starting at persistence and not at 1, so the scale
  // cancels their total. Persistence 0.5 with three octaves sums to 0.875 and gives a scale of
  // about 1.143.
  for (std::uint32_t i = 0; i < noise.octaves; ++i, a *= noise.persistence) sum += a;
  noise.scale = 1 / sum;
  return noise;
}

float fbm_value(const FbmNoise& noise, float u, float v) {
  double sum = 0, amplitude = noise.persistence;
  double px = noise.frequency * double(u), py = noise.frequency * double(v);
  // Never reads more tables than exist, even if octaves was set higher by hand.
  const std::uint32_t n = std::min<std::uint32_t>(noise.octaves, std::uint32_t(noise.sources.size()));
  for (std::uint32_t i = 0; i < n; ++i) {
    sum += amplitude * perlin2(noise.sources[i], px, py);
    px *= noise.lacunarity;
    py *= noise.lacunarity;
    amplitude *= noise.persistence;
  }
  return float(sum * noise.scale);
}

Vec2 sample_kind(const MagneticDipoleField& f, std::uint32_t w, std::uint32_t h, float x, float y) {
  constexpr float kWeights[6] = {+1, -1, +1, -1, -1, +1};  // pole B by sign, then pole A by sign
  // Capped at 2 so that 3 + sign stays inside the table.
  const auto sign = std::min<std::uint8_t>(std::uint8_t(f.sign), 2);
  const float wb = kWeights[sign], wa = kWeights[3 + sign];
  const float ax = x - f.ax * float(w), ay = y - f.ay * float(h);
  const float bx = x - f.bx * float(w), by = y - f.by * float(h);
  // Each pole contributes the offset divided by its squared length, so its pull falls off as 1 /
  // distance. The floor of 1 keeps it finite at the pole itself.
  const float ra = std::max(ax * ax + ay * ay, 1.0f), rb = std::max(bx * bx + by * by, 1.0f);
  return normalised({wa * ax / ra + wb * bx / rb, wa * ay / ra + wb * by / rb});
}

Vec2 sample_kind(const PerlinContourField& f, std::uint32_t, std::uint32_t, float x, float y) {
  const auto n = [&](float px, float py) { return fbm_value(f.noise, px / f.feature_size, py / f.feature_size); };
  const float gx = (n(x + 1, y) - n(x - 1, y)) * 0.5f;
  // The negative factor prepares the quarter turn below: a gradient of (3, 4) gives gx = 3 and gy
  // = -4 and returns (-0.8, 0.6), which runs along the contour.
  const float gy = (n(x, y + 1) - n(x, y - 1)) * -0.5f;
  const float len = std::sqrt(gx * gx + gy * gy);
  if (len < 1e-6f) return {};
  return {gy / len, gx / len};
}

Vec2 sample_kind(const KarmanStreetField& f, std::uint32_t w, std::uint32_t h, float x, float y) {
  const float wf = float(w), hf = float(h), m = std::max(wf, hf);
  const float spacing = std::max(f.spacing * m, 4.0f), radius = std::max(f.radius * m, 2.0f);
  const float c = std::cos(f.angle), s = std::sin(f.angle);
  const float cx = wf * 0.5f - s * (f.offset * m), cy = hf * 0.5f + c * (f.offset * m);
  // Enough vortices to cover half the diagonal either way, plus two spare. An 800 by 600 image
  // with spacing 50 gives n = 10 and i from -12 to 12.
  const auto n = std::int64_t(std::ceil(std::sqrt(wf * wf + hf * hf) * 0.5f / spacing));
  Vec2 v{c, s};
  const float r2 = radius * radius;
  for (std::int64_t i = -(n + 2); i <= n + 2; ++i) {
    const float dx = x - (cx + c * (spacing * float(i))), dy = y - (cy + s * (spacing * float(i)));
    const float d = dx * dx + dy * dy;
    // Beyond three radii the weight is below exp(-9), about 0.0001, so the vortex is skipped.
    if (d > 9 * r2) continue;
    const float g = std::exp(-d / r2);
    // Alternate vortices turn in opposite directions.
    const float spin = (i % 2 == 0) ? 1.0f : -1.0f;
    v.x -= spin * dy * g * f.strength;
    v.y += spin * dx * g * f.strength;
  }
  return normalised(v);
}

Vec2 sample_kind(const FlowObstacleField& f, std::uint32_t w, std::uint32_t h, float x, float y) {
  const float r = std::max(f.radius * float(std::max(w, h)), 1.0f);
  const float dx = x - f.cx * float(w), dy = y - f.cy * float(h);
  const float rho2 = dx * dx + dy * dy;
  // Zero inside the obstacle. Since r is at least 1, this also keeps rho2 from being zero in the
  // divisions below.
  if (r * r > rho2) return {};
  const float k = r * r / rho2, q = k * (dx * dx - dy * dy) / rho2, t = 2 * dx * dy / rho2;
  const float c = std::cos(f.angle), s = std::sin(f.angle);
  // Uniform flow plus the disturbance of a circular cylinder. At angle 0 the point straight above
  // the centre on the rim has q = -1 and flows along +x, while the front point has q = 1 and no
  // flow.
  return normalised({(1 - q) * c - t * (k * s), (q + 1) * s - t * (k * c)});
}

Vec2 sample_kind(const SpiralField& f, std::uint32_t w, std::uint32_t h, float x, float y) {
  const float dx = x - f.cx * float(w), dy = y - f.cy * float(h);
  const float r2 = dx * dx + dy * dy;
  if (r2 < 1) return {};
  const float r = std::sqrt(r2), ux = dx / r, uy = dy / r;
  const float pitch = std::clamp(f.tightness, -2.0f, 2.0f) * 0.7853982f;
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  // Mixes the outward and tangential directions by the pitch: tightness 0 circles the centre, 2
  // points straight out and -2 straight in.
  return normalised({ux * sp - uy * cp, ux * cp + uy * sp});
}

Vec2 sample_kind(const PointVortexField& f, std::uint32_t w, std::uint32_t h, float x, float y) {
  float a = 0, b = 0;
  for (const auto& [vx, vy, strength] : f.vortices) {
    const float dx = x - vx * float(w), dy = y - vy * float(h);
    // The added 1 keeps the weight finite at the vortex centre.
    const float k = strength / (dx * dx + dy * dy + 1);
    a += k * dx;
    b += k * dy;
  }
  const float m = std::sqrt(a * a + b * b);
  if (m < 1e-6f) return {};
  // The sum points away from or towards the vortices; a quarter turn makes it circulate round
  // them.
  return {-b / m, a / m};
}

Vec2 sample_kind(const PerlinField& f, std::uint32_t, std::uint32_t, float x, float y) {
  const float n = fbm_value(f.noise, x / f.feature_size, y / f.feature_size);
  // Noise of 0.25 becomes a quarter turn, so the vector is (0, 1).
  const float theta = (n * 3.1415927f) * 2;
  return {std::cos(theta), std::sin(theta)};
}

Vec2 sample_kind(const SampledVectorField& f, std::uint32_t, std::uint32_t, float x, float y) {
  return bilinear(f.vectors, f.width, f.height, x, y);
}

Vec2 sample_kind(const ImageDerivedField& f, std::uint32_t, std::uint32_t, float x, float y) {
  const Vec2 g = bilinear(f.gradient, f.width, f.height, x, y);
  const float len2 = g.x * g.x + g.y * g.y;
  if (len2 < 1e-12f) return {};
  const float len = std::sqrt(len2);
  const Vec2 n{g.x / len, g.y / len};
  // The gradient crosses edges; turned by a quarter it runs along lines of equal value.
  return f.isophote ? Vec2{-n.y, n.x} : n;
}

Vec2 sample_kind(const SnappedField& f, std::uint32_t w, std::uint32_t h, float x, float y) {
  if (!f.inner) return {};
  const Vec2 v = sample_field(*f.inner, w, h, x, y);
  // Near-zero vectors have no meaningful angle, and snapping would turn them into full unit
  // vectors.
  if (v.x * v.x + v.y * v.y < 1e-6f) return v;
  const float k = f.directions < 3 ? 2.0f : float(f.directions);
  const float step = 6.2831855f / k;
  // With 8 directions the step is 45 degrees, so 50 snaps to 45. Counts below 3 act as 2, which
  // leaves only left and right.
  const float theta = step * std::round(std::atan2(v.y, v.x) / step);
  return {std::cos(theta), std::sin(theta)};
}

Vec2 sample_kind(const CustomField& f, std::uint32_t w, std::uint32_t h, float x, float y) {
  // An unset function gives a zero vector instead of being called.
  return f.sample ? f.sample(w, h, x, y) : Vec2{};
}

Vec2 sample_field(const VectorField& field, std::uint32_t w, std::uint32_t h, float x, float y) {
  return std::visit([&](const auto& kind) { return sample_kind(kind, w, h, x, y); },
                    static_cast<const VectorField::variant&>(field));
}

}  // namespace qv::effects::pixel_paths
