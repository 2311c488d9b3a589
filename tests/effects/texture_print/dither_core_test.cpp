// The dither's CPU rules, each checked against a plain re-statement of its rule written here.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "dither_fixture.hpp"
#include "effects/texture/pixel_art.hpp"
#include "effects/texture_print/dither.hpp"
#include "effects/texture_print/dither_diffusion.hpp"
#include "effects/texture_print/dither_gpu.hpp"
#include "effects/texture_print/dither_levels_screen.hpp"
#include "effects/texture_print/dither_matrices.hpp"
#include "effects/texture_print/dither_screen.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects {
namespace {

using testing::fixture;
using testing::params;
using testing::parse;

// Halves round up, so the middle of three levels, 127.5, is stored as 128. Values outside the byte
// range are held to its ends, which matters because carried errors can push them there.
std::uint8_t byte_of(float v) { return v <= 0 ? 0 : v >= 255 ? 255 : std::uint8_t(std::floor(v + 0.5f)); }

// Nearest of n evenly spaced levels (gamma 1), the lower one on a tie.
float level_of(float v, int n) {
  // The strict comparison below keeps the first level found, so 127.5 between two levels goes to
  // 0. At least two levels are needed, as n - 1 is a divisor; a value beyond the range gets the
  // end level.
  float best = 0, best_d = INFINITY;
  for (int k = 0; k < n; ++k) {
    const float l = float(k) / float(n - 1) * 255.0f;
    if (std::fabs(v - l) < best_d) best_d = std::fabs(v - l), best = l;
  }
  return best;
}

// One neighbour that receives error: its offset from the current pixel and its weight before
// division. A positive dx means further along the scan, so it changes sign on a reversed row.
struct Tap {
  int dx, dy, w;
};
struct KernelCase {
  const char* name;
  int divisor;
  std::vector<Tap> taps;
};

// The taps point only to pixels not yet visited: later in the same row or in a row below. The
// weights add up to the divisor, except for atkinson, whose six of eight parts drop a quarter of
// the error.
const std::vector<KernelCase>& kernels() {
  static const std::vector<KernelCase> k = {
      {"floyd_steinberg", 16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}},
      {"false_floyd_steinberg", 8, {{1, 0, 3}, {0, 1, 3}, {1, 1, 2}}},
      {"jarvis_judice_ninke",
       48,
       {{1, 0, 7},
        {2, 0, 5},
        {-2, 1, 3},
        {-1, 1, 5},
        {0, 1, 7},
        {1, 1, 5},
        {2, 1, 3},
        {-2, 2, 1},
        {-1, 2, 3},
        {0, 2, 5},
        {1, 2, 3},
        {2, 2, 1}}},
      {"stucki",
       42,
       {{1, 0, 8},
        {2, 0, 4},
        {-2, 1, 2},
        {-1, 1, 4},
        {0, 1, 8},
        {1, 1, 4},
        {2, 1, 2},
        {-2, 2, 1},
        {-1, 2, 2},
        {0, 2, 4},
        {1, 2, 2},
        {2, 2, 1}}},
      {"burkes", 32, {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}},
      {"sierra3",
       32,
       {{1, 0, 5},
        {2, 0, 3},
        {-2, 1, 2},
        {-1, 1, 4},
        {0, 1, 5},
        {1, 1, 4},
        {2, 1, 2},
        {-1, 2, 2},
        {0, 2, 3},
        {1, 2, 2}}},
      {"sierra2", 16, {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}},
      {"sierra_lite", 4, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}},
      {"atkinson", 8, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}},
      {"stevenson_arce",
       200,
       {{2, 0, 32},
        {-3, 1, 12},
        {-1, 1, 26},
        {1, 1, 30},
        {3, 1, 16},
        {-2, 2, 12},
        {0, 2, 26},
        {2, 2, 12},
        {-3, 3, 5},
        {-1, 3, 12},
        {1, 3, 12},
        {3, 3, 5}}},
      {"gaussian",
       260,
       {{1, 0, 61},
        {2, 0, 14},
        {-2, 1, 8},
        {-1, 1, 37},
        {0, 1, 61},
        {1, 1, 37},
        {2, 1, 8},
        {-2, 2, 2},
        {-1, 2, 8},
        {0, 2, 14},
        {1, 2, 8},
        {2, 2, 2}}},
  };
  return k;
}

