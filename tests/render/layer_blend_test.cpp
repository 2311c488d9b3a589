/*
 * Holds the CPU layer blend against separate references, from single pixels up to whole layers.
 * Single pixels are compared with a double-precision table and with the CPU twin of the GPU
 * composite, within one step of a byte. The whole-image functions are then compared exactly,
 * against the one-pixel blend or a plain float formula, over the images made by pixel_sweep. The
 * layer tests build on those functions and add the rules for shortcuts, masks, channel opacity and
 * differing sizes.
 */
#include "render/layer_blend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "gpu/composite.hpp"

namespace qv {
namespace {

// The position of a name is its numeric blend id, which the grid test passes to the GPU twin, so
// the order must not change.
const char* const kModes[] = {"normal",      "multiply",   "screen",     "overlay",    "darken",     "lighten",
                              "color_dodge", "color_burn", "hard_light", "soft_light", "difference", "exclusion"};

// The blend table written out in double precision, away from the float code under test.
double table(std::string_view mode, double s, double d, double as, double ab) {
  // Here s and d are colours already multiplied by their alphas, as and ab. The rest term is what
  // shows where just one of the two layers covers: with s = 0.4, as = 0.5, d = 0.6 and ab = 1 it
  // is 0 + 0.3.
  const double eps = 1e-7, rest = s * (1 - ab) + d * (1 - as);
  if (mode == "multiply") return s * d + rest;
  // The uncovered parts are already folded into this form, so adding rest would count them twice.
  // The same goes for difference and exclusion.
  if (mode == "screen") return s + d - s * d;
  if (mode == "overlay" || mode == "hard_light")
    return 2 * s <= as ? 2 * s * d + rest : s * (1 + ab) + d * (1 + as) - 2 * s * d - as * ab;
  // Multiplying each colour by the other layer's alpha puts both on the same scale before they are
  // compared.
  if (mode == "darken") return std::min(s * ab, d * as) + rest;
  if (mode == "lighten") return std::max(s * ab, d * as) + rest;
  if (mode == "difference") return s + d - 2 * std::min(s * ab, d * as);
  if (mode == "exclusion") return s + d - 2 * s * d;
  if (mode == "color_dodge") {
    // A full upper colour over a zero base stays at zero. This case has to come before the next
    // one, which would turn it to full.
    if (std::abs(s - as) < eps && std::abs(d) < eps) return s * (1 - ab);
    if (std::abs(s - as) < eps) return as * ab + rest;
    // The ratio is the plain base colour over one minus the plain upper colour, held to 1: base
    // 0.25 under 0.5 gives 0.25 / 0.5 = 0.5. The two tests in front keep the divisors away from
    // zero.
    const double r = ab > eps && std::abs(as - s) > eps ? std::min(d / ab * as / (as - s), 1.0) : 1.0;
    return as * ab * r + rest;
  }
  if (mode == "color_burn") {
    // With a zero upper colour the ratio below would divide by zero, so it is settled here: a full
    // base stays full and any other base burns to zero in the shared area.
    if (std::abs(s) < eps && std::abs(d - ab) < eps) return as * ab + d * (1 - as);
    if (std::abs(s) < eps) return d * (1 - as);
    // This is one minus the plain base colour, over the plain upper colour: base 0.75 under 0.5
    // gives 0.25 / 0.5 = 0.5, so half of the shared area's full value is left.
    const double r = ab > eps ? std::min((1 - d / ab) * as / s, 1.0) : 1.0;
    return as * ab * (1 - r) + rest;
  }
  if (mode == "soft_light") {
    // Undoes the alpha multiplication of the base; a clear base has no colour to recover and takes
    // 0.
    const double m = ab > eps ? d / ab : 0;
    if (2 * s <= as) return d * (as + (2 * s - as) * (1 - m)) + rest;
    if (4 * d <= ab) return ab * (2 * s - as) * (16 * m * m * m - 12 * m * m - 3 * m) + s - s * ab + d;
    return ab * (2 * s - as) * (std::sqrt(m) - m) + s - s * ab + d;
  }
  // Normal, and any text not matched above, puts the upper layer over the base.
  return s + d * (1 - as);
}

Rgba8 expected(Rgba8 b, Rgba8 o, std::string_view mode, double opacity) {
  // Opacity acts by scaling the upper alpha, after being held to 0 to 1, so the table itself never
  // needs to know it.
  const double as = o[3] / 255.0 * std::clamp(opacity, 0.0, 1.0), ab = b[3] / 255.0;
  // The joint coverage of both layers: 0.5 over 0.5 gives 0.5 + 0.5 - 0.25 = 0.75.
  const double ao = std::clamp(as + ab - as * ab, 0.0, 1.0);
  Rgba8 out{};
  for (int c = 0; c < 3; ++c) {
    const double co = table(mode, o[c] / 255.0 * as, b[c] / 255.0 * ab, as, ab);
    // Dividing by the joint alpha returns to a plain colour. A clear result has nothing to divide
    // by, so its colour bytes are 0.
    out[c] = ao > 1e-7 ? std::uint8_t(std::round(std::clamp(co / ao, 0.0, 1.0) * 255)) : 0;
  }
  out[3] = std::uint8_t(std::round(ao * 255));
  return out;
}

// Channel 0 sits in the lowest byte, so {1, 2, 3, 4} becomes 0x04030201. Alpha is made unsigned
// before the shift because values from 128 up would not fit in a signed int.
std::uint32_t word(Rgba8 p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

TEST(BlendPixel, EveryModeOverAlphaAndOpacityGridMatchesTheTableAndTheGpuTwin) {
  const std::uint8_t alphas[] = {0, 1, 64, 128, 200, 255};
  const std::uint8_t colours[] = {0, 37, 127, 128, 200, 255};
  const float opacities[] = {0, 0.25f, 0.5f, 1};
  for (std::uint32_t id = 0; id < 12; ++id)
    for (auto ab : alphas)
      for (auto as : alphas)
        for (auto cb : colours)
          for (auto cs : colours)
            for (float p : opacities) {
              // The other channels run against the swept ones or stay fixed, so one pixel covers
              // several colour pairs and a swapped channel shows up.
              const Rgba8 base{cb, std::uint8_t(255 - cb), 90, ab}, over{cs, 12, std::uint8_t(255 - cs), as};
              const Rgba8 got = blend_pixel(base, over, kModes[id], p);
              const Rgba8 want = expected(base, over, kModes[id], p);
              gpu::CompositeParams params{1, 1, id, p};
              const std::uint32_t twin = gpu::composite_pixel_cpu(params, word(base), word(over));
              for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(testing::Message() << kModes[id] << " base " << word(base) << " over " << word(over)
                                                << " p " << p << " channel " << c);
                // One step is allowed because float and double can fall on different sides of a
                // rounding boundary.
                EXPECT_LE(std::abs(got[c] - want[c]), 1);
                EXPECT_LE(std::abs(int(got[c]) - int((twin >> (8 * c)) & 0xFF)), 1);
              }
            }
}

TEST(BlendPixel, EdgeCases) {
  const Rgba8 base{10, 200, 30, 180}, over{250, 5, 99, 77};
  for (const char* mode : kModes) {
    EXPECT_EQ(blend_pixel(base, over, mode, 0), base) << mode;  // opacity 0 reduces to the base
    EXPECT_EQ(blend_pixel(base, over, mode, -0.2f), base) << mode;
    EXPECT_EQ(blend_pixel(base, over, mode, 1.5f), blend_pixel(base, over, mode, 1)) << mode;
    // When both pixels are clear the base colour is not kept: the result is all zeros.
    EXPECT_EQ(blend_pixel({9, 9, 9, 0}, {200, 1, 2, 0}, mode, 1), (Rgba8{0, 0, 0, 0})) << mode;
    // Over a clear base there is no shared area, so an opaque pixel comes out unchanged whatever
    // the mode.
    EXPECT_EQ(blend_pixel({9, 9, 9, 0}, {200, 1, 2, 255}, mode, 1), (Rgba8{200, 1, 2, 255})) << mode;
  }
  EXPECT_EQ(blend_pixel(base, {1, 2, 3, 255}, "normal", 1), (Rgba8{1, 2, 3, 255}));
  EXPECT_EQ(blend_pixel({0, 0, 255, 255}, {255, 0, 0, 255}, "screen", 1), (Rgba8{255, 0, 255, 255}));
  // The short name has to select the same mode. If it fell back to normal the result would be red,
  // while dodge leaves the blue base as it is.
  EXPECT_EQ(blend_pixel({0, 0, 255, 255}, {255, 0, 0, 255}, "dodge", 1),
            blend_pixel({0, 0, 255, 255}, {255, 0, 0, 255}, "color_dodge", 1));
  // Texts compare exactly: these are unknown and blend as normal.
  for (const char* mode : {"Multiply", "color-dodge", ""})
    EXPECT_EQ(blend_pixel(base, over, mode, 1), blend_pixel(base, over, "normal", 1)) << mode;
  // Without this, the comparisons above would also pass if every mode blended as normal.
  EXPECT_NE(blend_pixel(base, over, "multiply", 1), blend_pixel(base, over, "normal", 1));
}

TEST(BlendImages, OverlayEqualsHardLightAndPartialPixelStaysZero) {
  // The base ends in three stray bytes that do not make a pixel. The result keeps the base's
  // length, and those bytes are zero although the base holds 11 and 85 at the two places checked.
  Bytes base(4 * 64 + 3), over(4 * 64);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = std::uint8_t(i * 37 + 11);
  for (std::size_t i = 0; i < over.size(); ++i) over[i] = std::uint8_t(i * 91 + 5);
  const Bytes a = blend_images(base, over, "overlay", 0.8f), b = blend_images(base, over, "hard_light", 0.8f);
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), base.size());
  EXPECT_EQ(a[256], 0);
  EXPECT_EQ(a[258], 0);
  for (std::size_t i = 0; i < 64; ++i) {
    const Rgba8 px = blend_pixel({base[i * 4], base[i * 4 + 1], base[i * 4 + 2], base[i * 4 + 3]},
                                 {over[i * 4], over[i * 4 + 1], over[i * 4 + 2], over[i * 4 + 3]}, "overlay", 0.8f);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), a.begin() + std::ptrdiff_t(i * 4)));
  }
}

