/*
 * Tests the data mosh effect, which rebuilds the current frame from blocks of the previous one
 * moved along a searched motion vector. Parameters are read from JSON, resolved into the kernel's
 * block of pixel lengths and clamped amounts, and run through the effect dispatcher. Reference
 * repeats the search and the blending on the CPU from that same block, and its bytes are compared
 * with the dispatcher's. Small synthetic textures with a known shift give the search an answer
 * that can be checked directly. Tests that need the kernel are skipped without a GPU device.
 */
#include "effects/temporal/temporal_data_mosh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// The expected texts list the fields in the order arrays are read in, with each length followed by
// its unit.
const std::string kDefaults =
    R"({"moshBlockSize":4.0,"moshBlockSizeUnit":"%","searchRadius":2.0,"searchRadiusUnit":"%","motionScale":1.0,)"
    R"("residualMix":0.08,"trail":0.12,"iframeRate":0.0,"seed":0,"usesTemporalFrames":false})";

TEST(TemporalDataMoshParameters, Reads) {
  // The seed is an integer, and 41.5 is rounded to 42. In the errors from text, the column is
  // where the offending value stands: 23 is the 1 after the colon, and 36 is the eleventh array
  // value.
  run_rows<TemporalDataMoshParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"({"moshBlockSizeUnit":"px","trail":1,"seed":41.5,"usesTemporalFrames":true})", AllContexts,
            with(kDefaults,
                 {{"moshBlockSizeUnit", R"("px")"}, {"trail", "1.0"}, {"seed", "42"}, {"usesTemporalFrames", "true"}})),
      reads(R"([2,"px",3,"%",4,0.5,0.25,0.1,7,true])", AllContexts,
            R"({"moshBlockSize":2.0,"moshBlockSizeUnit":"px","searchRadius":3.0,"searchRadiusUnit":"%",)"
            R"("motionScale":4.0,"residualMix":0.5,"trail":0.25,"iframeRate":0.1,"seed":7,"usesTemporalFrames":true})"),
      fails(R"({"seed":"1"})", FromTree, "expected numeric value"),
      fails(R"({"trail":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"usesTemporalFrames":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"usesTemporalFrames":1})", FromText,
            "invalid type: integer `1`, expected a boolean at line 1 column 23"),
      fails(R"({"moshBlockSizeUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([4,"%",2,"%",1,0.08,0.12,0,0,false,0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails(R"([4,"%",2,"%",1,0.08,0.12,0,0,false,0])", FromText, "trailing characters at line 1 column 36"),
  });
}

// Takes the results without checking them, so the text must be valid JSON that the record accepts.
TemporalDataMoshParameters record(std::string_view text) {
  return temporal_data_mosh_parameters_from_value(json::parse(text).value()).value();
}

TEST(TemporalDataMoshBlock, ResolvesLengthsAndClampsAsTheKernelExpects) {
  struct Row {
    const char* parameters;
    std::uint32_t block;
    std::int32_t search;
    float motion, residual, trail, refresh;
  };
  // At 200 x 100: 4 % of the shorter side is 4 px, 2 % is 2 px.
  const Row rows[] = {
      {"{}", 4, 2, 1, 0.08f, 0.12f, 0},
      {R"({"moshBlockSize":0,"searchRadius":-3,"searchRadiusUnit":"px"})", 2, -3, 1, 0.08f, 0.12f, 0},
      {R"({"moshBlockSize":5000,"moshBlockSizeUnit":"px","searchRadius":1e9,"searchRadiusUnit":"px"})", 200, 200, 1,
       0.08f, 0.12f, 0},
      {R"({"moshBlockSize":10.6,"moshBlockSizeUnit":"percent","searchRadius":20.5,"searchRadiusUnit":"px"})", 11, 21, 1,
       0.08f, 0.12f, 0},
      {R"({"motionScale":10,"residualMix":-1,"trail":2,"iframeRate":1.5})", 4, 2, 4, 0, 1, 1},
      {R"({"motionScale":-1})", 4, 2, 0, 0.08f, 0.12f, 0},
  };
  // The block never gets below 2 px, and the huge lengths stop at 200, the longer side. A negative
  // search radius stays negative, which the search takes as no search. The motion scale is held to
  // 0..4, and residual, trail and refresh to 0..1.
  for (const Row& r : rows) {
    const auto b = temporal_data_mosh_gpu_params(record(r.parameters), 200, 100);
    EXPECT_EQ(b.block_px, r.block) << r.parameters;
    EXPECT_EQ(b.search_px, r.search) << r.parameters;
    // The block count rounds up so that a partial block at the edge is counted: with 11 px blocks,
    // 200 px gives (200 + 10) / 11 = 19.
    EXPECT_EQ(b.blocks_x, (200 + r.block - 1) / r.block) << r.parameters;
    EXPECT_EQ((std::array<float, 4>{b.motion_scale, b.residual, b.trail, b.refresh}),
              (std::array<float, 4>{r.motion, r.residual, r.trail, r.refresh}))
        << r.parameters;
  }
  EXPECT_EQ(temporal_data_mosh_gpu_params(record(R"({"seed":9})"), 7, 5).seed, 9u);
  // A block larger than the frame still has to leave one block, never zero.
  EXPECT_EQ(temporal_data_mosh_gpu_params(record(R"({"moshBlockSize":50,"moshBlockSizeUnit":"px"})"), 7, 5).blocks_x,
            1u);
}

