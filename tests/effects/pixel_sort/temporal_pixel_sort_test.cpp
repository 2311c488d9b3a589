// The temporal pixel sort: its kernel block, and the kernel through the effect's entry against a
// sort the test performs itself (changed runs cut into chunks, each stably sorted by the previous
// frame's luma, the current colours blended toward that order).
#include "effects/pixel_sort/temporal_pixel_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>

#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects {
namespace {

// Both results are unwrapped on the spot, so the text must be valid JSON that the parameter reader
// accepts; tests of refused parameters go through `run` instead.
TemporalPixelSortParameters record(std::string_view text) {
  return temporal_pixel_sort_parameters_from_value(json::parse(text).value()).value();
}

// The interval is rounded, raised to at least 2, then capped at the length of the sorted line. The
// cap comes last, so a line of one pixel gives 1 and not 2.
TEST(TemporalPixelSortBlock, ResolvesTheIntervalAndClamps) {
  struct Case {
    const char* parameters;
    std::uint32_t width, height, interval;
  };
  // Worked values: 0.4 rounds to 0 and is raised to 2, 2.5 rounds up to 3, and 5000 is capped at
  // 1920 along rows but at 1080 along columns. The percent row takes 8 % of 200, giving 16, and
  // not of the 300 pixels of its line, which would give 24.
  const Case cases[] = {
      {R"({"interval":0.4,"intervalUnit":"px"})", 64, 64, 2},
      {R"({"interval":5000,"intervalUnit":"px"})", 1920, 1080, 1920},
      {R"({"interval":5000,"intervalUnit":"px","direction":"vertical"})", 1920, 1080, 1080},
      {R"({"interval":8,"intervalUnit":"%"})", 300, 200, 16},
      {R"({"interval":2.5,"intervalUnit":"px"})", 64, 64, 3},
      {R"({"interval":-7,"intervalUnit":"px"})", 64, 64, 2},
      {R"({"interval":50,"intervalUnit":"px"})", 1, 40, 1},
      {R"({"interval":50,"intervalUnit":"px","direction":"vertical"})", 40, 1, 1},
      {R"({"interval":50,"intervalUnit":"px","direction":"vertical"})", 1, 40, 40},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_temporal_pixel_sort_gpu_params(record(c.parameters), c.width, c.height).interval, c.interval)
        << c.parameters << " at " << c.width << "x" << c.height;
  // Out-of-range numbers are clamped, not refused: a threshold of -1 becomes 0 and an amount of 3
  // becomes 1. An unrecognised direction text falls back to horizontal.
  const auto b = build_temporal_pixel_sort_gpu_params(
      record(R"({"threshold":-1,"amount":3,"reverse":true,"direction":"Vertical"})"), 4, 4);
  EXPECT_EQ(b.threshold, 0.0f);
  EXPECT_EQ(b.amount, 1.0f);
  EXPECT_EQ(b.reverse, 1u);
  EXPECT_EQ(b.vertical, 0u) << "direction texts are exact";
  EXPECT_EQ(b.span, 1u);
}

// Two RGBA pictures, four bytes a pixel, rows packed without padding. Both normally hold `width *
// height * 4` bytes; the size error test breaks that on purpose by giving `current` twice as many.
struct Frames {
  std::uint32_t width, height;
  Bytes previous, current;
};

// Previous colours from a palette of five (so many keys tie), current colours far from them on
// the pixels `changes` picks and equal elsewhere; alpha varies.
template <class Changes>
Frames frames(std::uint32_t width, std::uint32_t height, Changes changes) {
  // Few distinct colours make equal sort keys frequent, which is what lets the comparison notice a
  // sort that is not stable.
  static constexpr std::uint8_t palette[5][3] = {{200, 10, 30}, {20, 180, 90}, {90, 90, 90}, {250, 250, 5}, {5, 5, 60}};
  Frames f{width, height, Bytes(std::size_t(width) * height * 4), {}};
  // The copy only gives `current` its size; the loop below overwrites every byte of both pictures.
  f.current = f.previous;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      // Unsigned arithmetic wraps, so the value is well defined and the same coordinates give the
      // same picture on every run.
      const std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
      for (int c = 0; c < 3; ++c) {
        f.previous[i * 4 + c] = palette[(hash >> 3) % 5][c];
        // A changed channel moves by 64 to 191 modulo 256, so it ends at least 64 away even after
        // wrapping: 250 + 64 becomes 58, a distance of 192. With every channel that far off, the
        // weighted difference is at least 64 / 255, about 0.25.
        f.current[i * 4 + c] =
            changes(x, y) ? std::uint8_t(f.previous[i * 4 + c] + 64 + (hash >> (c * 5)) % 128) : f.previous[i * 4 + c];
      }
      f.previous[i * 4 + 3] = 255;
      // Current alpha runs from 100 to 255 while the previous frame is opaque, so output that took
      // alpha from the wrong frame or moved it along with the colours would differ.
      f.current[i * 4 + 3] = std::uint8_t(100 + hash % 156);
    }
  return f;
}

