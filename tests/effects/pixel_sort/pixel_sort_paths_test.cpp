// The pixel sort's path modes through the CPU dispatcher: every mode keeps every pixel (a
// permutation), the banding, the spiral pre-pass, the gradient colours, sorted runs against the
// test's own sort for every key, and the extreme sizes and thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/pixel_sort/banding.hpp"
#include "effects/pixel_sort/path_modes.hpp"
#include "effects/pixel_sort/pixel_sort_effect.hpp"
#include "effects/pixel_sort/sort_keys.hpp"
#include "effects/pixel_sort/span_finish.hpp"
#include "effects/pixel_sort/spline_ribbon.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects::pixel_sort {
namespace {

constexpr std::uint32_t pixel_sort_paths_rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b,
                                              std::uint32_t a = 255) {
  return r | g << 8 | b << 16 | a << 24;
}

Bytes pixel_sort_paths_bytes_of(const std::vector<std::uint32_t>& words) {
  Bytes b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

std::vector<std::uint32_t> words_of(const Bytes& b) {
  std::vector<std::uint32_t> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), b.size());
  return w;
}

Result<CpuEffectOutput> pixel_sort_paths_render(const std::vector<std::uint32_t>& pixels, std::uint32_t w,
                                                std::uint32_t h, const std::string& params) {
  return dispatch_effect_cpu(CpuEffectCall{.effect_type = "pixel_sort",
                                           .pixels = pixel_sort_paths_bytes_of(pixels),
                                           .width = w,
                                           .height = h,
                                           .parameters = json::parse(params).value()});
}

// Distinct pixels with varied hue, saturation and brightness.
std::vector<std::uint32_t> pixel_sort_paths_picture(std::uint32_t n) {
  std::vector<std::uint32_t> p;
  for (std::uint32_t i = 0; i < n; ++i)
    p.push_back(pixel_sort_paths_rgba((i * 37) % 251, (i * 91 + 17) % 241, (i * 53 + 101) % 239, 255 - i % 7));
  return p;
}

bool same_multiset(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

const char* const kModes[] = {"linear",      "linearSpiral",   "radial",          "circular",      "spiral",
                              "zigzag",      "wave",           "curve",           "blast",         "sweep",
                              "rain",        "perlin",         "magnetic_dipole", "flow_obstacle", "karman",
                              "topographic", "image_gradient", "image_isophote",  "no such mode"};

TEST(PixelSortPathModes, EveryModeIsAPermutationOfThePixels) {
  const std::uint32_t w = 23, h = 17;
  const auto input = pixel_sort_paths_picture(w * h);
  const std::string common =
      R"("quantity":100,"pathAntialias":0,"intervalMode":"all","maxLength":100,"sortBy":"brightness",)"
      R"("angle":33,"amplitude":3,"wavelength":9,"pathScale":40,"xOrigin":40,"yOrigin":60,"fieldTightness":0.7,)"
      R"("blastOriginX":0.2,"blastOriginY":0.3,"sweepExponent":1.5,"rainAngle":80,"rainNoiseScale":6,)"
      R"("rainNoiseAmplitude":4,"fieldScale":8,"fieldOctaves":3,"fieldSeed":5,"dipoleAX":0.3,"dipoleAY":0.4,)"
      R"("dipoleBX":0.7,"dipoleBY":0.6,"karmanSpacing":0.2,"karmanRadius":0.05,"karmanStrength":1,)"
      R"("obstacleX":0.5,"obstacleY":0.5,"obstacleRadius":0.15,"sourceBlur":1,"curveSmoothness":50)";
  const char* const variants[] = {"", R"(,"intervalThickness":3)", R"(,"streamlineStyle":"guided")",
                                  R"(,"continuousStreamlines":true,"curveSmoothness":100)"};
  for (const char* mode : kModes)
    for (const char* variant : variants) {
      const std::string params = std::string("{") + common + R"(,"pathMode":")" + mode + "\"" + variant + "}";
      auto out = pixel_sort_paths_render(input, w, h, params);
      ASSERT_TRUE(out.ok()) << params << ": " << out.error();
      EXPECT_TRUE(same_multiset(words_of(out->pixels), input)) << mode << variant;
      EXPECT_NE(words_of(out->pixels), input) << mode << variant;  // something was sorted
      EXPECT_EQ(pixel_sort_paths_render(input, w, h, params)->pixels, out->pixels) << mode << variant;
    }
}

