// The per-pixel members of the data-corruption family through the CPU dispatcher, as the page
// calls them: small fixtures whose results follow from the rules, the set-ups' clamps and
// units, seeded randomness and the parameter and size errors. (Their kernels' agreement with
// the GPU is checked by the per-pixel parity and resident dispatch tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "../cpu_effect_call.hpp"
#include "effects/data_corruption/bit_crush.hpp"
#include "effects/data_corruption/broken_scan.hpp"
#include "effects/data_corruption/byte_stride.hpp"
#include "effects/data_corruption/chroma_crush.hpp"
#include "effects/data_corruption/glitch_blocks.hpp"
#include "effects/data_corruption/hsv_desync.hpp"
#include "effects/data_corruption/noise.hpp"
#include "effects/data_corruption/posterize_glitch.hpp"
#include "effects/data_corruption/rgb_shift.hpp"
#include "effects/data_corruption/spectral_barcode.hpp"
#include "effects/data_corruption/teletext.hpp"
#include "effects/hex_color.hpp"
#include "gpu/per_pixel_blocks.hpp"

namespace qv {
namespace {

// Checks eleven pixel effects in two ways. Most assertions send JSON text that names the effect
// through corrupt, which passes it to the CPU dispatcher, and compare the returned bytes with
// values worked out by hand or by a short rule. The others parse the JSON into a parameter record
// with read, let the effect's set-up function turn that record and a frame size into kernel
// parameters, and open those with block_of to see the clamped numbers. The tests share no state:
// each builds its own frame and parameter text, so they can run in any order.
json::Value per_pixel_glitch_effects_parse(std::string_view text) { return std::move(json::parse(text)).value(); }

// The i / 3 term keeps the bytes from repeating in a plain step of 37: the first eight are 0, 37,
// 74, 112, 149, 186, 224, 5, after wrapping at 256. Alpha follows the same ramp (112, 5, ...), so
// a moved or overwritten alpha shows up. The width is widened before the multiplication, so the
// byte count is not formed in 32 bits.
Bytes per_pixel_glitch_effects_ramp(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 37 + i / 3);
  return b;
}

Bytes solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = rgba[i % 4];
  return b;
}

// The family's CPU dispatcher with the member named in the parameters.
Result<Bytes> corrupt(const std::string& parameters, const Bytes& pixels, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect("data_corruption", parameters, pixels, w, h);
}

// Uses EXPECT, not ASSERT, because it must return a value: a failed effect records its error text
// and yields an empty buffer, and the caller's test goes on. The result is taken by value so that
// its bytes can be moved out.
Bytes must(Result<Bytes> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : Bytes{};
}