// Raster error diffusion written out per channel: nearest of n levels, the error pushed to the
// taps (mirrored on reversed rows), the gaussian kernel's position jitter added to the probe only.
Bytes reference_diffusion(const Bytes& in, std::uint32_t w, std::uint32_t h, const KernelCase& k, int levels,
                          bool serpentine) {
  // Starting from a copy keeps alpha, since the loop writes the three colour channels alone.
  Bytes out = in;
  const float spacing = 255.0f / float(levels - 1);
  // Channels are independent here, so each gets its own float plane, which can hold carried values
  // outside 0 to 255.
  for (int c = 0; c < 3; ++c) {
    std::vector<float> v(std::size_t(w) * h);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = in[i * 4 + c];
    for (std::uint32_t y = 0; y < h; ++y) {
      // With serpentine on, odd rows run from right to left, and the taps are mirrored with them.
      const bool rev = serpentine && y % 2;
      for (std::uint32_t s = 0; s < w; ++s) {
        const std::uint32_t x = rev ? w - 1 - s : s;
        float probe = v[y * w + x];
        if (std::string_view(k.name) == "gaussian") {
          // A hash of the position alone, relying on 32-bit wraparound, so a pixel gets the same
          // jitter in its three channels and on every run.
          std::uint32_t hh = x * 0x9E3779B9u ^ y * 0x85EBCA6Bu;
          hh ^= hh >> 15, hh *= 0x2C1B3C6Du, hh ^= hh >> 12, hh *= 0x297A2D39u;
          // The hash is reduced to 24 bits and scaled to run from 0 up to 1, then centred. The
          // jitter is at most a twentieth of the level spacing either way, or 12.75 for two
          // levels.
          probe += spacing * 0.1f * (float((hh >> 8) ^ (hh >> 23)) / 16777216.0f - 0.5f);
        }
        const float q = level_of(probe, levels);
        // The error is measured from the unjittered value, so the jitter can change the chosen
        // level but is not itself passed on to the neighbours.
        const float err = v[y * w + x] - q;
        out[(y * w + x) * 4 + c] = byte_of(q);
        for (const Tap& t : k.taps) {
          const long tx = long(x) + (rev ? -t.dx : t.dx), ty = long(y) + t.dy;
          // Error aimed outside the frame is dropped, not shared among the remaining taps. Rows
          // above need no check because no tap has a negative dy.
          if (tx < 0 || tx >= long(w) || ty >= long(h)) continue;
          // Keep this grouping of the factors: the result is compared byte for byte, and another
          // order of float operations could round to another level.
          v[std::size_t(ty) * w + std::size_t(tx)] += err * (1.0f / float(k.divisor) * float(t.w));
        }
      }
    }
  }
  return out;
}

TEST(DitherErrorDiffusion, EveryKernelMatchesTheRuleWrittenOut) {
  // A small odd-sized frame lets the wide kernels reach over both sides and the bottom, while
  // still having several rows in each direction.
  const std::uint32_t w = 23, h = 11;
  const Bytes in = fixture(w, h);
  for (const KernelCase& k : kernels())
    for (bool serpentine : {true, false})
      for (int levels : {2, 4}) {
        const std::string text = std::string(R"({"method":"error_diffusion","kernel":")") + k.name +
                                 R"(","serpentine":)" + (serpentine ? "true" : "false") + R"(,"levels":)" +
                                 std::to_string(levels) + "}";
        auto out = apply_dither(in, w, h, params(text));
        ASSERT_TRUE(out.ok()) << out.error();
        // Equality is exact, alpha included, so a different rounding that flips a single pixel
        // fails.
        EXPECT_EQ(*out, reference_diffusion(in, w, h, k, levels, serpentine)) << text;
      }
}

TEST(DitherErrorDiffusion, UnknownKernelsAndCaseVariantsAreFloydSteinberg) {
  const Bytes in = fixture(9, 7);
  auto fs = apply_dither(in, 9, 7, params(R"({"kernel":"floyd_steinberg"})"));
  // "Stucki" differs from a known kernel by its capital alone, so this also fixes that kernel
  // names are matched exactly.
  for (const char* name : {"Stucki", "", "bogus"}) {
    auto out = apply_dither(in, 9, 7, params(std::string(R"({"kernel":")") + name + "\"}"));
    EXPECT_EQ(*out, *fs) << name;
  }
}

TEST(DitherErrorDiffusion, StrengthZeroIsPlainQuantisation) {
  const Bytes in = fixture(17, 9);
  auto none = apply_dither(in, 17, 9, params(R"({"method":"none","levels":3})"));
  // The ostromukhov and hilbert kernels don't use a fixed tap table, so the list makes sure that
  // strength reaches their calculations as well.
  for (const char* kernel : {"floyd_steinberg", "atkinson", "ostromukhov", "hilbert", "stucki"}) {
    auto out = apply_dither(in, 17, 9, params(std::string(R"({"strength":0,"levels":3,"kernel":")") + kernel + "\"}"));
    EXPECT_EQ(*out, *none) << kernel;
  }
  // Comparing two dithers would miss a fault they share, so the plain result is also held against
  // the level rule, leaving out alpha.
  for (std::size_t i = 0; i < in.size(); ++i)
    if (i % 4 != 3) EXPECT_EQ((*none)[i], byte_of(level_of(in[i], 3))) << i;
}

