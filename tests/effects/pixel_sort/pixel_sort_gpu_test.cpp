// The GPU sort lanes of the pixel sort against the test's own stable sort, their selection and
// their diagnostics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "effects/pixel_sort/antialias.hpp"
#include "effects/pixel_sort/gpu_trace.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
#include "effects/pixel_sort/pixel_sort_effect.hpp"
#include "effects/pixel_sort/pixel_sort_gpu.hpp"
#include "gpu/context.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects::pixel_sort {
namespace {

// Sets (or with nullopt removes) a variable for the scope, then puts back what was there.
class ScopedEnv {
 public:
  // Copies the old value into a string before changing anything, because the pointer from getenv
  // may no longer be valid after setenv. Scopes on the same name can nest: locals are destroyed in
  // reverse order, so each one restores what the enclosing one had set.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass string
  // literals.
  const char* name_;
  // Empty means the variable was absent, which differs from being set to an empty text: the
  // destructor then removes it instead of setting "".
  std::optional<std::string> old_;
};

// Each row gives the switches, path mode, key, whether a GPU is there, and the lane expected. With
// the iterative switch on, linear and perlin go to phase 2, while karman still gets the segmented
// lane. Spiral with the segmented lane disabled as well is left with none.
TEST(PixelSortGpuLanes, SelectionFollowsSwitchesPathModeAndKey) {
  using enum GpuSortLane;
  struct Case {
    GpuSortSwitches sw;
    const char* mode;
    PixelSortKey key;
    bool gpu;
    GpuSortLane want;
  } cases[] = {
      {{}, "linear", 3, true, Segmented},
      {{}, "linear", 3, false, None},
      {{}, "linear", 11, true, None},  // random is shuffled, never sorted
      {{.enable_iterative = true}, "linear", 9, true, Phase2},
      {{.enable_iterative = true}, "perlin", 1, true, Phase2},
      {{.enable_iterative = true}, "karman", 1, true, Segmented},
      {{.enable_iterative = true, .disable_segmented = true}, "spiral", 1, true, None},
      {{.disable_segmented = true}, "linear", 3, true, None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(select_gpu_sort_lane(c.sw, c.mode, c.key, c.gpu), c.want) << c.mode << " key " << c.key;
}

TEST(PixelSortGpuLanes, SwitchesAreSetByAnyUtf8TextOnly) {
  {
    // The content of the text does not count, only its presence: "0" disables the lane just as "1"
    // would.
    ScopedEnv off("SKELVARIN_DISABLE_GPU_SORT", "0");
    EXPECT_TRUE(GpuSortSwitches::from_environment().disable_segmented);
  }
  {
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the variable is set but reads as if it
    // were absent.
    ScopedEnv bytes("SKELVARIN_DISABLE_GPU_SORT", "\xff\xfe");
    EXPECT_FALSE(GpuSortSwitches::from_environment().disable_segmented);
  }
  ScopedEnv none("SKELVARIN_DISABLE_GPU_SORT", std::nullopt);
  EXPECT_FALSE(GpuSortSwitches::from_environment().disable_segmented);
}

// Builds one path per inner list and one span per length; a length of 0 still adds an empty span,
// so span indices match the positions in the list. The counter v runs on across all paths, which
// gives each sample its own multiplier.
std::vector<std::vector<SortSpan>> spans_of_lengths(const std::vector<std::vector<std::size_t>>& lengths) {
  std::vector<std::vector<SortSpan>> spans;
  std::uint32_t v = 1;
  for (const auto& path : lengths) {
    auto& out = spans.emplace_back();
    for (std::size_t n : path) {
      SortSpan& s = out.emplace_back();
      // The product wraps at 32 bits and is shifted afterwards, leaving 24 colour bits under an
      // opaque alpha: v = 1 gives 0x9E3779B1, then 0x9E3779, and so the pixel 0xFF9E3779.
      for (std::size_t i = 0; i < n; ++i) push_path_sample(s, 0xFF000000u | (v++ * 2654435761u >> 8), {0, 0}, 1);
    }
  }
  return spans;
}

TEST(PixelSortGpuLanes, DiagnosticLinesCountSpansByLength) {
  // The lengths sit on both sides of the bucket borders, such as 15 and 16 or 1023 and 1024. The
  // pixel total is 63 + 543 + 7047 = 7653.
  const auto spans = spans_of_lengths({{1, 15, 16, 31}, {32, 255, 256}, {1023, 1024, 5000}});
  EXPECT_EQ(interval_distribution_line(spans),
            "[quorvane::pixel_sort] interval distrib: total=10 px=7653 | <16=2 | 16-31=2 | 32-63=1 | 64-127=0 | "
            "128-255=1 | 256-511=1 | 512-1023=1 | 1024+=2");
  // A length goes into the bucket of its log2 rounded down: 2 and 3 into bucket 1, 1024 into
  // bucket 10. Length 0 has no logarithm and joins 1 in bucket 0, and 70000, which would be 16, is
  // held in the last bucket, 15.
  EXPECT_EQ(phase2_histogram_line({0, 1, 2, 3, 4, 1024, 70000}),
            "[quorvane::phase2] interval len histogram (log2 buckets): [2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, "
            "1]");
}

TEST(PixelSortGpuLanes, InputsLaySpansEndToEndWithTheirLinks) {
  auto spans = spans_of_lengths({{2}, {0, 3}});
  spans[1][1].pixels = {0xFF0000FFu, 0xFF000010u, 0xFF000080u};  // red 255, 16, 128
  // The pairs are path and span index, and their order sets the layout: three pixels of span
  // (1,1), none of (1,0), then two of (0,0). The empty span shows up as the repeated offset 3.
  const auto in = fill_segmented_sort_inputs_parallel(spans, {{1, 1}, {1, 0}, {0, 0}}, 4, -1);
  EXPECT_EQ(in.offsets, (std::vector<std::uint32_t>{0, 3, 3, 5}));
  // Direction -1 negates the key, so an ascending sort of the keys yields descending reds.
  EXPECT_EQ(std::vector<std::int32_t>(in.keys.begin(), in.keys.begin() + 3),
            (std::vector<std::int32_t>{-255, -16, -128}));
  // Slot 4 is the second pixel of the span that starts at offset 3.
  EXPECT_EQ(in.values[4], spans[0][0].pixels[1]);
  // Each row is next, previous, position, enable. Indices are global while positions restart at 0
  // in each span. The ends of a span link to themselves, as with next 2 at index 2 and previous 3
  // at index 3, so no link leads into the neighbouring span.
  const std::vector<std::array<std::uint32_t, 4>> links{
      {1, 0, 0, 1}, {2, 0, 1, 1}, {2, 1, 2, 1}, {4, 3, 0, 1}, {4, 3, 1, 1}};
  for (std::size_t i = 0; i < links.size(); ++i) {
    const gpu::ChainLink l = in.links[i];
    EXPECT_EQ((std::array<std::uint32_t, 4>{l.next_idx, l.prev_idx, l.pos, l.enable}), links[i]) << i;
  }
}

bool have_gpu() { return gpu::shared_gpu_device().ok(); }

// Opaque random pixels: brightness ties among different pixels are everywhere, so only a
// stable sort gives the expected bytes.
std::vector<std::uint32_t> random_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing picture comes back
  // identical on the next run.
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> p(std::size_t(w) * h);
  for (auto& v : p) v = 0xFF000000u | (rng() & 0xFFFFFF);
  return p;
}

// Copies the words in host byte order; on a little-endian machine the lowest byte of a word, its
// red, comes first. words() below is the inverse.
Bytes pixel_sort_gpu_bytes_of(const std::vector<std::uint32_t>& words) {
  Bytes b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

// Each whole row (or column) stable-sorted by the key along the walk of angle 0 or 90.
std::vector<std::uint32_t> stable_lines(std::vector<std::uint32_t> image, std::uint32_t w, std::uint32_t h, bool rows,
                                        PixelSortKey key, std::int32_t direction) {
  // For columns the two sizes swap roles: there are w lines of h pixels each.
  const std::uint32_t lines = rows ? h : w, length = rows ? w : h;
  for (std::uint32_t l = 0; l < lines; ++l) {
    std::vector<std::uint32_t> values;
    // Pixel i of line l is at l * w + i in a row and at i * w + l in a column; with w = 300, pixel
    // 5 of row 2 is word 605.
    for (std::uint32_t i = 0; i < length; ++i) values.push_back(image[rows ? l * w + i : i * w + l]);
    // The direction goes into the key and the result is not reversed, so pixels with equal keys
    // keep their order along the walk in descending sorts too.
    std::stable_sort(values.begin(), values.end(), [&](std::uint32_t a, std::uint32_t b) {
      return pixel_sort_key(a, key, direction) < pixel_sort_key(b, key, direction);
    });
    for (std::uint32_t i = 0; i < length; ++i) image[rows ? l * w + i : i * w + l] = values[i];
  }
  return image;
}

std::vector<std::uint32_t> render_lines(const std::vector<std::uint32_t>& image, std::uint32_t w, std::uint32_t h,
                                        float angle, const char* sort_by, const char* order) {
  // Goes through the effect's JSON parameters, so that parsing, lane selection and write-back are
  // all part of what is compared. The full quantity and the "all" interval mode make whole lines
  // sort, and antialiasing at 0 leaves the sorted pixels unblended.
  const auto parameters =
      json::parse(R"({"pathMode":"linear","intervalMode":"all","quantity":100,)"
                  R"("pathAntialias":0,"maxLength":100,"sortBy":")" +
                  std::string(sort_by) + R"(","order":")" + order + R"(","angle":)" + std::to_string(angle) + "}")
          .value();
  auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = "pixel_sort",
                                               .pixels = pixel_sort_gpu_bytes_of(image),
                                               .width = w,
                                               .height = h,
                                               .parameters = parameters});
  // This check does not stop the function. After a failed render the words stay zero, and the
  // caller's comparison fails as well. The copy relies on the output having the same size as the
  // input picture.
  EXPECT_TRUE(out.ok()) << out.error();
  std::vector<std::uint32_t> words(image.size());
  if (out.ok()) std::memcpy(words.data(), out->pixels.data(), out->pixels.size());
  return words;
}

