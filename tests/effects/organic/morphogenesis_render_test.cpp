// Morphogenesis: the set-up's slots, one pixel of the field worked out here in double, the output
// modes, the entry's texts without a device and its agreement with the twin on one.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../cpu_effect_call.hpp"
#include "effects/organic/morphogenesis.hpp"
#include "gpu/context.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Reads a record for the tests below. A failed read marks the test as failed but doesn't stop it:
// the defaults are returned, so later expectations in the same test may fail as a consequence. The
// text itself must be valid JSON, since the parsed value is taken without a check.
MorphogenesisParameters morph_record(const char* json) {
  auto read = morphogenesis_parameters_from_value(json::parse(json).value());
  EXPECT_TRUE(read.ok()) << json;
  return read.ok() ? *read : MorphogenesisParameters{};
}

// Runs the CPU twin. It is told no sizes apart from those in b, so the picture must have the width
// and height that b was set up with.
Bytes morph_twin(const gpu::MorphogenesisParams& b, const Bytes& in) {
  Bytes out(in.size());
  gpu::morphogenesis_cpu(b, in.data(), out.data());
  return out;
}

// A repeatable picture with four bytes per pixel. The bytes start 0, 37, 74, 111 and wrap at 256,
// so alpha varies as well, which lets the tint test notice a changed alpha.
Bytes morph_picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 37 + i / 7);
  return b;
}