// The variable-coefficient scan: three neighbours whose weights follow the pixel's brightness.
TEST(DitherErrorDiffusion, OstromoukhovMatchesTheRuleWrittenOut) {
  const std::uint32_t w = 19, h = 8;
  const Bytes in = fixture(w, h);
  for (bool serpentine : {true, false}) {
    Bytes expected = in;
    // The three channels lie side by side because the weights depend on the brightness of the
    // whole pixel.
    std::vector<float> v(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
      for (int c = 0; c < 3; ++c) v[i * 3 + c] = in[i * 4 + c];
    for (std::uint32_t y = 0; y < h; ++y) {
      const bool rev = serpentine && y % 2;
      const long d = rev ? -1 : 1;
      for (std::uint32_t s = 0; s < w; ++s) {
        const long x = rev ? long(w) - 1 - s : long(s);
        // Points at the carried values of this pixel, not at the input. The three errors are taken
        // before anything is pushed, and the pushes go to other pixels.
        float* a = &v[(y * w + std::size_t(x)) * 3];
        float err[3];
        for (int c = 0; c < 3; ++c) {
          const float q = level_of(a[c], 2);
          err[c] = a[c] - q;
          expected[(y * w + std::size_t(x)) * 4 + c] = byte_of(q);
        }
        // Carried error can lift the brightness out of range, and without the clamp the weights
        // derived from it would leave theirs.
        const float l = std::clamp((0.2126f * a[0] + 0.7152f * a[1] + 0.0722f * a[2]) / 255.0f, 0.0f, 1.0f);
        // This is 1 at middle grey and falls to 0 at black and white.
        const float m = 1 - std::fabs(2 * l - 1);
        // At black or white the weights are 12, 1 and 3 out of 16; at middle grey they are 7, 4
        // and 6 out of 17. Dividing by their sum passes on the whole error unless a neighbour is
        // outside the frame.
        const float fwd = 12 - 5 * m, back = 3 * m + 1, down = 3 * m + 3, scale = 1.0f / (fwd + back + down);
        auto push = [&](long tx, long ty, float weight) {
          if (tx < 0 || tx >= long(w) || ty >= long(h)) return;
          for (int c = 0; c < 3; ++c) v[(std::size_t(ty) * w + std::size_t(tx)) * 3 + c] += err[c] * (weight * scale);
        };
        push(x + d, y, fwd);
        // The backward neighbour is in the next row, behind the scan direction, so it switches
        // sides on reversed rows along with d.
        push(x - d, long(y) + 1, back);
        push(x, long(y) + 1, down);
      }
    }
    auto out = apply_dither(
        in, w, h,
        params(std::string(R"({"kernel":"ostromukhov","serpentine":)") + (serpentine ? "true" : "false") + "}"));
    EXPECT_EQ(*out, expected) << serpentine;
  }
}

TEST(DitherHilbert, TheWalkVisitsEveryPixelOnceWithUnitSteps) {
  // The sizes cover single rows and columns, odd and even sides, squares and long strips, since
  // the walk splits its rectangle differently for these.
  struct Size {
    std::int64_t w, h;
  } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 3}, {3, 5}, {16, 16}, {13, 17}, {64, 9}, {8000, 8}, {8, 300}};
  for (const Size& s : sizes) {
    std::vector<int> seen(std::size_t(s.w * s.h), 0);
    std::int64_t px = -1, py = -1, count = 0;
    bool adjacent = true;
    auto visit = [&](std::int64_t x, std::int64_t y) {
      // A failed assertion leaves only this callback, not the test. The stray step is then not
      // counted, so the total below fails too.
      ASSERT_TRUE(x >= 0 && x < s.w && y >= 0 && y < s.h) << x << "," << y;
      ++seen[std::size_t(y * s.w + x)];
      // A step passes up to a summed distance of 2, which admits a diagonal move. The first visit
      // has no predecessor and is skipped.
      if (count++ > 0 && std::llabs(x - px) + std::llabs(y - py) > 2) adjacent = false;
      px = x, py = y;
    };
    // The longer side is passed as the first axis, so tall frames are walked with the axes
    // exchanged.
    if (s.w >= s.h)
      generalized_hilbert_walk(0, 0, s.w, 0, 0, s.h, visit);
    else
      generalized_hilbert_walk(0, 0, 0, s.h, s.w, 0, visit);
    EXPECT_EQ(count, s.w * s.h) << s.w << "x" << s.h;
    // The count alone could hide one pixel visited twice and another missed, so the visits are
    // also checked per pixel.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << s.w << "x" << s.h;
    EXPECT_TRUE(adjacent) << s.w << "x" << s.h;
  }
  // Fixes the direction as well: the 2 by 2 walk goes down, right and up again. Diffusion along
  // the walk gives another picture if the curve is mirrored.
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  generalized_hilbert_walk(0, 0, 2, 0, 0, 2, [&](std::int64_t x, std::int64_t y) { order.emplace_back(x, y); });
  EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
}

// The Riemersma carry along the walk: sixteen past errors with weights 16^(-k/15).
TEST(DitherHilbert, DiffusionMatchesTheRuleWrittenOut) {
  const std::uint32_t w = 12, h = 7;
  const Bytes in = fixture(w, h);
  // The order comes from the real walk, which the previous test checks, so this test covers the
  // carry alone. Width exceeds height, so the horizontal axis goes first.
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  generalized_hilbert_walk(0, 0, w, 0, 0, h, [&](std::int64_t x, std::int64_t y) { order.emplace_back(x, y); });
  Bytes expected = in;
  for (int c = 0; c < 3; ++c) {
    // Each channel starts with an empty history, and the first fifteen pixels use the shorter
    // history there is.
    std::vector<float> errors;  // newest last
    for (auto [x, y] : order) {
      float probe = in[(std::size_t(y) * w + std::size_t(x)) * 4 + c];
      // The newest error counts fully and the sixteenth newest by 16^(-15/15), a sixteenth. The
      // weights are not divided by their sum.
      for (std::size_t k = 0; k < 16 && k < errors.size(); ++k)
        probe += std::pow(16.0f, -float(k) / 15.0f) * errors[errors.size() - 1 - k];
      const float q = level_of(probe, 2);
      expected[(std::size_t(y) * w + std::size_t(x)) * 4 + c] = byte_of(q);
      // The stored error is that of the probe, so it includes what earlier errors added.
      errors.push_back(probe - q);
    }
  }
  auto out = apply_dither(in, w, h, params(R"({"kernel":"hilbert"})"));
  EXPECT_EQ(*out, expected);
}