// Rows sorted whole, once by the fast rows ("linear") and once through the path builder (a wave
// of amplitude 0 is the rows too), equal the test's own sort of each row by every key.
TEST(PixelSortPathModes, SortedRunsEqualTheTestsOwnSortForEveryKey) {
  const std::uint32_t w = 9, h = 5;
  const auto input = pixel_sort_paths_picture(w * h);
  const char* const keys[] = {"hue",  "saturation", "brightness", "red",  "green",
                              "blue", "intensity",  "minimum",    "alpha"};
  for (const char* key : keys)
    for (const char* mode : {"linear", "wave"}) {  // a wave of amplitude 0 is straight rows too
      const std::string params = std::string(R"({"quantity":100,"pathAntialias":0,"intervalMode":"all",)") +
                                 R"("maxLength":100,"order":"ascending","pathMode":")" + mode + R"(","sortBy":")" +
                                 key + "\"}";
      auto out = pixel_sort_paths_render(input, w, h, params);
      ASSERT_TRUE(out.ok()) << out.error();
      const PixelSortKey k = parse_pixel_sort_key(key);
      std::vector<std::uint32_t> want = input;
      for (std::uint32_t y = 0; y < h; ++y) {
        const auto row = want.begin() + std::ptrdiff_t(y * w);
        std::stable_sort(row, row + w, [&](auto a, auto b) { return match_mode(a, k) < match_mode(b, k); });
      }
      const auto got = words_of(out->pixels);
      // Equal keys may land in either order (the sort is not stable): compare the keys.
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(match_mode(got[i], k), match_mode(want[i], k)) << key << " " << mode << " " << i;
      EXPECT_TRUE(same_multiset(got, input)) << key;
    }
}

// Thresholds on each trigger key cut the rows into known spans: the runs of pixels whose trigger
// value lies inside the percent range (in the key's own units), each sorted by a second key; a
// pixel outside the range ends its span and stays where it was. Both row walks, the fast rows
// and the path builder, against the test's own split and sort.
TEST(PixelSortPathModes, ThresholdSpansOnEveryTriggerKeyEqualTheTestsOwnSort) {
  const std::uint32_t w = 31, h = 6;
  const auto input = pixel_sort_paths_picture(w * h);
  const char* const triggers[] = {"hue",  "saturation", "brightness", "red",
                                  "green", "blue",      "intensity",  "minimum"};
  for (const char* trigger : triggers)
    for (const char* sort_by : {"brightness", "hue"})
      for (const char* mode : {"linear", "wave"}) {
        const std::string params =
            std::string(R"({"quantity":100,"pathAntialias":0,"intervalMode":"threshold","target":"inclusive",)") +
            R"("thresholdLower":25,"thresholdUpper":70,"maxLength":100,"order":"ascending","pathMode":")" + mode +
            R"(","trigger":")" + trigger + R"(","sortBy":")" + sort_by + "\"}";
        auto out = pixel_sort_paths_render(input, w, h, params);
        ASSERT_TRUE(out.ok()) << out.error();
        const PixelSortKey t = parse_pixel_sort_key(trigger), k = parse_pixel_sort_key(sort_by);
        const float scale = t == kKeyHue ? 360.0f : t == kKeyIntensity ? 765.0f : 255.0f;
        const float lower = std::trunc(25 / 100.0f * scale), upper = std::trunc(70 / 100.0f * scale);
        const auto inside = [&](std::uint32_t px) {
          const auto v = float(match_mode(px, t));
          return lower <= v && v <= upper;
        };
        std::vector<std::uint32_t> want = input;
        std::size_t spans = 0, kept = 0;
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w;) {
            const auto row = want.begin() + std::ptrdiff_t(y * w);
            if (!inside(row[x])) {
              ++x, ++kept;
              continue;
            }
            std::uint32_t end = x;
            while (end < w && inside(row[end])) ++end;
            std::stable_sort(row + x, row + end, [&](auto a, auto b) { return match_mode(a, k) < match_mode(b, k); });
            spans += end - x > 1;
            x = end;
          }
        ASSERT_GT(spans, 3u) << trigger << ": the fixture has spans";
        ASSERT_GT(kept, 3u) << trigger << ": and pixels outside the range";
        const auto got = words_of(out->pixels);
        for (std::size_t i = 0; i < got.size(); ++i) {
          // Equal keys may land in either order: compare the keys inside spans, pixels outside.
          if (inside(input[i]))
            EXPECT_EQ(match_mode(got[i], k), match_mode(want[i], k)) << trigger << " " << sort_by << " " << i;
          else
            EXPECT_EQ(got[i], input[i]) << trigger << " " << mode << " " << i << " stays";
        }
        EXPECT_TRUE(same_multiset(got, input)) << trigger;
      }
}

