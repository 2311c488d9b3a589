/*
 * Redraws an image as flat or pyramid-shaded triangles. Seeded draws place the points, uniformly,
 * spread apart or drawn to edges; four corners outside the frame join them, and the Delaunay
 * triangles of the whole set are searched for each pixel. The triangle found gives the pixel the
 * input colour at its centroid, and shading and edge lines go over that. The points must keep
 * their order after triangulation, because triangles are indices into them.
 */
#include "effects/filter/triangulation.hpp"

#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/chacha12.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TriangulationParameters*) {
  using R = TriangulationParameters;
  static const json::RecordDesc d = json::record<R>(
      "TriangulationParameters",
      {json::lenient<&R::pointCount>("pointCount").defaulted(),
       json::field<&R::distribution>("distribution").defaulted(),
       json::field<&R::edgeBiasStrength>("edgeBiasStrength").defaulted(),
       json::field<&R::edgeLines>("edgeLines").defaulted(), json::field<&R::edgeColor>("edgeColor").defaulted(),
       json::field<&R::style>("style").defaulted(), json::field<&R::depth>("depth").defaulted(),
       json::field<&R::lightAngle>("lightAngle").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<TriangulationParameters, json::JsonError> triangulation_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TriangulationParameters>(parameters);
}

namespace {

// Draws as the effect defines them on the seeded generator: 64 bits, low word first.
struct TriangulationDraws {
  ChaCha12 rng;
  // The top 52 of 64 bits over 2^52 give a fraction below 1, so the result stays under the bound:
  // a high word of 0x80000000 and a low word of 0 with bound 800 give 400.
  double below(double bound) {
    const std::uint64_t lo = rng.next_u32(), hi = rng.next_u32();
    return bound * (double((hi << 32 | lo) >> 12) / 4503599627370496.0);
  }
  double unit() { return double(rng.next_u32() >> 8) / 16777216.0; }
};

std::vector<TriangulationPoint> uniform_points(TriangulationDraws& d, std::uint32_t n, double w, double h) {
  std::vector<TriangulationPoint> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = d.below(w);
    out.push_back({x, d.below(h)});
  }
  return out;
}

// Takes the farthest of ten candidates, measured to the nearest point already kept, so points
// spread out without a guaranteed spacing. Each candidate is checked against every kept point, so
// the cost grows with the square of n.
std::vector<TriangulationPoint> best_candidate_points(TriangulationDraws& d, std::uint32_t n, double w, double h) {
  std::vector<TriangulationPoint> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    TriangulationPoint kept{};
    double kept_distance = -1;
    for (int c = 0; c < 10; ++c) {
      const double x = d.below(w), y = d.below(h);
      double nearest = std::numeric_limits<double>::infinity();
      for (const auto& p : out) nearest = std::min(nearest, (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y));
      // With no points yet every distance is infinite, so the first candidate stays, though all
      // ten are still drawn.
      if (c == 0 || nearest > kept_distance) kept = {x, y}, kept_distance = nearest;
    }
    out.push_back(kept);
  }
  return out;
}

// Draws uniform positions and keeps each with a probability that rises with the Sobel magnitude
// there. The input must hold w x h RGBA pixels.
std::vector<TriangulationPoint> edge_biased_points(TriangulationDraws& d, std::uint32_t n, const Bytes& input,
                                                   std::uint32_t w, std::uint32_t h, float strength) {
  std::vector<float> luma(std::size_t(w) * h);
  for (std::size_t i = 0; i < luma.size(); ++i)
    luma[i] = 0.299f * input[4 * i] + 0.587f * input[4 * i + 1] + 0.114f * input[4 * i + 2];
  std::vector<float> magnitude(luma.size());
  float most = 0;
  auto at = [&](std::int64_t x, std::int64_t y) {
    x = std::clamp<std::int64_t>(x, 0, w - 1), y = std::clamp<std::int64_t>(y, 0, h - 1);
    return luma[std::size_t(y) * w + std::size_t(x)];
  };
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      const float gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y) -
                       at(x - 1, y + 1);
      const float gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1) -
                       at(x + 1, y - 1);
      const float m = std::sqrt(gx * gx + gy * gy);
      magnitude[std::size_t(y) * w + std::size_t(x)] = m;
      most = std::max(most, m);
    }
  // A picture without edges has nothing to steer by; this also keeps the division by most below
  // away from 0.
  if (most < 1) return uniform_points(d, n, w, h);
  const float g = std::clamp(strength, 0.0f, 1.0f);
  std::vector<TriangulationPoint> out;
  // The cap ends the loop when few pixels accept, so fewer than n points, even none, can come
  // back.
  for (std::uint64_t tries = 0; tries < 50ull * n && out.size() < n; ++tries) {
    const double x = d.below(w), y = d.below(h), u = d.unit();
    const std::size_t px = std::min<std::size_t>(std::size_t(x), w - 1), py = std::min<std::size_t>(std::size_t(y), h - 1);
    // With g = 0.8 and half the greatest magnitude, a point is kept with probability 0.2 + 0.4 =
    // 0.6.
    if (u < double((1 - g) + g * magnitude[py * w + px] / most)) out.push_back({x, y});
  }
  return out;
}