// Checks how the set-up turns a record, a frame size and a scale into the numbers the render uses.
// A default spacing of 6.5% on 200 by 100 is taken from the 100 and gives 6.5, while 20 px is
// multiplied by the scale 0.5 to give 10. Spacing ends within bounds: 1% of 100 comes out as 2,
// and 3e38 as 16777216.
TEST(MorphogenesisSetup, Slots) {
  const struct {
    const char* json;
    std::uint32_t w, h;
    float scale;
    // A pointer to the member to compare, so one table can cover different float slots. Phase
    // keeps its fractional part, so -0.25 becomes 0.75 and 1 becomes 0. An angle of -90 degrees
    // becomes 270 degrees in radians, 4.712389.
    float gpu::MorphogenesisParams::*field;
    float want;
  } cases[] = {
      {"{}", 200, 100, 1, &gpu::MorphogenesisParams::spacing, 6.5f},
      {R"({"spacing":20,"spacingUnit":"px"})", 200, 100, 0.5f, &gpu::MorphogenesisParams::spacing, 10},
      {R"({"spacing":20,"spacingUnit":"PX"})", 200, 100, -3, &gpu::MorphogenesisParams::spacing, 2},
      {R"({"spacing":1,"spacingUnit":"percent"})", 100, 100, 1, &gpu::MorphogenesisParams::spacing, 2},
      {R"({"spacing":3e38,"spacingUnit":"%"})", 100, 100, 1, &gpu::MorphogenesisParams::spacing, 16777216.0f},
      {R"({"phase":1.25})", 8, 8, 1, &gpu::MorphogenesisParams::phase, 0.25f},
      {R"({"phase":-0.25})", 8, 8, 1, &gpu::MorphogenesisParams::phase, 0.75f},
      {R"({"phase":1})", 8, 8, 1, &gpu::MorphogenesisParams::phase, 0},
      {R"({"angle":-90})", 8, 8, 1, &gpu::MorphogenesisParams::angle, 4.712389f},
      {R"({"contourDensity":0})", 8, 8, 1, &gpu::MorphogenesisParams::contour_density, 1},
      {R"({"contourDensity":20})", 8, 8, 1, &gpu::MorphogenesisParams::contour_density, 8},
      {R"({"thickness":-2,"bend":9})", 8, 8, 1, &gpu::MorphogenesisParams::thickness, 0},
      {R"({"thickness":-2,"bend":9})", 8, 8, 1, &gpu::MorphogenesisParams::bend, 1},
      {R"({"foregroundColor":"#FF8000"})", 8, 8, 1, &gpu::MorphogenesisParams::fg_g, 128},
      {R"({"backgroundColor":"nonsense"})", 8, 8, 1, &gpu::MorphogenesisParams::bg_r, 0},
  };
  for (const auto& c : cases) {
    const auto b = morphogenesis_params(morph_record(c.json), c.w, c.h, c.scale);
    // The tolerance grows with the wanted value, about 17 for 16777216, and the added 1e-6 keeps
    // it above zero where 0 is wanted.
    EXPECT_NEAR(b.*c.field, c.want, std::abs(c.want) * 1e-6 + 1e-6) << c.json;
  }
  // Pattern and output texts become numbers. They are matched by case, and an unknown text such as
  // Veins or Tint falls back to 0, the default, without an error.
  const struct {
    const char* json;
    std::uint32_t pattern, output;
  } texts[] = {{"{}", 0, 0},
               {R"({"pattern":"veins","outputMode":"duotone"})", 1, 1},
               {R"({"pattern":"spots","outputMode":"tint"})", 2, 2},
               {R"({"pattern":"bubbles"})", 3, 0},
               {R"({"pattern":"contours","outputMode":"Tint"})", 4, 0},
               {R"({"pattern":"Veins"})", 0, 0}};
  for (const auto& t : texts) {
    const auto b = morphogenesis_params(morph_record(t.json), 8, 8, 1);
    EXPECT_EQ(b.pattern, t.pattern) << t.json;
    EXPECT_EQ(b.output, t.output) << t.json;
  }
  // The seed must stay an integer all the way: as a 32-bit float this one would be rounded to
  // 123456792.
  EXPECT_EQ(morphogenesis_params(morph_record(R"({"seed":123456789})"), 8, 8, 1).seed, 123456789u);
}

// An integer hash that relies on unsigned wrap-around. It has to agree bit for bit with the hash
// of the render, because one differing bit gives a wave another direction, frequency or phase.
std::uint32_t morph_hash_d(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}
// Maps the low 24 bits of the hash to 0 to 1, both ends included. Each salt gives an
// independent-looking number for the same seed.
double morph_random_d(std::uint32_t seed, std::uint32_t salt) { return (morph_hash_d(seed ^ salt) & 16777215u) / 16777215.0; }

// Without bend, stretch, detail or the picture, the labyrinth is the twenty waves' sum over its
// slope against the thickness's level: worked out here in double for a few pixels.
TEST(MorphogenesisRender, LabyrinthPixelsAsWorkedOutInDouble) {
  constexpr std::uint32_t kW = 64, kH = 48;
  // Seed 11, phase 0.3 and spacing 9 come back as literals in the arithmetic below, as does the
  // default thickness 0.45. Change them in both places.
  const auto b = morphogenesis_params(morph_record(R"({"bend":0,"spacing":9,"spacingUnit":"px","phase":0.3,"seed":11,"softness":0.5})"), kW, kH, 1);
  const Bytes out = morph_twin(b, morph_picture(kW, kH));
  const double tau = 2 * std::numbers::pi, phase = tau * 0.3;
  for (const auto [x, y] : {std::pair{3, 5}, {31, 20}, {60, 44}, {17, 33}}) {
    // Measured from the frame's centre to the pixel's centre, in units of the spacing: x = 31
    // gives (31.5 - 32) / 9, about -0.056.
    const double px = (x + 0.5 - kW / 2.0) / 9, py = (y + 0.5 - kH / 2.0) / 9;
    double field = 0, gx = 0, gy = 0;
    for (std::uint32_t k = 0; k < 20; ++k) {
      const std::uint32_t salt = 7919 * k;
      // The twenty waves share out a half turn, 9 degrees each, and the jitter moves a wave by at
      // most 0.36 of its share, so neighbours don't change places. Salt 977 has no k in it: it
      // turns all waves together.
      const double theta =
          (k + 0.5 + (morph_random_d(11, salt + 17) - 0.5) * 0.72) * std::numbers::pi / 20 + tau * morph_random_d(11, 977);
      const double freq = tau * (0.92 + 0.16 * morph_random_d(11, salt + 31));
      // The last term moves each wave by a whole multiple of the phase, from -2 to 2. Being whole,
      // it brings a full loop of the phase back to the first frame. The cast to int comes before
      // the subtraction, since unsigned arithmetic would wrap below zero.
      const double t = freq * (px * std::cos(theta) + py * std::sin(theta)) + tau * morph_random_d(11, salt + 53) +
                       (int(morph_hash_d(11 ^ (salt + 79)) % 5) - 2) * phase;
      const double amp = 0.85 + 0.3 * morph_random_d(11, salt + 101);
      field += amp * std::cos(t);
      // The exact derivative of the cosine just added, along x and y, still per spacing and not
      // per pixel.
      gx -= amp * std::sin(t) * freq * std::cos(theta), gy -= amp * std::sin(t) * freq * std::sin(theta);
    }
    // One over the square root of 10. A cosine has a mean square of one half, so twenty of them
    // sum to about 10, and this factor brings the field back to about 1.
    field *= 0.31622776602, gx *= 0.31622776602, gy *= 0.31622776602;
    // The 2.25 keeps the divisor at 1.5 or more, so flat spots of the field don't divide by zero.
    const double norm = std::sqrt(gx * gx + gy * gy + 2.25);
    // Dividing the slope by 9 turns it from per spacing to per pixel, so the edge widens where the
    // field changes fast. The lower bound, 0.45 / 9 = 0.05, keeps some width where it is flat.
    const double footprint = std::max(0.55 * (std::abs(gx) + std::abs(gy)) / norm / 9, 0.45 / 9);
    const double level = (0.5 - 0.45) * 0.36, edge = footprint + 0.08;
    // A smooth step across the level: 0 at one edge width below it, 1 at one above, and one half
    // exactly on it, which is a grey of 127.5. The level here is 0.05 * 0.36 = 0.018.
    const double t = std::clamp((field / norm - (level - edge)) / (2 * edge), 0.0, 1.0);
    const double want = t * t * (3 - 2 * t) * 255;
    const std::uint8_t* got = out.data() + (y * kW + x) * 4;
    EXPECT_NEAR(got[0], want, 1.0) << x << "," << y;
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[3], 255);
  }
}