// The search and reconstruction as the text gives them, on the CPU, for comparison.
struct Reference {
  // Held by reference, as are the two frames, so all three must outlive the struct. A temporary
  // will do only when run() is called in the same expression.
  const gpu::TemporalDataMoshParams& p;
  const Bytes &cur, &prev;

  int x_max() const { return int(p.width) - 1; }
  int y_max() const { return int(p.height) - 1; }
  // Coordinates outside the frame are pulled to the nearest edge pixel, so a vector may point past
  // the border without a bounds check by the caller.
  const std::uint8_t* prev_at(int x, int y) const {
    return &prev[(std::size_t(std::clamp(y, 0, y_max())) * p.width + std::clamp(x, 0, x_max())) * 4];
  }
  // Decides for a whole block, from its position and the seed alone, whether it shows the current
  // frame. The unsigned products wrap, which the hash relies on. Full refresh needs its own test:
  // the low 24 bits can all be set, which gives 16777215 / 16777215 = 1, and 1 is not less than 1.
  bool refreshed(std::uint32_t bx, std::uint32_t by) const {
    if (p.refresh >= 1) return true;
    std::uint32_t h = bx * 374761393u + by * 668265263u + p.seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return float(h & 0xFFFFFFu) / 16777215.0f < p.refresh;
  }
  // Sums the absolute RGB differences between a block and its moved place in the previous frame.
  // Large blocks are sampled on a grid: 16 px uses every fourth pixel, and the stride stops at 8.
  // Its lower bound of 1 keeps the loops moving when an edge block is under 4 px.
  std::uint32_t cost(int ox, int oy, int sx, int sy, int dx, int dy, std::uint32_t cutoff) const {
    const int stride = std::clamp(std::min(sx, sy) / 4, 1, 8);
    std::uint32_t sum = 0;
    for (int y = 0; y < sy; y += stride)
      for (int x = 0; x < sx; x += stride) {
        const std::uint8_t* c = &cur[(std::size_t(oy + y) * p.width + ox + x) * 4];
        const std::uint8_t* q = prev_at(ox + x + dx, oy + y + dy);
        for (int ch = 0; ch < 3; ++ch) sum += std::uint32_t(std::abs(int(c[ch]) - int(q[ch])));
        // Giving up is allowed only above the cutoff. A partial sum over it can neither beat nor
        // equal the best cost, while an equal sum must be finished because ties are settled by
        // vector length.
        if (sum > cutoff) return sum;
      }
    return sum;
  }
  // Finds the offset into the previous frame that matches the block best. It returns the zero
  // vector at once where the search is off, or where the block's motion would not show in the
  // output.
  std::array<int, 2> vector(std::uint32_t bx, std::uint32_t by) const {
    if (p.search_px <= 0 || p.motion_scale == 0 || p.residual >= 1 || refreshed(bx, by)) return {0, 0};
    const int ox = int(bx * p.block_px), oy = int(by * p.block_px);
    // Blocks at the right and bottom edges are cut to the frame: at width 13 with 4 px blocks, the
    // last one is a single pixel wide.
    const int sx = std::min(int(p.block_px), int(p.width) - ox), sy = std::min(int(p.block_px), int(p.height) - oy);
    // The zero vector is scored first and without a cutoff. It has to be scored apart from the
    // grid, which can miss it: radius 17 gives step 2 and visits only odd offsets. With length 0
    // it also wins every tie.
    std::uint32_t best = cost(ox, oy, sx, sy, 0, 0, ~0u), best_d = 0, best_rank = 0;
    std::array<int, 2> v{0, 0};
    if (best == 0) return v;
    // Radius 3 gives step 1 and side 7, so 49 candidates from (-3,-3) to (3,3). Radius 20 gives
    // step 2 and side 21, which covers -20 to 20.
    const int step = std::clamp(p.search_px / 8, 1, 6), side = 2 * p.search_px / step + 1;
    for (int r = 0; r < side * side; ++r) {
      const int dx = r % side * step - p.search_px, dy = r / side * step - p.search_px;
      const std::uint32_t c = cost(ox, oy, sx, sy, dx, dy, best), d = std::uint32_t(dx * dx + dy * dy);
      // Lower cost wins, then the shorter vector, then the lower rank. Candidates run row by row
      // with dx changing fastest, so on a full tie the one nearer the top, then nearer the left,
      // is kept.
      if (c < best || (c == best && (d < best_d || (d == best_d && std::uint32_t(r + 1) < best_rank)))) {
        best = c, best_d = d, best_rank = std::uint32_t(r + 1), v = {dx, dy};
      }
    }
    return v;
  }
  Bytes run() const {
    Bytes out(cur.size());
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const std::size_t i = (std::size_t(y) * p.width + x) * 4;
        const std::uint32_t bx = x / p.block_px, by = y / p.block_px;
        // A refreshed block is copied with its alpha, as is every pixel when the current frame
        // fully replaces the result and no trail is asked for.
        if (refreshed(bx, by) || (p.residual >= 1 && p.trail <= 0)) {
          std::copy_n(&cur[i], 4, &out[i]);
          continue;
        }
        const auto v = vector(bx, by);
        const float mx = float(v[0]) * p.motion_scale, my = float(v[1]) * p.motion_scale;
        float moved[4];
        // Scaled motion this close to whole pixels reads one pixel directly, so that its bytes
        // stay exact and no interpolation error comes in.
        const auto near = [](float f) { return std::abs(f - std::round(f)) <= 0.0001f; };
        if (near(mx) && near(my)) {
          const std::uint8_t* q = prev_at(int(x) + int(std::round(mx)), int(y) + int(std::round(my)));
          for (int c = 0; c < 4; ++c) moved[c] = q[c];
        } else {
          // The position is clamped before it is split into pixel and fraction. At the right edge
          // the fraction is then 0, and the neighbour at ax + 1 is clamped by prev_at.
          const float qx = std::clamp(float(x) + mx, 0.0f, float(x_max()));
          const float qy = std::clamp(float(y) + my, 0.0f, float(y_max()));
          const int ax = int(std::floor(qx)), ay = int(std::floor(qy));
          const float fx = qx - float(ax), fy = qy - float(ay);
          for (int c = 0; c < 4; ++c) {
            const float top = prev_at(ax, ay)[c] * (1 - fx) + prev_at(ax + 1, ay)[c] * fx;
            const float bottom = prev_at(ax, ay + 1)[c] * (1 - fx) + prev_at(ax + 1, ay + 1)[c] * fx;
            moved[c] = top * (1 - fy) + bottom * fy;
          }
        }
        const std::uint8_t* in_place = prev_at(int(x), int(y));
        // The previous frame is used if it is visible at the moved place or at the pixel itself.
        // Where both are transparent, its RGB has no meaning and the current colour stands in.
        const bool carry = moved[3] > 0.5f || in_place[3] != 0;
        for (int c = 0; c < 3; ++c) {
          // Trail pulls the moved colour towards the unmoved one, then residual pulls it towards
          // the current frame. With moved 100, in place 200 and trail 0.4 this gives 140; residual
          // 0.3 and a current value of 50 then give 98 + 15 = 113.
          const float carried = carry ? moved[c] * (1 - p.trail) + in_place[c] * p.trail : float(cur[i + c]);
          const float v2 = carried * (1 - p.residual) + float(cur[i + c]) * p.residual;
          // Adding 0.5 makes the truncating cast round to nearest, and the clamp keeps a value
          // such as 255.5 from overflowing the byte.
          out[i + c] = std::uint8_t(std::clamp(v2 + 0.5f, 0.0f, 255.0f));
        }
        out[i + 3] = cur[i + 3];
      }
    return out;
  }
};

