/*
 * Tests the FFT equaliser in three stages: reading its parameters, turning them into settings, and
 * running the effect on small pictures. The first stage looks at the gain list, which may be an
 * array or an object keyed by band number. The second checks how presets replace the user's values
 * and how numbers are held to their ranges. The last compares output bytes with values worked out
 * by hand, allowing a small difference where the transform rounds.
 */
#include "effects/glitch/fft_eq.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../../json/record_runner.hpp"
#include "../cpu_effect_call.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;

// Builds the expected default record around one gain list, given as JSON text, so that a row shows
// only what its input changes.
std::string with_gains(const std::string& gains) {
  return R"({"preset":"flat","bandCount":10,"gain":1.0,"bandGains":)" + gains +
         R"(,"phaseScramble":0.0,"phaseLowBand":1,"phaseHighBand":10,"phaseSeed":0,"windowFalloff":0.05,)"
         R"("useLogSpacing":true})";
}

TEST(FftEqParameters, ReadsAsGivenWithTheLenientGainList) {
  // A gain list given as an array is written back as an array, and one given by keys as an object
  // with just the bands it named. A null gain counts as 1. The text error for [1,"2"] names column
  // 21, the brace after the list, not the bad element. The over-long array has 11 values for 10
  // fields.
  run_rows<FftEqParameters>({
      reads("{}", AllContexts, with_gains("[]")),
      reads("[]", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":[1.2,null,0.5]})", AllContexts, with_gains("[1.2,1.0,0.5]")),
      // Keys index the list; others are skipped; the bands between hold 1.
      reads(R"({"bandGains":{"0":2,"3":0.5,"x":9,"+1":3}})", AllContexts, with_gains(R"({"0":2.0,"1":3.0,"3":0.5})")),
      reads(R"({"bandGains":{}})", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":{"y":1}})", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":null})", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":{"2":null}})", AllContexts, with_gains(R"({"2":1.0})")),
      reads(R"({"phaseSeed":12.5,"bandCount":-4})", AllContexts,
            R"({"preset":"flat","bandCount":0,"gain":1.0,"bandGains":[],"phaseScramble":0.0,"phaseLowBand":1,)"
            R"("phaseHighBand":10,"phaseSeed":13,"windowFalloff":0.05,"useLogSpacing":true})"),
      fails(R"({"bandGains":3})", FromValue, "expected array or numeric-keyed object"),
      fails(R"({"bandGains":[1,"2"]})", FromValue, "array element is not a number"),
      fails(R"({"bandGains":{"1":true}})", FromValue, "object value is not a number"),
      fails(R"({"bandGains":[1,"2"]})", FromText, "array element is not a number at line 1 column 21"),
      fails(R"({"useLogSpacing":0})", FromValue, "invalid type: integer `0`, expected a boolean"),
      fails("[\"flat\",10,1,[],0,1,10,0,0.05,true,1]", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct FftEqParameters"),
  });
}

// A band number as a key names one band: it never sizes a buffer, however large.
TEST(FftEqParameters, AHugeBandNumberHoldsOneGain) {
  // The key is 2^64 - 2, so the length, key plus one, still fits in 64 bits. Just the named gain
  // is stored, and `at` answers 1 for a band without one, such as 7.
  auto read = fft_eq_parameters_from_value(json::parse(R"({"bandGains":{"18446744073709551614":0.25}})").value());
  ASSERT_TRUE(read.ok()) << read.error().display();
  const BandGains& gains = read->bandGains;
  EXPECT_EQ(gains.length, 18446744073709551615u);
  EXPECT_EQ(gains.explicit_gains.size(), 1u);
  EXPECT_EQ(gains.at(18446744073709551614u), 0.25f);
  EXPECT_EQ(gains.at(7), 1.0f);
  // A number past every band count is no band.
  auto beyond = fft_eq_parameters_from_value(json::parse(R"({"bandGains":{"18446744073709551616":2}})").value());
  // 2^64 does not fit in 64 bits, so the key is skipped like one that is no number, and the list
  // stays empty.
  ASSERT_TRUE(beyond.ok());
  EXPECT_EQ(beyond->bandGains.length, 0u);
}

// Unwraps both results without a check, so the text must be valid parameters.
FftEqSettings settings_of(const std::string& parameters) {
  return fft_eq_preset_params(fft_eq_parameters_from_value(json::parse(parameters).value()).value());
}

TEST(FftEqSettings, PresetsFixTheBandsAndThePhaseRange) {
  struct Case {
    const char* parameters;
    std::vector<float> gains;
    float scramble;
    std::uint32_t low, high;
  };
  // With one band a ramp preset takes its middle: bright_sharp runs from 0.5 to 2.0 and gives
  // 1.25. In the custom case the gains 7 and -1 are held to 4 and 0, missing bands get 1, scramble
  // 3 becomes 1, and the high band 2 is raised to the low band 4. In the last case the range 0 to
  // 99 becomes 1 to 3, the bands there are.
  const Case cases[] = {
      {R"({"bandCount":0})", {1}, 0, 1, 1},
      {R"({"preset":"bright_sharp","bandCount":1})", {1.25f}, 0, 1, 1},
      {R"({"preset":"soft_smooth","bandCount":1})", {0.9f}, 0, 1, 1},
      {R"({"preset":"bright_sharp","bandCount":3})", {0.5f, 1.25f, 2.0f}, 0, 1, 3},
      {R"({"preset":"vintage","bandCount":2})", {1.4f, 0.6f}, 0, 1, 2},
      // round(2.5) is 3, halves away from zero.
      {R"({"preset":"wireframe"})", {0, 0, 0, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}, 0, 1, 10},
      {R"({"preset":"phase_mosh","phaseScramble":0.2,"phaseLowBand":1})", std::vector<float>(10, 1.0f), 1, 4, 8},
      // A named preset ignores the user's phase settings; any other text takes them.
      {R"({"preset":"flat","phaseScramble":0.5,"phaseLowBand":2})", std::vector<float>(10, 1.0f), 0, 1, 10},
      {R"({"preset":"custom","bandCount":5,"bandGains":[7,-1,0.5],"phaseScramble":3,"phaseLowBand":4,)"
       R"("phaseHighBand":2})",
       {4, 0, 0.5f, 1, 1},
       1,
       4,
       4},
      {R"({"preset":"mine","bandCount":3,"phaseLowBand":0,"phaseHighBand":99})", {1, 1, 1}, 0, 1, 3},
  };
  for (const Case& c : cases) {
    const FftEqSettings s = settings_of(c.parameters);
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(s.band_gains.size(), c.gains.size()) << c.parameters;
    for (std::size_t i = 0; i < c.gains.size(); ++i) EXPECT_FLOAT_EQ(s.band_gains[i], c.gains[i]) << c.parameters;
    EXPECT_EQ(s.phase_scramble, c.scramble) << c.parameters;
    EXPECT_EQ(std::pair(s.phase_low_band, s.phase_high_band), std::pair(c.low, c.high)) << c.parameters;
  }
  // The band count is held to 1 to 64; the first case above shows the lower end, where 0 gives one
  // band.
  EXPECT_EQ(settings_of(R"({"bandCount":100})").band_gains.size(), 64u);
  // A preset fixes the gains and the phase range, but the global gain, the falloff and the seed
  // still come from the user, the first two held to their ranges.
  const FftEqSettings held = settings_of(R"({"preset":"vintage","gain":9,"windowFalloff":-2,"phaseSeed":77})");
  EXPECT_EQ(held.gain, 4.0f);
  EXPECT_EQ(held.window_falloff, 0.0f);
  EXPECT_EQ(held.phase_seed, 77u);
}

// Fills the picture row by row. The pixel function returns red in the lowest byte and alpha in the
// highest; being a plain function pointer, it accepts just lambdas without captures.
Bytes image_of(std::uint32_t w, std::uint32_t h, std::uint32_t (*pixel)(std::uint32_t, std::uint32_t)) {
  Bytes bytes;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t p = pixel(x, y);
      for (int c = 0; c < 4; ++c) bytes.push_back(std::uint8_t(p >> (8 * c)));
    }
  return bytes;
}