// The whole-image blend takes pixels four or eight at a time and the rest one by one; every pixel
// must come out exactly as the one-pixel blend gives it, at every mode, alpha and opacity. The
// sweep puts every byte value into every channel of both images, which checks the lanes' way of
// taking a byte to a unit value against the one-pixel division.
// Every combination of a few telling values in each channel of both images, then every byte
// value in every channel; a count of pixels that is not a multiple of four.
std::pair<Bytes, Bytes> pixel_sweep() {
  // Ten values for four nested loops give 10,000 pixels, among them both ends of the byte range
  // and the neighbours of the middle.
  const std::uint8_t values[] = {0, 1, 2, 64, 127, 128, 129, 200, 254, 255};
  Bytes base, over;
  for (auto ab : values)
    for (auto as : values)
      for (auto cb : values)
        for (auto cs : values) {
          base.insert(base.end(), {cb, std::uint8_t(255 - cb), std::uint8_t(cs ^ cb), ab});
          over.insert(over.end(), {cs, std::uint8_t(cb / 2), std::uint8_t(255 - cs), as});
        }
  // Counting up and down adds two pixels for each value. The factors 7, 3 and 5 are odd, so those
  // products still pass through all 256 byte values, in another order.
  for (int v = 0; v < 256; ++v) {
    const auto b = std::uint8_t(v), n = std::uint8_t(255 - v);
    base.insert(base.end(), {b, n, std::uint8_t(v * 7), b});
    base.insert(base.end(), {n, b, b, n});
    over.insert(over.end(), {std::uint8_t(v * 3), b, n, n});
    over.insert(over.end(), {b, n, std::uint8_t(v * 5), b});
  }
  // Takes three pixels off the base, leaving 10,509: five past the last group of eight and one
  // past the last group of four. The upper image stays three pixels longer, so callers count
  // pixels by the base.
  base.resize(base.size() - 4 * 3);
  return {base, over};
}

