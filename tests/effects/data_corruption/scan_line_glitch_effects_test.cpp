// Sample and hold and DC block shift: the sheared line walk they share, their rules on small
// fixtures, and their errors, through the CPU dispatcher as the page calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "../cpu_effect_call.hpp"
#include "effects/data_corruption/dc_block_shift.hpp"
#include "effects/data_corruption/sample_hold.hpp"
#include "effects/sheared_lines.hpp"

namespace qv {
namespace {

// Takes the value straight out of the result, so the text must be valid JSON.
json::Value scan_line_glitch_effects_parse(std::string_view text) { return std::move(json::parse(text)).value(); }

// The parameters must name their effectType themselves, because both effects are reached through
// the same "data_corruption" entry.
Result<Bytes> scan_line_glitch_effects_corrupt(const std::string& parameters, const Bytes& pixels, std::uint32_t w,
                                               std::uint32_t h) {
  return qv::testing::run_cpu_effect("data_corruption", parameters, pixels, w, h);
}

// Unwraps a run inside an expression. An ASSERT cannot stand in a function that returns a value,
// so a failure is recorded by EXPECT and an empty picture is handed back.
Bytes scan_line_glitch_effects_must(Result<Bytes> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : Bytes{};
}

// Every pixel distinct, alpha varying too.
Bytes distinct(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // The factors 29, 53, 17 and 7 are odd, so each channel passes through 256 different values
    // before it repeats.
    b[i * 4] = std::uint8_t(i * 29 + 3);
    b[i * 4 + 1] = std::uint8_t(i * 53 + 100);
    b[i * 4 + 2] = std::uint8_t(255 - i * 17);
    b[i * 4 + 3] = std::uint8_t(i * 7 + 1);
  }
  return b;
}

// The width turns (x, y) into a byte offset; x and y must lie inside the picture. The array return
// lets whole pixels be compared and printed at once.
std::array<std::uint8_t, 4> pixel(const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t(y) * w + x) * 4;
  return {b[i], b[i + 1], b[i + 2], b[i + 3]};
}

// The shared walk covers every cell exactly once, at any angle and size (a per-line float
// rounding of the minor coordinate leaves holes and doubles on long sheared lines).
TEST(ShearedLines, EveryCellOnExactlyOneLine) {
  // The sizes take in a single column, a single row and a picture large enough for rounding to
  // build up along a line.
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}, {1u, 40u}, {40u, 1u}, {1500u, 1100u}}) {
    for (float angle : {0.0f, 45.0f, 90.0f, 180.0f, 270.0f, 30.0f, 137.0f, -60.0f, 89.9f, 0.001f, 225.0f}) {
      const effects::ShearedLines lines = effects::sheared_lines(angle, w, h);
      // One counter per cell, starting at zero: a hole stays 0 and a double visit leaves 2.
      std::vector<std::uint8_t> hits(std::size_t(w) * h);
      for (std::uint64_t l = 0; l < lines.n_lines; ++l)
        for (std::uint32_t k = 0; k < lines.major_length; ++k) {
          std::uint32_t x, y;
          // A sheared line may start or end outside the picture; cell() then returns false and the
          // step is skipped, with x and y left unread.
          if (lines.cell(l, lines.major_at(k), x, y)) ++hits[std::size_t(y) * w + x];
        }
      // One check per angle instead of one per cell, which would be 1,650,000 checks for the
      // largest size.
      EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](std::uint8_t n) { return n == 1; }))
          << w << "x" << h << " at " << angle;
    }
  }
  const auto diagonal = effects::sheared_lines(45, 17, 9);
  // At 45 degrees the lines are the diagonals of the grid: 17 + 9 - 1 = 25 of them.
  EXPECT_EQ(diagonal.n_lines, 17u + 9u - 1u);
  // 180 degrees keeps the horizontal axis but walks it backwards; 90 degrees makes y the major
  // axis.
  EXPECT_FALSE(effects::sheared_lines(180, 5, 5).forward);
  EXPECT_FALSE(effects::sheared_lines(90, 5, 5).major_x);
}

