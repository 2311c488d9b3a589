// The pixel sort's CPU lane: keys, paths, the interval splitter, the span passes, the antialias
// and the whole effect through the CPU dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../logging/scoped_env.hpp"
#include "effects/pixel_sort/antialias.hpp"
#include "effects/pixel_sort/pixel_sort_effect.hpp"
#include "effects/pixel_sort/span_finish.hpp"
#include "effects/pixel_sort/spans.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects::pixel_sort {
namespace {

// Red sits in the lowest byte, so on a little-endian machine the word lies in memory as the bytes
// R, G, B, A, which is what the byte images of the effect hold.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return r | g << 8 | b << 16 | a << 24;
}

TEST(PixelSortKeys, ValuesOfEveryKey) {
  struct Case {
    std::uint32_t pixel;
    const char* key;
    std::int32_t want;
  } cases[] = {
      {rgba(90, 90, 90), "hue", 0},
      {rgba(90, 90, 90), "saturation", 0},
      {rgba(0, 0, 0), "saturation", 0},
      {rgba(255, 0, 0), "hue", 0},
      {rgba(0, 255, 0), "hue", 120},
      {rgba(0, 0, 255), "hue", 240},
      {rgba(255, 0, 1), "hue", 359},
      {rgba(255, 128, 0), "saturation", 255},
      {rgba(200, 100, 50), "saturation", 191},
      {rgba(10, 20, 30, 40), "brightness", 30},
      {rgba(10, 20, 30, 40), "Hue", 30},
      {rgba(10, 20, 30, 40), "", 30},
      {rgba(10, 20, 30, 40), "red", 10},
      {rgba(10, 20, 30, 40), "green", 20},
      {rgba(10, 20, 30, 40), "blue", 30},
      {rgba(10, 20, 30, 40), "intensity", 60},
      {rgba(10, 20, 30, 40), "minimum", 10},
      {rgba(10, 20, 30, 40), "alpha", 40},
      {rgba(10, 20, 30, 40), "random", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(match_mode(c.pixel, parse_pixel_sort_key(c.key)), c.want) << c.key;
  // Valid key numbers run from 1 to 9; numbers on either side of that range give 0 for a pixel.
  EXPECT_EQ(match_mode(rgba(10, 20, 30), 0), 0);
  EXPECT_EQ(match_mode(rgba(10, 20, 30), 10), 0);
  // Key 4 is red. The direction is a factor on the key, so descending order is an ascending sort
  // of negated keys.
  EXPECT_EQ(pixel_sort_key(rgba(10, 20, 30), 4, -1), -10);
}

TEST(PixelSortKeys, SpanSortOrdersAndKeepsEqualKeysWhenStable) {
  std::vector<std::uint32_t> span = {rgba(5, 0, 0), rgba(1, 0, 0, 7), rgba(9, 0, 0), rgba(1, 0, 0, 8)};
  auto down = span;
  sort_span_pixels(down, 4, -1);
  // The two pixels with red 1 differ only in alpha. Negating the key instead of reversing the
  // result keeps 7 before 8 in descending order too.
  EXPECT_EQ(down, (std::vector{rgba(9, 0, 0), rgba(5, 0, 0), rgba(1, 0, 0, 7), rgba(1, 0, 0, 8)}));
  auto same = span;
  sort_span_pixels(same, 0, 1);  // every key 0: nothing moves
  EXPECT_EQ(same, span);
  // Short spans and long ones (counted) against the stable sort, by every key and both ways.
  std::mt19937 rng(5);
  // The two lengths are meant to reach both ways of sorting, the one for short spans and the
  // counting one; both have to agree with std::stable_sort.
  for (const std::size_t n : {std::size_t(40), std::size_t(700)})
    for (PixelSortKey key = 1; key <= 9; ++key)
      for (const std::int32_t direction : {1, -1}) {
        std::vector<std::uint32_t> pixels(n);
        // The mask leaves two bits per channel, that is the four values 0, 64, 128 and 192. Pixels
        // with equal keys still differ in other channels, so a sort that is not stable shows up.
        for (auto& p : pixels) p = rng() & 0xC0C0C0C0u;  // few values: many ties
        auto want = pixels;
        std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
          return pixel_sort_key(a, key, direction) < pixel_sort_key(b, key, direction);
        });
        sort_span_pixels(pixels, key, direction);
        EXPECT_EQ(pixels, want) << n << " key " << key << " direction " << direction;
      }
}