// Every lane, each on the spans it takes, gives the stable sort's bytes exactly.
TEST(PixelSortGpuLanes, EveryLaneGivesTheStableSortsBytes) {
  if (!have_gpu()) GTEST_SKIP() << "no GPU";
  // The sizes decide which lane can run. The segmented cases have lines between 256 and 1024
  // pixels and pass the total of 65536, with 300 * 220 = 66000 and 230 * 290 = 66700. The phase 2
  // cases are far smaller in total, and their columns of 1100 are longer than the segmented lane
  // takes.
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool rows;
    const char* sort_by;
    const char* order;
    bool iterative;
  } cases[] = {
      {"segmented rows of 300", 300, 220, true, "brightness", "ascending", false},
      {"segmented columns by hue, descending", 230, 290, false, "hue", "descending", false},
      {"phase 2 key-value", 300, 40, true, "saturation", "ascending", true},
      {"phase 2 compare-swap on columns of 1100", 24, 1100, false, "brightness", "descending", true},
  };
  for (const Case& c : cases) {
    // The non-iterative cases remove the variable, so a value inherited from the shell cannot move
    // them to phase 2.
    ScopedEnv iterative("SKELVARIN_ENABLE_GPU_ITERATIVE", c.iterative ? std::optional<std::string>("1") : std::nullopt);
    const auto image = random_picture(c.w, c.h, c.w * 7 + c.h);
    const PixelSortKey key = parse_pixel_sort_key(c.sort_by);
    const std::int32_t direction = std::string(c.order) == "descending" ? -1 : 1;
    EXPECT_EQ(render_lines(image, c.w, c.h, c.rows ? 0.0f : 90.0f, c.sort_by, c.order),
              stable_lines(image, c.w, c.h, c.rows, key, direction))
        << c.name;
  }
}