// 13 is no multiple of the block sizes used below, so there is always a cut block at the right
// edge.
constexpr std::uint32_t kW = 13, kH = 9;

// A texture without repeats, and the same moved by (2, 1) with its own alpha.
std::uint8_t texel(int x, int y, int c) {
  // The products are taken in int before the cast, so coordinates must stay small: an x of 30
  // would overflow. Negative coordinates, which a shifted texture asks for, are fine.
  std::uint32_t h = std::uint32_t(x * 73856093) ^ std::uint32_t(y * 19349663) ^ std::uint32_t(c * 83492791);
  h = (h ^ (h >> 13)) * 0x5bd1e995u;
  return std::uint8_t(h >> 24);
}
// A positive shift moves the picture right and down. Pixel (5,4) of texture(2, 1, a) holds the
// texel that texture(0, 0, a) has at (3,3), so the vector back into the unshifted frame is
// (-2,-1).
Bytes texture(int shift_x, int shift_y, std::uint8_t alpha) {
  Bytes b(kW * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c)
        b[(y * kW + x) * 4 + c] = c == 3 ? alpha : texel(int(x) - shift_x, int(y) - shift_y, c);
  return b;
}

// Runs the effect through the dispatcher with at most one earlier frame; a null previous means an
// empty history. The frame and the parsed value are locals that live until the call returns, as
// the span needs.
Result<Bytes> mosh(std::string_view parameters, const Bytes& current, const Bytes* previous, std::uint32_t width = kW) {
  const json::Value value = json::parse(parameters).value();
  const TemporalFrame frame{previous ? std::make_shared<const Bytes>(*previous) : nullptr, width, kH};
  auto out =
      dispatch_effect_cpu(CpuEffectCall{.effect_type = "temporal_data_mosh",
                                        .pixels = current,
                                        .width = width,
                                        .height = kH,
                                        .parameters = value,
                                        .effect_id = "m",
                                        .history = previous ? std::span(&frame, 1) : std::span<TemporalFrame>{}});
  if (!out.ok()) return Err{out.error()};
  return std::move(out->pixels);
}