// Bayer by bit interleaving: rank = bits of (row xor column) and row, interleaved, reversed.
TEST(DitherMatrices, AreExact) {
  for (std::uint32_t k = 1; k <= 4; ++k) {
    const std::uint32_t n = 1u << k;
    const ThresholdMatrix m = bayer_matrix(k);
    ASSERT_EQ(m.side, n);
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t c = 0; c < n; ++c) {
        std::uint32_t rank = 0;
        // The lowest bits of the position become the highest bits of the rank, which places
        // successive ranks far apart. For side 2, row 0 and column 1 give rank 2 and threshold (2
        // + 0.5) / 4 = 0.625, as the bayer2 table below shows.
        for (std::uint32_t b = 0; b < k; ++b) rank |= ((((r ^ c) >> b) & 1) * 2 + ((r >> b) & 1)) << (2 * (k - 1 - b));
        EXPECT_FLOAT_EQ(m.values[r * n + c], (float(rank) + 0.5f) / float(n * n)) << k << " " << r << "," << c;
      }
  }
  EXPECT_EQ(threshold_matrix_by_name("bayer2").values, (std::vector<float>{0.125f, 0.625f, 0.875f, 0.375f}));
  const ThresholdMatrix b4 = threshold_matrix_by_name("bayer4");
  // Unknown names, including a wrong capital and a size that doesn't exist, fall back to bayer4
  // without an error.
  for (const char* other : {"Bayer8", "bayer32", ""}) EXPECT_EQ(threshold_matrix_by_name(other).values, b4.values);
  EXPECT_EQ(threshold_matrix_by_name("bayer8").side, 8u);
  EXPECT_EQ(threshold_matrix_by_name("bayer16").side, 16u);
  const ThresholdMatrix c4 = threshold_matrix_by_name("clustered_dot_4");
  // The thresholds are half-rank centred: 0.03125 is rank 0 of 16 and 0.96875 is rank 15, so these
  // two entries fix where the dot starts and where it fills last.
  EXPECT_FLOAT_EQ(c4.values[1 * 4 + 1], 0.03125f);
  EXPECT_FLOAT_EQ(c4.values[3 * 4 + 0], 0.96875f);
  const ThresholdMatrix c8 = threshold_matrix_by_name("clustered_dot_8");
  ASSERT_EQ(c8.side, 8u);
  EXPECT_FLOAT_EQ(c8.values[0], 24.5f / 64);
  EXPECT_FLOAT_EQ(c8.values[63], 29.5f / 64);
  // Every table is a permutation of its ranks.
  for (const char* name : {"bayer16", "clustered_dot_8", "blue_noise"}) {
    const ThresholdMatrix m = threshold_matrix_by_name(name);
    // A set drops repeated values, so its size equals the number of cells only if no rank occurs
    // twice. The smallest value then fixes the half-rank offset.
    std::set<float> values(m.values.begin(), m.values.end());
    EXPECT_EQ(values.size(), std::size_t(m.side) * m.side) << name;
    EXPECT_FLOAT_EQ(*values.begin(), 0.5f / float(m.side * m.side)) << name;
  }
}

// The larger frame takes the screen's table form for the smaller matrices.
TEST(DitherOrdered, ScreenMatchesTheRuleWrittenOut) {
  for (auto [w, h] : {std::pair{21u, 13u}, {150u, 110u}}) {
    const Bytes in = fixture(w, h);
    for (const char* pattern : {"bayer2", "bayer8", "clustered_dot_4", "blue_noise"})
      for (const char* density : {"coarsen", "downsample"}) {
        const std::string text = std::string(R"({"method":"ordered","levels":3,"dotSize":2,"pattern":")") + pattern +
                                 R"(","densityMode":")" + density + "\"}";
        auto out = apply_dither(in, w, h, params(text));
        ASSERT_TRUE(out.ok()) << out.error();
        const ThresholdMatrix m = threshold_matrix_by_name(pattern);
        Bytes expected(in.size());
        const bool coarsen = std::string_view(density) == "coarsen";
        std::uint32_t sw = 0, sh = 0;
        // Coarsen screens the original pixels with enlarged thresholds, while downsample averages
        // each 2 by 2 cell first and screens the small image.
        const Bytes small = coarsen ? in : downsample_by_cell(in, w, h, 2, sw, sh);
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t cx = x / 2, cy = y / 2;
            // The colour is read per pixel or per cell depending on the mode, but the threshold
            // below is indexed by cell in both.
            const std::size_t src = coarsen ? (y * w + x) * 4 : (cy * sw + cx) * 4;
            // The threshold is centred on 0.5 and scaled by the spacing of three levels, 127.5. A
            // threshold of 0.125 thus darkens the value by about 48 before the nearest level is
            // chosen.
            const float t = m.values[(cy % m.side) * m.side + (cx % m.side)];
            for (int c = 0; c < 3; ++c)
              expected[(y * w + x) * 4 + c] = byte_of(level_of(small[src + c] + (t - 0.5f) * 127.5f, 3));
            // Alpha comes from the full-size input even when the colours were averaged.
            expected[(y * w + x) * 4 + 3] = in[(y * w + x) * 4 + 3];
          }
        EXPECT_EQ(*out, expected) << text << " " << w << "x" << h;
      }
  }
}

// The table form against the per-pixel screen it stands in for (an image this small takes the
// per-pixel form): every matrix, periods that do not divide the width, coarse cells, gamma and
// more levels.
TEST(DitherOrdered, TableFormIsThePerPixelScreen) {
  const std::uint32_t w = 45, h = 7;
  const Bytes in = fixture(w, h);
  for (const char* pattern :
       {"bayer2", "bayer4", "bayer8", "bayer16", "clustered_dot_4", "clustered_dot_8", "blue_noise"})
    for (std::uint32_t cell : {1u, 3u})
      for (const char* extra : {R"("levels":2)", R"("levels":5,"gamma":2.2)", R"("levels":16,"strength":0.7)"}) {
        // The record supplies levels, gamma and strength; pattern and cell size are passed to both
        // functions directly, so the entry's choice between the two forms plays no part.
        const DitherParameters p = params(std::string(R"({"method":"ordered",)") + extra + "}");
        const Quantizer q = build_quantizer(p, std::clamp(p.gamma, 0.05f, 5.0f), {});
        const ThresholdMatrix m = threshold_matrix_by_name(pattern);
        // The amplitude is one level spacing at full strength. Both forms must get the same
        // quantizer and amplitude for exact equality to mean anything.
        const float amplitude = std::clamp(p.strength, 0.0f, 1.0f) * q.spacing;
        EXPECT_EQ(screen_levels_by_table(in, w, h, q, m, cell, amplitude),
                  screen_dither(in, w, h, q, m, cell, amplitude))
            << pattern << " cell " << cell << " " << extra;
      }
}

