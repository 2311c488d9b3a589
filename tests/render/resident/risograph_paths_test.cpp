// The risograph kernel, both entries, on the CPU dispatcher's GPU lane and on the resident path,
// against its print rules written out here in double precision. The hashed parts (ink texture,
// paper grain, fibre through absorption, drift) are set to zero there; large and tiny canvases
// run with them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "effects/texture_print/risograph.hpp"
#include "gpu/image_pass.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using Rgb = std::array<double, 3>;

// The weights add up to 1, so a grey keeps its value and white gives exactly 1.
double risograph_paths_luma(const Rgb& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }
// Needs e0 below e1, or the division fails. With edges 0.05 and 0.6, v = 0.325 gives t = 0.5 and a
// result of 0.5.
double smoothstep(double e0, double e1, double v) {
  const double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Holds references to the pixels and parameters, so both must outlive it. It reads the parameters
// when run is called, so changing enhanced_mode in the block and building another Reference
// switches the model.
struct Reference {
  const Bytes& px;
  const gpu::RisographParams& p;
  int w() const { return int(p.width); }
  int h() const { return int(p.height); }
  Rgb at(int x, int y) const {
    const std::uint8_t* q = &px[(std::size_t(y) * w() + x) * 4];
    return {q[0] / 255.0, q[1] / 255.0, q[2] / 255.0};
  }
  Rgb bilinear(double fx, double fy) const {
    // Coordinates beyond the canvas repeat the edge. At width 23, fx = 23.3 becomes 22 and x1 is
    // held at 22 too, so the blend is between the last column and itself.
    fx = std::clamp(fx, 0.0, w() - 1.0), fy = std::clamp(fy, 0.0, h() - 1.0);
    const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, w() - 1), y1 = std::min(y0 + 1, h() - 1);
    const double tx = fx - x0, ty = fy - y0;
    Rgb c;
    for (int i = 0; i < 3; ++i) {
      const double top = at(x0, y0)[i] + (at(x1, y0)[i] - at(x0, y0)[i]) * tx;
      const double bottom = at(x0, y1)[i] + (at(x1, y1)[i] - at(x0, y1)[i]) * tx;
      c[i] = top + (bottom - top) * ty;
    }
    return c;
  }
  // Says how much of an ink a colour calls for. Both are split into a black part, the smallest of
  // the three complements, and the chroma left over. The black parts multiply, and the colour's
  // chroma is projected onto the ink's direction. For mid grey and black ink that is 1 * 0.5 + 0 =
  // 0.5, and white ink gives 0.
  static double amount_for(const Rgb& s, const Rgb& ink) {
    const auto split = [](const Rgb& c, Rgb& chroma) {
      const double k = std::min({1 - c[0], 1 - c[1], 1 - c[2]});
      for (int i = 0; i < 3; ++i) chroma[i] = 1 - c[i] - k;
      return k;
    };
    Rgb sc, ic;
    const double sk = split(s, sc), ik = split(ink, ic);
    const double len = std::sqrt(ic[0] * ic[0] + ic[1] * ic[1] + ic[2] * ic[2]);
    // A neutral ink has no chroma and so no direction, and dividing by its length would give NaN.
    const double chromatic = len > 1e-6 ? (sc[0] * ic[0] + sc[1] * ic[1] + sc[2] * ic[2]) / len : 0.0;
    return std::clamp(ik * sk + chromatic, 0.0, 1.0);
  }
  // Rotates the pixel centre about the middle of the canvas, divides by the dot size to find its
  // cell, and measures the distance from the cell's centre, with -1 to 1 spanning the cell. The
  // radius is the root of the amount, so the dot's area follows the amount: 0.25 gives radius 0.5.
  double screen(int x, int y, double a, double angle) const {
    // At a radius of 0 the soft edge would still give 0.5 at the centre of a cell, so an amount of
    // zero needs its own exit to print nothing.
    if (a <= 0.0001) return 0;
    const double s = std::max<double>(p.dot_size, 1), qx = x + 0.5 - w() / 2.0, qy = y + 0.5 - h() / 2.0;
    const double sx = (qx * std::cos(angle) - qy * std::sin(angle)) / s,
                 sy = (qx * std::sin(angle) + qy * std::cos(angle)) / s;
    const double lx = (sx - std::floor(sx) - 0.5) * 2, ly = (sy - std::floor(sy) - 0.5) * 2;
    const double radius = std::clamp(std::sqrt(a), 0.0, 1.35);
    // A cell is s pixels wide and spans 2 units, so the edge from radius - 1/s to radius + 1/s is
    // one pixel wide at any dot size.
    return 1 - smoothstep(radius - 1 / s, radius + 1 / s, std::hypot(lx, ly));
  }
  double angle(std::uint32_t k) const {
    const gpu::Vec4& a = p.screen_angles;
    return k == 0 ? a.x : k == 1 ? a.y : k == 2 ? a.z : a.w;
  }
  // Prints the inks in order onto the paper colour. Each ink reads the source at its own offset,
  // turns it into an amount, then a screen value, then a coverage, and multiplies the result of
  // the inks before it.
  Rgb pixel(int x, int y) const {
    const bool press = p.enhanced_mode == 1;
    const std::uint32_t n = std::min(p.color_count, 4u);
    Rgb paper{p.paper_color.x, p.paper_color.y, p.paper_color.z};
    for (std::uint32_t k = 0; k < n; ++k) {
      const Rgb ink{p.ink[k].x, p.ink[k].y, p.ink[k].z};
      Rgb s = bilinear(x + p.offset[k].x, y + p.offset[k].y);
      const double l = risograph_paths_luma(s);
      // Moves the colour away from or towards its own grey: 0 leaves the grey, 1 changes nothing,
      // and 1.6 overshoots, hence the clamp.
      for (double& c : s) c = std::clamp(l + (c - l) * p.saturation, 0.0, 1.0);
      double a = amount_for(s, ink);
      // The gain vanishes at 0 and 1 and works in between. With a spread of 1, an amount of 0.25
      // grows by 0.42 * 0.5 * 0.75 to about 0.41.
      a = std::clamp(a + p.ink_spread * 0.42 * std::sqrt(a) * (1 - a), 0.0, 1.0);
      if (press) {
        // The first ink alone takes over darkness. For a black pixel and a generation of 0.9 its
        // amount is at least 0.495.
        if (k == 0) a = std::max(a, (1 - risograph_paths_luma(s)) * p.black_generation * 0.55);
        a = std::pow(a, 1.18 + (0.76 - 1.18) * p.plate_curve);
        a = std::clamp(a + p.trapping * a * (1 - a) * 0.32, 0.0, 1.0);
        // Comes after the steps that can raise the amount, so they cannot exceed the cap. Four
        // inks with a limit of 0.1 get 1.3 / 4 = 0.325 each, while a single ink has a cap of at
        // least 1 and is not held back.
        a = std::min(a, (1 + 3.0 * p.ink_limit) / n);
      }
      const double raw = p.halftone_on ? screen(x, y, a, angle(k)) : smoothstep(0.05, 0.6, a);
      const double m = std::clamp(raw * p.ink_density, 0.0, 1.0);
      const double cover = press ? std::clamp(m * (0.72 + 0.4 * p.overprint), 0.0, 1.0) : m;
      // Full coverage multiplies by the ink and zero coverage leaves the paper alone. A white ink
      // has a factor of 1 at any coverage.
      for (int i = 0; i < 3; ++i) paper[i] = std::clamp(paper[i] * (1 + (ink[i] - 1) * cover), 0.0, 1.0);
    }
    return paper;
  }
  Bytes run() const {
    Bytes out(px.size());
    for (int y = 0; y < h(); ++y)
      for (int x = 0; x < w(); ++x) {
        const Rgb c = pixel(x, y);
        std::uint8_t* o = &out[(std::size_t(y) * w() + x) * 4];
        // Truncates instead of rounding, so 0.5 becomes 127. The comparisons allow two steps for
        // differences in precision near such a boundary.
        for (int i = 0; i < 3; ++i) o[i] = std::uint8_t(std::floor(std::clamp(c[i], 0.0, 1.0) * 255));
        o[3] = px[(std::size_t(y) * w() + x) * 4 + 3];
      }
    return out;
  }
};