// Largest difference between two bytes at the same place. The loop runs over the length of `a`, so
// `b` must be at least as long.
int max_diff(const Bytes& a, const Bytes& b) {
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

Result<Bytes> fft_eq(const Bytes& pixels, std::uint32_t w, std::uint32_t h, std::string_view parameters) {
  return qv::testing::run_cpu_effect("fft_eq", parameters, pixels, w, h);
}

TEST(FftEqEffect, ScalesEachRadialBand) {
  // Grey 100 with a checkerboard of +-50: the mean sits in the DC bin (band 0), the checkerboard
  // in the bin (w/2, h/2), the corner of the spectrum (the last band).
  const auto checker = [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = (x + y) % 2 ? 150u : 50u;
    // Alpha differs from pixel to pixel, so a transform that touched it would show up in the exact
    // comparison below.
    return v | v << 8 | v << 16 | ((x * 37 + y) & 0xFFu) << 24;
  };
  const Bytes in = image_of(12, 10, checker);
  // Sets the three colours of each pixel to one grey and keeps its alpha.
  const auto without_alpha = [](Bytes b, std::uint8_t v) {
    for (std::size_t i = 0; i < b.size(); i += 4) b[i] = b[i + 1] = b[i + 2] = v;
    return b;
  };
  // Left open on purpose: each use adds the gain list and the closing brace. No falloff and linear
  // spacing keep the bands from blending, so a gain of 0 removes its band entirely.
  const std::string hard = R"({"preset":"custom","bandCount":4,"windowFalloff":0,"useLogSpacing":false,"bandGains":)";
  // Gain 0 on the last band takes out the checkerboard and leaves the mean, a flat 100.
  auto flat = fft_eq(in, 12, 10, hard + "[1,1,1,0]}");
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_LE(max_diff(*flat, without_alpha(in, 100)), 1);
  // Alpha is passed through exactly.
  for (std::size_t i = 3; i < in.size(); i += 4) ASSERT_EQ((*flat)[i], in[i]);
  // Band 0 at 0.5 halves the mean and keeps the checkerboard: 50 +- 50.
  auto dimmed = fft_eq(in, 12, 10, hard + "[0.5,1,1,1]}");
  ASSERT_TRUE(dimmed.ok());
  Bytes want = in;
  // The mean 100 becomes 50 and the swing stays 50, so 150 turns into 100 and 50 into 0.
  for (std::size_t i = 0; i < want.size(); i += 4) want[i] = want[i + 1] = want[i + 2] = in[i] == 150 ? 100 : 0;
  EXPECT_LE(max_diff(*dimmed, want), 1);
  // The global gain scales the result, after the bands.
  auto gained = fft_eq(in, 12, 10, hard + R"([1,1,1,0],"gain":0.5})");
  ASSERT_TRUE(gained.ok());
  EXPECT_LE(max_diff(*gained, without_alpha(in, 50)), 1);
}

// One seed must give the same bytes twice and another seed different ones. The last check makes
// sure that the scramble changes the picture by more than rounding would.
TEST(FftEqEffect, PhaseScrambleFollowsItsSeed) {
  const auto ramp = [](std::uint32_t x, std::uint32_t y) {
    return (x * 20) | (y * 25) << 8 | ((x * y) % 256) << 16 | 0xFF000000u;
  };
  const Bytes in = image_of(9, 8, ramp);
  const auto run = [&](int seed) {
    return fft_eq(in, 9, 8, R"({"preset":"phase_mosh","phaseSeed":)" + std::to_string(seed) + "}").value();
  };
  EXPECT_EQ(run(3), run(3));
  EXPECT_NE(run(3), run(4));
  EXPECT_GT(max_diff(run(3), in), 8);
}

TEST(FftEqEffect, IdentityEmptyAndBadSizes) {
  const Bytes in = image_of(5, 4, [](std::uint32_t x, std::uint32_t y) { return x * 40 + y * 3000 + 0x11000000u; });
  // With gains and global gain all 1 and no scramble, the input comes back byte for byte, with no
  // rounding allowance.
  EXPECT_EQ(fft_eq(in, 5, 4, R"({"preset":"flat"})").value(), in);
  // A zero side gives an empty result even though 80 bytes were passed, so it is not reported as a
  // size mismatch.
  EXPECT_EQ(fft_eq(in, 0, 4, "{}").value(), Bytes{});
  // The picture is 5 x 4 x 4 = 80 bytes, while a 4 x 4 size asks for 64.
  auto bad = fft_eq(in, 4, 4, R"({"preset":"vintage"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "FFT EQ input size mismatch: expected 64, got 80");
  auto invalid = fft_eq(in, 5, 4, R"({"gain":"loud"})");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().rfind("Invalid FFT EQ parameters: ", 0), 0u) << invalid.error();
}

// A side above 2048 is transformed on a reduced grid and resampled back to its own size.
TEST(FftEqEffect, ALongImageRunsOnAReducedGrid) {
  const Bytes in = image_of(2100, 3, [](std::uint32_t x, std::uint32_t y) { return (x % 256) | 0x80000000u; });
  // The bands not listed hold 1, so the global gain alone changes the picture and halves it.
  auto out = fft_eq(in, 2100, 3, R"({"preset":"custom","bandGains":[1],"gain":0.5})");
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), in.size());
  // Pixel 1000 has red 1000 - 3 x 256 = 232, so about 116 is expected. It lies 24 pixels before
  // the ramp falls back to 0, away from the edge that resampling smears.
  EXPECT_NEAR((*out)[4 * 1000], in[4 * 1000] / 2, 3);
}

}  // namespace
}  // namespace qv::effects