// The cell is 300 / dpi, rounded and at least 1: 72 gives 4.17 and so 4, 600 gives 1, and 0 counts
// as 1 dpi. A percentage refers to the shorter side, 2.5 rounds to 3, and a huge size stops at the
// largest 32-bit value.
TEST(DitherEntry, CellSizesAndDownsampling) {
  struct Case {
    const char* json;
    std::uint32_t w, h, cell;
  } cases[] = {{R"({"scaleMode":"dpi","dpi":72})", 10, 10, 4},
               {R"({"scaleMode":"dpi","dpi":600})", 10, 10, 1},
               {R"({"scaleMode":"dpi","dpi":0})", 10, 10, 300},
               {R"({"dotSize":10,"dotSizeUnit":"%"})", 200, 100, 10},
               {R"({"dotSize":0})", 10, 10, 1},
               {R"({"dotSize":2.5})", 10, 10, 3},
               {R"({"dotSize":1e30})", 10, 10, 4294967295u}};
  for (const Case& c : cases) EXPECT_EQ(dither_cell_size(params(c.json), c.w, c.h), c.cell) << c.json;

  // A 10 x 10 layer with cell 4 runs on 3 x 3; the edge blocks average 2-pixel strips.
  Bytes in(10 * 10 * 4, 0);
  // Red depends on the column alone, so a block's average can be worked out from one row, and
  // alpha differs from pixel to pixel to show whether it was averaged.
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 10; ++x)
      in[(y * 10 + x) * 4] = std::uint8_t(x * 20 + 1), in[(y * 10 + x) * 4 + 3] = std::uint8_t(x + y);
  std::uint32_t sw = 0, sh = 0;
  const Bytes small = downsample_by_cell(in, 10, 10, 4, sw, sh);
  EXPECT_EQ(sw, 3u);
  EXPECT_EQ(sh, 3u);
  // The first block averages four columns: 124 / 4 = 31. The last has only columns 8 and 9, so it
  // must divide by two columns, 342 / 2 = 171, and not by the full cell.
  EXPECT_EQ(small[0], (1 + 21 + 41 + 61) / 4);
  EXPECT_EQ(small[2 * 4], (161 + 181) / 2);
  auto out = apply_dither(in, 10, 10, params(R"({"method":"none","levels":16,"dotSize":4})"));
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) {
      // Each pixel must equal the top left pixel of its block, so the small result is enlarged in
      // whole blocks, while alpha keeps its full resolution.
      EXPECT_EQ((*out)[(y * 10 + x) * 4], (*out)[((y / 4) * 4 * 10 + (x / 4) * 4) * 4]);
      EXPECT_EQ((*out)[(y * 10 + x) * 4 + 3], in[(y * 10 + x) * 4 + 3]);
    }
}

TEST(DitherEntry, GateMonoAlphaAndErrors) {
  const std::uint32_t w = 16, h = 8;
  const Bytes in = fixture(w, h);
  auto gated = apply_dither(in, w, h, params(R"({"method":"ordered","luminanceThreshold":0.5,"levels":4})"));
  // Pixels darker than the gate must be black; bytes can't be negative, so a sum of 0 proves the
  // three channels are 0. Brighter pixels are checked for alpha alone.
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const float l = (0.2126f * in[i] + 0.7152f * in[i + 1] + 0.0722f * in[i + 2]) / 255.0f;
    if (l < 0.5f) EXPECT_EQ((*gated)[i] + (*gated)[i + 1] + (*gated)[i + 2], 0) << i;
    EXPECT_EQ((*gated)[i + 3], in[i + 3]);
  }
  // In mono mode one decision serves the three channels, so they must agree whatever the level.
  auto mono = apply_dither(in, w, h, params(R"({"channels":"mono","levels":3})"));
  for (std::size_t i = 0; i < in.size(); i += 4) {
    EXPECT_EQ((*mono)[i], (*mono)[i + 1]);
    EXPECT_EQ((*mono)[i], (*mono)[i + 2]);
  }
  // The buffer is made for 16 by 8, which is 512 bytes, while 16 by 7 needs 448.
  EXPECT_EQ(apply_dither(in, w, h - 1, params("{}")).error(), "Dither: input is 512 bytes, expected 448 for 16x7 RGBA");
  // An unknown method is an error, unlike an unknown kernel or matrix name, which falls back to a
  // default.
  EXPECT_EQ(apply_dither(in, w, h, params(R"({"method":"Ordered"})")).error(), "Unknown dither method: Ordered");
  // A frame with no pixels succeeds and returns no bytes.
  EXPECT_EQ(*apply_dither({}, 0, 5, params("{}")), Bytes{});
  // Levels outside 2..16 clamp; 3 levels give 0, 128 and 255.
  auto three = apply_dither(in, w, h, params(R"({"method":"none","levels":3})"));
  // The set also collects alpha bytes, so only the presence of the three levels can be tested, not
  // the absence of others.
  std::set<int> values(three->begin(), three->end());
  for (int v : {0, 128, 255}) EXPECT_TRUE(values.count(v)) << v;
  EXPECT_EQ(*apply_dither(in, w, h, params(R"({"method":"none","levels":0})")),
            *apply_dither(in, w, h, params(R"({"method":"none","levels":2})")));
  EXPECT_EQ(*apply_dither(in, w, h, params(R"({"method":"none","levels":40})")),
            *apply_dither(in, w, h, params(R"({"method":"none","levels":16})")));
}