// The lanes hand back exactly the spans they take.
TEST(PixelSortGpuLanes, SegmentedLaneTakesSpansOf256To1024WhenTheyAddUpTo65536) {
  if (!have_gpu()) GTEST_SKIP() << "no GPU";
  ScopedEnv iterative("SKELVARIN_ENABLE_GPU_ITERATIVE", std::nullopt);
  PixelSortParameters p;
  p.pathMode = "linear";
  // 64 * 1024 is exactly 65536, so the first path alone reaches the total. The second path probes
  // the length limits: 256 is taken, 255 and 1025 are not.
  auto spans = spans_of_lengths({std::vector<std::size_t>(64, 1024), {255, 256, 1025, 3}});
  const GpuSortResults taken = run_pixel_sort_gpu_sort_lanes(p, 3, 1, spans);
  // Once the lane has run, the spans it left out must be sorted stably on the CPU, or ties would
  // be ordered differently from one span to the next.
  EXPECT_TRUE(taken.stable_cpu_sort);
  for (std::size_t j = 0; j < 64; ++j) ASSERT_NE(taken.for_span(0, j), nullptr) << j;
  EXPECT_EQ(taken.for_span(1, 0), nullptr);
  EXPECT_NE(taken.for_span(1, 1), nullptr);
  EXPECT_EQ(taken.for_span(1, 2), nullptr);
  EXPECT_EQ(taken.for_span(1, 3), nullptr);

  // One pixel short of the total: no GPU sort, and the CPU may sort unstably.
  spans = spans_of_lengths({std::vector<std::size_t>(63, 1024), {1023}});
  const GpuSortResults short_total = run_pixel_sort_gpu_sort_lanes(p, 3, 1, spans);
  EXPECT_FALSE(short_total.stable_cpu_sort);
  EXPECT_EQ(short_total.for_span(0, 0), nullptr);

  // The same 65536 pixels that were taken above are now refused, so the switch is the only
  // difference.
  ScopedEnv disabled("SKELVARIN_DISABLE_GPU_SORT", "0");
  spans = spans_of_lengths({std::vector<std::size_t>(64, 1024)});
  EXPECT_EQ(run_pixel_sort_gpu_sort_lanes(p, 3, 1, spans).for_span(0, 0), nullptr);
  // An empty text is enough to turn phase 2 on, and it runs although the segmented lane is still
  // disabled. It has no minimum total, as these 703 pixels show, and the empty span gets a result
  // too.
  ScopedEnv on("SKELVARIN_ENABLE_GPU_ITERATIVE", "");
  const GpuSortResults all = run_pixel_sort_gpu_sort_lanes(p, 3, 1, spans_of_lengths({{3, 0, 700}}));
  EXPECT_FALSE(all.stable_cpu_sort);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NE(all.for_span(0, j), nullptr) << "phase 2 takes every span";
}