TEST(TemporalDataMosh, TheKernelFollowsTheTextOnAMovingTexture) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "no GPU device";
  const Bytes previous = texture(0, 0, 255), current = texture(2, 1, 200);
  // Integer motion gives exact bytes; half motion samples bilinearly (within one step).
  const struct {
    const char* parameters;
    int tolerance;
  } rows[] = {
      {R"({"moshBlockSize":4,"moshBlockSizeUnit":"px","searchRadius":3,"searchRadiusUnit":"px",)"
       R"("residualMix":0,"trail":0})",
       0},
      {R"({"moshBlockSize":3,"moshBlockSizeUnit":"px","searchRadius":9,"searchRadiusUnit":"px",)"
       R"("motionScale":2,"residualMix":0.3,"trail":0.4,"iframeRate":0.3,"seed":5})",
       0},
      {R"({"moshBlockSize":5,"moshBlockSizeUnit":"px","searchRadius":20,"searchRadiusUnit":"px",)"
       R"("motionScale":0.5,"residualMix":0.1,"trail":0.2})",
       1},
      {R"({"moshBlockSize":2,"moshBlockSizeUnit":"px","searchRadius":12,"searchRadiusUnit":"px","iframeRate":0.5,)"
       R"("seed":77})",
       1},
  };
  for (const auto& r : rows) {
    const auto p = temporal_data_mosh_gpu_params(record(r.parameters), kW, kH);
    const Bytes expected = Reference{p, current, previous}.run();
    const Bytes got = mosh(r.parameters, current, &previous).value();
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    EXPECT_LE(worst, r.tolerance) << r.parameters;
    // A kernel that merely copied its input must not pass, so each row also has to change the
    // frame.
    EXPECT_NE(got, current) << r.parameters;
  }
  // Stripes of period 4 moved by one pixel match at +1 and at -3 alike: the shorter vector wins
  // though -3 comes first, which shows once doubled motion reaches past the left edge.
  Bytes stripes_before(kW * kH * 4), stripes_after(kW * kH * 4);
  // Adding y gives each row its own values, so a vertical offset does not match as well. The
  // largest value is 3 * 60 + 8 = 188, so nothing wraps.
  for (std::uint32_t i = 0; i < kW * kH * 4; ++i) {
    const std::uint32_t x = i / 4 % kW, y = i / 4 / kW;
    stripes_before[i] = i % 4 == 3 ? 255 : std::uint8_t(x % 4 * 60 + y);
    stripes_after[i] = i % 4 == 3 ? 255 : std::uint8_t((x + 1) % 4 * 60 + y);
  }
  const char* tie = R"({"moshBlockSize":4,"moshBlockSizeUnit":"px","searchRadius":3,"searchRadiusUnit":"px",)"
                    R"("motionScale":2,"residualMix":0,"trail":0})";
  // Pixel x = 4 tells the two vectors apart. Doubled, +1 reads column 6 with value 120 + y, while
  // -3 would read column -2, which is clamped to column 0 with value y.
  EXPECT_EQ(mosh(tie, stripes_after, &stripes_before).value(),
            (Reference{temporal_data_mosh_gpu_params(record(tie), kW, kH), stripes_after, stripes_before}.run()));
  // With the true motion found, the previous frame carried along it is the current frame (alpha
  // aside) in every block the search can see it from.
  const Bytes moved = mosh(R"({"moshBlockSize":4,"moshBlockSizeUnit":"px","searchRadius":3,"searchRadiusUnit":"px",)"
                           R"("residualMix":0,"trail":0})",
                           current, &previous)
                          .value();
  // These two whole blocks lie far enough from the top left that the vector (-2,-1) stays inside
  // the previous frame. Nearer the corner, the current frame shows texels the previous one never
  // had.
  for (std::uint32_t y = 4; y < 8; ++y)
    for (std::uint32_t x = 4; x < 12; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(moved[(y * kW + x) * 4 + c], current[(y * kW + x) * 4 + c]) << x << "," << y;
}