struct Vec3f {
  float x, y, z;
};
Vec3f unit3f(Vec3f v) {
  const float len = std::max(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-6f);
  return {v.x / len, v.y / len, v.z / len};
}

}  // namespace

std::vector<TriangulationPoint> triangulation_seed_points(const TriangulationParameters& params, const Bytes& input,
                                                          std::uint32_t width, std::uint32_t height) {
  const std::uint32_t n = std::clamp<std::uint32_t>(params.pointCount, 3, kTriangulationMaxPoints);
  TriangulationDraws d{ChaCha12(params.seed)};
  if (params.distribution == "poisson") return best_candidate_points(d, n, width, height);
  if (params.distribution == "edge_biased") return edge_biased_points(d, n, input, width, height, params.edgeBiasStrength);
  return uniform_points(d, n, width, height);
}

Result<std::vector<DelaunayTriangle>> triangulate_with_frame_corners(std::vector<TriangulationPoint>& points,
                                                                     std::uint32_t width, std::uint32_t height) {
  const double w = width, h = height;
  // The corners lie one pixel outside the frame, so triangles reach over the border pixels. They
  // go in after the seed points, and the caller's own vector is extended because the triangles
  // index it.
  points.insert(points.end(), {{-1, -1}, {w + 1, -1}, {-1, h + 1}, {w + 1, h + 1}});
  return delaunay_triangles(points);
}