// A failed read-back sends phase 2 to the segmented lane, and a failed segmented lane leaves
// every span to the CPU's stable sort.
TEST(PixelSortGpuLanes, FailuresFallBackLaneByLane) {
  if (!have_gpu()) GTEST_SKIP() << "no GPU";
  PixelSortParameters p;
  p.pathMode = "linear";
  // The first path meets the segmented lane's total, so that lane is able to take over. The span
  // of 10 is too short for it and shows which lane delivered the results.
  const auto spans = spans_of_lengths({std::vector<std::size_t>(64, 1024), {10}});
  {
    ScopedEnv iterative("SKELVARIN_ENABLE_GPU_ITERATIVE", "1");
    // Only one read-back fails. Phase 2 runs first and uses the fault up, so the segmented lane's
    // own read-back succeeds.
    gpu::test_seam::faults().failing_maps = 1;
    const GpuSortResults r = run_pixel_sort_gpu_sort_lanes(p, 3, 1, spans);
    EXPECT_TRUE(r.stable_cpu_sort);
    EXPECT_NE(r.for_span(0, 0), nullptr) << "the segmented lane took over";
    // Phase 2 would have returned this short span, so a null here shows that the results came from
    // the segmented lane.
    EXPECT_EQ(r.for_span(1, 0), nullptr);
  }
  ScopedEnv iterative("SKELVARIN_ENABLE_GPU_ITERATIVE", std::nullopt);
  // With phase 2 off, the segmented lane is the one to meet the fault, and no further GPU lane
  // follows it.
  gpu::test_seam::faults().failing_maps = 1;
  const GpuSortResults r = run_pixel_sort_gpu_sort_lanes(p, 3, 1, spans);
  // The faults are shared state, so one left over would break a later test in the same process.
  gpu::test_seam::faults().failing_maps = 0;
  // The CPU sort stays stable even though the lane returned nothing.
  EXPECT_TRUE(r.stable_cpu_sort);
  EXPECT_EQ(r.for_span(0, 0), nullptr);
}

