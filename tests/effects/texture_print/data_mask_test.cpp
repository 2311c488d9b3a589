// Data mask against its rule written out here (angle and offset 0), on the CPU path.
#include "effects/texture_print/data_mask.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "../cpu_effect_call.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Takes the path from JSON text to the parameter block the kernel receives. The frame size is
// needed because a percentage scale is resolved against it, and the kernel id is checked before
// the generic parameters are read as a data mask block.
gpu::DataMaskParams mask_block(const std::string& text, std::uint32_t w, std::uint32_t h) {
  const auto record = data_mask_parameters_from_value(json::parse(text).value());
  EXPECT_TRUE(record.ok()) << text;
  const gpu::PerPixelParams p = data_mask_per_pixel_params(*record, w, h);
  EXPECT_EQ(p.kernel_id, 37u);
  return gpu::per_pixel_block<gpu::DataMaskParams>(p);
}

TEST(DataMaskSetUp, TextsInAnyCaseRangesAndColours) {
  // Names are matched without regard to case or surrounding blanks, synonyms share an id, and an
  // unknown name such as "zigzag" gets 0, the id of blocks. The ids are the ones Mask::pattern
  // uses below.
  for (auto [text, id] : {std::pair{"  DOTS ", 1.0f},
                          {"circle", 1.0f},
                          {"Lines", 2.0f},
                          {"stripe", 2.0f},
                          {"diamonds", 3.0f},
                          {"blocks", 0.0f},
                          {"zigzag", 0.0f}})
    EXPECT_EQ(mask_block(std::string(R"({"dataMaskPattern":")") + text + "\"}", 8, 8).pattern, id) << text;
  auto b = mask_block("{}", 200, 100);  // 1.6 % of the shorter side is 1.6 pixels: raised to 2
  EXPECT_EQ((std::array{b.cell, b.source, b.power, b.rounding, b.smoothness, b.mix_amount}),
            (std::array{2.0f, 0.0f, 0.85f, 0.1f, 0.025f, 1.0f}));
  // By default the forms take the source's colour and lie on paper, both coded as 1; "Ink" and
  // "SOURCE" further down turn these to 0.
  EXPECT_EQ((std::array{b.color_mode, b.background, b.invert}), (std::array{1.0f, 1.0f, 0.0f}));
  EXPECT_EQ((std::array{b.ink_r, b.ink_g, b.ink_b, b.paper_r, b.paper_g, b.paper_b}),
            (std::array{232.0f, 233.0f, 228.0f, 16.0f, 18.0f, 24.0f}));
  b = mask_block(R"({"dataMaskScale":10,"dataMaskSource":" ALPHA","dataMaskPower":0,"dataMaskSmoothness":3,)"
                 R"("dataMaskOffsetX":5,"dataMaskOffsetY":-5,"dataMaskColorMode":"Ink","dataMaskBackground":"SOURCE",)"
                 R"("dataMaskInvert":true,"dataMaskInkColor":"nope","dataMaskAngle":90})",
                 200, 100);
  // Out-of-range input is held to the nearest limit: power 0 becomes 0.05, smoothness 3 becomes
  // 0.5 and the offsets of 5 and -5 become 2 and -2. The scale of 10 is a percentage of the
  // shorter side, 100, hence 10 pixels.
  EXPECT_EQ((std::array{b.cell, b.source, b.power, b.smoothness, b.offset_x, b.offset_y}),
            (std::array{10.0f, 1.0f, 0.05f, 0.5f, 2.0f, -2.0f}));
  // An unreadable ink colour gives black, not the default ink.
  EXPECT_EQ((std::array{b.color_mode, b.background, b.invert, b.ink_r, b.ink_g, b.ink_b}),
            (std::array{0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}));
  // The angle is given in degrees and stored as its sine, so a quarter turn needs a small float
  // tolerance.
  EXPECT_NEAR(b.sin_angle, 1.0f, 1e-6f);
  EXPECT_EQ(mask_block(R"({"dataMaskPower":100,"dataMaskScaleUnit":"px","dataMaskScale":0.5})", 8, 8).power, 8.0f);
}