TEST(DitherProcedural, IntensityZeroIsPlainQuantisationAndPhasesWrap) {
  const std::uint32_t w = 15, h = 9;
  const Bytes in = fixture(w, h);
  auto plain = apply_dither(in, w, h, params(R"({"method":"ordered","strength":0,"levels":3})"));
  // Zero intensity flattens the field, so it must equal an ordered screen with its strength turned
  // off.
  auto flat = apply_dither(in, w, h, params(R"({"method":"procedural","fieldIntensity":0,"levels":3})"));
  EXPECT_EQ(*flat, *plain);
  // A checker field has just two values, so gathering the thresholds over the frame should give
  // exactly two: 0.5 less and plus 0.2495, that is 0.2505 and 0.7495.
  const ProceduralField f = build_procedural_field(params(R"({"fieldPattern":"checker","fieldIntensity":1})"), w, h, 1);
  std::set<float> t;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) t.insert(procedural_threshold(f, x, y, 0.5f, in, w, h));
  // The expected floats are written as a product and not as rounded decimals, because the set
  // comparison is exact.
  EXPECT_EQ(t, (std::set<float>{0.5f - 0.998f * 0.25f, 0.5f + 0.998f * 0.25f}));
  // Phase keeps its fractional part, counted upwards: -0.25 becomes 0.75 and 1.25 becomes 0.25. A
  // scale of 0 is raised to 1, which keeps its inverse finite.
  EXPECT_FLOAT_EQ(build_procedural_field(params(R"({"fieldPhase":-0.25})"), w, h, 1).phase, 0.75f);
  EXPECT_FLOAT_EQ(build_procedural_field(params(R"({"fieldPhase":1.25})"), w, h, 1).phase, 0.25f);
  EXPECT_FLOAT_EQ(build_procedural_field(params(R"({"fieldScale":0})"), w, h, 1).inv_scale, 1.0f);
  // Ten percent of the shorter side, 200, is 20 pixels; the field stores the inverse.
  EXPECT_FLOAT_EQ(build_procedural_field(params(R"({"fieldScale":10,"fieldScaleUnit":"%"})"), 400, 200, 1).inv_scale,
                  1.0f / 20);
  // An unknown pattern name gets id 0 and no error.
  EXPECT_EQ(pattern_id_by_name("peak_rings"), 16u);
  EXPECT_EQ(pattern_id_by_name("no_such"), 0u);
}

// Every method at the sizes that stress the straddle and the walks: nothing crashes, the size
// and the alpha are kept.
TEST(DitherEntry, ExtremeSizesAndCells) {
  // The fragments lack their braces because the cell size is appended in the loop. Between them
  // they reach the tap, walk and variable-weight scans as well as the screens.
  const char* methods[] = {
      R"("method":"none")",
      R"("method":"ordered","pattern":"blue_noise")",
      // Pixel art's screen: ordered in a named palette.
      R"("method":"ordered","pattern":"bayer8","quantMode":"palette","palette":"gameboy")",
      R"("method":"random","seed":7)",
      R"("method":"procedural","fieldPattern":"cellular","fieldWarpSource":"edge","fieldWarpAmount":1,"fieldBlendMode":"add")",
      R"("method":"error_diffusion")",
      R"("method":"error_diffusion","kernel":"hilbert")",
      R"("method":"error_diffusion","kernel":"ostromukhov")",
      R"("method":"modulated_diffuse","diffuseAngle":45,"bleed":0.5,"waveAmplitude":1,"waveCycles":2)",
      R"("method":"modulated_diffuse","diffuseAngle":90,"channels":"mono","contrastAware":true,"smoothing":0.5)",
  };
  struct Size {
    std::uint32_t w, h;
  } sizes[] = {{1, 1}, {8000, 8}, {8, 300}, {37, 5}};
  // A cell of 100000 is larger than these frames and reduces them to a single cell. The assertions
  // are fatal, so the first bad combination stops the test and prints its parameters.
  for (const char* m : methods)
    for (const Size& s : sizes)
      for (const char* cell : {"1", "3", "100000"}) {
        const Bytes in = fixture(s.w, s.h);
        const std::string text = std::string("{") + m + R"(,"dotSize":)" + cell + "}";
        auto out = apply_dither(in, s.w, s.h, params(text));
        ASSERT_TRUE(out.ok()) << text << ": " << out.error();
        ASSERT_EQ(out->size(), in.size()) << text;
        for (std::size_t i = 3; i < in.size(); i += 4) ASSERT_EQ((*out)[i], in[i]) << text;
      }
}