int per_pixel_glitch_effects_max_diff(const Bytes& a, const Bytes& b) {
  // Buffers of unequal size start at 999, above the largest byte difference of 255, so a wrong
  // size fails whatever tolerance the caller allows.
  int d = a.size() == b.size() ? 0 : 999;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

bool alpha_kept(const Bytes& in, const Bytes& out) {
  for (std::size_t i = 3; i < in.size(); i += 4)
    if (in[i] != out[i]) return false;
  return in.size() == out.size();
}

// Block cannot be deduced and must be named by the caller. The kernel id is compared first because
// the parameters are then read as that block type; a mismatch is recorded as a failure, but the
// read still happens.
template <class Block>
Block block_of(const gpu::PerPixelParams& p) {
  EXPECT_EQ(p.kernel_id, std::uint32_t(Block::kernel));
  return gpu::per_pixel_block<Block>(p);
}

// Record is named by the caller and Reader is deduced from the function passed in. When the text
// is refused, the failure prints it and a default Record is returned, so the later comparisons
// still run.
template <class Record, class Reader>
Record read(Reader reader, const char* text) {
  auto r = reader(per_pixel_glitch_effects_parse(text));
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Record{};
}

// The YCbCr of the rules (BT.601 full range, each value rounded and held to 0..255).
std::array<int, 3> to_ycbcr(int r, int g, int b) {
  // Halves go up, and the clamp comes after the rounding. Pure red shows why it is needed: its Cr
  // is 128 + 127.5 = 255.5, which rounds to 256 and is then held to 255.
  auto q = [](double v) { return int(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
  return {q(0.299 * r + 0.587 * g + 0.114 * b), q(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
          q(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
}
// With cb and cr at 128 the chroma terms vanish and the three channels equal y, so greys come back
// as they were. Other colours can be off by a little, because to_ycbcr has already rounded each
// component.
std::array<int, 3> from_ycbcr(int y, int cb, int cr) {
  auto q = [](double v) { return int(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
  return {q(y + 1.402 * (cr - 128)), q(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)), q(y + 1.772 * (cb - 128))};
}

// Each case gives one field a JSON value of the wrong kind and leaves the rest out. Entries that
// end in a colon and a space fix only the effect's own prefix; the others fix the reason too.
TEST(PerPixelGlitchEffects, BadParametersAnswerTheMembersTexts) {
  struct Case {
    const char* parameters;
    const char* error;
  } cases[] = {
      {R"({"effectType":"bit_crush","redBits":"x"})", "Invalid bit crush parameters: expected numeric value"},
      {R"({"effectType":"chroma_crush","chromaBlock":true})",
       "Invalid chroma crush parameters: invalid type: boolean `true`, expected f32"},
      {R"({"effectType":"glitch_blocks","blockMode":1})",
       "Invalid glitch blocks parameters: invalid type: integer `1`, expected a string"},
      {R"({"effectType":"posterize_glitch","rLevels":"6"})", "Invalid posterize glitch parameters: "},
      {R"({"effectType":"byte_stride","strideMode":null})",
       "Invalid byte stride parameters: invalid type: null, expected a string"},
      {R"({"effectType":"broken_scan","seed":"1"})", "Invalid broken scan parameters: expected numeric value"},
      {R"({"effectType":"hsv_desync","hueShift":[]})", "Invalid HSV desync parameters: "},
      {R"({"effectType":"rgb_shift","redOffsetX":"1"})", "Invalid RGB shift parameters: "},
      {R"({"effectType":"noise","monochrome":1})",
       "Invalid noise parameters: invalid type: integer `1`, expected a boolean"},
      {R"({"effectType":"teletext","teletextDoubleHeight":null})",
       "Invalid teletext parameters: invalid type: null, expected a boolean"},
      {R"({"effectType":"spectral_barcode","barChromatic":true})",
       "Invalid spectral barcode parameters: invalid type: boolean `true`, expected f32"},
  };
  // 3 x 2 pixels match the size passed to the call, so a size error cannot stand in for the
  // parameter error.
  const Bytes in = per_pixel_glitch_effects_ramp(3, 2);
  for (const auto& c : cases) {
    auto out = corrupt(c.parameters, in, 3, 2);
    // This has to be an ASSERT: the next line reads the error text, which exists only when the
    // call failed.
    ASSERT_FALSE(out.ok()) << c.parameters;
    // Compares the beginning only, so the part of a message after the listed text is free to
    // differ.
    EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
  }
}

TEST(PerPixelGlitchEffects, SizeMismatchNamesTheMemberAndEmptyFramesStayEmpty) {
  const std::pair<const char*, const char*> members[] = {{"bit_crush", "Bit crush"},
                                                         {"chroma_crush", "Chroma crush"},
                                                         {"glitch_blocks", "Glitch blocks"},
                                                         {"posterize_glitch", "Posterize glitch"},
                                                         {"byte_stride", "Byte stride"},
                                                         {"broken_scan", "Broken scan"},
                                                         {"hsv_desync", "HSV desync"},
                                                         {"rgb_shift", "RGB shift"},
                                                         {"noise", "Noise"},
                                                         {"teletext", "Teletext"},
                                                         {"spectral_barcode", "Spectral barcode"}};
  for (const auto& [id, label] : members) {
    // Only effectType is given, so the member runs with its defaults, for example
    // {"effectType":"noise"}.
    const std::string parameters = std::string(R"({"effectType":")") + id + "\"}";
    // 2 x 2 pixels need 16 bytes; 15 is one short, and both numbers must appear in the message in
    // the order given, needed.
    auto bad = corrupt(parameters, Bytes(15), 2, 2);
    ASSERT_FALSE(bad.ok()) << id;
    EXPECT_EQ(bad.error(), std::string(label) + ": image size mismatch (15 vs 16)");
    // Zero width times height 7 needs zero bytes, so an empty buffer is the right size here and
    // must succeed, not report a mismatch.
    auto empty = corrupt(parameters, Bytes{}, 0, 7);
    ASSERT_TRUE(empty.ok()) << id << ": " << empty.error();
    EXPECT_TRUE(empty->empty());
    // Every member keeps alpha, also with its defaults on a frame with varied alpha.
    const Bytes in = per_pixel_glitch_effects_ramp(7, 5);
    EXPECT_TRUE(alpha_kept(in, must(corrupt(parameters, in, 7, 5)))) << id;
  }
}

// Huge, zero and absurd sizes and strengths are held to what the kernels take; none of these
// hangs or fails.
TEST(PerPixelGlitchEffects, ExtremeValuesAreClampedNotRefused) {
  // The numbers below lie outside the useful range of their fields, yet they are of the right JSON
  // kind. They therefore pass the readers and have to be handled by the set-ups.
  const Bytes in = per_pixel_glitch_effects_ramp(9, 7);
  for (const char* p : {
           R"({"effectType":"glitch_blocks","glitchBlockSize":1e30,"intensity":1e9,"displacement":-3})",
           R"({"effectType":"glitch_blocks","glitchBlockSize":0,"glitchBlockSizeUnit":"px","intensity":1})",
           R"({"effectType":"broken_scan","scanBandSize":-5,"shear":1e20,"intensity":1})",
           R"({"effectType":"chroma_crush","chromaBlock":1e38,"chromaShift":-1e38})",
           R"({"effectType":"teletext","teletextCellSize":0})",
           R"({"effectType":"noise","noiseScale":1e38,"amount":7})",
           R"({"effectType":"spectral_barcode","barSpacing":0,"barAngle":1e38})",
           R"({"effectType":"byte_stride","strideError":1e30})",
           R"({"effectType":"rgb_shift","redOffsetX":-1e30,"blueOffsetY":1e30})",
           R"({"effectType":"hsv_desync","hueShift":1e38,"satScale":1e38,"valLevels":4294967295})",
       }) {
    auto out = corrupt(p, in, 9, 7);
    // Only success and untouched alpha are asked for; the colours that such values produce are not
    // fixed by this loop.
    ASSERT_TRUE(out.ok()) << p << ": " << out.error();
    EXPECT_TRUE(alpha_kept(in, *out)) << p;
  }
  using namespace effects;
  // The upper end of the block size: 1e30 is held at 16777216, which is 2^24, even though the
  // frame is only 9 x 7.
  EXPECT_EQ(
      block_of<gpu::GlitchBlocksParams>(
          glitch_blocks_per_pixel_params(
              read<GlitchBlocksParameters>(glitch_blocks_parameters_from_value, R"({"glitchBlockSize":1e30})"), 9, 7))
          .block,
      16777216.0f);
  // Three rules in one record: a block of 1 pixel is raised to 2, a coherence of 5 is lowered to
  // 1, and "Noise" with a capital letter is not recognised, so the mode number falls back to 0.
  const auto tiny = block_of<gpu::GlitchBlocksParams>(glitch_blocks_per_pixel_params(
      read<GlitchBlocksParameters>(
          glitch_blocks_parameters_from_value,
          R"({"glitchBlockSize":1,"glitchBlockSizeUnit":"px","coherence":5,"blockMode":"Noise"})"),
      9, 7));
  EXPECT_EQ(tiny.block, 2.0f) << "never a block below 2 pixels";
  EXPECT_EQ(tiny.coherence, 1.0f);
  EXPECT_EQ(tiny.mode, 0.0f) << "mode texts are exact";
}

TEST(BitCrush, ResolvesAsGiven) {
  using namespace effects;
  // The wanted values run in the order red, green and blue bits, mode, dither, colour space, error
  // rate, seed. In the second case 0 bits become 1, 12 become 8, dither 2.5 becomes 1 and rate -1
  // becomes 0, while "Round" with a capital leaves the mode at 0. The third case spells "round"
  // exactly and gets mode 1.
  struct Case {
    const char* parameters;
    ResolvedBitCrush want;
  } cases[] = {
      {"{}", {4, 4, 4, 0, 0, 0, 0, 0}},
      {R"({"redBits":0,"blueBits":12,"crushMode":"Round","dither":2.5,"bitErrorRate":-1,"seed":9})",
       {1, 4, 8, 0, 1, 0, 0, 9}},
      {R"({"crushMode":"round","colorSpace":"ycbcr","bitErrorRate":0.25,"greenBits":7})", {4, 7, 4, 1, 0, 1, 0.25f, 0}},
  };
  for (const auto& c : cases) {
    const ResolvedBitCrush r =
        resolve_bit_crush_parameters(read<BitCrushParameters>(bit_crush_parameters_from_value, c.parameters));
    const auto& w = c.want;
    // Comparing tuples checks the eight fields in one assertion, so a failure names the case by
    // its parameter text.
    EXPECT_EQ(
        std::tuple(r.red_bits, r.green_bits, r.blue_bits, r.mode, r.dither, r.color_space, r.bit_error_rate, r.seed),
        std::tuple(w.red_bits, w.green_bits, w.blue_bits, w.mode, w.dither, w.color_space, w.bit_error_rate, w.seed))
        << c.parameters;
  }
  // The clamped case is taken once more through the set-up function, to see that the kernel
  // receives the held values and not the raw ones; there they are floats, the seed included.
  const auto block = block_of<gpu::BitCrushParams>(
      bit_crush_per_pixel_params(read<BitCrushParameters>(bit_crush_parameters_from_value, cases[1].parameters), 4, 4));
  EXPECT_EQ((std::array{block.red_bits, block.green_bits, block.blue_bits, block.dither, block.seed}),
            (std::array{1.0f, 4.0f, 8.0f, 1.0f, 9.0f}));
}

TEST(BitCrush, TruncatesRoundsAndFlipsOneBit) {
  Bytes in(256 * 4);
  // Pixel v is the grey v, so the 16 x 16 frame holds each byte value exactly once. The fixed
  // alpha of 200 would be altered by a crush that also touched the fourth channel.
  for (int v = 0; v < 256; ++v) in[v * 4] = in[v * 4 + 1] = in[v * 4 + 2] = std::uint8_t(v), in[v * 4 + 3] = 200;
  // Dither and error rate default to 0, so the bit depth is the only thing that could change a
  // byte here.
  const Bytes identity =
      must(corrupt(R"({"effectType":"bit_crush","redBits":8,"greenBits":8,"blueBits":8})", in, 16, 16));
  EXPECT_EQ(identity, in) << "8 bits truncating is the identity";
  const Bytes one = must(corrupt(R"({"effectType":"bit_crush","redBits":1,"greenBits":1,"blueBits":1})", in, 16, 16));
  const Bytes round = must(
      corrupt(R"({"effectType":"bit_crush","redBits":1,"greenBits":1,"blueBits":1,"crushMode":"round"})", in, 16, 16));
  for (int v = 0; v < 256; ++v) {
    // Truncating to one bit keeps just the top bit: 200 becomes 128, not 255, and 127 becomes 0.
    EXPECT_EQ(one[v * 4], v < 128 ? 0 : 128) << v;
    // The round mode spreads its two levels over the full range, so 200 becomes 255. Blue is read
    // here and red above, which touches two of the channels.
    EXPECT_EQ(round[v * 4 + 2], v < 128 ? 0 : 255) << v;
  }
  // Rate 1: every pixel has exactly one bit of one colour channel flipped.
  const std::string errors =
      R"({"effectType":"bit_crush","redBits":8,"greenBits":8,"blueBits":8,"bitErrorRate":1,"seed":)";
  const Bytes flipped = must(corrupt(errors + "3}", in, 16, 16));
  for (int v = 0; v < 256; ++v) {
    int bits = 0;
    // The XOR has a one wherever input and output differ, and popcount adds these up over the
    // pixel's four bytes. A pixel with no flip or with two flips fails.
    for (int c = 0; c < 4; ++c) bits += std::popcount(unsigned(flipped[v * 4 + c] ^ in[v * 4 + c]));
    EXPECT_EQ(bits, 1) << v;
  }
  EXPECT_EQ(must(corrupt(errors + "3}", in, 16, 16)), flipped) << "the same seed gives the same bytes";
  EXPECT_NE(must(corrupt(errors + "4}", in, 16, 16)), flipped) << "another seed gives other bytes";
}

TEST(ChromaCrush, LumaPerPixelChromaPerBlock) {
  using namespace effects;
  const auto b = block_of<gpu::ChromaCrushParams>(chroma_crush_per_pixel_params(
      read<ChromaCrushParameters>(chroma_crush_parameters_from_value, R"({"chromaShift":10})"), 50, 20));
  EXPECT_EQ(std::pair(b.block, b.shift), std::pair(1.0f, 5.0f)) << "2.5 % of 20 is 0.5, rounded away; 10 % of 50";

  // A 4 x 2 frame in 2 x 2 blocks: each block's chroma is that of its pixel (1, 1), the luma each
  // pixel's own.
  const Bytes in = per_pixel_glitch_effects_ramp(4, 2);
  const Bytes out = must(corrupt(R"({"effectType":"chroma_crush","chromaBlock":2,"chromaBlockUnit":"px"})", in, 4, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // i is the pixel's own first byte and t that of the pixel its block takes the chroma from.
      // For x = 2, y = 0, i is 8 and the tap is column 3 of row 1, so t is (4 + 3) * 4 = 28.
      const std::size_t i = std::size_t(y * 4 + x) * 4, t = std::size_t(1 * 4 + (x / 2) * 2 + 1) * 4;
      const auto own = to_ycbcr(in[i], in[i + 1], in[i + 2]), tap = to_ycbcr(in[t], in[t + 1], in[t + 2]);
      const auto want = from_ycbcr(own[0], tap[1], tap[2]);
      // One step of tolerance leaves room for rounding that differs between the effect and the
      // arithmetic written out above.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[i + c], want[c], 1) << x << "," << y << " channel " << c;
    }
  // With blocks of one pixel the chroma comes from the pixel itself, so what remains is the
  // rounding loss of going to YCbCr and back.
  const Bytes crisp =
      must(corrupt(R"({"effectType":"chroma_crush","chromaBlock":1,"chromaBlockUnit":"px"})", in, 4, 2));
  EXPECT_LE(per_pixel_glitch_effects_max_diff(crisp, in), 2) << "a 1-pixel block is the YCbCr round trip";
}

TEST(GlitchBlocks, IntensityDecidesAndDcFillFlattensBlocks) {
  const Bytes in = per_pixel_glitch_effects_ramp(8, 6);
  // At intensity 0 no block is picked, so the output equals the input byte for byte, whatever the
  // seed.
  EXPECT_EQ(must(corrupt(R"({"effectType":"glitch_blocks","intensity":0,"seed":4})", in, 8, 6)), in);
  const Bytes flat = must(corrupt(
      R"({"effectType":"glitch_blocks","intensity":1,"blockMode":"dc_fill","glitchBlockSize":2,"glitchBlockSizeUnit":"px"})",
      in, 8, 6));
  // Each 2 x 2 block becomes its centre pixel (2 bx + 1, 2 by + 1).
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(flat[(y * 8 + x) * 4 + c], in[((y / 2 * 2 + 1) * 8 + x / 2 * 2 + 1) * 4 + c]) << x << "," << y;
  // The text is left open after "seed": so that each call can add its own number and the closing
  // brace. An intensity between 0 and 1 is needed, so that the seed has a say in which blocks
  // change.
  const std::string noisy =
      R"({"effectType":"glitch_blocks","intensity":0.6,"glitchBlockSize":3,"glitchBlockSizeUnit":"px","seed":)";
  EXPECT_EQ(must(corrupt(noisy + "5}", in, 8, 6)), must(corrupt(noisy + "5}", in, 8, 6)));
  EXPECT_NE(must(corrupt(noisy + "5}", in, 8, 6)), must(corrupt(noisy + "6}", in, 8, 6)));
}

TEST(PosterizeGlitch, LevelsAreHeldAndTwoLevelsSplitAtTheMiddle) {
  using namespace effects;
  // Levels are held to 2 at the low end (from 0) and 32 at the high end (from 99); blue is not
  // given and shows the default of 6. Band shift 3 comes down to 1 and contour -1 goes up to 0.
  const auto b = block_of<gpu::PosterizeGlitchParams>(posterize_glitch_per_pixel_params(
      read<PosterizeGlitchParameters>(posterize_glitch_parameters_from_value,
                                      R"({"rLevels":0,"gLevels":99,"bandShift":3,"contour":-1})"),
      4, 4));
  EXPECT_EQ((std::array{b.red_levels, b.green_levels, b.blue_levels, b.band_shift, b.contour}),
            (std::array{2.0f, 32.0f, 6.0f, 1.0f, 0.0f}));
  // The bytes 127 and 128 sit on either side of the split: the first goes to 0, the second to 255.
  // The alphas 9 and 10 would both become 0 if they were posterized too.
  const Bytes in = {127, 128, 0, 9, 128, 255, 127, 10};
  EXPECT_EQ(must(corrupt(R"({"effectType":"posterize_glitch","rLevels":2,"gLevels":2,"bLevels":2})", in, 2, 1)),
            (Bytes{0, 255, 0, 9, 255, 255, 0, 10}));
}

TEST(ByteStride, WaterfallShiftsAlongRowsAndRepacksOnlyForTheExactText) {
  const Bytes in = {10, 20, 30, 1, 40, 50, 60, 2, 70, 80, 90, 3, 100, 110, 120, 4};  // 2 x 2
  // Waterfall is the mode when no strideMode is given, and with no stride error it must hand the
  // frame back unchanged.
  EXPECT_EQ(must(corrupt(R"({"effectType":"byte_stride","strideError":0})", in, 2, 2)), in);
  // One pixel (4 bytes) further along the rows, the last pixel repeated; alpha stays.
  EXPECT_EQ(must(corrupt(R"({"effectType":"byte_stride","strideError":1,"strideErrorUnit":"px"})", in, 2, 2)),
            (Bytes{40, 50, 60, 1, 70, 80, 90, 2, 100, 110, 120, 3, 100, 110, 120, 4}));
  // One pixel earlier, without a channel rotation; the first pixel repeated.
  EXPECT_EQ(must(corrupt(R"({"effectType":"byte_stride","strideError":-1,"strideErrorUnit":"px"})", in, 2, 2)),
            (Bytes{10, 20, 30, 1, 10, 20, 30, 2, 40, 50, 60, 3, 70, 80, 90, 4}));
  // 12.5 % of the width 2 is a quarter pixel: one byte, the channels rotate to (g, b, r).
  EXPECT_EQ(must(corrupt(R"({"effectType":"byte_stride","strideError":12.5})", in, 2, 2)),
            (Bytes{20, 30, 10, 1, 50, 60, 40, 2, 80, 90, 70, 3, 110, 120, 100, 4}));
  const Bytes v = {0x84, 0x84, 0x84, 7};
  // Red and blue keep five bits: 0x84 gives 10000, and repeating its top bits below makes
  // 10000100, again 0x84. Green keeps six bits, 100001, which fill up to 10000110, so only green
  // changes, to 0x86.
  EXPECT_EQ(must(corrupt(R"({"effectType":"byte_stride","strideMode":"rgb565"})", v, 1, 1)),
            (Bytes{0x84, 0x86, 0x84, 7}));
  EXPECT_EQ(must(corrupt(R"({"effectType":"byte_stride","strideMode":"rgb565","bitFormat":"r3g3b2"})", v, 1, 1)),
            (Bytes{0x90, 0x90, 0xA1, 7}));
  // In capitals the mode text is not recognised and the effect acts as the default waterfall; the
  // stride error is set to 0 so that this shows as an unchanged pixel.
  EXPECT_EQ(must(corrupt(R"({"effectType":"byte_stride","strideMode":"RGB565","strideError":0})", v, 1, 1)), v);
}

TEST(BrokenScan, ModesFollowTheirRules) {
  using namespace effects;
  // The text "freeze" is mode 3, and the intensity of 0.5 is the default, as none is given.
  const auto b = block_of<gpu::BrokenScanParams>(broken_scan_per_pixel_params(
      read<BrokenScanParameters>(broken_scan_parameters_from_value, R"({"shear":0.5,"scanMode":"freeze"})"), 40, 20));
  EXPECT_EQ((std::array{b.band, b.shear, b.mode, b.intensity}), (std::array{1.0f, 20.0f, 3.0f, 0.5f}))
      << "4 % of 20 is 0.8, rounded to 1; half the width";

  // Eight rows in bands of four make two full bands, rows 0 to 3 and rows 4 to 7.
  const std::uint32_t w = 6, h = 8;
  const Bytes in = per_pixel_glitch_effects_ramp(w, h);
  auto row = [&](const Bytes& img, std::uint32_t y) {  // colour only: every pixel keeps its own alpha
    Bytes r(img.begin() + y * w * 4, img.begin() + (y + 1) * w * 4);
    for (std::size_t i = 3; i < r.size(); i += 4) r[i] = 0;
    return r;
  };
  EXPECT_EQ(must(corrupt(R"({"effectType":"broken_scan","intensity":0})", in, w, h)), in);
  // The shared end of each parameter text: it starts with a comma and closes the object, so it
  // must come last. Intensity 1 makes the mode act on each band, and syncSeams 0 keeps seams from
  // disturbing the row comparisons.
  const std::string band = R"(,"intensity":1,"syncSeams":0,"scanBandSize":4,"scanBandSizeUnit":"px","seed":3})";
  const Bytes frozen = must(corrupt(R"({"effectType":"broken_scan","scanMode":"freeze")" + band, in, w, h));
  // y / 4 * 4 is the first row of the band: rows 0 to 3 must repeat row 0, and row 5, for
  // instance, must repeat row 4.
  for (std::uint32_t y = 0; y < h; ++y) EXPECT_EQ(row(frozen, y), row(in, y / 4 * 4)) << "row " << y;
  // Shear slides each row around its own ends; row theft takes whole rows of the frame.
  const Bytes sheared = must(corrupt(R"({"effectType":"broken_scan","scanMode":"shear","shear":1)" + band, in, w, h));
  const Bytes stolen = must(corrupt(R"({"effectType":"broken_scan","scanMode":"row_theft")" + band, in, w, h));
  for (std::uint32_t y = 0; y < h; ++y) {
    bool rotation = false;
    // The amount of the slide depends on the seed and is not fixed here; any whole-pixel rotation
    // is accepted, including none.
    for (std::uint32_t s = 0; s < w && !rotation; ++s) {
      Bytes r = row(in, y);
      // Rotating by s * 4 bytes keeps pixels whole. The row is copied afresh for each s because
      // std::rotate works in place.
      std::rotate(r.begin(), r.begin() + s * 4, r.end());
      rotation = r == row(sheared, y);
    }
    EXPECT_TRUE(rotation) << "row " << y;
    bool some_row = false;
    // The source row may be the row itself, so a row that was not replaced passes too; a row mixed
    // from several would fail.
    for (std::uint32_t t = 0; t < h; ++t) some_row = some_row || row(stolen, y) == row(in, t);
    EXPECT_TRUE(some_row) << "row " << y;
  }
}

TEST(HsvDesync, HueSaturationAndValue) {
  using namespace effects;
  // A hue of -90 wraps to 270 degrees, a negative saturation scale stops at 0, and a single value
  // level is stored as 0.
  const auto b = block_of<gpu::HsvDesyncParams>(hsv_desync_per_pixel_params(
      read<HsvDesyncParameters>(hsv_desync_parameters_from_value, R"({"hueShift":-90,"satScale":-2,"valLevels":1})"), 4,
      4));
  EXPECT_EQ((std::array{b.hue_shift, b.saturation_scale, b.value_levels}), (std::array{270.0f, 0.0f, 0.0f}));

  const Bytes in = {255, 0, 0, 1, 100, 50, 0, 2, 200, 100, 0, 3, 30, 60, 90, 4};
  EXPECT_EQ(must(corrupt(R"({"effectType":"hsv_desync","satScale":0})", in, 4, 1)),
            (Bytes{255, 255, 255, 1, 100, 100, 100, 2, 200, 200, 200, 3, 90, 90, 90, 4}))
      << "no saturation: every channel is the value";
  // A full turn leaves the hue where it was; the tolerance of 1 covers the rounding on the way to
  // HSV and back.
  EXPECT_LE(
      per_pixel_glitch_effects_max_diff(must(corrupt(R"({"effectType":"hsv_desync","hueShift":360})", in, 4, 1)), in),
      1);
  // Red has hue 0, so a shift of 120 degrees gives pure green. Only the first pixel is compared.
  const Bytes green = must(corrupt(R"({"effectType":"hsv_desync","hueShift":120})", in, 4, 1));
  EXPECT_EQ(Bytes(green.begin(), green.begin() + 4), (Bytes{0, 255, 0, 1}));
  // Two value bands: value 0.39 goes to black, 0.78 to full value at the same hue (30 degrees).
  const Bytes banded = must(corrupt(R"({"effectType":"hsv_desync","valLevels":2})", in, 4, 1));
  // Bytes 4 to 11 are the second and third pixels. In the third, green is half of red (100 of
  // 200), so at full value it is 127.5, written as 128.
  EXPECT_EQ(Bytes(banded.begin() + 4, banded.begin() + 12), (Bytes{0, 0, 0, 2, 255, 128, 0, 3}));
}

TEST(RgbShift, EachChannelFromItsOwnOffset) {
  using namespace effects;
  // 50 % of the width 4 and 25 % of the height 8 both give 2. The blue offset is in pixels, so
  // -1.5 is only rounded, to -2. Offsets that are not given are 0.
  const auto b = block_of<gpu::RgbShiftParams>(rgb_shift_per_pixel_params(
      read<RgbShiftParameters>(rgb_shift_parameters_from_value,
                               R"({"redOffsetX":50,"greenOffsetY":25,"blueOffsetX":-1.5,"blueOffsetXUnit":"px"})"),
      4, 8));
  EXPECT_EQ((std::array{b.red_x, b.red_y, b.green_x, b.green_y, b.blue_x}), (std::array{2.0f, 0.0f, 0.0f, 2.0f, -2.0f}))
      << "X of the width, Y of the height, halves away from zero";

  const Bytes in = {10, 20, 30, 1, 40, 50, 60, 2, 70, 80, 90, 3};
  // Output x takes red from x - 1, so the reds 10, 40, 70 become 10, 10, 40, with the left edge
  // repeated. Blue asks for x + 9, is held to the last pixel and reads 90 throughout. Green and
  // alpha stay.
  EXPECT_EQ(must(corrupt(R"({"effectType":"rgb_shift","redOffsetX":1,"redOffsetXUnit":"px","blueOffsetX":-9,)"
                         R"("blueOffsetXUnit":"px"})",
                         in, 3, 1)),
            (Bytes{10, 20, 90, 1, 10, 50, 90, 2, 40, 80, 90, 3}))
      << "red moves right, blue far left repeats the edge";
  // Both families reach the same effect.
  const json::Value p =
      per_pixel_glitch_effects_parse(R"({"effectType":"rgb_shift","greenOffsetX":1,"greenOffsetXUnit":"px"})");
  // Calls the dispatcher directly because corrupt is tied to the data-corruption family. The same
  // parameters must give the same bytes under "distortion".
  auto distortion = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = "distortion", .pixels = in, .width = 3, .height = 1, .parameters = p, .effect_id = "e"});
  ASSERT_TRUE(distortion.ok()) << distortion.error();
  EXPECT_EQ(distortion->pixels,
            must(corrupt(R"({"effectType":"rgb_shift","greenOffsetX":1,"greenOffsetXUnit":"px"})", in, 3, 1)));
}

TEST(Noise, SeededAndFoldedAndShared) {
  using namespace effects;
  // The text "salt" selects distribution 2 and an amount of 3 is held to 1. The seed is wider than
  // 32 bits, so its high word 1 is XORed into its low word 5, giving 4.
  const auto b = block_of<gpu::NoiseParams>(noise_per_pixel_params(
      read<NoiseParameters>(noise_parameters_from_value,
                            R"({"noiseType":"salt","amount":3,"noiseScale":1,"monochrome":true,"seed":4294967301})"),
      2000, 1000));
  EXPECT_EQ((std::array{b.distribution, b.amount, b.cell, b.monochrome, b.seed}),
            (std::array{2.0f, 1.0f, 10.0f, 1.0f, 4.0f}))
      << "1 % of 1000; 2^32 + 5 folds to 5 ^ 1";

  const Bytes in = solid(9, 5, {128, 128, 128, 77});
  // With amount 0 each distribution must leave the mid-grey frame as it is.
  for (const char* type : {"uniform", "gaussian", "salt_pepper", "speckle"})
    EXPECT_EQ(must(corrupt(std::string(R"({"effectType":"noise","amount":0,"noiseType":")") + type + "\"}", in, 9, 5)),
              in)
        << type;
  const std::string uniform = R"({"effectType":"noise","amount":0.5,"noiseScale":1,"noiseScaleUnit":"px","seed":)";
  const Bytes a = must(corrupt(uniform + "11}", in, 9, 5));
  EXPECT_EQ(a, must(corrupt(uniform + "11}", in, 9, 5)));
  EXPECT_NE(a, must(corrupt(uniform + "12}", in, 9, 5)));
  // The low word is 10 and the high word 1, so the seed becomes 11 and must match the run above
  // that was given 11 directly.
  EXPECT_EQ(must(corrupt(uniform + "4294967306}", in, 9, 5)), a) << "2^32 + 10 folds to 10 ^ 1";
  // The input is grey, so equal channels in the output mean that one noise value was applied to
  // red, green and blue alike.
  const Bytes mono = must(corrupt(R"({"effectType":"noise","amount":0.5,"monochrome":true,"seed":2})", in, 9, 5));
  for (std::size_t i = 0; i < mono.size(); i += 4) {
    EXPECT_EQ(mono[i], mono[i + 1]) << i;
    EXPECT_EQ(mono[i], mono[i + 2]) << i;
  }
  const Bytes salt =
      must(corrupt(R"({"effectType":"noise","amount":1,"noiseType":"salt_pepper","noiseScaleUnit":"px"})", in, 9, 5));
  // 128 stays allowed at full amount: a pixel may be left alone, but one that is hit goes right to
  // black or white.
  for (std::size_t i = 0; i < salt.size(); i += 4) EXPECT_TRUE(salt[i] == 128 || salt[i] == 0 || salt[i] == 255) << i;
}

TEST(Teletext, ThresholdAndCells) {
  const Bytes in = per_pixel_glitch_effects_ramp(6, 6);
  // Luma cannot exceed 1, and a cell is lit only above the threshold, so the whole frame turns
  // black with its alpha kept.
  const Bytes dark = must(corrupt(R"({"effectType":"teletext","teletextThreshold":1})", in, 6, 6));
  for (std::size_t i = 0; i < dark.size(); ++i) EXPECT_EQ(dark[i], i % 4 == 3 ? in[i] : 0) << i;
  const Bytes white = solid(6, 6, {255, 255, 255, 9});
  // White is above a threshold of 0 and its channels snap to 255, so nothing changes.
  EXPECT_EQ(must(corrupt(R"({"effectType":"teletext","teletextThreshold":0})", white, 6, 6)), white);
  // A cell below one pixel is one pixel, sampled at itself: each channel snapped to 0 or 255, or
  // black where the luma is not above the threshold.
  const Bytes own = must(corrupt(R"({"effectType":"teletext","teletextCellSize":0.4,"teletextCellSizeUnit":"px",)"
                                 R"("teletextThreshold":0.4})",
                                 in, 6, 6));
  for (std::size_t i = 0; i < in.size(); i += 4) {
    // The first pixel (0, 37, 74) has a luma of about 30, below 0.4 * 255 = 102, and becomes
    // black. The second (149, 186, 224) has about 179 and, with each channel above 127, becomes
    // white.
    const bool lit = 0.299 * in[i] + 0.587 * in[i + 1] + 0.114 * in[i + 2] > 0.4 * 255;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(own[i + c], lit && in[i + c] > 127 ? 255 : 0) << i;
  }
  const Bytes mono =
      must(corrupt(R"({"effectType":"teletext","teletextColorMode":"mono","teletextThreshold":0.3})", in, 6, 6));
  for (std::size_t i = 0; i < mono.size(); i += 4) EXPECT_TRUE(mono[i] == 0 || mono[i] == 255);
}

TEST(SpectralBarcode, InkPaperAndCoverage) {
  using namespace effects;
  // Blanks around the text and more than one leading # are dropped, and 0x80 is read as 128 / 255.
  // With six digits alpha is 1.
  EXPECT_EQ(parse_hex_color_rgba_or_black("  ##ff8000 "), (std::array{1.0f, 128 / 255.0f, 0.0f, 1.0f}));
  // Eight digits carry the alpha in the last pair.
  EXPECT_EQ(parse_hex_color_rgba_or_black("#00000080")[3], 128 / 255.0f);
  // Three or seven digits, letters that are not hexadecimal and colour names are answered with
  // opaque black instead of an error.
  for (const char* bad : {"", "#fff", "#gg0000", "red", "#0000000"})
    EXPECT_EQ(parse_hex_color_rgba_or_black(bad), (std::array{0.0f, 0.0f, 0.0f, 1.0f})) << bad;
  // The unreadable ink colour becomes black, so its red is 0, while the paper, not given, is white
  // at 255. Chromatic 4 is held to 1, and "image" is mode 1.
  const auto b = block_of<gpu::SpectralBarcodeParams>(spectral_barcode_per_pixel_params(
      read<SpectralBarcodeParameters>(spectral_barcode_parameters_from_value,
                                      R"({"barAngle":90,"barMode":"image","barChromatic":4,"barInkColor":"nope"})"),
      100, 40));
  EXPECT_EQ((std::array{b.spacing, b.mode, b.chromatic, b.ink_red, b.paper_green}),
            (std::array{1.0f, 1.0f, 1.0f, 0.0f, 255.0f}))
      << "1.5 % of 40 is 0.6, raised to 1";
  // A right angle has no exact value in float radians, so its cosine is only close to 0.
  EXPECT_NEAR(b.cos_t, 0.0f, 1e-6f);
  EXPECT_NEAR(b.sin_t, 1.0f, 1e-6f);

  const Bytes in = {0, 0, 0, 5, 255, 255, 255, 6};
  const std::string colours = R"(,"barInkColor":"#102030","barPaperColor":"#f0e0d0"})";
  // The tone sets how much of a period is inked: 0 for black, which leaves plain paper, and the
  // full period for white. Both alphas come from the input.
  EXPECT_EQ(must(corrupt(R"({"effectType":"spectral_barcode")" + colours, in, 2, 1)),
            (Bytes{0xf0, 0xe0, 0xd0, 5, 0x10, 0x20, 0x30, 6}))
      << "black is paper, white is ink";
  EXPECT_EQ(must(corrupt(R"({"effectType":"spectral_barcode","barMode":"image"})", in, 2, 1)), in);
  // Spacing 1 at angle 0: each pixel covers a whole period, so the tone is the duty.
  const Bytes grey = solid(3, 2, {102, 102, 102, 1});
  const Bytes tone =
      must(corrupt(R"({"effectType":"spectral_barcode","barSpacing":1,"barSpacingUnit":"px"})", grey, 3, 2));
  // 102 / 255 is 0.4, so black ink covers 40 % of each pixel and white paper the other 60 %, which
  // gives 153.
  for (std::size_t i = 0; i < tone.size(); i += 4) EXPECT_NEAR(tone[i], 255 * (1 - 0.4), 1) << i;
}

}  // namespace
}  // namespace qv