// The trace lane's gate, check by check, with the line each rejection writes.
TEST(PixelSortGpuTrace, GateTakesOnlyWhatTheLaneReproduces) {
  // The gate writes its lines only for debugging, and an empty value is enough to switch them on.
  ScopedEnv debug("SKELVARIN_PIXEL_SORT_GPU_TRACE_DEBUG", "");
  // Settings that pass every check. Each case below changes at most one thing, so the line it gets
  // can only come from that change.
  const auto accepted = [] {
    PixelSortParameters p;
    p.pathMode = "karman";
    p.intervalMode = "threshold";
    p.intervalLength = 100;
    p.quantity = 100;
    return p;
  };
  // Returns the decision together with what was written to stderr during the call. The capture is
  // ended each time, because googletest allows only one stderr capture at once.
  const auto gate = [](const PixelSortParameters& p, PixelSortKey key) {
    ::testing::internal::CaptureStderr();
    const bool on = pixel_sort_gpu_trace_enabled(p, key);
    return std::pair{on, ::testing::internal::GetCapturedStderr()};
  };
  {
    ScopedEnv off("SKELVARIN_ENABLE_GPU_FULL_IMAGE", std::nullopt);
    EXPECT_EQ(gate(accepted(), 3),
              std::pair(false, std::string("[gpu_trace_enabled] rejected: full-image lane not enabled (opt-in via "
                                           "SKELVARIN_ENABLE_GPU_FULL_IMAGE)\n")));
  }
  // Enables the lane for the rest of the test; as with the other switches, the text "0" counts as
  // set.
  ScopedEnv on("SKELVARIN_ENABLE_GPU_FULL_IMAGE", "0");
  {
    ScopedEnv veto("SKELVARIN_DISABLE_GPU_TRACE", "");
    EXPECT_EQ(gate(accepted(), 3).second, "[gpu_trace_enabled] rejected: gpu streamline construction not enabled\n");
  }
  // The two rejections above need no device, so they are still checked on machines without one.
  if (!have_gpu()) GTEST_SKIP() << "no GPU: the later checks are not reached";
  struct Case {
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*change)(PixelSortParameters&);
    PixelSortKey key;
    const char* line;
  } cases[] = {
      {[](PixelSortParameters&) {}, 3, "ENGAGED for path_mode=karman"},
      {[](PixelSortParameters& p) { p.pathMode = "linear"; }, 3, "rejected: unsupported path_mode=linear"},
      {[](PixelSortParameters&) {}, 11, "rejected: sort_mode=11 not in 1..=9"},
      {[](PixelSortParameters& p) { p.continuousStreamlines = true; }, 3,
       "rejected: continuous_streamlines requested (GPU lane can't reproduce it)"},
      {[](PixelSortParameters& p) { p.intervalMode = "random"; }, 3, "rejected: interval_mode=random"},
      {[](PixelSortParameters& p) { p.intervalLength = 99.9f; }, 3, "rejected: interval_length=99.9 %"},
      {[](PixelSortParameters& p) { p.intervalLengthUnit = "px"; }, 3, "rejected: interval_length=100 px"},
      {[](PixelSortParameters& p) { p.randomOffset = 0.5f; }, 3, "rejected: random_offset=0.5"},
      {[](PixelSortParameters& p) { p.onlySorted = true; }, 3, "rejected: mirror || only_sorted"},
      {[](PixelSortParameters& p) { p.quantity = 99; }, 3, "rejected: quantity=99"},
      {[](PixelSortParameters& p) { p.featherMid = 1; }, 3, "rejected: post-pass set"},
      {[](PixelSortParameters& p) { p.gradient = true; }, 3, "rejected: post-pass set"},
  };
  for (const Case& c : cases) {
    PixelSortParameters p = accepted();
    c.change(p);
    const auto [taken, line] = gate(p, c.key);
    // The expected decision is read from the line itself: only the case whose text starts with
    // ENGAGED should be taken.
    EXPECT_EQ(taken, std::string(c.line).starts_with("ENGAGED")) << c.line;
    EXPECT_EQ(line, "[gpu_trace_enabled] " + std::string(c.line) + "\n");
  }
}

// Readable numbers are clamped to 2..4096, so "1" becomes 2 and "100000" becomes 4096. Text that
// is absent, empty, negative, followed by a space or too large for 32 bits gives the default of
// 256 and is not clamped.
TEST(PixelSortGpuTrace, RoundsParseLikeAnUnsignedNumber) {
  const std::pair<std::optional<std::string_view>, std::uint32_t> cases[] = {
      {std::nullopt, 256}, {"", 256},   {"abc", 256},         {"1", 2}, {"100000", 4096}, {"+7", 7},
      {"-7", 256},         {"7 ", 256}, {"99999999999", 256},
  };
  for (const auto& [text, rounds] : cases) EXPECT_EQ(pixel_sort_trace_rounds(text), rounds) << text.value_or("absent");
}

// Expects a length that is a multiple of four, because the copy uses the full byte count while the
// vector is sized by whole words. An empty render gives an empty vector.
std::vector<std::uint32_t> words(const Bytes& b) {
  std::vector<std::uint32_t> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), b.size());
  return w;
}