TEST(DitherModulated, RowsMarchLikeOneDimensionalDiffusion) {
  // Angle 0, no serpentine, floyd taps, contrast 1: each row is a 1-D carry of the whole residual.
  const std::uint32_t w = 31, h = 4;
  const Bytes in = fixture(w, h);
  auto out = apply_dither(
      in, w, h, params(R"({"method":"modulated_diffuse","contrast":1,"serpentine":false,"channels":"mono"})"));
  // Rows are independent here: the carry starts at 0 on each one, and nothing passes to the row
  // below.
  for (std::uint32_t y = 0; y < h; ++y) {
    float carry = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &in[(y * w + x) * 4];
      const float v = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f + carry;
      // Values run from 0 to 1 on this scale, and exactly one half goes to black, the lower level.
      const float t = v <= 0.5f ? 0.0f : 1.0f;
      // Nothing is lost on the way: a brightness of 0.3 stays black and adds 0.3 to the next
      // pixel, which turns white if its own value is above 0.2.
      carry = v - t;
      EXPECT_EQ((*out)[(y * w + x) * 4], t * 255) << x << "," << y;
    }
  }
}

TEST(DitherDispatch, RendersThroughTheTextureFamily) {
  const Bytes in = fixture(6, 4);
  const json::Value p = parse(R"({"effectType":"dither","method":"ordered"})");
  // The family is named in the call, while effectType inside the parameters picks the dither.
  // Comparing with apply_dither shows that dispatch changes nothing.
  CpuEffectCall call{
      .effect_type = "texture", .pixels = in, .width = 6, .height = 4, .parameters = p, .effect_id = "e"};
  auto out = dispatch_effect_cpu(call);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->pixels, *apply_dither(in, 6, 4, params(R"({"method":"ordered"})")));
  // Levels given as a string are refused and not converted, and dispatch puts the effect's name in
  // front of the reader's message.
  const json::Value bad = parse(R"({"effectType":"dither","levels":"2"})");
  CpuEffectCall bad_call{
      .effect_type = "texture", .pixels = in, .width = 6, .height = 4, .parameters = bad, .effect_id = "e"};
  EXPECT_EQ(dispatch_effect_cpu(bad_call).error(), "Invalid dither parameters: expected numeric value");
}

// The GPU screen against the CPU screen: exact for matrices; the procedural field may differ only
// where sin, cos, atan2, pow or sqrt round differently, which flips a few pixels at most.
// At 150 x 110 the matrices of up to 16 entries take the CPU screen's table form (its staircase,
// or its look-ups where the gate is on).
TEST(DitherGpu, AgreesWithTheCpuScreen) {
  // Without a device there is nothing to compare, so the test is skipped and not failed.
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "no GPU device";
  for (auto [w, h] : {std::pair{67u, 45u}, {150u, 110u}}) {
    const Bytes in = fixture(w, h);
    const char* cases[] = {
        R"({"method":"ordered","pattern":"bayer2","levels":4,"gamma":1.8})",
        R"({"method":"ordered","pattern":"bayer4","levels":16,"strength":0.6,"luminanceThreshold":0.3})",
        R"({"method":"ordered","pattern":"clustered_dot_4","channels":"mono","levels":2,"dotSize":2,"densityMode":"coarsen"})",
        R"({"method":"ordered","pattern":"bayer8","levels":3})",
        R"({"method":"ordered","pattern":"blue_noise","channels":"mono","gamma":1.8,"luminanceThreshold":0.2})",
        R"({"method":"none","levels":5,"dotSize":3,"densityMode":"coarsen"})",
        R"({"method":"ordered","pattern":"clustered_dot_8","dotSize":4})",
        R"({"method":"procedural","fieldPattern":"spiral","fieldIntensity":0.9})",
        R"({"method":"procedural","fieldPattern":"honeycomb","fieldWarpSource":"edge","fieldWarpAmount":0.6,)"
        R"("fieldBlendMode":"difference","fieldSecondaryPattern":"cellular","densityMode":"coarsen","dotSize":2})",
    };
    for (const char* text : cases) {
      const DitherParameters p = params(text);
      auto gpu_out = gpu_dither_screen(in, w, h, p);
      ASSERT_TRUE(gpu_out.ok()) << gpu_out.error();
      // The CPU screen, as the entry runs it after a failed GPU attempt.
      const std::uint32_t cell = dither_cell_size(p, w, h);
      const Quantizer q = build_quantizer(p, std::clamp(p.gamma, 0.05f, 5.0f), {});
      // Mono screens a grey copy of the picture, so the three channels get the same decision.
      const Bytes copy = p.channels == "mono" ? grey_working_copy(in) : in;
      const bool coarsen = p.densityMode == "coarsen";
      // Method "none" runs the same screen with zero amplitude, where the threshold no longer
      // shifts the value, so the matrix picked below has no influence.
      const float amplitude = (p.method == "none" ? 0.0f : std::clamp(p.strength, 0.0f, 1.0f)) * q.spacing;
      // The field is told the cell size only when it runs on a reduced image; coarsened, it is
      // evaluated in full-size pixels and gets 1.
      ThresholdSource source = p.method == "procedural"
                                   ? ThresholdSource(build_procedural_field(p, w, h, coarsen ? 1.0f : float(cell)))
                                   : ThresholdSource(threshold_matrix_by_name(p.pattern));
      // Only a coarsened matrix is screened directly with its cell. Other cases go through the
      // downsampling helper, where the cell has already been applied and the screen itself uses 1;
      // a coarsened field uses 1 there too.
      Bytes cpu_out = coarsen && p.method != "procedural"
                          ? screen_dither(copy, w, h, q, source, cell, amplitude)
                          : run_downsampled(copy, w, h, coarsen ? 1 : cell,
                                            [&](const Bytes& px, std::uint32_t sw, std::uint32_t sh) {
                                              return screen_dither(px, sw, sh, q, source, 1, amplitude);
                                            });
      // Alpha is put back from the input, as the comparison below covers all four bytes of a
      // pixel.
      for (std::size_t i = 3; i < cpu_out.size(); i += 4) cpu_out[i] = in[i];
      std::size_t differ = 0;
      // Counts pixels and not bytes, so a flip in several channels counts once. The field's limit
      // of one percent is 30 pixels for the smaller frame and 165 for the larger.
      for (std::size_t i = 0; i < in.size(); i += 4)
        if (!std::equal(&cpu_out[i], &cpu_out[i] + 4, &(*gpu_out)[i])) ++differ;
      if (p.method == "procedural")
        EXPECT_LE(differ, std::size_t(w) * h / 100) << text;
      else
        EXPECT_EQ(differ, 0u) << text << " " << w << "x" << h;
    }
  }
}