int risograph_paths_worst(const Bytes& a, const Bytes& b) {
  // 256 is more than two bytes can differ by, so images of unequal size fail at every tolerance.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

Bytes gradient(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &px[(std::size_t(y) * w + x) * 4];
      // The floor of 1 on the divisor keeps a canvas one pixel wide or high from dividing by zero.
      q[0] = std::uint8_t(x * 255 / std::max(w - 1, 1u)), q[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
      // Blue jumps between two levels along diagonals, which gives the bilinear sampling hard
      // edges. Alpha varies by column, with one fully transparent pixel, so a lost or shifted
      // alpha shows. On wide canvases the cast wraps, and column 256 has 255 again.
      q[2] = std::uint8_t((x + y) % 5 == 0 ? 30 : 200), q[3] = std::uint8_t(x == 2 && y == 1 ? 0 : 255 - x);
    }
  return px;
}

// own is a list of JSON members without braces. The comma is added only when there are some,
// because a trailing comma would not parse.
std::string record(const std::string& own) {
  return R"({"effectType":"risograph","printPaperAbsorption":0,"printRegistrationDrift":0,"risoInkTexture":0,)"
         R"("paperGrain":0,"dotSizeUnit":"px","misregistrationUnit":"px")" +
         (own.empty() ? "" : "," + own) + "}";
}

Result<Bytes> on_cpu_lane(const json::Value& parameters, const Bytes& input, std::uint32_t w, std::uint32_t h) {
  auto out = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = "texture", .pixels = input, .width = w, .height = h, .parameters = parameters, .effect_id = "e"});
  if (!out.ok()) return Err{out.error()};
  return std::move(out->pixels);
}