TEST(BlendImages, EveryPixelIsTheOnePixelBlendExactly) {
  const auto [base, over] = pixel_sweep();
  for (const char* mode : kModes)
    for (float p : {0.0f, 0.3f, 0.8f, 1.0f}) {
      const Bytes out = blend_images(base, over, mode, p);
      for (std::size_t i = 0; i < base.size() / 4; ++i) {
        const Rgba8 px = blend_pixel({base[i * 4], base[i * 4 + 1], base[i * 4 + 2], base[i * 4 + 3]},
                                     {over[i * 4], over[i * 4 + 1], over[i * 4 + 2], over[i * 4 + 3]}, mode, p);
        ASSERT_TRUE(std::equal(px.begin(), px.end(), out.begin() + std::ptrdiff_t(i * 4)))
            << mode << " opacity " << p << " pixel " << i;
      }
    }
}

// The composite over in plain float arithmetic, one pixel at a time.
TEST(CompositeNormal, EveryPixelIsTheFloatFormulaExactly) {
  const auto [base, over] = pixel_sweep();
  // Rounding comes before the clamp, and halves go away from zero.
  const auto round_byte = [](float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); };
  // 0.9999995 is a float just below 1, so it tests that nearly full opacity still follows the
  // formula.
  for (float opacity : {0.0f, 0.3f, 0.8f, 0.9999995f, 1.0f}) {
    const Bytes out = composite_normal_bytes(base, over, opacity);
    ASSERT_EQ(out.size(), base.size());
    for (std::size_t i = 0; i < base.size() / 4; ++i) {
      const std::uint8_t *b = base.data() + i * 4, *l = over.data() + i * 4;
      // The comparison is exact, so the order of the float operations matters here and in the
      // colour line below: an equal formula arranged differently could round to another byte.
      const float e = opacity * (l[3] / 255.0f), f = b[3] / 255.0f, ao = e + f * (1 - e);
      Rgba8 want{};
      for (int c = 0; c < 3; ++c) want[c] = ao > 0 ? round_byte((e * l[c] + f * b[c] * (1 - e)) / ao) : 0;
      want[3] = round_byte(ao * 255.0f);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + std::ptrdiff_t(i * 4)))
          << "opacity " << opacity << " pixel " << i;
    }
  }
}