// Pixel art is the ordered palette screen: its record maps onto the dither's, and its picture is
// the dither's own, in the palette's colours only.
TEST(PixelArt, IsTheDithersOrderedPaletteScreen) {
  const PixelArtParameters p = std::move(pixel_art_parameters_from_value(parse(
                                             R"({"pixelSize":4,"pixelSizeUnit":"px","dither":true,)"
                                             R"("pixelDitherStrength":3,"pixelGamma":9,"ditherPattern":"bayer8"})")))
                                   .value();
  // The strength of 3 and the gamma of 9 lie outside the dither's ranges and are held to 1 and 5.
  // The palette isn't set in the record, so "gameboy" is the default.
  const DitherParameters d = pixel_art_dither_parameters(p);
  EXPECT_EQ(d.method, "ordered");
  EXPECT_EQ(d.quantMode, "palette");
  EXPECT_EQ(d.pattern, "bayer8");
  EXPECT_EQ(d.palette, "gameboy");
  EXPECT_FLOAT_EQ(d.strength, 1);
  EXPECT_FLOAT_EQ(d.gamma, 5);
  EXPECT_FLOAT_EQ(d.dotSize, 4);
  // A record left at its defaults maps to strength 0, so the palette is applied without a visible
  // threshold pattern.
  EXPECT_FLOAT_EQ(pixel_art_dither_parameters(PixelArtParameters{}).strength, 0);
  const Bytes in = fixture(8, 8);
  auto art = run_pixel_art_effect(in, 8, 8, p);
  ASSERT_TRUE(art.ok()) << art.error();
  EXPECT_EQ(*art, apply_dither(in, 8, 8, d).value());
  // The expected colours are written out here, so a wrong palette table is noticed even though
  // both pictures above would agree on it.
  const std::set<std::array<std::uint8_t, 3>> gameboy = {
      {0x0f, 0x38, 0x0f}, {0x30, 0x62, 0x30}, {0x8b, 0xac, 0x0f}, {0x9b, 0xbc, 0x0f}};
  // The lookup uses the whole colour triple; checking channels one by one would let mixtures of
  // two palette colours pass.
  for (std::size_t i = 0; i < art->size(); i += 4) {
    EXPECT_TRUE(gameboy.count({(*art)[i], (*art)[i + 1], (*art)[i + 2]})) << "pixel " << i / 4;
    EXPECT_EQ((*art)[i + 3], in[i + 3]);
  }
}

// Palette mode's colours: a named palette as it is, else paletteCount colours spread over a
// gradient preset or the record's own stops (the first and last are the gradient's ends).
TEST(DitherPalette, NamedPalettesPresetsAndOwnStops) {
  // The record is reused through the test, so each block sets the palette and count again before
  // resolving.
  DitherParameters p;
  p.palette = "cgaGreen";
  // A named palette ignores the count: nine are asked for and its own four come back.
  p.paletteCount = 9;
  auto colours = resolve_palette_colors(p);
  ASSERT_EQ(colours.size(), 4u);
  EXPECT_EQ(colours[1].g, 255);
  EXPECT_EQ(colours[1].r, 0x55);

  p.palette = "viridis";
  p.paletteCount = 4;
  colours = resolve_palette_colors(p);
  ASSERT_EQ(colours.size(), 4u);
  // viridis starts at (0.267004, 0.004874, 0.329415) and ends at (0.993248, 0.906157, 0.143936).
  EXPECT_EQ(colours[0].r, 68);
  // The preset's fractions are scaled by 255 and rounded to the nearest byte: 0.004874 gives 1.24
  // and so 1, and the last blue, 0.143936, gives 36.7 and so 37.
  EXPECT_EQ(colours[0].g, 1);
  EXPECT_EQ(colours[0].b, 84);
  EXPECT_EQ(colours[3].r, 253);
  EXPECT_EQ(colours[3].g, 231);
  EXPECT_EQ(colours[3].b, 37);

  // "custom", and an unknown name, take the record's stops; counts are held to 2..32.
  p.palette = "custom";
  // Red to blue makes the two ends easy to tell apart. A count of 1 is raised to 2, which returns
  // exactly these ends.
  p.stops = {ColorStop{0, "#ff0000", {}, std::string("linear")}, ColorStop{1, "#0000ff", {}, {}}};
  p.paletteCount = 1;
  colours = resolve_palette_colors(p);
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_EQ(colours[0].r, 255);
  EXPECT_EQ(colours[1].b, 255);
  p.palette = "noSuchPalette";
  // A count of 100 is lowered to 32, and the last colour must still be pure blue, so the spread
  // covers the gradient up to its end after the count is limited.
  p.paletteCount = 100;
  colours = resolve_palette_colors(p);
  ASSERT_EQ(colours.size(), 32u);
  EXPECT_EQ(colours[31].b, 255);
  EXPECT_EQ(colours[31].r, 0);
}

}  // namespace
}  // namespace qv::effects