// The GPU kernel computes the CPU twin's function; 250 percent acts as 100 on both.
TEST(PixelSortGpuTrace, AntialiasKernelMatchesItsCpuTwin) {
  if (!have_gpu()) GTEST_SKIP() << "no GPU";
  const std::uint32_t w = 37, h = 23;
  const auto source = random_picture(w, h, 3);
  const auto sorted = stable_lines(source, w, h, true, 3, 1);
  // The skip above makes this double dereference valid: the first opens the result, the second the
  // device it holds.
  const auto& ctx = **gpu::shared_gpu_device();
  for (float percent : {20.0f, 250.0f}) {
    auto a = gpu::upload_layer_buffer(ctx, pixel_sort_gpu_bytes_of(source)),
         b = gpu::upload_layer_buffer(ctx, pixel_sort_gpu_bytes_of(sorted));
    // The kernel takes a fraction and the CPU twin a percent, so 20 is passed as 0.2 here and as
    // 20 below.
    auto out = gpu::dispatch_pixel_sort_antialias_kernel(*a, *b, w, h, percent / 100.0f);
    ASSERT_TRUE(out.ok()) << out.error();
    auto down = gpu::download_layer_pixels(ctx, out->buffer, w * h * 4, w, h);
    ASSERT_TRUE(down.ok()) << down.error();
    const auto gpu_words = words(*down);
    const auto cpu_words = words(
        pixel_sort_antialias_cpu(pixel_sort_gpu_bytes_of(source), pixel_sort_gpu_bytes_of(sorted), w, h, percent));
    int worst = 0;
    // Compares channel by channel. The casts to int come before the subtraction, since an unsigned
    // difference such as 3 - 5 would wrap to a huge value.
    for (std::size_t i = 0; i < gpu_words.size(); ++i)
      for (int c = 0; c < 4; ++c)
        worst =
            std::max(worst, std::abs(int((gpu_words[i] >> (8 * c)) & 0xFF) - int((cpu_words[i] >> (8 * c)) & 0xFF)));
    EXPECT_LE(worst, 1) << percent;
    // Without this, two passes that both returned their input unchanged would count as a match.
    EXPECT_NE(cpu_words, sorted) << "the pass changed something";
  }
}

// Like render_lines, but takes the whole parameter text. A failed render returns no bytes, so
// callers check the size before they compare pixels.
Bytes pixel_sort_gpu_render(const std::vector<std::uint32_t>& image, std::uint32_t w, std::uint32_t h,
                            const std::string& json) {
  auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = "pixel_sort",
                                               .pixels = pixel_sort_gpu_bytes_of(image),
                                               .width = w,
                                               .height = h,
                                               .parameters = json::parse(json).value()});
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? out->pixels : Bytes{};
}

// Three fixtures a field sort treats differently: noise (every misplaced pixel shows), a smooth
// ramp and crossed sines.
std::vector<std::uint32_t> fixture(int kind, std::uint32_t w, std::uint32_t h) {
  if (kind == 0) return random_picture(w, h, 17);
  std::vector<std::uint32_t> p(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The ramp stays below 1, because x + y is less than w + h. The sines together span -2 to 2,
      // which the factor 0.25 and the offset 0.5 bring into 0..1.
      const double v = kind == 1 ? double(x + y) / (w + h) : 0.5 + 0.25 * (std::sin(x * 0.3) + std::cos(y * 0.23));
      const auto c = std::uint32_t(std::clamp(v, 0.0, 1.0) * 255);
      // One value drives all three channels in different ways: c = 100 gives 100, 155 and 700 mod
      // 256 = 188, hence 0xFF649BBC.
      p[std::size_t(y) * w + x] = 0xFF000000u | (c << 16) | ((255 - c) << 8) | ((c * 7) & 0xFF);
    }
  return p;
}

// Mean absolute byte difference in percent of 255.
double mean_difference(const Bytes& a, const Bytes& b) {
  // Reads b at each index of a, so b must be at least as long. In four bytes, a single one that is
  // off by 51 gives 100 * 51 / (255 * 4) = 5 percent.
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return a.empty() ? 0 : 100.0 * sum / (255.0 * double(a.size()));
}