// The sort as the text gives it, written out here.
Bytes expected(const Frames& f, const gpu::TemporalPixelSortParams& p) {
  // A line is a column when sorting vertically and a row otherwise; the rest of the function works
  // on line and position only and leaves the direction to `at`.
  const bool vertical = p.vertical != 0;
  const std::uint32_t lines = vertical ? f.width : f.height, length = vertical ? f.height : f.width;
  auto at = [&](std::uint32_t line, std::uint32_t pos) {
    return vertical ? std::size_t(pos) * f.width + line : std::size_t(line) * f.width + pos;
  };
  // The comparison is strict, so identical pixels stay unchanged even at threshold 0, and at
  // threshold 1 nothing counts as changed, since the weights add up to 1.
  auto changed = [&](std::size_t i) {
    float d[3];
    for (int c = 0; c < 3; ++c) d[c] = std::abs(float(f.current[i * 4 + c]) - float(f.previous[i * 4 + c])) / 255.0f;
    return 0.2126f * d[0] + 0.7152f * d[1] + 0.0722f * d[2] > p.threshold;
  };
  // The key stays in the 0 to 255 scale because only its order matters. It reads the previous
  // frame, while the colours that get moved are those of the current one.
  auto key = [&](std::size_t i) {
    return 0.2126f * f.previous[i * 4] + 0.7152f * f.previous[i * 4 + 1] + 0.0722f * f.previous[i * 4 + 2];
  };
  // Holds, for each pixel, the index of the pixel whose current colour it moves toward. Starting
  // from the identity leaves unchanged pixels pointing at themselves.
  std::vector<std::size_t> source(f.width * f.height);
  std::iota(source.begin(), source.end(), 0);
  for (std::uint32_t line = 0; line < lines; ++line)
    for (std::uint32_t cursor = 0; cursor < length;) {
      // An unchanged pixel is a run of one, which sorts to itself; this also guarantees that the
      // cursor advances.
      std::uint32_t end = cursor + 1;
      if (changed(at(line, cursor)))
        while (end < length && changed(at(line, end))) ++end;
      // Chunks are counted from the start of the run and not from the start of the line, and the
      // last one may be shorter. The interval must be at least 1, or this loop would not advance.
      for (std::uint32_t start = cursor; start < end; start += p.interval) {
        std::vector<std::size_t> chunk;
        for (std::uint32_t pos = start; pos < std::min(start + p.interval, end); ++pos) chunk.push_back(at(line, pos));
        std::vector<std::size_t> sorted = chunk;
        // Reversing flips the comparison instead of the sorted list, so equal keys keep their
        // order along the line in both directions.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](std::size_t a, std::size_t b) { return p.reverse ? key(a) > key(b) : key(a) < key(b); });
        for (std::size_t k = 0; k < chunk.size(); ++k) source[chunk[k]] = sorted[k];
      }
      cursor = end;
    }
  Bytes out = f.current;
  for (std::size_t i = 0; i < source.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      // Both colours are read from the untouched current frame, never from `out`, so pixels
      // already written cannot feed later ones. Moving 100 toward 200 with amount 0.4 gives 140.
      // Alpha is not blended and stays with its pixel.
      const float cur = f.current[i * 4 + c], to = f.current[source[i] * 4 + c];
      out[i * 4 + c] = std::uint8_t(std::clamp(std::floor(cur + (to - cur) * p.amount + 0.5f), 0.0f, 255.0f));
    }
  return out;
}

// Through the CPU dispatcher, with `history` or else the fixture's previous frame.
Result<Bytes> run(const Frames& f, std::string_view parameters,
                  std::optional<std::span<const TemporalFrame>> history = std::nullopt) {
  const json::Value value = json::parse(parameters).value();
  // Has to outlive the dispatch below, because the history passed there is only a span over this
  // local.
  const TemporalFrame previous{std::make_shared<const Bytes>(f.previous), f.width, f.height};
  // An empty span given by the caller means that there is no earlier frame, while leaving out
  // `history` selects the fixture's frame.
  auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = "temporal_pixel_sort",
                                               .pixels = f.current,
                                               .width = f.width,
                                               .height = f.height,
                                               .parameters = value,
                                               .effect_id = "t",
                                               .history = history.value_or(std::span(&previous, 1))});
  if (!out.ok()) return Err{out.error()};
  return std::move(out->pixels);
}

// The kernel needs both the device and the pipeline registry, so either one failing counts as
// having no GPU.
bool has_gpu() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