TEST(SampleHold, HoldsForTheLongestHoldThenReLatches) {
  const std::uint32_t w = 10, h = 3;
  const Bytes in = distinct(w, h);
  // Rate 1 and threshold 1: only the longest hold (3 pixels) re-latches: each latched colour is
  // copied onto the next three pixels, alpha never.
  const std::string held = R"({"effectType":"sample_hold","holdRate":1,"holdThreshold":1,"maxHold":3,)"
                           R"("maxHoldUnit":"px","holdAngle":)";
  const Bytes rows = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(held + "0}", in, w, h));
  const Bytes back = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(held + "180}", in, w, h));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // A latch and its three copies make a group of four, so x / 4 * 4 is the latching column: 0
      // to 3 show column 0, 4 to 7 show column 4, and 8 and 9 show column 8.
      auto want = pixel(in, w, x / 4 * 4, y), got = pixel(rows, w, x, y);
      want[3] = pixel(in, w, x, y)[3];
      EXPECT_EQ(got, want) << x << "," << y;
      // The same grouping counted from the right edge: columns 9 to 6 show column 9, 5 to 2 show
      // column 5, and 1 and 0 show column 1.
      const std::uint32_t from_right = w - 1 - x;  // right to left
      want = pixel(in, w, w - 1 - from_right / 4 * 4, y);
      want[3] = pixel(in, w, x, y)[3];
      EXPECT_EQ(pixel(back, w, x, y), want) << x << "," << y << " right to left";
    }
  const Bytes columns = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(held + "90}", in, w, h));
  for (std::uint32_t x = 0; x < w; ++x) {
    // Three rows are fewer than a group of four, so the colour latched in row 0 lasts down the
    // whole column.
    auto want = pixel(in, w, x, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      want[3] = pixel(in, w, x, y)[3];
      EXPECT_EQ(pixel(columns, w, x, y), want) << x << "," << y << " down the columns";
    }
  }
  // A hold below one pixel is one: every colour is copied onto one following pixel.
  const Bytes pairs = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(
      R"({"effectType":"sample_hold","holdRate":1,"holdThreshold":1,"maxHold":0.2,"maxHoldUnit":"px"})", in, w, h));
  // Groups are now two wide: columns 0 and 1 show column 0, columns 2 and 3 show column 2. The red
  // of the middle row is enough to tell them apart.
  for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ(pixel(pairs, w, x, 1)[0], pixel(in, w, x / 2 * 2, 1)[0]) << x;
}

TEST(SampleHold, RateZeroAndAClosedBandLeaveThePicture) {
  const Bytes in = distinct(9, 7);
  // The oblique angle makes sure that the sheared walk alone does not disturb a pixel.
  EXPECT_EQ(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(
                R"({"effectType":"sample_hold","holdRate":0,"holdAngle":33})", in, 9, 7)),
            in);
  Bytes dark = in;
  // The greys go up to 96 of 255, about 0.38, well below the band that starts at 0.9.
  for (std::size_t i = 0; i < dark.size(); i += 4) dark[i] = dark[i + 1] = dark[i + 2] = std::uint8_t(i % 100);
  EXPECT_EQ(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(
                R"({"effectType":"sample_hold","holdLumaMin":0.9,"holdLumaMax":1})", dark, 9, 7)),
            dark)
      << "no pixel may latch";
  // Edge trigger at threshold 0: any change re-latches, so the picture stays.
  EXPECT_EQ(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(
                R"({"effectType":"sample_hold","holdRate":1,"holdThreshold":0})", in, 9, 7)),
            in);
}