TEST(PixelSortPathModes, ThresholdsSelectingNothingOrEverything) {
  const auto input = pixel_sort_paths_picture(40);
  const std::string base = R"({"quantity":100,"pathAntialias":0,"pathMode":"radial","sortBy":"brightness",)"
                           R"("trigger":"brightness","target":"inclusive","maxLength":100,)";
  // An empty range leaves the picture as it was; the full range sorts it.
  auto none = pixel_sort_paths_render(input, 8, 5, base + R"("thresholdLower":101,"thresholdUpper":200})");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(words_of(none->pixels), input);
  auto all = pixel_sort_paths_render(input, 8, 5, base + R"("thresholdLower":0,"thresholdUpper":100})");
  ASSERT_TRUE(all.ok());
  EXPECT_NE(words_of(all->pixels), input);
  EXPECT_TRUE(same_multiset(words_of(all->pixels), input));
}

TEST(PixelSortPathModes, ExtremeSizes) {
  for (const char* mode : {"linear", "spiral", "perlin", "image_gradient", "rain", "circular"})
    for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{1u, 10000u}, std::pair{10000u, 1u}}) {
      const auto input = pixel_sort_paths_picture(w * h);
      const std::string params = std::string(R"({"quantity":100,"pathAntialias":20,"intervalMode":"all",)") +
                                 R"("maxLength":100,"pathMode":")" + mode + R"(","angle":10})";
      auto out = pixel_sort_paths_render(input, w, h, params);
      ASSERT_TRUE(out.ok()) << mode << " " << w << "x" << h << ": " << out.error();
      ASSERT_EQ(out->pixels.size(), std::size_t(w) * h * 4);
    }
}

TEST(PixelSortPathModes, SpiralPrePassSortsAlongTheSpiral) {
  // 4 x 3: the clockwise spiral visits 0 1 2 3 7 11 10 9 8 4 5 6.
  const std::vector<std::int32_t> want_map = {0, 1, 2, 3, 9, 10, 11, 4, 8, 7, 6, 5};
  EXPECT_EQ(spiral_index_map(4, 3), want_map);
  std::vector<std::uint32_t> input;
  for (std::uint32_t i = 0; i < 12; ++i) input.push_back(pixel_sort_paths_rgba(200 - 15 * i, 0, 0));
  auto out = pixel_sort_paths_render(
      input, 4, 3,
      R"({"quantity":100,"pathAntialias":0,"intervalMode":"all","maxLength":100,"sortBy":"red",)"
      R"("order":"ascending","pathMode":"linearSpiral"})");
  ASSERT_TRUE(out.ok()) << out.error();
  const auto got = words_of(out->pixels);
  // Each row of the laid-out picture is a run of the spiral; within each the reds ascend.
  for (std::size_t run = 0; run < 3; ++run)
    for (std::size_t k = 1; k < 4; ++k) {
      const auto at = [&](std::size_t s) {
        return std::find(want_map.begin(), want_map.end(), std::int32_t(s)) - want_map.begin();
      };
      EXPECT_LE(got[std::size_t(at(run * 4 + k - 1))] & 0xFF, got[std::size_t(at(run * 4 + k))] & 0xFF);
    }
  EXPECT_TRUE(same_multiset(got, input));
  // Bit 29 and entries past the list leave transparent black.
  EXPECT_EQ(words_of(gather_by_index_map(3, 1, std::vector<std::int32_t>{0x20000000, 7, 1},
                                         std::vector<std::uint32_t>{5, 6})),
            (std::vector<std::uint32_t>{0, 0, 6}));
}