// Smoothstep: 0 up to e0, 1 from e1 on, and 0.5 halfway between. It divides by e1 - e0, so the
// edges must differ; the callers keep them apart by a positive aa on either side.
float smooth(float e0, float e1, float v) {
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// The resolved settings that the reference needs. The cases below fill it by position, so the
// field order must not change without them.
struct Mask {
  int pattern;  // 0 blocks, 1 dots, 2 stripes, 3 diamonds
  // Cell is in pixels, smoothness is in the cell's own -1 to 1 coordinates, and rounding is read
  // for blocks alone.
  float cell, power, rounding, smoothness;
  bool alpha_source, invert, own_colour, paper_background;
};

// The rule: each cell's form is sized by the tone of the pixel at the cell's centre.
Bytes reference(const Bytes& in, std::uint32_t w, std::uint32_t h, const Mask& m, std::array<float, 3> ink,
                std::array<float, 3> paper) {
  Bytes out(in.size());
  // The soft edge is at least 1 / cell wide on each side, which is half a pixel in cell
  // coordinates. With smoothness 0.3 a cell of 6 keeps 0.3, while a cell of 2.5 raises it to 0.4.
  const float aa = std::max(m.smoothness, 1.0f / m.cell);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Sampling is at pixel centres; using whole coordinates would shift the forms by half a
      // pixel.
      const float px = x + 0.5f, py = y + 0.5f;
      const float ix = std::floor(px / m.cell), iy = std::floor(py / m.cell);
      // Position within the cell, from -1 to 1 with 0 at the centre. For a cell of 6, the first
      // pixel lies at 0.5 / 6 * 2 - 1 = -0.83 and the last at 0.83.
      const float qx = (px - ix * m.cell) / m.cell * 2 - 1, qy = (py - iy * m.cell) / m.cell * 2 - 1;
      // A cell cut off by the frame can have its centre outside it. At width 37 and cell 6 the
      // last column is in cell 6, whose centre is 39, so the sample is held to column 36.
      const int sx = std::min(int((ix + 0.5f) * m.cell), int(w) - 1),
                sy = std::min(int((iy + 0.5f) * m.cell), int(h) - 1);
      const std::uint8_t* s = &in[(std::size_t(sy) * w + sx) * 4];
      // Luminance is weighted by alpha, so a fully transparent sample has tone 0, and inversion
      // then turns it into 1.
      float tone = m.alpha_source ? s[3] / 255.0f
                                  : (0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]) / 255.0f * (s[3] / 255.0f);
      if (m.invert) tone = 1 - tone;
      // A power below 1 enlarges the forms for middle tones and one above 1 shrinks them: 0.25
      // becomes about 0.31 at power 0.85 and 0.0625 at power 2.
      const float a = std::pow(std::clamp(tone, 0.0f, 1.0f), m.power);
      float coverage;
      if (m.pattern == 1) {
        // A dot's area grows with the square of its radius, so the square root keeps the area
        // roughly in step with the tone. A tone of 0.25 gives 0.035 + 0.865 * 0.5 = 0.4675.
        const float r = 0.035f + (0.9f - 0.035f) * std::sqrt(a);
        coverage = 1 - smooth(r - aa, r + aa, std::hypot(qx, qy));
      } else if (m.pattern == 2) {
        // A stripe's area is proportional to its width, so no root is taken here.
        const float hw = 0.02f + (0.94f - 0.02f) * a;
        coverage = 1 - smooth(hw - aa, hw + aa, std::abs(qy));
      } else if (m.pattern == 3) {
        // The sum of the two distances reaches 2 in the cell's corners. The largest radius, 1.55,
        // passes the cell's edges at 1 but leaves the corners open.
        const float r = 0.08f + (1.55f - 0.08f) * std::sqrt(a);
        coverage = 1 - smooth(r - aa, r + aa, std::abs(qx) + std::abs(qy));
      } else {
        // Here e is the block's half side and r its corner radius, which can't exceed e. At full
        // tone with rounding 0.6, e is 0.94 and r is 0.31.
        const float e = 0.035f + (0.94f - 0.035f) * a, r = std::clamp(m.rounding * e * 0.55f, 0.0f, e);
        const float b = std::max(e - r, 0.0f), dx = std::abs(qx) - b, dy = std::abs(qy) - b;
        // Signed distance to the rounded square: negative inside, 0 on the outline and positive
        // outside. Coverage is therefore one half exactly on the outline.
        const float d = std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f)) + std::min(std::max(dx, dy), 0.0f) - r;
        coverage = 1 - smooth(-aa, aa, d);
      }
      const std::uint8_t* own = &in[(std::size_t(y) * w + x) * 4];
      std::uint8_t* o = &out[(std::size_t(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // The form's colour comes from the cell's sampled pixel and is the same across the cell,
        // while a source background comes from the pixel being written.
        const float fg = m.own_colour ? s[c] : ink[c], bg = m.paper_background ? paper[c] : own[c];
        o[c] = std::uint8_t(std::clamp(std::floor(bg + (fg - bg) * coverage + 0.5f), 0.0f, 255.0f));
      }
      // Alpha is taken from the pixel itself; coverage doesn't change it.
      o[3] = own[3];
    }
  return out;
}