Result<Bytes> resident(const json::Value& parameters, const Bytes& input, std::uint32_t w, std::uint32_t h) {
  return testing::resident_effect_bytes("texture", parameters, input, w, h);
}

TEST_F(GpuTest, RisographPrintsItsInksOnBothEntriesAndBothPaths) {
  const std::uint32_t w = 23, h = 17;
  const Bytes input = gradient(w, h);
  for (const char* own : {
           R"("dotSize":4,"misregistration":1.3,"misregistrationDirection":"horizontal","colorCount":3,)"
           R"("palette":"risoInkCmy")",
           // A white first ink leaves the paper as it is; the ink limit bites at four inks.
           R"("halftone":false,"colorCount":4,"palette":"risoBluePink","saturation":1.6,)"
           R"("printBlackGeneration":0.9,"printInkLimit":0.1,"printOverprint":0.3,"risoInkDensity":1.2)",
           R"("colorCount":1,"dotSize":6.5,"paperColor":"#f4e8d0","misregistrationDirection":"diagonal",)"
           R"("registrationPhase":0.3,"risoInk1Angle":-20)",
       }) {
    const json::Value parameters = json::parse(record(own)).value();
    const auto rec = effects::risograph_parameters_from_value(parameters).value();
    gpu::RisographParams block = effects::resolve_risograph_params(rec, w, h);
    // Writes into the block that the line above resolved, so the order matters. The block feeds
    // the reference and the plain entry, while the two dispatch paths start from the JSON
    // parameters.
    effects::fill_print_press(block, rec, 2);
    const Bytes expected = Reference{input, block}.run();
    auto lane = on_cpu_lane(parameters, input, w, h);
    ASSERT_TRUE(lane.ok()) << own << ": " << lane.error();
    EXPECT_LE(risograph_paths_worst(*lane, expected), 2) << own << " on the CPU dispatcher's GPU lane";
    auto gpu = resident(parameters, input, w, h);
    ASSERT_TRUE(gpu.ok()) << own << ": " << gpu.error();
    EXPECT_LE(risograph_paths_worst(*gpu, expected), 2) << own << " resident";
    // The plain entry: no press model, inks multiply straight onto the paper.
    block.enhanced_mode = 0;
    // Names the entry and passes the block directly, without going through either dispatcher. The
    // expected image is computed again because the earlier one includes the press model.
    auto plain = gpu::run_image_pass("risograph", "main", gpu::params_bytes(block), input, w, h);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_LE(risograph_paths_worst(*plain, Reference{input, block}.run()), 2) << own << " plain entry";
  }
}

// With every hashed part on: no crash at the extremes, the source alpha kept, both paths equal.
TEST_F(GpuTest, RisographRunsAtTheCanvasExtremes) {
  // A single pixel, a very wide strip and a narrow column. The dot size of 5000 makes a cell
  // larger than the whole canvas in two of them.
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{8000u, 8u}, std::pair{3u, 40u}}) {
    const Bytes input = gradient(w, h);
    for (const char* own : {R"({"effectType":"risograph"})", R"({"effectType":"risograph","dotSize":5000})",
                            R"({"effectType":"risograph","misregistration":-3,"halftone":false})"}) {
      const json::Value parameters = json::parse(own).value();
      auto lane = on_cpu_lane(parameters, input, w, h);
      ASSERT_TRUE(lane.ok()) << own << ": " << lane.error();
      auto gpu = resident(parameters, input, w, h);
      ASSERT_TRUE(gpu.ok()) << own << ": " << gpu.error();
      // No tolerance here: the two paths are compared with each other and not with the double
      // precision reference, which does not model the hashed parts.
      EXPECT_EQ(risograph_paths_worst(*lane, *gpu), 0) << own << " " << w << "x" << h;
      for (std::size_t i = 3; i < input.size(); i += 4) ASSERT_EQ((*lane)[i], input[i]) << own << " alpha at " << i;
    }
  }
}

}  // namespace
}  // namespace qv