TEST(SampleHold, SeededTintsAndLimits) {
  const Bytes in = distinct(31, 17);
  const std::string p = R"({"effectType":"sample_hold","holdAngle":21,"holdDecay":0.5,"holdWarmth":0.7,)"
                        R"("holdHeadGain":0.4,"holdLengthByLuma":0.6,"seed":)";
  const Bytes a = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p + "1}", in, 31, 17));
  // The same seed must repeat the bytes and another seed must change them, with decay, warmth,
  // head gain and luma-driven length all switched on.
  EXPECT_EQ(a, scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p + "1}", in, 31, 17)));
  EXPECT_NE(a, scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p + "2}", in, 31, 17)));
  // The tints act on colour; alpha comes through as it was.
  for (std::size_t i = 3; i < a.size(); i += 4) EXPECT_EQ(a[i], in[i]);
  // Out-of-range numbers must still give a picture of full length; its contents are not pinned
  // down.
  for (const char* extreme : {R"({"effectType":"sample_hold","maxHold":1e30,"holdAngle":1e30})",
                              R"({"effectType":"sample_hold","maxHold":-4,"holdRate":7,"holdLumaMin":3})"})
    EXPECT_EQ(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(extreme, in, 31, 17)).size(), in.size())
        << extreme;

  const auto v = effects::sample_hold_gpu_params(
      std::move(effects::sample_hold_parameters_from_value(scan_line_glitch_effects_parse(
                    R"({"holdLumaMin":0.8,"holdLumaMax":0.2,"holdRate":0.5,"holdThreshold":2,"maxHold":10})")))
          .value(),
      200, 100);
  // The band 0.2 to 0.8 becomes 51 to 204 on the byte scale, the rate 0.5 becomes 32768 on a
  // 16-bit scale, and the threshold 2 is held to 1, which is 255.
  EXPECT_EQ((std::array{v.luma_min, v.luma_max, v.hold_coin, v.hold_thr, v.max_hold}),
            (std::array{51u, 204u, 32768u, 255u, 10u}))
      << "a band given upside down is ordered; 10 % of the shorter side";
}

// The text's hash, for the expected offsets.
std::uint32_t text_hash(std::uint32_t a, std::uint32_t b, std::uint32_t seed) {
  // Unsigned arithmetic wraps at 32 bits, and the mixing relies on it. The constants and shifts
  // must agree with the effect's own hash bit for bit, or the expected offsets below no longer
  // match.
  std::uint32_t h = a * 0x27d4eb2du + b * 0x9e3779b9u + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

TEST(DcBlockShift, OffsetsAccumulateAlongBlockRows) {
  const std::uint32_t w = 7, h = 4;  // blocks of 2: a 4 x 2 grid, the last column partial
  Bytes in(w * h * 4);
  // Colours stay between 100 and 112, so a single error of at most 51 cannot reach 0 or 255; only
  // summed errors can be clamped.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = i % 4 == 3 ? std::uint8_t(i) : std::uint8_t(100 + i % 13);
  const std::uint32_t seed = 5;
  const int amp = 51;  // 0.2 of 255
  // The expected error of one block in one channel. The first hash decides whether the block errs
  // at all, and a salted seed then gives each channel its own amount.
  auto error = [&](std::uint32_t bx, std::uint32_t by, int c) {
    const std::uint32_t salts[] = {0x1111u, 0x2222u, 0x3333u};
    // At rate 1 the limit is 65535, so the one 16-bit value equal to it still leaves a block
    // without error.
    if ((text_hash(bx, by, seed) & 0xFFFFu) >= 65535u) return 0;
    // The low byte gives -128 to 127, scaled to -51 to 50. The integer division cuts toward zero:
    // a byte of 200 gives 72 * 51 / 128 = 28.
    return (int(text_hash(bx, by, seed ^ salts[c]) & 0xFFu) - 128) * amp / 128;
  };
  for (bool reset : {true, false}) {
    const std::string p = std::string(R"({"effectType":"dc_block_shift","dcBlockSize":2,"dcBlockSizeUnit":"px",)") +
                          R"("errorRate":1,"errorStrength":0.2,"seed":5,"resetEachRow":)" +
                          (reset ? "true}" : "false}");
    const Bytes out = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p, in, w, h));
    // The offsets at the end of the previous block row. They are used only without a reset, where
    // the second row goes on from the first row's last sum.
    int carry[3] = {0, 0, 0};
    for (std::uint32_t by = 0; by < 2; ++by) {
      int off[3] = {0, 0, 0};
      for (int c = 0; c < 3; ++c) off[c] = reset ? 0 : carry[c];
      for (std::uint32_t bx = 0; bx < 4; ++bx) {
        // The block's own error is added before its pixels are checked, so the first block is
        // already shifted.
        for (int c = 0; c < 3; ++c) off[c] += error(bx, by, c);
        // Two block rows fill the four lines exactly, but the fourth block column holds just x =
        // 6, hence the limit by w.
        for (std::uint32_t y = by * 2; y < by * 2 + 2; ++y)
          for (std::uint32_t x = bx * 2; x < std::min(bx * 2 + 2, w); ++x) {
            const std::size_t i = (y * w + x) * 4;
            // Clamping applies to the written byte and not to the running sum, so an offset beyond
            // the byte range is carried on in full.
            for (int c = 0; c < 3; ++c)
              EXPECT_EQ(out[i + c], std::clamp(int(in[i + c]) + off[c], 0, 255)) << x << "," << y << " reset " << reset;
            EXPECT_EQ(out[i + 3], in[i + 3]);
          }
      }
      std::copy(off, off + 3, carry);
    }
  }
}