// The grey pattern ignores the picture; the tint keeps its alpha and leaves uncovered pixels as
// they are; the duotone draws only its two colours; a whole loop of the phase draws the first
// frame again; an inverted pattern is the other's complement.
TEST(MorphogenesisRender, OutputModes) {
  constexpr std::uint32_t kW = 33, kH = 21;
  const Bytes a = morph_picture(kW, kH), blank(a.size(), 0);
  const auto grey = morphogenesis_params(morph_record(R"({"pattern":"veins","seed":3})"), kW, kH, 1);
  const Bytes pattern = morph_twin(grey, a);
  // The blank picture differs in colour and alpha, so equal results show that neither reaches the
  // grey pattern.
  EXPECT_EQ(pattern, morph_twin(grey, blank));
  auto inverted = grey;
  inverted.invert = 1;
  const Bytes complement = morph_twin(inverted, a);
  // Each of the two values is rounded on its own, so their sum may miss 255 by one.
  for (std::size_t i = 0; i < pattern.size(); i += 4) EXPECT_NEAR(pattern[i] + complement[i], 255, 1) << i;
  // With black as the foreground a tint can only darken, which allows a plain less-or-equal check
  // on each colour byte without knowing the coverage.
  const auto tint = morphogenesis_params(
      morph_record(R"({"pattern":"spots","thickness":0.9,"outputMode":"tint","foregroundColor":"#000000"})"), kW, kH, 1);
  const Bytes tinted = morph_twin(tint, a);
  std::size_t darkened = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    EXPECT_EQ(tinted[i + 3], a[i + 3]);
    for (int c = 0; c < 3; ++c) EXPECT_LE(tinted[i + c], a[i + c]);
    darkened += tinted[i] < a[i];
  }
  // Without this count a tint that returned the picture untouched would pass the checks above.
  EXPECT_GT(darkened, 0u);
  const auto duo = morphogenesis_params(
      morph_record(R"({"pattern":"contours","outputMode":"duotone","foregroundColor":"#FF0000","backgroundColor":"#0000FF"})"),
      kW, kH, 1);
  const Bytes two = morph_twin(duo, a);
  // Red and blue share no channel, so each shows the weight of its own colour. The weights add up
  // to one, so the two bytes add up to 255, and green stays at 0.
  for (std::size_t i = 0; i < two.size(); i += 4) {
    EXPECT_EQ(two[i + 1], 0);
    EXPECT_NEAR(two[i] + two[i + 2], 255, 1);
    EXPECT_EQ(two[i + 3], 255);
  }
  EXPECT_EQ(morph_twin(morphogenesis_params(morph_record(R"({"phase":1,"bend":0.7})"), kW, kH, 1), a),
            morph_twin(morphogenesis_params(morph_record(R"({"phase":0,"bend":0.7})"), kW, kH, 1), a));
}

// The entry's texts, hostile frames, and on a device the kernel against the twin within a step.
TEST(MorphogenesisRender, RunsOnTheDeviceOrFailsWithItsText) {
  // 10 by 10 pixels need 400 bytes, so one byte is missing. This and the empty frame below have
  // the same expected outcome with or without a device.
  auto mismatch = qv::testing::run_cpu_effect("morphogenesis", "{}", Bytes(399), 10, 10);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Morphogenesis input size mismatch: expected 400 bytes, got 399");
  auto empty = qv::testing::run_cpu_effect("morphogenesis", "{}", {}, 0, 50);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
  constexpr std::uint32_t kW = 64, kH = 48;
  const Bytes in = morph_picture(kW, kH);
  const char* records[] = {
      "{}",
      R"({"pattern":"veins","bend":0.8,"detail":0.6,"stretch":0.4,"angle":30,"seed":5})",
      R"({"pattern":"spots","sourceInfluence":0.8,"outputMode":"tint","foregroundColor":"#40C0FF"})",
      R"({"pattern":"bubbles","softness":0.4,"phase":0.6,"outputMode":"duotone"})",
      R"({"pattern":"contours","contourDensity":5,"invert":true,"spacing":12,"spacingUnit":"px"})",
  };
  for (const char* json : records) {
    SCOPED_TRACE(json);
    auto out = qv::testing::run_cpu_effect("morphogenesis", json, in, kW, kH);
    // Without a device each record must fail with the device's own error behind the entry's
    // prefix; the comparison with the twin is then skipped.
    if (!gpu::shared_gpu_device().ok()) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), "Morphogenesis render failed: " + gpu::shared_gpu_device().error());
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error();
    // The twin is set up with scale 1 from the same record and size, so the bytes can be compared
    // one to one. A difference of one step is allowed for rounding.
    const Bytes twin = morph_twin(morphogenesis_params(morph_record(json), kW, kH, 1), in);
    int worst = 0;
    for (std::size_t i = 0; i < twin.size(); ++i) worst = std::max(worst, std::abs(int((*out)[i]) - int(twin[i])));
    EXPECT_LE(worst, 1);
  }
  // A single pixel under extreme settings. Its own alpha is 6, so the 255 expected below must have
  // been written by the effect.
  const Bytes one{9, 8, 7, 6};
  for (const char* json : {R"({"spacing":3e38})", R"({"stretch":1,"detail":1,"bend":1,"sourceInfluence":1})"}) {
    const Bytes out = morph_twin(morphogenesis_params(morph_record(json), 1, 1, 1), one);
    EXPECT_EQ(out[3], 255) << json;
  }
}

// A read-back that fails is the entry's error, never a blank picture as success.
TEST(MorphogenesisRender, AFailedReadbackIsAnError) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << gpu::shared_gpu_device().error();
  const Bytes in = morph_picture(17, 9);
  // The fault counter is shared by the whole program. Two maps are made to fail where the device
  // has timing enabled, one otherwise.
  gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
  auto failed = qv::testing::run_cpu_effect("morphogenesis", "{}", in, 17, 9);
  // Reset before the assertions: a failing ASSERT leaves the function at once, and the leftover
  // fault would then hit later tests.
  gpu::test_seam::faults().failing_maps = 0;
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("Morphogenesis render failed: ")) << failed.error();
  // The same call must work again, so a failed read-back leaves nothing behind that blocks the
  // next render.
  EXPECT_TRUE(qv::testing::run_cpu_effect("morphogenesis", "{}", in, 17, 9).ok());
}

}  // namespace
}  // namespace qv::effects