TEST(PixelSortPathModes, ConversionsOfTheModeParameters) {
  EXPECT_EQ(streamline_spacing(0), 2u);
  EXPECT_EQ(streamline_spacing(2.9f), 2u);
  EXPECT_EQ(streamline_spacing(-7.5f), 7u);
  EXPECT_EQ(direction_buckets(100), 0u);
  EXPECT_EQ(direction_buckets(99.5f), 0u);
  EXPECT_EQ(direction_buckets(0), 8u);
  EXPECT_EQ(direction_buckets(50), 70u);
  EXPECT_EQ(direction_buckets(96), 360u);
  PixelSortParameters p;
  p.width = 300;
  p.height = 200;
  p.intervalThickness = 0;
  EXPECT_EQ(path_band_thickness(p), 1u);
  p.intervalThickness = 1000;
  EXPECT_EQ(path_band_thickness(p), 500u);
  p.intervalThickness = 50;
  p.intervalThicknessUnit = "%";
  EXPECT_EQ(path_band_thickness(p), 100u);
}

PixelSortParameters ribbon(std::int32_t w, std::int32_t h) {
  PixelSortParameters p;
  p.pathMode = "spline";
  p.width = w;
  p.height = h;
  return p;
}

TEST(PixelSortRibbon, LanesBandsWeightsAndHoles) {
  const auto pixels = pixel_sort_paths_picture(40 * 30);
  // Start equal to end: no curve, no paths.
  PixelSortParameters flat = ribbon(40, 30);
  flat.pathEndX = flat.pathStartX;
  flat.pathEndY = flat.pathStartY;
  EXPECT_TRUE(build_spline_ribbon_paths(flat, pixels).empty());
  // A one-lane diagonal: every step adds its corner pixel with the mean weight.
  PixelSortParameters thin = ribbon(40, 30);
  thin.pathWidth = 1;
  thin.pathStartX = thin.pathStartY = 0;
  thin.pathEndX = 20.0f / 39.0f;  // to (20, 20)
  thin.pathEndY = 20.0f / 29.0f;
  const auto one = build_spline_ribbon_paths(thin, pixels);
  ASSERT_EQ(one.size(), 1u);
  const auto& coords = one[0][0].coords;
  ASSERT_GE(coords.size(), 20u);
  for (std::size_t k = 1; k < coords.size(); ++k)
    EXPECT_LE(std::abs(coords[k].x - coords[k - 1].x) + std::abs(coords[k].y - coords[k - 1].y), 1) << k;
  // Reverse yields the same pixels in reverse order per band; "Reverse" does not.
  PixelSortParameters forward = ribbon(40, 30);
  forward.intervalThickness = 6;
  PixelSortParameters backward = forward;
  backward.pathDirection = "reverse";
  const auto f = build_spline_ribbon_paths(forward, pixels), b = build_spline_ribbon_paths(backward, pixels);
  ASSERT_EQ(f.size(), 4u);  // 24 lanes in bands of 6
  ASSERT_EQ(b.size(), f.size());
  for (std::size_t k = 0; k < f.size(); ++k) {
    auto r = f[k][0].coords;
    std::reverse(r.begin(), r.end());
    EXPECT_EQ(b[k][0].coords, r);
  }
  backward.pathDirection = "Reverse";
  EXPECT_EQ(build_spline_ribbon_paths(backward, pixels)[0][0].coords, f[0][0].coords);
  // Soft side edges carry weights below 1 and mark the span for blending; no pixel repeats.
  PixelSortParameters soft = ribbon(40, 30);
  soft.pathFalloff = 100;
  soft.pathStartFeather = soft.pathEndFeather = 50;
  const auto s = build_spline_ribbon_paths(soft, pixels);
  ASSERT_EQ(s.size(), 24u);
  EXPECT_TRUE(s[0][0].pixels.empty());  // the outermost lane fades to nothing
  EXPECT_FALSE(s[12][0].weights.empty());
  EXPECT_TRUE(s[12][0].blend_with_source);
  std::vector<int> seen(40 * 30, 0);
  for (const auto& path : s)
    for (const Coord c : path[0].coords) EXPECT_EQ(seen[std::size_t(c.y * 40 + c.x)]++, 0);
  // The weight rules of a pushed and of an inserted sample.
  SortSpan pushed;
  push_path_sample(pushed, 1, {0, 0}, 1.5f);
  EXPECT_TRUE(pushed.weights.empty());
  push_path_sample(pushed, 2, {1, 0}, -0.2f);
  EXPECT_EQ(pushed.weights, (std::vector<float>{1, 0}));
  EXPECT_FALSE(pushed.blend_with_source);
  push_path_sample(pushed, 3, {2, 0}, 0.9995f);
  EXPECT_EQ(pushed.weights.back(), 1.0f);
  push_path_sample(pushed, 4, {3, 0}, 0.5f);
  push_path_sample(pushed, 5, {4, 0}, 1);
  EXPECT_TRUE(pushed.blend_with_source);
  SortSpan span;
  push_path_sample(span, 1, {0, 0}, 1);
  push_path_sample(span, 2, {1, 0}, 1);
  insert_path_sample(span, 1, 9, {5, 5}, 0.5f);
  EXPECT_EQ(span.pixels, (std::vector<std::uint32_t>{1, 9, 2}));
  EXPECT_EQ(span.weights, (std::vector<float>{1, 0.5f, 1}));
  EXPECT_TRUE(span.blend_with_source);
}