// Makes a frame whose channels vary in different directions, so swapped axes or channels show up.
// Products of x and y wrap at 256; at width 37 alpha runs from 255 down to 147, so it does affect
// the tone.
Bytes data_mask_fixture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 7), p[1] = std::uint8_t(y * 9), p[2] = std::uint8_t(x * y),
      p[3] = std::uint8_t(255 - x * 3);
    }
  return b;
}

TEST(RunDataMaskEffect, EveryPatternMatchesTheRuleWrittenOut) {
  const std::uint32_t w = 37, h = 29;
  const Bytes in = data_mask_fixture(w, h);
  struct Case {
    const char* json;
    Mask mask;
  };
  // Mask values that a case's JSON doesn't set repeat the defaults, and the cell of 6 is
  // overwritten in the loop. The background "x" in the last case is unknown and is expected to
  // show the source, unlike a missing key, which gives paper.
  const Case cases[] = {
      {R"("dataMaskPattern":"blocks","dataMaskRounding":0.6,"dataMaskColorMode":"ink")",
       {0, 6, 0.85f, 0.6f, 0.025f, false, false, false, true}},
      {R"("dataMaskPattern":"dots","dataMaskSmoothness":0.3,"dataMaskBackground":"source")",
       {1, 6, 0.85f, 0.1f, 0.3f, false, false, true, false}},
      {R"("dataMaskPattern":"stripes","dataMaskInvert":true,"dataMaskPower":2)",
       {2, 6, 2, 0.1f, 0.025f, false, true, true, true}},
      {R"("dataMaskPattern":"diamonds","dataMaskSource":"alpha","dataMaskColorMode":"ink","dataMaskBackground":"x")",
       {3, 6, 0.85f, 0.1f, 0.025f, true, false, false, false}},
  };
  for (const Case& c : cases) {
    // At 2.5 the cell borders fall between pixel borders, so cells are two or three pixels wide.
    for (float cell : {6.0f, 2.5f}) {
      const std::string json = std::string(R"({"effectType":"data_mask","dataMaskScaleUnit":"px","dataMaskScale":)") +
                               std::to_string(cell) + "," + c.json + "}";
      auto out = qv::testing::run_cpu_effect("texture", json, in, w, h);
      ASSERT_TRUE(out.ok()) << out.error();
      Mask m = c.mask;
      m.cell = cell;
      const Bytes want = reference(in, w, h, m, {232, 233, 228}, {16, 18, 24});
      int worst = 0;
      // One step of difference is allowed per byte, since the two calculations may round
      // differently near a half.
      for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(want[i]) - int((*out)[i])));
      EXPECT_LE(worst, 1) << json;
    }
  }
}

TEST(RunDataMaskEffect, RotatedStripesAndFramesOfEveryShape) {
  // A quarter turn lays the stripes along y: every row of the result is the same.
  Bytes grey(24 * 16 * 4, 128);
  auto out = qv::testing::run_cpu_effect(
      "texture",
      R"({"effectType":"data_mask","dataMaskPattern":"stripes","dataMaskScale":8,"dataMaskScaleUnit":"px",)"
      R"("dataMaskAngle":90,"dataMaskColorMode":"ink"})",
      grey, 24, 16);
  ASSERT_TRUE(out.ok()) << out.error();
  // Neighbours are compared by their red byte. Requiring some change between columns matters,
  // because a uniform picture would also have identical rows.
  int row_changes = 0, column_changes = 0;
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 24; ++x) {
      const std::size_t i = (y * 24 + x) * 4;
      if (y > 0) row_changes += (*out)[i] != (*out)[i - 24 * 4];
      if (x > 0) column_changes += (*out)[i] != (*out)[i - 4];
    }
  EXPECT_EQ(row_changes, 0);
  EXPECT_GT(column_changes, 0);
  // A huge scale on a single pixel and on a long strip must still succeed; the picture itself
  // isn't compared.
  for (auto [w, h] : {std::pair{1u, 1u}, {8000u, 8u}}) {
    auto r = qv::testing::run_cpu_effect("texture", R"({"effectType":"data_mask","dataMaskScale":1e9})",
                                         Bytes(std::size_t(w) * h * 4, 77), w, h);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Four times the product of these sides doesn't fit in 64 bits, so the overflow must be reported
  // before the empty buffer is compared with a size.
  EXPECT_EQ(run_data_mask_effect(Bytes{}, 0xFFFFFFFFu, 0xFFFFFFFFu, {}).error(),
            "Data Mask: image dimensions overflow");
  EXPECT_EQ(qv::testing::run_cpu_effect("texture", R"({"effectType":"data_mask"})", Bytes(7), 1, 2).error(),
            "Data Mask: image size mismatch (7 vs 8)");
}

}  // namespace
}  // namespace qv::effects