Result<Bytes> apply_triangulation_effect(const Bytes& input, std::uint32_t width, std::uint32_t height,
                                         const TriangulationParameters& params) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (input.size() != expected)
    return Err{"Triangulation: image size mismatch (" + std::to_string(input.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return input;
  std::vector<TriangulationPoint> points = triangulation_seed_points(params, input, width, height);
  // The edge-biased draw can end with too few points; the image is then left as it is.
  if (points.size() <= 2) return input;
  auto triangles = triangulate_with_frame_corners(points, width, height);
  if (!triangles.ok() || triangles->empty()) return input;

  const bool pyramids = (params.style == "pyramids" || params.style == "pyramid");
  const float depth = std::clamp(params.depth, 0.0f, 1.0f);
  const float a = params.lightAngle * (3.14159265358979f / 180.0f);
  // y is negated because rows grow downwards: 90 degrees gives about (0, -0.84, 0.54), light from
  // the side of row 0.
  const Vec3f light = unit3f({std::cos(a), -std::sin(a), 0.65f});
  // Halfway between the light and a viewer at (0, 0, 1), for the highlight.
  const Vec3f half = unit3f({light.x, light.y, light.z + 1});
  const auto& tris = *triangles;
  Bytes out(input.size());
  tbb::parallel_for(std::uint32_t(0), height, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const float pxf = float(x) + 0.5f, pyf = float(y) + 0.5f;
      const double px = pxf, py = pyf;
      std::uint8_t* o = &out[(std::size_t(y) * width + x) * 4];
      const DelaunayTriangle* found = nullptr;
      for (const DelaunayTriangle& t : tris) {
        const auto &A = points[t[0]], &B = points[t[1]], &C = points[t[2]];
        auto sign = [&](const TriangulationPoint& u, const TriangulationPoint& v) {
          return (px - v[0]) * (u[1] - v[1]) - (u[0] - v[0]) * (py - v[1]);
        };
        const double s1 = sign(A, B), s2 = sign(B, C), s3 = sign(C, A);
        const bool negative = s1 < 0 || s2 < 0 || s3 < 0, positive = s1 > 0 || s2 > 0 || s3 > 0;
        // Signs that do not mix mean inside, whichever way the triangle winds. Zero counts as
        // inside, so a pixel centre on a shared edge goes to the earlier triangle in the list.
        if (!(negative && positive)) {
          found = &t;
          break;
        }
      }
      if (!found) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      const auto &A = points[(*found)[0]], &B = points[(*found)[1]], &C = points[(*found)[2]];
      const double cx = (A[0] + B[0] + C[0]) / 3, cy = (A[1] + B[1] + C[1]) / 3;
      // A triangle with frame corners can have its centroid outside: x of -1, -1 and 0.5 average
      // -0.5, which becomes column 0.
      const std::size_t sx = std::size_t(std::min(std::max(cx, 0.0), double(width - 1)));
      const std::size_t sy = std::size_t(std::min(std::max(cy, 0.0), double(height - 1)));
      const std::uint8_t* base = &input[(sy * width + sx) * 4];
      float rgb[3] = {float(base[0]), float(base[1]), float(base[2])};
      if (pyramids && depth > 0) {
        const double denom = (B[1] - C[1]) * (A[0] - C[0]) + (C[0] - B[0]) * (A[1] - C[1]);
        // denom is twice the signed area; a sliver near 0 keeps its flat colour.
        if (std::abs(denom) >= 1e-9) {
          const double wa = ((B[1] - C[1]) * (px - C[0]) + (C[0] - B[0]) * (py - C[1])) / denom;
          const double wb = ((C[1] - A[1]) * (px - C[0]) + (A[0] - C[0]) * (py - C[1])) / denom;
          const double wc = 1 - wa - wb;
          const double gax = (B[1] - C[1]) / denom, gay = (C[0] - B[0]) / denom;
          const double gbx = (C[1] - A[1]) / denom, gby = (A[0] - C[0]) / denom;
          // Starts from the gradient of wc, which is minus the other two since the weights sum to
          // 1. The smallest weight picks the facet: 0.1, 0.3, 0.6 for A, B, C is the one along BC,
          // and the three meet at the centroid.
          double gx = -(gax + gbx), gy = -(gay + gby);
          if (wa <= wb && wa <= wc) gx = gax, gy = gay;
          else if (wb <= wc) gx = gbx, gy = gby;
          auto len = [](const TriangulationPoint& p, const TriangulationPoint& q) {
            return std::hypot(p[0] - q[0], p[1] - q[1]);
          };
          const double s = std::max((len(A, B) + len(B, C) + len(C, A)) / 3, 1.0);
          // Weight gradients shrink as the triangle grows, and the mean side length makes up for
          // it: at depth 1 an equilateral triangle of side 100 slopes 3 x 110 / 86.6 = 3.81, and
          // so does one of side 200.
          const float k = float(depth * s * 1.1);
          const Vec3f n = unit3f({-3 * k * float(gx), -3 * k * float(gy), 1});
          const float rim = std::clamp(3 * float(std::min({wa, wb, wc})), 0.0f, 1.0f);
          const float shade = 0.45f + 0.55f * std::max(n.x * light.x + n.y * light.y + n.z * light.z, 0.0f) +
                              0.08f * depth * std::pow(rim, 1.5f);
          const float spec = std::pow(std::max(n.x * half.x + n.y * half.y + n.z * half.z, 0.0f), 30.0f) * depth * 0.45f;
          // At depth 1 shade can reach 1.08 and the highlight adds up to 114.75, so the sum can
          // pass 255.
          for (float& c : rgb) c = std::clamp(c * shade + spec * 255, 0.0f, 255.0f);
        }
      }
      // 255 + 0.5 floors to 255, so the cast fits a byte. Alpha is the centroid pixel's, not the
      // pixel's own.
      std::uint8_t result[4] = {std::uint8_t(std::floor(rgb[0] + 0.5f)), std::uint8_t(std::floor(rgb[1] + 0.5f)),
                                std::uint8_t(std::floor(rgb[2] + 0.5f)), base[3]};
      if (params.edgeLines) {
        auto segment_distance = [&](const TriangulationPoint& p, const TriangulationPoint& q) {
          const double dx = q[0] - p[0], dy = q[1] - p[1], l2 = dx * dx + dy * dy;
          if (std::sqrt(l2) < 1e-6) return std::hypot(px - p[0], py - p[1]);
          const double t = std::clamp(((px - p[0]) * dx + (py - p[1]) * dy) / l2, 0.0, 1.0);
          return std::hypot(px - (p[0] + t * dx), py - (p[1] + t * dy));
        };
        // Both triangles at a shared edge test it, so a line covers 0.7 pixels on each side.
        if (std::min({segment_distance(A, B), segment_distance(B, C), segment_distance(C, A)}) < 0.7)
          std::copy(params.edgeColor.begin(), params.edgeColor.end(), result);
      }
      std::copy(result, result + 4, o);
    }
  });
  return out;
}

Result<CpuEffectOutput> run_triangulation_cpu(const CpuEffectCall& call, const TriangulationParameters& params) {
  auto out = apply_triangulation_effect(call.pixels, call.width, call.height, params);
  if (!out.ok()) return Err{out.error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

}  // namespace qv::effects