TEST(TemporalDataMosh, RefreshResidualAndZeroSearchEdgeCases) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "no GPU device";
  Bytes previous = texture(0, 0, 255);
  const Bytes current = texture(2, 1, 180);
  // Every third pixel of the previous frame becomes transparent. As 13 is no multiple of 3, the
  // gaps move from row to row.
  for (std::size_t px = 0; px < kW * kH; px += 3) previous[px * 4 + 3] = 0;
  for (const char* p : {R"({"iframeRate":1})", R"({"residualMix":1,"trail":0})"})
    EXPECT_EQ(mosh(p, current, &previous).value(), current) << p;
  // No search: the previous RGB where it is visible, else the current RGB; always the current alpha.
  for (const char* p :
       {R"({"searchRadius":0,"residualMix":0,"trail":0})", R"({"motionScale":0,"residualMix":0,"trail":0})"}) {
    const Bytes got = mosh(p, current, &previous).value();
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Index of the alpha byte of the pixel that byte i belongs to.
      const std::size_t a = i / 4 * 4 + 3;
      ASSERT_EQ(got[i], i % 4 == 3 ? current[i] : previous[a] != 0 ? previous[i] : current[i]) << p << " " << i;
    }
  }
  // Identical frames: every block keeps the zero vector, so the output is the frame.
  EXPECT_EQ(mosh(R"({"searchRadius":6,"searchRadiusUnit":"px","residualMix":0,"trail":0})", current, &current).value(),
            current);
}

// This test is not skipped without a GPU device, so the copies and the size and parameter errors
// must be settled before a device is asked for.
TEST(TemporalDataMosh, TheEntryCopiesWithoutAUsablePreviousFrameAndChecksTheSize) {
  const Bytes current = texture(1, 0, 255);
  EXPECT_EQ(mosh("{}", current, nullptr).value(), current);
  const Bytes clear(kW * kH * 4, 0);
  EXPECT_EQ(mosh("{}", current, &clear).value(), current) << "a transparent previous frame under a visible one";
  // A visible frame of the full 13 x 9 size, so the calls that use it fail for their current
  // pixels or their parameters, not for lack of an earlier frame.
  const Bytes narrow = texture(0, 0, 255);
  // Leaves the history out of the call altogether, where mosh passes an empty span; both must copy
  // the frame.
  auto other = dispatch_effect_cpu(CpuEffectCall{.effect_type = "temporal_data_mosh",
                                                 .pixels = current,
                                                 .width = kW,
                                                 .height = kH,
                                                 .parameters = json::parse("{}").value(),
                                                 .effect_id = "m"});
  EXPECT_EQ(other.value().pixels, current);
  EXPECT_EQ(mosh("{}", Bytes(10), &narrow).error(),
            "Temporal Data Mosh: image size mismatch (expected 468 bytes for 13x9 RGBA, got 10)");
  EXPECT_EQ(mosh(R"({"trail":"x"})", current, &narrow).error().rfind("Invalid temporal data mosh parameters: ", 0), 0u);
  if (!gpu::shared_gpu_device().ok()) {
    auto no_gpu = mosh("{}", current, &narrow);
    ASSERT_FALSE(no_gpu.ok()) << "no GPU: the device's reason, never a silent copy";
    EXPECT_EQ(no_gpu.error(), gpu::shared_gpu_device().error());
  }
}

}  // namespace
}  // namespace qv::effects