TEST(TemporalPixelSort, SortsChangedRunsByThePreviousLumaAsTheTextGives) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU adapter";
  // Along a row the value steps by 7 modulo 11, which gives changed runs of one or two pixels;
  // down a column it steps by 3, which gives runs of up to three.
  const auto stripes = [](std::uint32_t x, std::uint32_t y) { return (x * 7 + y * 3) % 11 < 7; };
  const Frames small = frames(23, 9, stripes);
  // One changed run of 20 on the first row: chunks of 8, 8 and 4 at interval 8.
  const Frames run20 = frames(24, 2, [](std::uint32_t x, std::uint32_t y) { return y == 0 && x >= 2 && x < 22; });
  const Frames everything = frames(40, 3, [](std::uint32_t, std::uint32_t) { return true; });
  struct Case {
    const Frames& f;
    const char* parameters;
  };
  const Case cases[] = {
      {small, R"({"interval":100,"intervalUnit":"px"})"},
      {small, R"({"interval":100,"intervalUnit":"px","reverse":true})"},
      {small, R"({"interval":3,"intervalUnit":"px","direction":"vertical"})"},
      {small, R"({"interval":5,"intervalUnit":"px","amount":0.4})"},
      {run20, R"({"interval":8,"intervalUnit":"px"})"},
      {everything, R"({"interval":40,"intervalUnit":"px","threshold":0})"},
      {everything, R"({"interval":50,"intervalUnit":"%","direction":"vertical","reverse":true})"},
  };
  for (const auto& c : cases) {
    // The reference sort gets the resolved block, so it works with the same clamped interval and
    // threshold as the kernel; the resolving itself is checked in the block test.
    const auto block = build_temporal_pixel_sort_gpu_params(record(c.parameters), c.f.width, c.f.height);
    const Bytes want = expected(c.f, block);
    // Without this guard a case in which no pixel moves would pass even if the kernel merely
    // returned its input.
    ASSERT_NE(want, c.f.current) << c.parameters << ": the fixture sorts nothing";
    auto got = run(c.f, c.parameters);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, want) << c.parameters << " at " << c.f.width << "x" << c.f.height;
  }
}

TEST(TemporalPixelSort, LeavesTheFrameAloneWhereNothingIsSorted) {
  const Frames f = frames(17, 5, [](std::uint32_t x, std::uint32_t) { return x % 4 != 0; });
  // Without an earlier frame, or one of another size, nothing runs (also without a GPU).
  EXPECT_EQ(run(f, "{}", std::span<const TemporalFrame>{}).value(), f.current);
  const TemporalFrame small{std::make_shared<const Bytes>(Bytes(16, 3)), 2, 2};
  EXPECT_EQ(run(f, "{}", std::span(&small, 1)).value(), f.current);
  EXPECT_EQ(run({1, 1, Bytes(4, 9), Bytes(8, 9)}, "{}").error(),
            "Temporal Pixel Sort: image size mismatch (expected 4 bytes for 1x1 RGBA, got 8)");
  // `rfind` with position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(run(f, R"({"interval":"long"})").error().rfind("Invalid temporal pixel sort parameters: ", 0), 0u);
  if (!has_gpu()) {
    auto out = run(f, "{}");
    ASSERT_FALSE(out.ok()) << "no CPU path";
    // With no GPU the effect reports the device's error first and the registry's only when the
    // device itself is there.
    EXPECT_EQ(out.error(),
              gpu::shared_gpu_device().ok() ? gpu::shared_gpu_registry().error() : gpu::shared_gpu_device().error());
    return;
  }
  const Frames same{f.width, f.height, f.previous, f.previous};
  // The two settings leave the frame alone for different reasons: amount 0 blends nothing toward
  // the sorted order, and threshold 1 can never be exceeded.
  for (const char* p : {R"({"amount":0,"threshold":0})", R"({"threshold":1})"})
    EXPECT_EQ(run(f, p).value(), f.current) << p;
  // The entry raises the interval to 2; the kernel itself sorts nothing at 1.
  auto block = build_temporal_pixel_sort_gpu_params(record(R"({"threshold":0})"), f.width, f.height);
  // Set after the block is built, because the builder would not give 1 for lines of 17 pixels.
  block.interval = 1;
  EXPECT_EQ(gpu::run_temporal_pixel_sort_gpu(block, f.current, f.previous).value(), f.current);
  EXPECT_EQ(run(same, R"({"threshold":0})").value(), same.current) << "identical frames change nothing";
  // One pixel, one row and one column.
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{1u, 300u}, std::pair{300u, 1u}}) {
    // Every pixel is changed, so the whole line is one run, and sorting across the short direction
    // meets lines of a single pixel.
    const Frames line = frames(w, h, [](std::uint32_t, std::uint32_t) { return true; });
    for (const char* p : {R"({"interval":100,"intervalUnit":"%"})", R"({"direction":"vertical"})"}) {
      const std::string parameters = p;
      EXPECT_EQ(run(line, parameters).value(),
                expected(line, build_temporal_pixel_sort_gpu_params(record(parameters), w, h)))
          << w << "x" << h << " " << p;
    }
  }
}

}  // namespace
}  // namespace qv::effects