TEST(PixelSortBanding, BandsGrowAroundTracedPathsAndGatherLeftovers) {
  const std::uint32_t w = 6, h = 5;
  const auto pixels = pixel_sort_paths_picture(w * h);
  pixel_paths::PixelPathSet traced;
  traced.push_path(std::vector<pixel_paths::PathPoint>{{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}});
  traced.push_path(std::vector<pixel_paths::PathPoint>{{1, 2}, {2, 2}, {3, 2}});  // inside the first band
  // Thickness 1 keeps the paths as they are, one to one.
  const auto thin = band_traced_paths(traced, w, 1, pixels);
  ASSERT_EQ(thin.size(), 2u);
  EXPECT_EQ(thin[1][0].coords, (std::vector<Coord>{{1, 2}, {2, 2}, {3, 2}}));
  // Thickness 2 covers rows 1..3; the second path is dropped; rows 0 and 4 are the leftovers.
  const auto wide = band_traced_paths(traced, w, 2, pixels);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0][0].pixels.size(), 18u);
  EXPECT_EQ(wide[0][0].coords[0], (Coord{0, 1}));
  EXPECT_EQ(wide[0][0].coords[1], (Coord{1, 1}));  // window rows top to bottom, each left to right
  EXPECT_EQ(wide[0][0].coords[6], (Coord{2, 1}));  // the second point adds only its new column
  EXPECT_TRUE(wide[1][0].pixels.empty());
  EXPECT_EQ(wide[2][0].pixels.size(), 12u);
  EXPECT_EQ(wide[2][0].coords[6], (Coord{0, 4}));
  // No traced path: one leftover path holding the image in row-major order.
  const auto rest = band_traced_paths(pixel_paths::PixelPathSet{}, w, 3, pixels);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0][0].pixels, pixels);
  EXPECT_TRUE(band_traced_paths(pixel_paths::PixelPathSet{}, w, 1, pixels).empty());
}

TEST(PixelSortGradient, SortedSpansTakeTheGradientsColours) {
  std::vector<std::uint32_t> input(5, pixel_sort_paths_rgba(10, 10, 10));
  const std::string params =
      R"({"quantity":100,"pathAntialias":0,"intervalMode":"all","maxLength":100,"pathMode":"linear",)"
      R"("gradient":true,"palette":"not a palette","colorSpace":"rgb",)"
      R"("stops":[{"position":0,"color":"#000000"},{"position":1,"color":"#ffffff"}]})";
  auto out = pixel_sort_paths_render(input, 5, 1, params);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto got = words_of(out->pixels);
  EXPECT_EQ(got.front() & 0xFFFFFF, 0u);
  EXPECT_EQ(got.back() & 0xFFFFFF, 0xFFFFFFu);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1] & 0xFF, got[i] & 0xFF);
  GradientLut lut{};
  for (std::uint32_t i = 0; i < 256; ++i) lut[i] = i;
  std::vector<std::uint32_t> one = {7}, three = {1, 2, 3};
  map_span_to_gradient(one, lut);
  map_span_to_gradient(three, lut);
  EXPECT_EQ(one, std::vector<std::uint32_t>{0});
  EXPECT_EQ(three, (std::vector<std::uint32_t>{0, 128, 255}));
}

}  // namespace
}  // namespace qv::effects::pixel_sort
