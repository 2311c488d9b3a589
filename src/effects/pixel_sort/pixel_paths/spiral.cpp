// The spiral pattern: logarithmic (or polygonal) arms round a centre, from rings at pitch 0 to
// straight rays at +-2; arms crowding closer than about a pixel near the centre merge in groups
// of 2, 4, 8 ... with a seeded jitter so the merge boundaries do not form circles.
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/pixel_sort/pixel_paths/bins.hpp"
#include "effects/pixel_sort/pixel_paths/patterns.hpp"

namespace qv::effects::pixel_paths {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// fmod keeps the sign of its input, so negative angles are lifted by a turn: -pi/2 becomes 3 pi/2.
double into_turn(double a) {
  const double r = std::fmod(a, kTwoPi);
  return r < 0 ? r + kTwoPi : r;
}

// Each step is reversible on 32 bits, so different inputs never collide.
std::uint32_t arm_hash(std::uint32_t z) {
  z ^= z >> 16;
  z *= 0x7feb352du;
  z ^= z >> 15;
  z *= 0x846ca68bu;
  z ^= z >> 16;
  return z;
}

}  // namespace

// Bin 0 collects the core around the centre; ring or arm number n goes to bin n + 1. Outside the
// core a pixel gets an angle u and either a radius (rings) or a position s, in turns, whose
// fraction selects the arm.
GeneratedPaths build_spiral_paths(const SpiralPattern& p, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const double w = width, h = height;
  const double cx = double(p.centre_x) * w, cy = double(p.centre_y) * h;
  const double f = std::clamp(double(p.pitch), -2.0, 2.0) * (std::numbers::pi / 4);
  // Negative pitch is computed as the positive one with y flipped, and the flag is passed on to
  // bins_to_paths at the end.
  const bool mirror = f < 0;
  const double fx = std::max(cx, w - cx), fy = std::max(cy, h - cy);
  const double rmax = std::max(std::sqrt(fx * fx + fy * fy), 1.0);

  const bool polygonal = p.sides > 0;
  const std::uint32_t sides = p.sides == 1 ? 2 : std::min(p.sides, 360u);
  double a = 0, growth_turn = 0, side_angle = 0, phase0 = 0, growth_side = 0;
  if (polygonal) {
    side_angle = kTwoPi / sides;
    // The cap keeps pi/2 - a - side_angle/2 at 0.05 side_angle or more, so the sine of it used as
    // a divisor below cannot reach zero. For four sides the cap is about 0.707.
    a = std::min(std::abs(f), std::numbers::pi / 2 - 0.55 * side_angle);
    phase0 = side_angle / 2 - std::numbers::pi / 2 + a;
    growth_side = std::log(std::sin(std::numbers::pi / 2 - a + side_angle / 2) /
                           std::sin(std::numbers::pi / 2 - a - side_angle / 2));
    growth_turn = growth_side * sides;
  } else {
    a = std::min(std::abs(f), std::numbers::pi / 2);
    growth_turn = a >= std::numbers::pi / 2 - 1e-9 ? std::numeric_limits<double>::infinity() : kTwoPi * std::tan(a);
  }
  // With almost no outward growth an arm would circle nearly in place and the cotangent would blow
  // up, so such pitches use closed rings.
  const bool rings = std::min(a, std::abs(growth_turn)) < 0.001;
  // Chosen so that arms lie about two pixels apart at rmax. With rmax 100 and a = pi/2 there are
  // 314 arms and a spacing of 0.02 per pixel of radius.
  const auto arms = std::max<std::int64_t>(std::int64_t(std::round(rmax * std::sin(a) * std::numbers::pi)), 1);
  const double spacing = kTwoPi * std::sin(a) / double(arms);
  // Zero for straight rays, which makes s depend on the angle alone.
  const double cot = (a < std::numbers::pi / 2 - 1e-9 && !rings) ? 1 / std::tan(a) : 0;
  const double slope = std::tan(std::min(a, std::numbers::pi / 2 - 0.0001));
  const auto ring_limit = std::int64_t(std::ceil(rmax)) + 1;
  const int arm_bits = std::bit_width(std::uint64_t(arms));

  std::vector<std::vector<BinEntry<double>>> bins(std::size_t(rings ? ring_limit + 2 : arms + 1));
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto push = [&](std::size_t bin, double key) {
        bins[bin].push_back({key, std::int32_t(x), std::int32_t(y)});
      };
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, dym = mirror ? -dy : dy;
      const double r = std::sqrt(dx * dx + dy * dy);
      // Here the logarithm and the angle are too unstable to select an arm, so these pixels share
      // one bin ordered by angle.
      if (r < 0.75) {
        push(0, into_turn(std::atan2(dy, dx)));
        continue;
      }
      const double t = std::atan2(dym, dx);
      double u = 0, radius = 0, s = 0;
      if (!polygonal) {
        u = into_turn(t);
        if (rings)
          radius = r;
        else
          s = (cot * std::log(r) - u) / kTwoPi;
      } else {
        const auto j = std::min<std::uint32_t>(std::uint32_t(into_turn(t - phase0) / side_angle), sides - 1);
        const double b0 = phase0 + j * side_angle, b1 = (j + 1) * side_angle;
        const double den = std::sin(b1 - b0);
        const double rho = (dx * std::sin(b1) - dym * std::cos(b1)) / den;
        if (rho <= 1e-9) {
          push(0, into_turn(std::atan2(dy, dx)));
          continue;
        }
        const double side_length = std::sin(side_angle) * rho / std::sin(std::numbers::pi / 2 - a - side_angle / 2);
        u = j * side_angle;
        if (side_length > 1e-12)
          u = side_angle *
              (j + std::clamp(((dym * std::cos(b0) - dx * std::sin(b0)) / den) / side_length, 0.0, 0.999999));
        u = into_turn(u);
        const double l = std::log(rho) - growth_side * j;
        if (rings)
          radius = std::exp(l);
        else
          s = l / growth_turn;
      }
      if (rings) {
        const auto ring = std::min<std::int64_t>(std::int64_t(std::round(radius)), ring_limit);
        // Golden-ratio steps scatter the ring starts: ring 1 begins at 0.618 of a turn and ring 2
        // at 0.236, so the seams do not line up.
        const double offset = std::fmod(double(ring) * 0.6180339887498949, 1.0) * kTwoPi;
        push(std::size_t(ring + 1), into_turn(u - offset));
        continue;
      }
      // The fraction can round up to 1, hence the cap.
      const auto arm = std::min<std::int64_t>(std::int64_t((s - std::floor(s)) * double(arms)), arms - 1);
      int level = 0;
      for (int v = 1;; ++v) {
        // After arm_bits halvings the shifted arm number is 0, so all arms have merged and the
        // search must stop.
        if (v == arm_bits + 1) {
          level = arm_bits;
          break;
        }
        // Hashing the group one level up gives both halves of a possible merge the same jitter.
        // With separate values one half could merge at a radius where the other stays alone.
        const std::uint32_t hv = arm_hash(std::uint32_t(arm >> v) * 0x9e3779b9u + std::uint32_t(v - 1) * 0x85ebca6bu);
        const double e = std::exp2((hv / 4294967296.0 - 0.5) * 0.8);
        // Level v - 1 is enough once its groups lie about e pixels apart, with e between 0.76 and
        // 1.32. For a spacing of 0.02 and e = 1, single arms start at radius 50, pairs at 25 and
        // fours at 12.5.
        if (r >= e / (spacing * std::exp2(v - 1))) {
          level = v - 1;
          break;
        }
      }
      // Clears the low bits: arm 13 at level 2 joins group 12.
      const std::int64_t merged = (arm >> level) << level;
      // An arm can wind round several times while u stays within one turn. The floor counts the
      // turns and unwraps u, and the logarithm also grows outward, so the key orders the arm from
      // the centre out.
      push(std::size_t(merged + 1), u + slope * std::log(r) + kTwoPi * std::floor(s - double(merged) / double(arms)));
    }
  return bins_to_paths(
      bins, [](std::size_t, double l, double m) { return l < m; }, mirror);
}

}  // namespace qv::effects::pixel_paths