Bytes solid(std::uint32_t w, std::uint32_t h, Rgba8 px) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = px[i % 4];
  return b;
}

TEST(CompositeLayerCpu, NormalShortcutsAndForms) {
  const Bytes base = solid(2, 2, {10, 20, 30, 255});
  // An alpha of 128 over an opaque base makes a blend differ from a plain replacement, which the
  // cases below rely on.
  const Bytes layer = solid(2, 2, {200, 100, 50, 128});
  // Absent or exact "normal" at full opacity: the layer is its own result.
  for (const std::optional<std::string>& mode : {std::optional<std::string>{}, std::optional<std::string>{"normal"}}) {
    auto r = composite_layer_cpu(base, 2, 2, layer, 2, 2, 1, mode, false, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->pixels, layer);
  }
  // "Normal" is unknown: blended over the base, not a replacement.
  auto capital = composite_layer_cpu(base, 2, 2, layer, 2, 2, 1, "Normal", false, std::nullopt);
  ASSERT_TRUE(capital.ok());
  EXPECT_EQ(capital->pixels, blend_images(base, layer, "normal", 1));
  EXPECT_NE(capital->pixels, layer);
  // Force-over blends even at full opacity.
  auto forced = composite_layer_cpu(base, 2, 2, layer, 2, 2, 1, std::nullopt, true, std::nullopt);
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(forced->pixels, composite_normal_bytes(base, layer, 1));
  // Clear layer at half opacity keeps the base; over a clear base it keeps its colour at half alpha.
  auto clear =
      composite_layer_cpu(base, 2, 2, solid(2, 2, {1, 2, 3, 0}), 2, 2, 0.5f, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(clear.ok());
  EXPECT_EQ(clear->pixels, base);
  auto half = composite_layer_cpu(solid(2, 2, {0, 0, 0, 0}), 2, 2, solid(2, 2, {200, 100, 50, 201}), 2, 2, 0.5f,
                                  std::nullopt, false, std::nullopt);
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half->pixels, solid(2, 2, {200, 100, 50, 101}));  // round(100.5) away from zero
}