// The trace lane against the CPU lane. The noise modes claim the CPU's paths in the CPU's order
// and the other modes build its evenly spaced streamlines, and both split them as its interval
// walk does, so they give its bytes on every fixture up to single-precision field sampling (a
// rare step into the next cell moves a streamline), well inside the 5 % the lanes may differ.
// Two setting groups turn the flow: an angle of the wrong sign moves every streamline.
TEST(PixelSortGpuTrace, TraceLaneFollowsTheCpuFieldPaths) {
  if (!have_gpu()) GTEST_SKIP() << "no GPU";
  const std::uint32_t w = 64, h = 48;
  const char* settings[] = {
      R"("intervalMode":"all","thresholdLower":0,"thresholdUpper":100,"maxLength":100)",
      R"("maxLength":100,"intervalMode":"threshold","trigger":"brightness","target":"inclusive","thresholdLower":20,)"
      R"("thresholdUpper":80,"wavelength":12,"curveSmoothness":40,"fieldOctaves":3,"angle":35)",
      R"("intervalMode":"all","target":"exclusive","thresholdLower":30,"thresholdUpper":60,"wavelength":7,)"
      R"("maxLength":5,"maxLengthUnit":"px","order":"descending","angle":-120)",
  };
  // The streamline modes take seconds each on a software device: they run on the noise fixture,
  // where every misplaced pixel shows.
  struct Case {
    // Pasted as it stands after "pathMode":, so the text brings its own quotes and may carry
    // further parameters of that mode.
    const char* mode;
    double tolerance;  // mean byte difference in percent
    int fixtures;
  } cases[] = {
      {R"("perlin")", 0.5, 3},
      {R"("topographic")", 0.5, 3},
      {R"("perlin","streamlineStyle":"guided")", 5, 1},
      {R"("karman","karmanSpacing":0.2,"karmanRadius":0.08,"karmanStrength":3,"karmanOffset":0.1)", 5, 1},
      {R"("flow_obstacle","obstacleX":0.4,"obstacleY":0.55,"obstacleRadius":0.15)", 5, 1},
      {R"("magnetic_dipole","dipoleAX":0.3,"dipoleAY":0.4,"dipoleBX":0.7,"dipoleBY":0.6)", 5, 1},
      {R"("magnetic_dipole","dipoleAX":0.2,"dipoleAY":0.5,"dipoleBX":0.8,"dipoleBY":0.5,"dipoleSign":"same")", 5, 1},
  };
  // Gives 2 * 3 * 3 + 5 * 3 * 1 = 33 combinations, each rendered once per lane.
  for (const Case& c : cases)
    for (const char* setting : settings)
      for (int kind = 0; kind < c.fixtures; ++kind) {
        const auto image = fixture(kind, w, h);
        const std::string params = std::string(R"({"pathMode":)") + c.mode + "," + setting +
                                   R"(,"intervalLength":100,"quantity":100,"fieldScale":20,)"
                                   R"("sortBy":"brightness","pathAntialias":0})";
        const std::string what = std::string(c.mode) + " fixture " + std::to_string(kind) + " " + setting;
        Bytes cpu;
        {
          // The inner block ends before the switch is set below, so the reference never runs on
          // the trace lane.
          ScopedEnv off("SKELVARIN_ENABLE_GPU_FULL_IMAGE", std::nullopt);
          cpu = pixel_sort_gpu_render(image, w, h, params);
        }
        ScopedEnv on("SKELVARIN_ENABLE_GPU_FULL_IMAGE", "1");
        const Bytes out = pixel_sort_gpu_render(image, w, h, params);
        ASSERT_EQ(out.size(), image.size() * 4) << what;
        // If the CPU lane left the picture alone, a trace lane that did nothing would pass as
        // well.
        EXPECT_NE(cpu, pixel_sort_gpu_bytes_of(image)) << what << ": the fixture sorts";
        EXPECT_LE(mean_difference(out, cpu), c.tolerance) << what;
        // With antialiasing off, sorting only moves pixels, so both pictures must hold the same
        // words the same number of times. A pixel that was lost or doubled shows up here even when
        // the mean difference is within the tolerance.
        auto a = words(out), b = image;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << what << ": a permutation";
      }
  ScopedEnv on("SKELVARIN_ENABLE_GPU_FULL_IMAGE", "1");
  // Zero words have zero alpha, unlike the opaque fixtures, and the picture has to come back
  // untouched.
  const std::vector<std::uint32_t> blank(w * h, 0);
  EXPECT_EQ(words(pixel_sort_gpu_render(blank, w, h, R"({"pathMode":"perlin","intervalMode":"all","maxLength":100})")),
            blank)
      << "every cell disabled";
}

