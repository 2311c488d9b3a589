// Each warp of the geometry and distortion families on the CPU walk, held against its inverse map
// computed here on its own: a picture whose pixels spell their coordinates goes through the
// dispatcher, and every output pixel's colour is decoded back into the source place it sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>

#include "coordinate_picture.hpp"
#include "cpu_effect_call.hpp"

namespace qv {
namespace {

constexpr std::uint32_t W = 64, H = 48;
constexpr double kPi = std::numbers::pi;

// Pixel (x, y) is (4x, 5y, 128, 255): linear in x and y, so a bilinear sample spells its place too.
Bytes coordinate_picture() { return qv::testing::coordinate_picture(W, H, 4, 5, 128); }

struct Place {
  double x, y;
};

// The expected source of an output pixel, or none where the pixel must be transparent; `skip`
// marks places too close to a rounding or wrapping boundary to call.
struct Expect {
  std::optional<Place> source;
  bool skip = false;
};

using InverseMap = std::function<Expect(std::uint32_t x, std::uint32_t y)>;

bool near_half(double v) { return std::abs(v - std::floor(v) - 0.5) < 1e-3; }
bool near_whole(double v) { return std::abs(v - std::round(v)) < 1e-3; }

// Whole-pixel sampling: the decoded place is exactly the expected pixel.
void expect_nearest(const char* name, const char* type, const std::string& parameters, const InverseMap& map) {
  SCOPED_TRACE(name);
  auto out = qv::testing::run_cpu_effect(type, parameters, coordinate_picture(), W, H);
  ASSERT_TRUE(out.ok()) << out.error();
  int checked = 0, wrong = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const Expect e = map(x, y);
      if (e.skip) continue;
      const std::uint8_t* p = out->data() + (std::size_t(y) * W + x) * 4;
      ++checked;
      if (!e.source) {
        wrong += p[3] != 0;
        continue;
      }
      const bool same = p[3] == 255 && p[0] == 4 * e.source->x && p[1] == 5 * e.source->y;
      if (!same && wrong++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << ") sampled (" << p[0] / 4.0 << ", " << p[1] / 5.0 << ") alpha "
                      << int(p[3]) << ", want (" << e.source->x << ", " << e.source->y << ")";
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, int(W * H) / 2);
}

// Bilinear sampling of the linear picture: the decoded place is the expected one within a
// quarter of a pixel (a byte of the code, rounded).
void expect_bilinear(const char* name, const char* type, const std::string& parameters, const InverseMap& map) {
  SCOPED_TRACE(name);
  auto out = qv::testing::run_cpu_effect(type, parameters, coordinate_picture(), W, H);
  ASSERT_TRUE(out.ok()) << out.error();
  int checked = 0, wrong = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const Expect e = map(x, y);
      if (e.skip || !e.source) continue;
      const std::uint8_t* p = out->data() + (std::size_t(y) * W + x) * 4;
      ++checked;
      const double dx = p[0] / 4.0 - e.source->x, dy = p[1] / 5.0 - e.source->y;
      if ((std::abs(dx) > 0.26 || std::abs(dy) > 0.21 || p[3] != 255) && wrong++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << ") sampled (" << p[0] / 4.0 << ", " << p[1] / 5.0 << "), want ("
                      << e.source->x << ", " << e.source->y << ")";
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, int(W * H) / 3);
}

// A source place taken to the pixel nearest it, transparent outside the picture.
Expect nearest_or_transparent(double sx, double sy) {
  if (near_half(sx) || near_half(sy)) return {std::nullopt, true};
  const double rx = std::round(sx), ry = std::round(sy);
  if (rx < 0 || ry < 0 || rx >= W || ry >= H) return {};
  return {Place{rx, ry}};
}

// Inside the picture with both bilinear taps (the code is linear only there).
Expect inside_only(double sx, double sy) {
  if (sx < 0 || sy < 0 || sx > W - 1 || sy > H - 1) return {std::nullopt, true};
  return {Place{sx, sy}};
}

Expect clamped(double sx, double sy) { return {Place{std::clamp(sx, 0.0, W - 1.0), std::clamp(sy, 0.0, H - 1.0)}}; }

TEST(WarpInverseMaps, Translate) {
  // Forward: about the anchor (centre), scale 1.25 then skew 10 degrees then turn 30 degrees,
  // moved by (0.05 W, -0.05 H); undone by solving the 2 x 2 system.
  const double a = 30 * kPi / 180, k = std::tan(10 * kPi / 180), s = 1.25;
  const double m00 = std::cos(a) * s - std::sin(a) * 0, m01 = (std::cos(a) * k - std::sin(a)) * s;
  const double m10 = std::sin(a) * s, m11 = (std::sin(a) * k + std::cos(a)) * s;
  const double cx = W / 2.0, cy = H / 2.0, gx = 0.05 * W, gy = -0.05 * H;
  const double det = m00 * m11 - m01 * m10;
  expect_nearest("affine, nearest, transparent", "translate",
                 R"({"transform":{"translate":[0.55,0.45],"rotate":30,"scale":[1.25,1.25],"anchor":[0.5,0.5]},)"
                 R"("skewX":10,"interpolation":"nearest"})",
                 [&](std::uint32_t x, std::uint32_t y) {
                   const double qx = x + 0.5 - cx - gx, qy = y + 0.5 - cy - gy;
                   const double ux = (m11 * qx - m01 * qy) / det, uy = (-m10 * qx + m00 * qy) / det;
                   return nearest_or_transparent(ux + cx - 0.5, uy + cy - 0.5);
                 });

  // Perspective alone: the quad map solved backwards by Newton's method from the unit square.
  const Place tl{0.1, 0.05}, tr{0.95, 0}, bl{0, 1}, br{0.85, 0.9};
  auto quad = [&](double u, double v) {
    // Bilinear patches are not projective, so the forward map is built as the text builds it.
    const Place sum{tl.x - tr.x + br.x - bl.x, tl.y - tr.y + br.y - bl.y};
    const Place d1{tr.x - br.x, tr.y - br.y}, d2{bl.x - br.x, bl.y - br.y};
    const double dt = d1.x * d2.y - d2.x * d1.y;
    const double g = (sum.x * d2.y - d2.x * sum.y) / dt, h = (d1.x * sum.y - sum.x * d1.y) / dt;
    const double z = g * u + h * v + 1;
    return Place{((tr.x - tl.x + g * tr.x) * u + (bl.x - tl.x + h * bl.x) * v + tl.x) / z,
                 ((tr.y - tl.y + g * tr.y) * u + (bl.y - tl.y + h * bl.y) * v + tl.y) / z};
  };
  expect_nearest("perspective, nearest, clamp", "translate",
                 R"({"perspectiveTlX":0.1,"perspectiveTlY":0.05,"perspectiveTrX":0.95,"perspectiveTrY":0,)"
                 R"("perspectiveBrX":0.85,"perspectiveBrY":0.9,"interpolation":"nearest","boundary":"clamp"})",
                 [&](std::uint32_t x, std::uint32_t y) {
                   const double tx = (x + 0.5) / W, ty = (y + 0.5) / H;
                   double u = tx, v = ty;
                   for (int i = 0; i < 40; ++i) {
                     const Place f = quad(u, v), fu = quad(u + 1e-7, v), fv = quad(u, v + 1e-7);
                     const double a00 = (fu.x - f.x) / 1e-7, a01 = (fv.x - f.x) / 1e-7, a10 = (fu.y - f.y) / 1e-7,
                                  a11 = (fv.y - f.y) / 1e-7, d = a00 * a11 - a01 * a10;
                     const double ex = f.x - tx, ey = f.y - ty;
                     u -= (a11 * ex - a01 * ey) / d, v -= (-a10 * ex + a00 * ey) / d;
                   }
                   const double sx = u * W - 0.5, sy = v * H - 0.5;
                   if (near_half(sx) || near_half(sy)) return Expect{std::nullopt, true};
                   return Expect{Place{std::clamp(std::round(sx), 0.0, W - 1.0), std::clamp(std::round(sy), 0.0, H - 1.0)}};
                 });
}

TEST(WarpInverseMaps, MirrorTileAndCanvas) {
  expect_nearest("mirror tile quad", "distortion",
                 R"({"effectType":"mirror_tile","mirrorMode":"quad","offsetX":0.1,"offsetY":-0.2})",
                 [](std::uint32_t x, std::uint32_t y) {
                   const double ax = W / 2.0 + 0.1 * W, ay = H / 2.0 - 0.2 * H;
                   const double sx = x < ax ? x : std::trunc(2 * ax - x), sy = y < ay ? y : std::trunc(2 * ay - y);
                   return Expect{Place{std::clamp(sx, 0.0, W - 1.0), std::clamp(sy, 0.0, H - 1.0)}};
                 });
}

TEST(WarpInverseMaps, Droste) {
  const double hd = 0.5 * std::hypot(double(W), double(H)), inner = hd * 0.2, period = std::log(0.7 / 0.2);
  const double rot = 40 * kPi / 180, zoom = 1.5, cx = 0.45 * W, cy = 0.55 * H;
  expect_bilinear("droste, clamp", "distortion",
                  R"({"effectType":"droste","centerX":0.45,"centerY":0.55,"innerRadius":0.2,"outerRadius":0.7,)"
                  R"("rotationPerPeriod":40,"zoom":1.5})",
                  [&](std::uint32_t x, std::uint32_t y) {
                    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, th = std::atan2(dy, dx);
                    const double t = std::log(std::max(std::hypot(dx, dy), 1e-6) / inner) + th * rot / (2 * kPi);
                    const double wrapped = t - period * std::floor(t / period);
                    if (wrapped < 1e-3 || period - wrapped < 1e-3) return Expect{std::nullopt, true};
                    const double r = inner * std::exp(wrapped) / zoom;
                    return clamped(cx + r * std::cos(th), cy + r * std::sin(th));
                  });
}

TEST(WarpInverseMaps, TinyPlanet) {
  const double hd = std::hypot(double(W), double(H)) / 2, big_r = hd * 1.2, inner = 0.25, rot = 20 * kPi / 180;
  expect_bilinear("tiny planet, clamp", "distortion",
                  R"({"effectType":"tiny_planet","zoom":1.2,"innerRadius":0.25,"rotation":20,"edgeMode":"clamp"})",
                  [&](std::uint32_t x, std::uint32_t y) {
                    const double dx = x + 0.5 - W / 2.0, dy = y + 0.5 - H / 2.0;
                    const double rho = (std::hypot(dx, dy) - inner * big_r) / ((1 - inner) * big_r);
                    const double t = (std::atan2(dy, dx) + rot) / (2 * kPi), f = t - std::floor(t);
                    // The seam where the strip's two ends meet.
                    if (f < 1e-3 || f > 1 - 1.0 / W) return Expect{std::nullopt, true};
                    return clamped(W * f, H * rho);
                  });
}

TEST(WarpInverseMaps, Liquify) {
  // A twirl of 1.2 radians at the centre, radius 10 px; nearest reads the floor.
  const double cx = 0.5 * W, cy = 0.5 * H, sigma = 10;
  expect_nearest("liquify twirl, nearest", "distortion",
                 R"({"effectType":"liquify","radiusUnit":"px","bilinear":false,)"
                 R"("anchors":[{"kind":"twirl","x":0.5,"y":0.5,"radius":10,"strength":1.2}]})",
                 [&](std::uint32_t x, std::uint32_t y) {
                   const double dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
                   double w = std::exp(-d2 / (2 * sigma * sigma));
                   if (d2 > 12.25 * sigma * sigma) w = 0;
                   else if (d2 > 6.25 * sigma * sigma) {
                     const double t = (d2 - 6.25 * sigma * sigma) / (6 * sigma * sigma);
                     w *= 1 - t * t * (3 - 2 * t);
                   }
                   const double th = 1.2 * w;
                   const double sx = cx + std::cos(th) * dx - std::sin(th) * dy, sy = cy + std::sin(th) * dx + std::cos(th) * dy;
                   if (near_whole(sx) || near_whole(sy)) return Expect{std::nullopt, true};
                   return Expect{Place{std::clamp(std::floor(sx), 0.0, W - 1.0), std::clamp(std::floor(sy), 0.0, H - 1.0)}};
                 });
}

TEST(WarpInverseMaps, PuppetWarpOnePinIsRigid) {
  // One pin moved and turned: every vertex follows its rigid motion, so the source of p is
  // rest + R^-1 (p - target).
  const double rx = 0.5 * (W - 1), ry = 0.5 * (H - 1), tx = 0.6 * (W - 1), ty = 0.4 * (H - 1);
  const double a = 15 * kPi / 180;
  expect_nearest("puppet warp, one pin", "distortion",
                 R"({"effectType":"puppet_warp","bilinear":false,"meshExpansion":0,)"
                 R"("pins":[{"restX":0.5,"restY":0.5,"x":0.6,"y":0.4,"rotationDeg":15}]})",
                 [&](std::uint32_t x, std::uint32_t y) {
                   const double px = x - tx, py = y - ty;
                   const double sx = rx + std::cos(a) * px + std::sin(a) * py, sy = ry - std::sin(a) * px + std::cos(a) * py;
                   // Off the mesh the pixel is uncovered; its own edge is too close to call.
                   if (sx < -0.05 || sy < -0.05 || sx > W - 0.95 || sy > H - 0.95) return Expect{};
                   if (sx < 0.05 || sy < 0.05 || sx > W - 1.05 || sy > H - 1.05) return Expect{std::nullopt, true};
                   if (near_half(sx) || near_half(sy)) return Expect{std::nullopt, true};
                   return Expect{Place{std::round(sx), std::round(sy)}};
                 });
}

TEST(WarpInverseMaps, Crop) {
  // The whole window turned 20 degrees about its centre and moved: the output keeps the size.
  const double a = 20 * kPi / 180, rw = W, rh = H;
  expect_bilinear("crop, turned", "crop",
                  R"({"transform":{"translate":[0.45,0.55],"rotate":20,"scale":[1,1],"anchor":[0.5,0.5]}})",
                  [&](std::uint32_t x, std::uint32_t y) {
                    const double dx = x + 0.5 - rw / 2, dy = y + 0.5 - rh / 2;
                    const double sx = std::cos(a) * dx - std::sin(a) * dy + 0.45 * W;
                    const double sy = std::sin(a) * dx + std::cos(a) * dy + 0.55 * H;
                    return inside_only(sx - 0.5, sy - 0.5);
                  });
}

}  // namespace
}  // namespace qv