// A mask read by the composite gives the bytes of the layer's alpha multiplied first, in every
// mode, inverted or not, with the mask's own colours ignored; the sweep's odd length leaves a tail
// past the widest lanes. Normal at full opacity is blended, not the layer itself.
TEST(CompositeLayerCpu, AMaskReadAsItGoesIsTheAlphaMultipliedFirst) {
  const auto [base, over] = pixel_sweep();
  const std::size_t pixels = base.size() / 4;
  Bytes picture(pixels * 4);
  // The shifted term moves the pattern on every 512 bytes, so the mask does not simply repeat
  // along the image.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i * 37 + (i >> 9));
  for (const bool invert : {false, true})
    for (const std::optional<std::string>& mode : {std::optional<std::string>{}, std::optional<std::string>{"screen"},
                                                   std::optional<std::string>{"color_burn"}})
      for (float opacity : {1.0f, 0.6f}) {
        // The sweep's upper image is three pixels longer than its base, so it is cut to the size
        // given to the composite.
        Bytes multiplied(over.begin(), over.begin() + std::ptrdiff_t(pixels * 4));
        for (std::size_t i = 0; i < pixels; ++i) {
          const unsigned m = invert ? 255 - picture[i * 4 + 3] : picture[i * 4 + 3];
          // Adding 127 before the division rounds to the nearest byte: 100 * 201 = 20100 gives 79,
          // where plain division would give 78.
          multiplied[i * 4 + 3] = std::uint8_t((m * multiplied[i * 4 + 3] + 127) / 255);
        }
        const auto ask = [&](const Bytes& layer, RgbaAlphaMask mask) {
          auto r = composite_layer_cpu(base, std::uint32_t(pixels), 1, layer, std::uint32_t(pixels), 1, opacity, mode,
                                       false, std::nullopt, mask);
          EXPECT_TRUE(r.ok());
          return r.ok() ? r->pixels : Bytes{};
        };
        // With no mask, no mode and full opacity the composite would return the layer itself, so
        // there the expected bytes come straight from the normal blend.
        const Bytes want = mode || opacity < 1 ? ask(multiplied, {}) : composite_normal_bytes(base, multiplied, 1);
        EXPECT_EQ(ask(Bytes(over.begin(), over.begin() + std::ptrdiff_t(pixels * 4)), {picture.data(), invert}), want)
            << mode.value_or("none") << " opacity " << opacity << (invert ? " inverted" : "");
      }
}

TEST(CompositeLayerCpu, ChannelOpacityGatesTowardsTheBase) {
  const Bytes base = solid(2, 2, {10, 20, 30, 40});
  const Bytes layer = solid(2, 2, {200, 100, 50, 255});
  // The last gate is alpha: at 0 it keeps the base's 40, while the colours, at 1, take the blended
  // values in full.
  auto r = composite_layer_cpu(base, 2, 2, layer, 2, 2, 1, "multiply", false, document::ChannelOpacity{1, 1, 1, 0});
  ASSERT_TRUE(r.ok());
  const Bytes blended = blend_images(base, layer, "multiply", 1);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r->pixels[i * 4 + 3], 40);
    EXPECT_EQ(r->pixels[i * 4], blended[i * 4]);
  }
  // Gates are held to 0 to 1 and mix from base to result: red is halfway between 10 and 200, so
  // 105; 2 counts as 1 and gives 100; -1 counts as 0 and keeps 30. They apply even where the layer
  // would otherwise be returned as it is.
  auto half =
      composite_layer_cpu(base, 2, 2, layer, 2, 2, 1, std::nullopt, false, document::ChannelOpacity{0.5f, 2, -1, 1});
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half->pixels, solid(2, 2, {105, 100, 30, 255}));
}

// The result takes the layer's size, not the base's. At full opacity the base is not needed; below
// that it is brought to 100 by 100 first and then blended.
TEST(CompositeLayerCpu, SizeChanges) {
  const Bytes big = solid(200, 200, {0, 0, 255, 255});
  const Bytes small = solid(100, 100, {255, 0, 0, 255});
  auto same = composite_layer_cpu(big, 200, 200, small, 100, 100, 1, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->pixels, small);
  EXPECT_EQ(same->width, 100u);
  auto mixed = composite_layer_cpu(big, 200, 200, small, 100, 100, 0.99f, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(mixed.ok());
  ASSERT_EQ(mixed->pixels.size(), 100u * 100 * 4);
  // A flat blue base stays flat blue through the resampler, so every pixel is the same mix.
  EXPECT_EQ(mixed->pixels, composite_normal_bytes(solid(100, 100, {0, 0, 255, 255}), small, 0.99f));

  // Ten bytes cannot hold a 2 by 2 image, which needs 16. The sizes differ and opacity is below 1,
  // so the base has to be read for resizing, and that is where the error arises.
  Bytes short_base(10, 7);
  auto bad =
      composite_layer_cpu(short_base, 2, 2, solid(3, 3, {1, 1, 1, 255}), 3, 3, 0.5f, std::nullopt, false, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Composite: failed to read base image data");
}

// The text for an id has to lead back to the same id for all twelve modes, and an id outside the
// table reads as normal.
TEST(BlendModeText, MapsIdsBack) {
  for (std::uint32_t id = 0; id < 12; ++id) {
    EXPECT_EQ(document::blend_mode_id(std::string(blend_mode_text(id))), id);
  }
  EXPECT_EQ(blend_mode_text(99), "normal");
}

}  // namespace
}  // namespace qv