TEST(DcBlockShift, RateZeroAnglesAndLimits) {
  const Bytes in = distinct(13, 11);
  EXPECT_EQ(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(
                R"({"effectType":"dc_block_shift","errorRate":0,"dcAngle":30})", in, 13, 11)),
            in);
  // 180 walks each block row from the right: its rightmost block carries only its own error.
  Bytes grey(13 * 11 * 4, 128);
  const std::string p = R"({"effectType":"dc_block_shift","dcBlockSize":3,"dcBlockSizeUnit":"px","errorRate":1,)"
                        R"("errorStrength":0.3,"seed":9,"dcAngle":)";
  const Bytes left = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p + "0}", grey, 13, 11)),
              right = scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p + "180}", grey, 13, 11));
  // A 3 x 3 picture is exactly one block with the same grid position and seed, so it shows the
  // error of block (0, 0) with nothing carried in.
  EXPECT_EQ(
      pixel(left, 13, 0, 0),
      pixel(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p + "0}", Bytes(3 * 3 * 4, 128), 3, 3)), 3,
            0, 0))
      << "first block: own error";
  EXPECT_NE(left, right);
  const auto v = effects::dc_block_shift_gpu_params(
      std::move(effects::dc_block_shift_parameters_from_value(
                    scan_line_glitch_effects_parse(R"({"errorRate":0.5,"errorStrength":4})")))
          .value(),
      101, 50);
  // 101 pixels in blocks of 2 need 51 columns, the last one partial, and 50 need 25 rows. The rate
  // 0.5 squared is 0.25, or 16384 on the 16-bit scale; a strength of 4 is held to 1, or 255.
  EXPECT_EQ(std::tuple(v.block_size, v.blocks_x, v.blocks_y, v.error_rate_q, v.error_amp),
            std::tuple(2u, 51u, 25u, 16384u, 255))
      << "3 % of 50 is 1.5, rounded away; the rate is squared";
  // A huge block and a block of size 0 must both run; only success and the output length are
  // checked.
  for (const char* extreme : {R"({"effectType":"dc_block_shift","dcBlockSize":1e30,"errorRate":1})",
                              R"({"effectType":"dc_block_shift","dcBlockSize":0,"errorRate":1,"errorStrength":1,)"
                              R"("resetEachRow":false,"dcAngle":45})"})
    EXPECT_EQ(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(extreme, in, 13, 11)).size(), in.size())
        << extreme;
}

TEST(ScanLineGlitches, ErrorsNameTheEffect) {
  // 2 x 2 RGBA needs 16 bytes, so 15 must be refused, under the name of the effect that was
  // called.
  for (auto [p, error] : {std::pair{R"({"effectType":"sample_hold"})", "Sample & hold: image size mismatch (15 vs 16)"},
                          {R"({"effectType":"dc_block_shift"})", "DC block shift: image size mismatch (15 vs 16)"}}) {
    auto out = scan_line_glitch_effects_corrupt(p, Bytes(15), 2, 2);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), error);
    // A picture of zero width needs no bytes: it is a valid call with an empty result, not a size
    // error.
    EXPECT_TRUE(scan_line_glitch_effects_must(scan_line_glitch_effects_corrupt(p, Bytes{}, 0, 3)).empty());
  }
  auto bad = scan_line_glitch_effects_corrupt(R"({"effectType":"sample_hold","holdRate":"x"})", Bytes(16), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid sample hold parameters: invalid type: string \"x\", expected f32");
  // A number does not stand in for a boolean, so 1 is refused.
  bad = scan_line_glitch_effects_corrupt(R"({"effectType":"dc_block_shift","resetEachRow":1})", Bytes(16), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid dc block shift parameters: invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace qv