// Reads the first span of each path only, which is enough for cardinal lines, since the helper
// below puts the whole line into one span.
std::vector<Coord> coords_of(const std::vector<SortPath>& paths) {
  std::vector<Coord> all;
  for (const auto& path : paths) all.insert(all.end(), path.front().coords.begin(), path.front().coords.end());
  return all;
}

// Builds all lines of a direction one at a time. The span has to exist before the fill, which
// writes into it.
std::vector<SortPath> build_cardinal_line_paths(const std::vector<std::uint32_t>& pixels, std::uint32_t w,
                                                std::uint32_t h, Cardinal direction) {
  std::vector<SortPath> paths(cardinal_line_count(w, h, direction));
  for (std::uint32_t l = 0; l < paths.size(); ++l) {
    paths[l].emplace_back();
    fill_cardinal_line(paths[l].back(), pixels, w, h, direction, l);
  }
  return paths;
}

TEST(PixelSortPaths, CardinalPathsWalkTheirLinesInTheirOrder) {
  // Each pixel's value is its own index, so a path's pixels can be checked against its
  // coordinates: the pixel at (x, y) must hold y * 3 + x.
  const std::vector<std::uint32_t> pixels = {0, 1, 2, 3, 4, 5};  // 3 x 2
  struct Case {
    Cardinal direction;
    std::size_t paths;
    std::vector<Coord> walk;
  } cases[] = {
      {Cardinal::Right, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
      {Cardinal::Left, 2, {{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}}},
      {Cardinal::Down, 3, {{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      {Cardinal::Up, 3, {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}},
  };
  for (const auto& c : cases) {
    const auto paths = build_cardinal_line_paths(pixels, 3, 2, c.direction);
    ASSERT_EQ(paths.size(), c.paths);
    EXPECT_EQ(coords_of(paths), c.walk);
    for (const auto& path : paths) {
      // Cardinal lines hit each pixel centre exactly, so they carry no sample weights.
      EXPECT_TRUE(path.front().weights.empty());
      for (std::size_t i = 0; i < path.front().pixels.size(); ++i)
        EXPECT_EQ(path.front().pixels[i], std::uint32_t(path.front().coords[i].y * 3 + path.front().coords[i].x));
    }
  }
  // A row of four read downward is four one-pixel paths, rightmost first.
  const auto columns = build_cardinal_line_paths(pixels, 4, 1, Cardinal::Down);
  EXPECT_EQ(coords_of(columns), (std::vector<Coord>{{3, 0}, {2, 0}, {1, 0}, {0, 0}}));
}

// Places sample i at x = i in row 0, so the x values of the resulting spans tell which samples
// they took.
SortPath path_of(const std::vector<std::uint32_t>& pixels) {
  SortSpan span;
  for (std::size_t i = 0; i < pixels.size(); ++i) push_path_sample(span, pixels[i], {std::int32_t(i), 0}, 1.0f);
  return {span};
}

std::vector<std::vector<std::int32_t>> span_xs(const std::vector<SortSpan>& spans) {
  std::vector<std::vector<std::int32_t>> out;
  for (const auto& s : spans) {
    out.emplace_back();
    for (const auto& c : s.coords) out.back().push_back(c.x);
  }
  return out;
}

TEST(PixelSortIntervals, SplitterFollowsTriggerLimitsAndModes) {
  const std::uint32_t on = rgba(200, 200, 200), off = rgba(20, 20, 20);
  // Against a lower limit of 100, samples 2 (brightness 20) and 4 (transparent black) fail. Mode 1
  // ends a span at a failing sample, mode 0 passes over it and mode 2 cuts by length.
  const std::vector<std::uint32_t> line = {on, on, off, on, 0, on, on, on};
  IntervalSettings threshold{.target = 1, .mode = 1, .maximum = 100, .lower = 100, .upper = 255};
  EXPECT_EQ(span_xs(split_path_into_spans(threshold, 0, path_of(line))),
            (std::vector<std::vector<std::int32_t>>{{0, 1}, {3}, {5, 6, 7}}));
  // "all": a failing pixel (transparent black among them) stays in place and does not end the span.
  IntervalSettings all = threshold;
  all.mode = 0;
  EXPECT_EQ(span_xs(split_path_into_spans(all, 0, path_of(line))),
            (std::vector<std::vector<std::int32_t>>{{0, 1, 3, 5, 6, 7}}));
  // A maximum of 0 closes every span after its first pixel.
  IntervalSettings one = all;
  one.maximum = 0;
  // Six of the eight samples pass the trigger, and each of them becomes a span of its own.
  EXPECT_EQ(split_path_into_spans(one, 0, path_of(line)).size(), 6u);
  // The first minLength pixels join without the trigger test; the span's length after a pixel
  // joins is tested too, so the third (dark) pixel joins and then ends the span.
  IntervalSettings forced = threshold;
  forced.minimum = 3;
  // The second span begins at 3 and takes the transparent sample 4 untested. Sample 5 brings it to
  // length 3 and passes, so the span runs on to the end of the line.
  EXPECT_EQ(span_xs(split_path_into_spans(forced, 0, path_of(line))),
            (std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {3, 4, 5, 6, 7}}));
  // Random mode with a length of 2 and no jitter: spans of 3, the pixel after each one stays.
  IntervalSettings random{.mode = 2, .length = 2, .maximum = 100, .variance = 0};
  const std::vector<std::uint32_t> bright(9, on);
  EXPECT_EQ(span_xs(split_path_into_spans(random, 0, path_of(bright))),
            (std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {4, 5, 6}, {8}}));
}

TEST(PixelSortIntervals, PathsOfOneBandShareTheirLengths) {
  IntervalSettings s{
      .mode = 2, .length = 4, .maximum = 100, .band_height = 3, .variance = 80, .seed = 11, .random_offset = 0.5f};
  const std::vector<std::uint32_t> bright(64, rgba(200, 200, 200));
  // The path number divided by the band height picks the band: 3 / 3 and 5 / 3 are both 1, whereas
  // 6 / 3 is 2 and draws other lengths.
  const auto a = span_xs(split_path_into_spans(s, 3, path_of(bright)));
  EXPECT_EQ(a, span_xs(split_path_into_spans(s, 5, path_of(bright))));
  EXPECT_NE(a, span_xs(split_path_into_spans(s, 6, path_of(bright))));
  // Limits never go below zero, and without jitter they are the values truncated.
  const IntervalLimits still = jitter_interval_limits(3, 7, 0, 0, 2.9f, 5.5f);
  EXPECT_EQ(still.minimum, 2);
  EXPECT_EQ(still.maximum, 5);
  EXPECT_EQ(still.target, 7);
  for (std::uint32_t band = 0; band < 50; ++band) {
    const IntervalLimits j = jitter_interval_limits(1, 10, band, 5, 4, 20);
    EXPECT_GE(j.minimum, 0);
    // A length of 10 with a jitter of 5 may not fall below 5.
    EXPECT_GE(j.target, 5);
    EXPECT_LE(j.maximum, 30);
  }
}

// Equal channels let a pass be read from one number. The alpha of 200, below full opacity, lets
// the feather test see a scaled alpha and not just a fixed one.
std::vector<std::uint32_t> greys(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint32_t> out;
  for (auto v : values) out.push_back(rgba(v, v, v, 200));
  return out;
}

TEST(PixelSortSpanPasses, EachPassAsItsRuleSays) {
  auto mirrored = greys({1, 2, 3, 4, 5});
  // The percentage sets where the span folds. At 0 only the first pixel is left as a source and
  // fills the span; at 50 the fold is in the middle and the second half repeats the first one
  // backwards.
  mirror_span(mirrored, 0);
  EXPECT_EQ(mirrored, greys({1, 1, 1, 1, 1}));
  mirrored = greys({1, 2, 3, 4, 5});
  mirror_span(mirrored, 50);
  EXPECT_EQ(mirrored, greys({1, 2, 3, 2, 1}));

  // A shift by the whole length, in either direction, brings each pixel back to its place.
  for (float shift : {100.0f, -100.0f}) {
    auto same = greys({1, 2, 3, 4, 5});
    shift_span(same, shift);
    EXPECT_EQ(same, greys({1, 2, 3, 4, 5}));
  }
  auto right = greys({1, 2, 3, 4, 5});
  shift_span(right, 50);  // trunc(2.5) = 2
  EXPECT_EQ(right, greys({4, 5, 1, 2, 3}));
  auto left = greys({1, 2, 3, 4, 5});
  // 20 percent of 5 is one place to the left, and the pixel pushed out at the front comes back at
  // the end.
  shift_span(left, -20);
  EXPECT_EQ(left, greys({2, 3, 4, 5, 1}));

  auto two = greys({0, 255});
  // Smoothing leaves the two end pixels alone, so a span of two has nothing to change.
  smooth_span(two, 100);
  EXPECT_EQ(two, greys({0, 255}));
  auto smoothed = greys({0, 100, 0});
  smooth_span(smoothed, 100);  // (200 + 0 + 0) / 4 = 50
  EXPECT_EQ(smoothed, greys({0, 50, 0}));

  auto opaque = greys({10, 20, 30, 40});
  // An opacity of 100 for the ends means no fade, whatever the knee is.
  feather_span(opaque, 50, 100);
  EXPECT_EQ(opaque, greys({10, 20, 30, 40}));
  auto faded = greys({10, 20, 30, 40});
  // The knee of 90 is cut to 50, since the two fades may not overlap. Alpha 200 becomes 200 * 0.5
  // = 100 at the second pixel, while the colours stay as they were.
  feather_span(faded, 90, 0);  // knee 50: F = 2, the ends fade to nothing
  EXPECT_EQ(faded[0] >> 24, 0u);
  EXPECT_EQ(faded[1] >> 24, 100u);  // t = 1/2: smoothstep 0.5
  EXPECT_EQ(faded[0] & 0xFFFFFF, opaque[0] & 0xFFFFFF);

  auto flat = greys({70, 70, 70, 70, 70, 70, 70, 70, 70, 70});
  // A flat span has to stay flat up to its ends, so the blur may not mix in black from beyond
  // them.
  blur_span(flat, 300);
  EXPECT_EQ(flat, greys({70, 70, 70, 70, 70, 70, 70, 70, 70, 70}));
  auto step = greys({0, 0, 0, 0, 0, 90, 90, 90, 90, 90});
  blur_span(step, 100);  // sigma 1: boxes of 1, 1 and 3
  // Only the box of 3 has an effect: (0 + 0 + 90) / 3 = 30 and (0 + 90 + 90) / 3 = 60.
  EXPECT_EQ(step, greys({0, 0, 0, 0, 30, 60, 90, 90, 90, 90}));
  auto wide = greys({0, 0, 0, 0, 0, 90, 90, 90, 90, 90});
  blur_span(wide, 200);  // sigma 2: boxes of 3, 3 and 5
  // The two boxes of 3 turn the step into 0, 10, 30, 60, 80, 90 from the third pixel on. The box
  // of 5 then gives the fifth pixel (0 + 10 + 30 + 60 + 80) / 5 = 36.
  EXPECT_EQ(wide, greys({0, 2, 8, 20, 36, 54, 70, 82, 88, 90}));
}

// Copies the words as they lie in memory, so it matches the effect's RGBA bytes under the layout
// of rgba above.
Bytes bytes_of(const std::vector<std::uint32_t>& words) {
  Bytes b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

TEST(PixelSortAntialias, LeavesUnchangedImagesAloneAndNeverTouchesAlpha) {
  const std::vector<std::uint32_t> image = {rgba(0, 0, 0, 10),   rgba(255, 255, 255, 20), rgba(0, 0, 0, 30),
                                            rgba(255, 0, 0, 40), rgba(0, 255, 0, 50),     rgba(0, 0, 255, 60)};
  // The arguments are the image before sorting and the one after it. Where both are equal there is
  // nothing to soften, even at full strength.
  EXPECT_EQ(pixel_sort_antialias_cpu(bytes_of(image), bytes_of(image), 3, 2, 100), bytes_of(image));
  // A single changed pixel has no neighbours to blend with, so the sorted colour stays.
  EXPECT_EQ(pixel_sort_antialias_cpu(bytes_of({rgba(1, 2, 3)}), bytes_of({rgba(9, 9, 9)}), 1, 1, 100),
            bytes_of({rgba(9, 9, 9)}));
  auto sorted = image;
  std::swap(sorted[0], sorted[1]);
  const Bytes soft = pixel_sort_antialias_cpu(bytes_of(image), bytes_of(sorted), 3, 2, 100);
  EXPECT_NE(soft, bytes_of(sorted));
  // The swap moved the alphas 10 and 20 along with their pixels, so the result must carry the
  // sorted image's alpha, not that of the original.
  for (std::size_t i = 0; i < image.size(); ++i) EXPECT_EQ(soft[i * 4 + 3], bytes_of(sorted)[i * 4 + 3]);
  // A strength of 0 returns the sorted image byte for byte.
  EXPECT_EQ(pixel_sort_antialias_cpu(bytes_of(image), bytes_of(sorted), 3, 2, 0), bytes_of(sorted));
}

// Runs the whole effect by its name. The text has to be valid JSON, since the parse result is used
// without a check; values the effect refuses come back as an error in the Result.
Result<CpuEffectOutput> render(const Bytes& pixels, std::uint32_t w, std::uint32_t h, const std::string& params) {
  const auto parameters = json::parse(params).value();
  return dispatch_effect_cpu(
      CpuEffectCall{.effect_type = "pixel_sort", .pixels = pixels, .width = w, .height = h, .parameters = parameters});
}

// A 5 x 4 picture whose pixels all have different brightness.
std::vector<std::uint32_t> picture() {
  std::vector<std::uint32_t> p;
  for (std::uint32_t i = 0; i < 20; ++i) {
    // 37 and 20 share no factor, so i * 37 % 20 takes each value from 0 to 19 once. v is always
    // odd and 255 - v even, so the brightness, the larger of the two, is never the same for two
    // pixels. The alpha is unique as well.
    const std::uint32_t v = (i * 37) % 20 * 12 + 5;
    p.push_back(rgba(v, v / 2, 255 - v, 255 - i));
  }
  return p;
}

TEST(PixelSortEffect, WholeLinesSortByBrightnessInEveryCardinalDirection) {
  const auto input = picture();
  struct Case {
    float angle;
    const char* order;
    bool rows;
    bool reversed;  // the walk runs against x (rows) or y (columns)
    std::int32_t direction;
  } cases[] = {
      {0, "ascending", true, false, 1},   {180, "ascending", true, true, 1},  {90, "descending", false, false, -1},
      {-90, "ascending", false, true, 1}, {270, "ascending", false, true, 1},
  };
  for (const auto& c : cases) {
    // A quantity of 100 sorts every line and an antialias of 0 keeps the sorted pixels unblended,
    // so the output can be compared exactly.
    const std::string params = R"({"pathMode":"linear","intervalMode":"all","quantity":100,"pathAntialias":0,)"
                               R"("sortBy":"brightness","maxLength":100,"angle":)" +
                               std::to_string(c.angle) + R"(,"order":")" + c.order + "\"}";
    auto out = render(bytes_of(input), 5, 4, params);
    ASSERT_TRUE(out.ok()) << out.error();
    std::vector<std::uint32_t> got(20);
    std::memcpy(got.data(), out->pixels.data(), 80);
    // The test's own sort of each line along its walk.
    std::vector<std::uint32_t> want = input;
    const int lines = c.rows ? 4 : 5, length = c.rows ? 5 : 4;
    for (int l = 0; l < lines; ++l) {
      std::vector<std::size_t> at;
      for (int i = 0; i < length; ++i) {
        // The walk position i is turned into a place on the line: for a reversed row of 5, i = 0
        // is x = 4.
        const int k = c.reversed ? length - 1 - i : i;
        at.push_back(c.rows ? std::size_t(l * 5 + k) : std::size_t(k * 5 + l));
      }
      std::vector<std::uint32_t> values;
      for (auto i : at) values.push_back(input[i]);
      // std::sort does not keep the order of equal keys, which does no harm here because the
      // picture has no two pixels of the same brightness.
      std::sort(values.begin(), values.end(), [&](std::uint32_t a, std::uint32_t b) {
        return c.direction * match_mode(a, 3) < c.direction * match_mode(b, 3);
      });
      for (std::size_t i = 0; i < at.size(); ++i) want[at[i]] = values[i];
    }
    EXPECT_EQ(got, want) << c.angle;
  }
}

TEST(PixelSortEffect, KeepsEveryPixelAndAnswersBadParameters) {
  const auto input = picture();
  for (const char* params :
       {R"({"pathMode":"linear","quantity":100,"pathAntialias":0,"sortBy":"random","maxLength":100})",
        R"({"pathMode":"linear","quantity":100,"pathAntialias":0,"trigger":"matchSort","sortBy":"hue",)"
        R"("thresholdLower":10,"thresholdUpper":90,"target":"inclusive","maxLength":3,"maxLengthUnit":"px"})",
        R"({"pathMode":"linear","quantity":60,"pathAntialias":0,"intervalMode":"random","intervalLength":40,)"
        R"("intervalSeed":4,"randomOffset":0.3,"angle":90})"}) {
    auto out = render(bytes_of(input), 5, 4, params);
    ASSERT_TRUE(out.ok()) << out.error();
    std::vector<std::uint32_t> got(20);
    std::memcpy(got.data(), out->pixels.data(), 80);
    auto a = got, b = input;
    // Sorting may only move pixels. With both sides in numeric order, a lost, doubled or altered
    // pixel shows as a difference.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << params;
    // The random key and the random intervals come from seeds, so a second run must give the same
    // bytes.
    EXPECT_EQ(render(bytes_of(input), 5, 4, params)->pixels, out->pixels) << params;
  }
  // Nothing is sorted with a quantity of 0; "onlySorted" then leaves a transparent image.
  EXPECT_EQ(render(bytes_of(input), 5, 4, R"({"pathMode":"linear","quantity":0})")->pixels, bytes_of(input));
  EXPECT_EQ(render(bytes_of(input), 5, 4, R"({"pathMode":"linear","onlySorted":true})")->pixels, Bytes(80, 0));
  EXPECT_EQ(render(bytes_of({rgba(1, 2, 3)}), 1, 1, R"({"pathMode":"linear","quantity":100})")->pixels,
            bytes_of({rgba(1, 2, 3)}));

  auto bad = render(bytes_of(input), 5, 4, R"({"quantity":"all"})");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 asks whether the text begins with the prefix; the details after it are
  // left open.
  EXPECT_EQ(bad.error().rfind("Invalid pixel sort parameters: ", 0), 0u) << bad.error();
}

// Straight lines without a GPU lane stream each span from its line to the output; the general
// path builder must give the same bytes for every setting a span sees.
TEST(PixelSortEffect, StreamedStraightLinesMatchTheGeneralPathBuilder) {
  // Unequal, odd extents make a mix-up of width and height visible.
  constexpr std::uint32_t w = 37, h = 23;
  std::mt19937 rng(11);
  std::vector<std::uint32_t> input(w * h);
  // The set bit gives each pixel an alpha of at least 64, so the transparent black one placed
  // below is the only one of its kind.
  for (auto& p : input) p = rng() | 0x40000000u;
  input[5] = 0;  // a transparent black pixel never passes the trigger
  const std::string base = R"({"pathMode":"linear","quantity":100,"pathAntialias":0,"maxLength":100,)";
  for (const std::string extra : {
           R"("intervalMode":"all","trigger":"hue","thresholdLower":30,"thresholdUpper":70,"target":"inclusive")",
           R"("intervalMode":"threshold","thresholdLower":25,"thresholdUpper":75,"target":"exclusive","angle":90)",
           R"("intervalMode":"threshold","thresholdLower":20,"thresholdUpper":80,"target":"inclusive","angle":180,)"
           R"("minLength":3,"minLengthUnit":"px","maxLength":9,"maxLengthUnit":"px")",
           R"("intervalMode":"random","intervalLength":30,"intervalSeed":5,"randomOffset":0.4,"angle":270)",
           R"("sortBy":"random","quantity":60,"onlySorted":true)",
           R"("sortBy":"saturation","order":"descending","smoothing":40,"mirror":true,"intervalBlur":30,)"
           R"("feather":true,"featherKnee":30,"featherOpacity":20,"intervalShift":25,"angle":90)",
           R"("gradient":true,"palette":"quorvane","angle":180)",
       }) {
    const std::string params = base + extra + "}";
    const testing::ScopedEnv cpu{{"SKELVARIN_DISABLE_GPU_SORT", "1"}, {"SKELVARIN_ENABLE_GPU_ITERATIVE", std::nullopt}};
    auto streamed = render(bytes_of(input), w, h, params);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    // This guard begins after the first render, so only the second one takes the general path.
    // Both guards end with the loop body, the later one first; if this setting outlived its turn,
    // the next case would compare the general path with itself.
    const testing::ScopedEnv general{{"SKELVARIN_DISABLE_FAST_CARDINAL_PIXEL_SORT", "1"}};
    auto built = render(bytes_of(input), w, h, params);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(streamed->pixels, built->pixels) << params;
    // A setting that changed nothing would make the comparison above pass without testing either
    // way of sorting.
    EXPECT_NE(streamed->pixels, bytes_of(input)) << params;
  }
}

}  // namespace
}  // namespace qv::effects::pixel_sort
