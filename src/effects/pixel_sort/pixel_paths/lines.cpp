/*
 * Sorts pixels into displaced parallel lines. `bucket_lines` rotates each pixel into a coordinate
 * along the angle and one across it, subtracts the caller's displacement from the latter and
 * rounds to a line number. The rain and sweep builders differ only in that displacement function.
 */
#include "effects/pixel_sort/pixel_paths/lines.hpp"

#include <cmath>
#include <limits>

#include "effects/pixel_sort/pixel_paths/bins.hpp"
#include "effects/pixel_sort/pixel_paths/noise_tables.hpp"

namespace qv::effects::pixel_paths {

namespace {

// One pass in row-major order: line round(across - displacement(along)), key along.
template <class Displacement>
GeneratedPaths bucket_lines(float angle, std::uint32_t width, std::uint32_t height, Displacement displacement) {
  // Without a pixel, lo and hi would keep their start values and hi - lo would overflow.
  if (width == 0 || height == 0) return {};
  const float c = std::cos(angle), sn = std::sin(angle);
  const std::size_t n = std::size_t(width) * height;
  std::vector<std::int64_t> line(n);
  std::vector<float> key(n);
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      // Angle 0 gives along = x and across = y, so lines are rows read left to right.
      const float along = c * float(x) + sn * float(y), across = c * float(y) - sn * float(x);
      const float v = across - displacement(along);
      line[i] = std::abs(v) < 1e15f ? std::int64_t(std::round(v)) : 0;
      key[i] = along;
      lo = std::min(lo, line[i]);
      hi = std::max(hi, line[i]);
    }
  // Line numbers may be negative, so bins are offset by lo: lines -3..4 need 8 bins, and -3 lands
  // in bin 0.
  std::vector<std::vector<BinEntry<float>>> bins(std::size_t(hi - lo + 1));
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      bins[std::size_t(line[i] - lo)].push_back({key[i], std::int32_t(x), std::int32_t(y)});
    }
  return bins_to_paths(bins);
}

}  // namespace

GeneratedPaths build_rain_lines(const RainLines& p, std::uint32_t width, std::uint32_t height) {
  const NoiseSource noise = make_noise_source(p.seed);
  const float scale = std::max(p.noise_scale, 1.0f);
  return bucket_lines(p.angle, width, height,
                      [&](float along) { return float(perlin2(noise, double(along / scale), 0.0)) * p.amplitude; });
}

GeneratedPaths build_sweep_lines(const SweepLines& p, std::uint32_t width, std::uint32_t height) {
  const float c = std::abs(std::cos(p.angle)), sn = std::abs(std::sin(p.angle));
  const float extent = std::max(c * float(width) + sn * float(height), c * float(height) + sn * float(width));
  // At angle 0 a 400 x 300 image has extent 400, so strength 50 gives k = 200.
  const float k = std::max(extent, 1.0f) * p.strength / 100;
  // Written so that NaN also falls back to 0.05; a positive exponent keeps the bend 0 at the
  // centre.
  const float e = p.exponent >= 0.05f ? p.exponent : 0.05f;
  return bucket_lines(p.angle, width, height, [&](float along) {
    const float q = along - p.origin * 0.5f;
    const float bend = std::pow(std::abs(q), e) * k;
    return p.mirror ? bend : (q < 0 ? -bend : q > 0 ? bend : 0.0f);
  });
}

}  // namespace qv::effects::pixel_paths