// `pathAntialias` is a percent on every lane: the CPU lane and the trace lane soften their hard
// sort as the CPU twin does at that percent (within 1 where the GPU kernel runs), which is far
// from the same number read as a fraction.
TEST(PixelSortGpuTrace, AntialiasStageReadsItsPercentOnEveryLane) {
  const std::uint32_t w = 40, h = 30;
  const auto image = fixture(0, w, h);
  for (const char* lane : {"cpu", "trace"}) {
    ScopedEnv on("SKELVARIN_ENABLE_GPU_FULL_IMAGE",
                 std::string(lane) == "trace" ? std::optional<std::string>("1") : std::nullopt);
    // Only the trace round needs a device; the CPU round has already run by then.
    if (std::string(lane) == "trace" && !have_gpu()) continue;
    // Left open after the colon: the renders below append the percent and the closing brace.
    const std::string params = R"({"pathMode":"perlin","intervalMode":"all","thresholdLower":0,"thresholdUpper":100,)"
                               R"("maxLength":100,"intervalLength":100,"quantity":100,"fieldScale":10,)"
                               R"("sortBy":"brightness","pathAntialias":)";
    const Bytes hard = pixel_sort_gpu_render(image, w, h, params + "0}");
    const Bytes soft = pixel_sort_gpu_render(image, w, h, params + "35}");
    // Builds the expected picture from the lane's own hard sort, so differences between the lanes
    // in the sorting itself do not enter this comparison.
    const Bytes want = pixel_sort_antialias_cpu(pixel_sort_gpu_bytes_of(image), hard, w, h, 35);
    ASSERT_EQ(soft.size(), want.size()) << lane;
    int worst = 0;
    for (std::size_t i = 0; i < soft.size(); ++i) worst = std::max(worst, std::abs(int(soft[i]) - int(want[i])));
    EXPECT_LE(worst, 1) << lane;
    EXPECT_NE(want, hard) << lane << ": the pass softens";
    // Applies the pass at 0.35 percent, which is what 35 would amount to if it were divided by 100
    // once too often. The gap to the wanted picture must be visible, or the check above could not
    // tell the two units apart.
    EXPECT_GT(mean_difference(pixel_sort_antialias_cpu(pixel_sort_gpu_bytes_of(image), hard, w, h, 0.35f), want), 0.1)
        << lane;
  }
}

}  // namespace
}  // namespace qv::effects::pixel_sort

namespace qv::effects::pixel_sort {
namespace {

// One pixel, one column and one row of 10000, with thresholds that select nothing and
// everything: the sort lanes give the CPU's bytes (a span too long for a lane goes back to the
// CPU), and the trace lane runs or declines without losing a pixel.
TEST(PixelSortGpuLanes, ExtremeSizesRunOrFallBack) {
  if (!have_gpu()) GTEST_SKIP() << "no GPU";
  struct Lane {
    const char* name;
    const char* variable;
    const char* path_mode;
  };
  // The segmented lane has no variable of its own to set, hence the null.
  const Lane lanes[] = {{"segmented", nullptr, "linear"},
                        {"phase 2", "SKELVARIN_ENABLE_GPU_ITERATIVE", "linear"},
                        {"trace", "SKELVARIN_ENABLE_GPU_FULL_IMAGE", "perlin"}};
  const char* ranges[] = {R"("thresholdLower":101,"thresholdUpper":200)", R"("thresholdLower":0,"thresholdUpper":100)"};
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{1u, 10000u}, std::pair{10000u, 1u}}) {
    const auto image = random_picture(w, h, w + 3 * h);
    for (const Lane& lane : lanes)
      for (const char* range : ranges) {
        // The angle follows the long side: 90 for a width of 1, otherwise 0. The line of 10000 is
        // thus a single span when everything is selected, longer than the 1024 pixels the
        // segmented lane accepts.
        const std::string params = std::string(R"({"pathMode":")") + lane.path_mode +
                                   R"(","intervalMode":"threshold","trigger":"brightness","target":"inclusive",)"
                                   R"("quantity":100,"pathAntialias":0,"maxLength":100,"sortBy":"brightness",)"
                                   R"("intervalLength":100,"angle":)" +
                                   (w == 1 ? "90," : "0,") + range + "}";
        const std::string what =
            std::string(lane.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " " + range;
        Bytes cpu;
        {
          // Disabling the segmented lane, with the phase 2 and trace switches not yet set by this
          // test, gives the CPU reference.
          ScopedEnv off("SKELVARIN_DISABLE_GPU_SORT", "1");
          cpu = pixel_sort_gpu_render(image, w, h, params);
        }
        // A lane without a variable still needs a name for the scope, so an unrelated one is set.
        ScopedEnv on(lane.variable ? lane.variable : "SKELVARIN_UNUSED_SWITCH", "1");
        const Bytes out = pixel_sort_gpu_render(image, w, h, params);
        ASSERT_EQ(out.size(), image.size() * 4) << what;
        // Comparing the pointers is enough here, because range is a copy of an element of ranges.
        if (range == ranges[0]) {
          EXPECT_EQ(out, pixel_sort_gpu_bytes_of(image)) << what << ": nothing selected";
        }
        // The sort lanes must match the CPU byte for byte. The trace lane may place pixels
        // differently, so it goes on to the weaker test that none is lost or doubled.
        if (std::string(lane.name) != "trace") {
          EXPECT_EQ(out, cpu) << what;
          continue;
        }
        auto a = words(out), b = image;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << what << ": a permutation";
      }
  }
}

}  // namespace
}  // namespace qv::effects::pixel_sort
