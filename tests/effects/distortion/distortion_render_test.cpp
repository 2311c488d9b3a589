/*
 * Checks where the distortion effects fetch each output pixel from, using a picture whose colours
 * are its own coordinates. A JSON text goes through record() into parameters, cpu_walk() packs
 * those for one frame size and runs the CPU kernel, and the result is decoded back into source
 * positions. Members with a closed formula are held against inverse maps restated here in double
 * precision; the procedural ones are checked for moving pixels at their defaults. The remaining
 * tests cover neutral settings, mode names, units, the dispatcher, extreme numbers, edge folding
 * and registry entries. The tests keep no state between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "effects/distortion/distortion.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// The size is tied to the colour codes: the last column gives 63 * 4 = 252 and the last row 47 * 5
// = 235, both within a byte, while a 65th column would need 256. The inverse maps below also spell
// out 32, 24, 48 and 64 by hand, so a new size has to be carried into them.
constexpr std::uint32_t kDistortionRenderW = 64, kDistortionRenderH = 48;

// Red codes the column (4 a pixel) and green the row (5 a pixel): a bilinear tap anywhere inside
// reads back its own coordinates.
Bytes distortion_render_coordinate_picture() {
  return qv::testing::coordinate_picture(kDistortionRenderW, kDistortionRenderH, 4, 5, 90);
}

// Goes through the member reader, where effectType picks the mode. The texts passed here give no
// distortionType, so with the plain record reader they would all run as the default wave.
DistortionParameters record(const std::string& json) {
  auto r = distortion_member_parameters_from_value(json::parse(json).value());
  EXPECT_TRUE(r.ok());
  return *r;
}

// The CPU walk's pass: the kernel's twin over the whole frame.
Bytes cpu_walk(const Bytes& in, const DistortionParameters& p, std::uint32_t w = kDistortionRenderW,
               std::uint32_t h = kDistortionRenderH) {
  // Lengths are resolved against the frame size while the parameters are packed, so w and h must
  // be those of the picture in `in`.
  auto params = distortion_per_pixel_params(p, w, h);
  EXPECT_TRUE(params.ok()) << params.error();
  Bytes out(in.size());
  // Each 32-bit word is one four-byte pixel, so the buffer has to hold w * h * 4 bytes.
  gpu::per_pixel_cpu_rows(*params, reinterpret_cast<const std::uint32_t*>(in.data()),
                          reinterpret_cast<std::uint32_t*>(out.data()), 0, h);
  return out;
}

// A position in pixel units, with whole numbers on the pixel centres. When outside is set, x and y
// carry no meaning and only the alpha of the output is checked.
struct Source {
  double x, y;
  bool outside = false;  // a transparent-edge tap outside the image
};

// The inverse maps written out again in double precision, for the pixel (x, y) of the frame.
using InverseMap = std::function<Source(double x, double y)>;

constexpr double kPi = 3.14159265358979323846;
// The centre is half the frame size, and the half diagonal is sqrt(6400) / 2 = 40. Radius
// parameters are fractions of that half diagonal, so a radius of 0.5 reaches 20 pixels.
const double kCx = 32, kCy = 24, kHalfDiag = std::sqrt(64.0 * 64 + 48 * 48) / 2;

// Clamp edge mode: the tap is held between the first and last pixel centres, so x = 65.2 reads
// column 63.
Source interior(double x, double y) {
  return {std::clamp(x, 0.0, kDistortionRenderW - 1.0), std::clamp(y, 0.0, kDistortionRenderH - 1.0)};
}

// The outer bound is the frame size and not the last centre. A tap at x = 63.4 still counts as
// inside and is clamped to 63, 64 is outside, and on the low side anything below 0 is outside at
// once.
Source transparent(double x, double y) {
  if (x < 0 || y < 0 || x >= kDistortionRenderW || y >= kDistortionRenderH) return {0, 0, true};
  return interior(x, y);
}

// Rows grow downwards, so a positive angle turns the sample point clockwise as seen on screen:
// (42, 24) turned by 90 degrees becomes (32, 34).
Source rotated(double x, double y, double a) {
  const double dx = x - kCx, dy = y - kCy;
  return {kCx + dx * std::cos(a) - dy * std::sin(a), kCy + dx * std::sin(a) + dy * std::cos(a)};
}

// The JSON text and the formula of a case repeat the same numbers by hand, so they must be changed
// together.
struct MapCase {
  const char* name;
  std::string parameters;
  InverseMap inverse;
};

// Each formula takes an output pixel and returns the place it is read from, not the place it moves
// to. The maps do not call the kernel, so a change in the kernel's mathematics shows up as an
// error here.
std::vector<MapCase> map_cases() {
  return {
      // 4 px along the row direction, 2 cycles across the 48 px short side, 90 degree phase.
      {"wave",
       R"({"effectType":"wave","amplitude":4,"amplitudeUnit":"px","frequency":2,"phase":90})",
       [](double x, double y) {
         // One cycle takes 48 / 2 = 24 rows. Row 0 sits on the crest because of the phase and
         // reads 4 pixels to the right; row 12 is half a cycle on and reads 4 pixels to the left.
         return interior(x + 4 * std::sin(y * 2 * kPi * 2 / 48 + kPi / 2), y);
       }},
      {"wave along 30 degrees, triangle",
       R"({"effectType":"wave","amplitude":3,"amplitudeUnit":"px","frequency":1.5,"angle":30,"waveform":"triangle"})",
       [](double x, double y) {
         // The wave travels across the given direction and displaces along it, so its argument is
         // the distance perpendicular to the 30 degree line.
         const double a = kPi / 6, perp = -x * std::sin(a) + y * std::cos(a);
         // The arcsine of a sine is a triangle wave, and 2 / pi scales it to the range -1 to 1. A
         // cycle is 48 / 1.5 = 32 pixels, so at perp = 8 the displacement is the full 3 pixels.
         const double d = 3 * (2 / kPi) * std::asin(std::sin(perp * 2 * kPi * 1.5 / 48));
         return interior(x + d * std::cos(a), y + d * std::sin(a));
       }},
      {"ripple",
       R"({"effectType":"ripple","amplitude":3,"amplitudeUnit":"px","frequency":4,"decay":1.5})",
       [](double x, double y) {
         const double dx = x - kCx, dy = y - kCy, d = std::hypot(dx, dy);
         // The centre has no radial direction, and dx / d below would divide zero by zero.
         if (d == 0) return Source{x, y};
         // Rings are 40 / 4 = 10 pixels apart. At d = 2.5 the sine is 1 and the decay is exp(-1.5
         // * 0.0625), about 0.91, so the tap moves outwards by about 2.73 pixels.
         const double r = std::sin(d * 2 * kPi * 4 / kHalfDiag) * 3 * std::exp(-1.5 * std::min(d / kHalfDiag, 2.0));
         return interior(x + dx / d * r, y + dy / d * r);
       }},
      {"bulge",
       R"({"effectType":"bulge","bulgeStrength":60,"bulgeRadius":0.5})",
       [](double x, double y) {
         const double dx = x - kCx, dy = y - kCy, d = std::hypot(dx, dy), r = kHalfDiag * 0.5;
         if (d >= r) return Source{x, y};
         // A factor below 1 reads nearer the centre, which magnifies. At d = 10 of r = 20 it is 1
         // - 0.6 * 0.25 = 0.85, so the tap lies at 8.5; at the rim it reaches 1 and joins the
         // untouched picture.
         const double f = std::max(1 - 0.6 * (1 - d / r) * (1 - d / r), 0.05);
         return interior(kCx + dx * f, kCy + dy * f);
       }},
      {"swirl",
       R"({"effectType":"swirl","swirlAngle":120,"swirlRadius":0.6})",
       [](double x, double y) {
         const double d = std::hypot(x - kCx, y - kCy), r = kHalfDiag * 0.6;
         if (d <= 0 || d >= r) return Source{x, y};
         // The turn fades linearly to nothing at the rim: half way out, at d = 12 of r = 24, it is
         // 60 of the 120 degrees.
         const Source s = rotated(x, y, 120 * kPi / 180 * (1 - d / r));
         return interior(s.x, s.y);
       }},
      {"pinch, transparent outside",
       R"({"effectType":"pinch","pinchStrength":-80,"pinchRadius":0.9,"pinchFalloff":1.5,"edgeMode":"none"})",
       [](double x, double y) {
         const double dx = x - kCx, dy = y - kCy, d = std::hypot(dx, dy), r = kHalfDiag * 0.9;
         if (d >= r) return Source{x, y};
         // Negative strength makes the factor exceed 1, so taps move outwards. At d = 9 of r = 36
         // it is 1 + 0.8 * 0.75^1.5, about 1.52. Close to the top and bottom edges that carries
         // taps out of the frame, which is what exercises the transparent edge.
         const double g = std::max(1 + 0.8 * std::pow(1 - d / r, 1.5), 0.05);
         return transparent(kCx + dx * g, kCy + dy * g);
       }},
      {"fisheye, transparent beyond the aperture",
       R"({"effectType":"fisheye","fisheyeStrength":80,"fisheyeRadius":1,"edgeMode":"transparent"})",
       [](double x, double y) {
         // The lens radius is half the short side, 24 pixels, and not a share of the half diagonal
         // as in the other members.
         const double dx = x - kCx, dy = y - kCy, k1 = -0.4, lens = 24;
         // This is the distance where 1 - 0.4 * (d / 24)^2 has fallen to the 0.05 floor used
         // below, about 37 pixels. The corners of the frame are up to 40 pixels away, so they fall
         // beyond it and must come out transparent.
         if (std::hypot(dx, dy) >= lens * std::sqrt(0.95 / 0.4)) return Source{0, 0, true};
         const double f = std::max(1 + k1 * (dx * dx + dy * dy) / (lens * lens), 0.05);
         return transparent(kCx + dx * f, kCy + dy * f);
       }},
      {"twirl",
       R"({"effectType":"twirl","twirlAngle":200,"twirlRadius":0.7,"twirlFalloff":2})",
       [](double x, double y) {
         const double d = std::hypot(x - kCx, y - kCy), r = kHalfDiag * 0.7;
         if (d <= 0 || d >= r) return Source{x, y};
         // The falloff is an exponent on the distance from the rim: half way out, with falloff 2,
         // a quarter of the turn is left, 50 of 200 degrees.
         const Source s = rotated(x, y, 200 * kPi / 180 * std::pow(1 - d / r, 2));
         return interior(s.x, s.y);
       }},
      {"kaleidoscope, five wedges",
       R"({"effectType":"kaleidoscope","kaleidoSegments":5,"kaleidoRotation":20,"kaleidoZoom":1.25})",
       [](double x, double y) {
         const double dx = x - kCx, dy = y - kCy, rot = 20 * kPi / 180, seg = 2 * kPi / 5;
         // Zoom divides the radius, so a pixel 10 away from the centre reads 8 away. The rotation
         // is taken off before folding and added back afterwards, which turns the wedges and their
         // content together.
         const double rr = std::hypot(dx, dy) / 1.25, th = std::atan2(dy, dx) - rot;
         // Floor brings negative angles into the first wedge too, and the upper half is then
         // mirrored onto the lower. With 72 degree wedges, -10 becomes 62 and folds to 10, so
         // neighbouring wedges meet without a seam.
         double a = th - seg * std::floor(th / seg);
         if (a > seg / 2) a = seg - a;
         return interior(kCx + rr * std::cos(a + rot), kCy + rr * std::sin(a + rot));
       }},
      {"dimension lens without highlights or dispersion",
       R"({"effectType":"dimension_lens","dimensionRadius":0.6,"dimensionSmoothness":0.3,"dimensionPower":70,)"
       R"("dimensionScale":1.2,"dimensionDispersion":0,"dimensionSpecular":0,"dimensionRim":0})",
       [](double x, double y) {
         const double dx = x - kCx, dy = y - kCy, d = std::hypot(dx, dy), r = kHalfDiag * 0.6;
         if (d <= 0 || d >= r) return Source{x, y};
         // The soft border starts at 1 - 0.3 = 0.7 of the radius; s runs from 0 there to 1 at the
         // rim.
         const double t = d / r, e = 0.7, s = std::clamp((t - e) / (1 - e), 0.0, 1.0);
         // The mask is a smoothstep from full effect to none, and z is the height of a unit sphere
         // over the point t.
         const double mask = 1 - s * s * (3 - 2 * s), z = std::sqrt(1 - t * t);
         // The mask blends the scale towards 1, so the lens joins the picture at its rim. At t =
         // 0.6, z is 0.8 and the mask 1, giving 0.86 / 1.2, about 0.717: a pixel 14.4 from the
         // centre reads 10.3 from it.
         const double ss = 1 + (std::max(1 - 0.7 * (1 - z), 0.02) / 1.2 - 1) * mask;
         return interior(kCx + dx * ss, kCy + dy * ss);
       }},
  };
}

// Each member through the CPU walk, its sampled coordinates decoded and held against the map.
TEST(DistortionRender, CoordinatePictureFollowsEachInverseMap) {
  const Bytes in = distortion_render_coordinate_picture();
  for (const MapCase& c : map_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes out = cpu_walk(in, record(c.parameters));
    // The worst positions hold a flat pixel index, split again by % and / for the failure message.
    int moved = 0, worst_x = 0, worst_y = 0;
    double err_x = 0, err_y = 0;
    for (std::uint32_t y = 0; y < kDistortionRenderH; ++y)
      for (std::uint32_t x = 0; x < kDistortionRenderW; ++x) {
        const std::uint8_t* p = &out[(y * kDistortionRenderW + x) * 4];
        const Source s = c.inverse(x, y);
        if (s.outside) {
          // A tap outside has no coordinates to decode, so the pixel leaves the comparison once
          // its alpha is checked.
          ASSERT_EQ(p[3], 0) << x << "," << y;
          continue;
        }
        // The picture is opaque, so any lower alpha means that a transparent neighbour was mixed
        // in and the decoded coordinates cannot be relied on.
        ASSERT_EQ(p[3], 255) << x << "," << y;
        // The map near the clamp bound may land on either side of the last pixel's centre.
        const double ex = std::abs(p[0] / 4.0 - s.x), ey = std::abs(p[1] / 5.0 - s.y);
        if (ex > err_x) err_x = ex, worst_x = int(y * kDistortionRenderW + x);
        if (ey > err_y) err_y = ey, worst_y = int(y * kDistortionRenderW + x);
        // Counts pixels whose source is more than half a pixel away in either axis, beyond what
        // byte rounding could produce.
        moved += std::abs(p[0] / 4.0 - x) > 0.5 || std::abs(p[1] / 5.0 - y) > 0.5;
      }
    // Bytes round to the nearest code: 1/8 of a pixel across, 1/10 down, plus float noise.
    EXPECT_LE(err_x, 0.14) << "worst at " << worst_x % kDistortionRenderW << "," << worst_x / kDistortionRenderW;
    EXPECT_LE(err_y, 0.11) << "worst at " << worst_y % kDistortionRenderW << "," << worst_y / kDistortionRenderW;
    // Guards against a kernel and a map that agree only because both do almost nothing.
    EXPECT_GT(moved, 50) << "the map left the picture in place";
  }
}

// Strengths that leave the picture as it is, byte for byte (no resampling at integer taps).
TEST(DistortionRender, NeutralSettingsReturnTheInput) {
  Bytes in = distortion_render_coordinate_picture();
  // A step of 16 bytes reaches every fourth pixel, so nearly clear pixels sit between opaque ones
  // and any blending of neighbours would show.
  for (std::size_t i = 3; i < in.size(); i += 16) in[i] = 7;  // alpha that must survive
  // For the lens the neutral scale is 1 and not 0, because the lens map divides by it. Its
  // dispersion, specular and rim amounts are zeroed as well, since their defaults are not zero.
  const char* cases[] = {
      R"({"effectType":"wave","amplitude":0})",
      R"({"effectType":"ripple","amplitude":0})",
      R"({"effectType":"bulge","bulgeStrength":0})",
      R"({"effectType":"starburst_warp","starburstScale":0})",
      R"({"effectType":"phoenix_flow","phoenixPower":0})",
      R"({"effectType":"prismatic_refraction","prismStrength":0})",
      R"({"effectType":"heat_mirage","mirageAmount":0})",
      R"({"effectType":"spectral_tear","tearDensity":0})",
      R"({"effectType":"spectral_smear","smearDistance":0})",
      R"({"effectType":"liquid_glass","dimensionPower":0,"dimensionScale":1,"dimensionDispersion":0,)"
      R"("dimensionSpecular":0,"dimensionRim":0})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(cpu_walk(in, record(c)), in);
  }
}

// Every procedural member moves pixels on the CPU walk at its defaults.
TEST(DistortionRender, ProceduralMembersMovePixelsAtTheirDefaults) {
  const Bytes in = distortion_render_coordinate_picture();
  for (const char* m : {"starburst_warp", "phoenix_flow", "prismatic_refraction", "heat_mirage", "liquid_glass",
                        "spectral_tear", "spectral_smear"}) {
    SCOPED_TRACE(m);
    // Only effectType is given, so every other field keeps its default.
    const Bytes out = cpu_walk(in, record(std::string(R"({"effectType":")") + m + R"("})"));
    int changed = 0;
    for (std::size_t i = 0; i < in.size(); i += 4) changed += std::memcmp(&in[i], &out[i], 4) != 0;
    // The frame has 3072 pixels and the integer division gives 153, so at least 154 pixels, about
    // 5 percent, must differ in some channel.
    EXPECT_GT(changed, int(kDistortionRenderW * kDistortionRenderH / 20));
  }
}

// The mode number travels in a[3] of the packed block, and several names may share a meaning
// there. Lens modes are matched with their case: "spoon" gives 15, while "Spoon" gives 8 without
// an error. An unknown type is refused instead, and "Wave" counts as unknown.
TEST(DistortionRender, ModeNamesAndTheirAliases) {
  struct Case {
    const char* type;
    const char* lens_mode;
    float mode;
  } cases[] = {{"prism_refraction", "", 11},   {"atmospheric_shimmer", "", 12}, {"glitch_machine", "", 17},
               {"starburst", "", 9},           {"dimension_lens", "observer", 14}, {"dimension_lens", "spoon", 15},
               {"dimension_lens", "Spoon", 8}, {"kaleidoscope", "", 7}};
  for (const Case& c : cases) {
    DistortionParameters p;
    p.distortionType = c.type;
    p.dimensionLensMode = c.lens_mode;
    auto params = distortion_per_pixel_params(p, 8, 8);
    ASSERT_TRUE(params.ok()) << c.type;
    EXPECT_EQ(gpu::per_pixel_block<gpu::DistortionParams>(*params).a[3], c.mode) << c.type;
  }
  DistortionParameters p;
  p.distortionType = "Wave";
  auto bad = distortion_per_pixel_params(p, 8, 8);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Unknown distortion type: Wave");
}

// Both percent spellings measure against the short side: 10 percent of 300 is 30 pixels in a 400
// by 300 frame. Other units, "cm" included, are taken as pixels.
TEST(DistortionRender, AmplitudeUnits) {
  for (auto [unit, px] : {std::pair{"percent", 30.0f}, {"%", 30.0f}, {"px", 10.0f}, {"cm", 10.0f}}) {
    DistortionParameters p;
    p.amplitude = 10;
    p.amplitudeUnit = unit;
    auto params = distortion_per_pixel_params(p, 400, 300);
    ASSERT_TRUE(params.ok());
    EXPECT_FLOAT_EQ(gpu::per_pixel_block<gpu::DistortionParams>(*params).a[0], px) << unit;
  }
}

// Through the dispatcher as the page calls it: the family member names the mode, and the
// effect's own texts come in order (size first).
TEST(DistortionRender, ThroughTheDispatcher) {
  const Bytes in = distortion_render_coordinate_picture();
  // The two keys disagree on purpose: effectType has to win over distortionType.
  auto swirl = qv::testing::run_cpu_effect("distortion", R"({"effectType":"swirl","distortionType":"wave"})", in,
                                           kDistortionRenderW, kDistortionRenderH);
  ASSERT_TRUE(swirl.ok()) << swirl.error();
  EXPECT_EQ(in.size(), swirl->size());
  // The centre pixel of a swirl stays; a wave of the default amplitude would move it.
  EXPECT_EQ(0, std::memcmp(&(*swirl)[(24 * kDistortionRenderW + 32) * 4], &in[(24 * kDistortionRenderW + 32) * 4], 4));

  // The plain "distortion" member keeps distortionType, so the unknown name reaches the set-up and
  // its error text comes back unchanged.
  auto unknown = qv::testing::run_cpu_effect("distortion", R"({"effectType":"distortion","distortionType":"warp"})", in,
                                             kDistortionRenderW, kDistortionRenderH);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown distortion type: warp");
  // Both the buffer and the mode are wrong here, which pins the order of the checks. The frame
  // needs 64 * 48 * 4 = 12288 bytes.
  auto short_buffer =
      qv::testing::run_cpu_effect("distortion", R"({"effectType":"distortion","distortionType":"warp"})", Bytes(10),
                                  kDistortionRenderW, kDistortionRenderH);
  ASSERT_FALSE(short_buffer.ok());
  EXPECT_EQ(short_buffer.error(), "Distortion: image size mismatch (10 vs 12288)");
  // A frame with no columns is a valid call and yields an empty result, not an error.
  auto empty = qv::testing::run_cpu_effect("distortion", R"({"effectType":"wave"})", Bytes(), 0, 5);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

// Hostile numbers reach no cast unguarded (the sanitizer build checks the conversions) and the
// frame stays whole: every member, every edge mode, with infinities, NaN and huge values, on
// frames down to one pixel.
TEST(DistortionRender, HostileParametersStayInsideTheFrame) {
  const char* members[] = {"wave",         "ripple",         "bulge",          "swirl",          "pinch",
                           "fisheye",      "twirl",          "kaleidoscope",   "dimension_lens", "liquid_glass",
                           "phoenix_flow", "spectral_tear",  "starburst_warp", "spectral_smear", "prismatic_refraction",
                           "heat_mirage"};
  // 1e39 lies beyond the float range and becomes an infinity; 1e30 and -3e38 stay finite but
  // overflow easily once multiplied; 0 goes for divisors such as radii, scales and zoom.
  const char* values[] = {"1e39", "-1e39", "1e30", "-3e38", "0"};
  const char* keys[] = {"amplitude",     "frequency",       "phase",          "centerX",        "bulgeRadius",
                        "swirlAngle",    "pinchFalloff",    "fisheyeStrength", "kaleidoZoom",   "dimensionRadius",
                        "dimensionScale", "starburstScale", "phoenixScale",   "phoenixPower",   "prismStrength",
                        "mirageAmount",  "tearDistance",    "tearBandScale",  "smearDistance",  "smearSeed",
                        "decay",         "starburstRays",   "prismFacets",    "angle"};
  for (auto [w, h] : {std::pair{1u, 1u}, {1u, 7u}, {9u, 1u}, {17u, 9u}}) {
    Bytes in(std::size_t(w) * h * 4, 200);
    for (const char* m : members)
      for (const char* edge : {"clamp", "wrap", "mirror", "none"})
        for (const char* v : values) {
          std::string json = std::string(R"({"effectType":")") + m + R"(","edgeMode":")" + edge + "\"";
          // One value goes into all the keys at once, so each member meets it in every listed
          // field it uses.
          for (const char* k : keys) json += std::string(",\"") + k + "\":" + v;
          json += "}";
          DistortionParameters p = record(json);
          // JSON has no spelling for NaN, so it is set after reading.
          p.centerY = std::nanf("");
          // cpu_walk also expects the set-up to succeed, so refusing one of these records would
          // fail the test too.
          const Bytes out = cpu_walk(in, p, w, h);
          ASSERT_EQ(out.size(), in.size()) << json;
        }
  }
}

// Wrap and mirror fold a tap back as the edge table says: a pinch about the left edge's middle
// with strength -1 and a tiny falloff nearly doubles distances, so row 24 samples near 2x.
TEST(DistortionRender, EdgeModesFoldOutsideTaps) {
  const Bytes in = distortion_render_coordinate_picture();
  // The pair type is written out because the two lambdas have different types and need
  // std::function as a common one.
  for (auto [edge, expect] : {std::pair<const char*, std::function<double(double)>>{"wrap",
                                                                                      [](double v) {
                                                                                        return v - 64 * std::floor(v / 64);
                                                                                      }},
                              {"mirror", [](double v) {
                                 // Mirroring repeats the edge pixel, hence the extra -1: a tap at
                                 // 64 reads column 63, and the pattern starts over after 128.
                                 const double m = v - 128 * std::floor(v / 128);
                                 return m < 64 ? m : 128 - m - 1;
                               }}}) {
    SCOPED_TRACE(edge);
    const Bytes out = cpu_walk(in, record(std::string(R"({"effectType":"pinch","pinchStrength":-100,)") +
                                          R"("pinchFalloff":0.01,"pinchRadius":3,"centerX":0,"centerY":0.5,)" +
                                          R"("edgeMode":")" + edge + "\"}"));
    // These columns put the taps between about 80 and 116, past the right edge but within one
    // fold. Row 24 runs through the centre, so the tap moves along x only.
    for (std::uint32_t x = 40; x < 60; x += 3) {
      const double r = std::sqrt(64.0 * 64 + 48 * 48) / 2 * 3;
      // The radius is 3 * 40 = 120. For x = 40 the factor is 1 + 0.667^0.01, about 1.996, so the
      // tap is near 79.84: wrap reads 15.84 and mirror 47.16.
      const double tap = x * (1 + std::pow(1 - x / r, 0.01));
      const double want = expect(tap);
      if (want < 0.5 || want > 62.5) continue;  // across the seam bilinear mixes both ends
      EXPECT_NEAR(out[(24 * kDistortionRenderW + x) * 4] / 4.0, want, 0.2) << x;
    }
  }
}

// The family's members, its two push members, the slit-scan, the stretches, the aberration, the
// cells, the glass tiles, the reeded glass, the shatters, the glass and material looks and
// morphogenesis all render on both walks: none is left without an arm.
TEST(DistortionRender, EveryMemberHasAnArm) {
  const std::pair<const char*, const char*> ids[] = {{"distortion", "distortion"},
                                                     {"distortion", "wave"},
                                                     {"distortion", "bulge"},
                                                     {"distortion", "swirl"},
                                                     {"distortion", "pinch"},
                                                     {"distortion", "twirl"},
                                                     {"distortion", "ripple"},
                                                     {"distortion", "fisheye"},
                                                     {"distortion", "heat_mirage"},
                                                     {"distortion", "kaleidoscope"},
                                                     {"distortion", "liquid_glass"},
                                                     {"distortion", "phoenix_flow"},
                                                     {"distortion", "spectral_tear"},
                                                     {"distortion", "dimension_lens"},
                                                     {"distortion", "starburst_warp"},
                                                     {"distortion", "spectral_smear"},
                                                     {"distortion", "prismatic_refraction"},
                                                     {"distortion", "smear"},
                                                     {"distortion", "flow_field"},
                                                     {"", "slit_scan"},
                                                     {"distortion", "chromatic_aberration"},
                                                     {"distortion", "cells_displacement"},
                                                     {"distortion", "glass_tiles"},
                                                     {"distortion", "reeded_glass"},
                                                     {"distortion", "shatter"},
                                                     {"surface", "shatter_3d"},
                                                     {"surface", "broken_glass"},
                                                     {"surface", "scratched_glass"},
                                                     {"surface", "holographic_foil"},
                                                     {"surface", "neon_tube_bloom"},
                                                     {"surface", "liquid_chrome"},
                                                     {"surface", "topographic_relief"}};
  // An entry is looked up by family and id together, and some ids are registered under an empty
  // family. The null check has to stop the test because the entry is dereferenced right after it.
  for (const auto& [family, id] : ids) {
    const EffectEntry* e = find_effect(family, id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_TRUE(e->cpu) << id;
    EXPECT_TRUE(e->per_pixel) << id;
    EXPECT_TRUE(e->resident) << id;
  }
  // Members on a kernel of their own rather than the per-pixel one.
  const std::pair<const char*, const char*> own_kernels[] = {{"distortion", "directional_stretch"},
                                                             {"", "pixel_stretch"},
                                                             {"surface", "frosted_glass"},
                                                             {"surface", "caustic_glass"},
                                                             {"surface", "crystal_facets"},
                                                             {"", "morphogenesis"}};
  // These entries are held to the kernel field in place of per_pixel; the CPU and resident fields
  // are required of them just the same.
  for (const auto& [family, id] : own_kernels) {
    const EffectEntry* e = find_effect(family, id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_TRUE(e->cpu) << id;
    EXPECT_TRUE(e->kernel) << id;
    EXPECT_TRUE(e->resident) << id;
  }
}

}  // namespace
}  // namespace qv::effects
