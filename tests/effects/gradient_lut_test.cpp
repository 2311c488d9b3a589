#include "effects/gradient_lut.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/hex_color.hpp"
#include "effects/named_palettes.hpp"

namespace qv::effects {
namespace {

using Rgba = std::array<float, 4>;

ColorStop stop(float position, std::string color, std::optional<float> alpha = {},
               std::optional<std::string> interp = {}) {
  return {position, std::move(color), alpha, std::move(interp)};
}

std::array<int, 4> bytes(std::uint32_t entry) {
  return {int(entry & 0xff), int(entry >> 8 & 0xff), int(entry >> 16 & 0xff), int(entry >> 24)};
}

TEST(GradientColours, ColourTextsReadLeniently) {
  const struct {
    std::string text;
    Rgba rgba;
  } cases[] = {
      {"  ##FF000080\t", {1, 0, 0, 128 / 255.0f}},
      {"\xC2\xA0#00ff00\xE3\x80\x80", {0, 1, 0, 1}},  // no-break and ideographic spaces around
      {"00ff00", {0, 1, 0, 1}},
      {"#fff", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
      {"#GG0000", {0, 0, 0, 1}},
      {"#ff00001", {0, 0, 0, 1}},
      {"#ff00\xC3\xA9", {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    const Rgba got = parse_hex_color_rgba_or_black(c.text);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], c.rgba[k]) << c.text << " component " << k;
  }
}

TEST(GradientColours, StopsAreNormalisedAndSortedStably) {
  const std::vector<GradientStop> one = normalize_color_stops(std::vector{stop(0.3f, "#ff0000")});
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].position, 0);
  EXPECT_EQ(one[0].red + one[0].green + one[0].blue, 0);
  EXPECT_EQ(one[1].position, 1);
  EXPECT_EQ(one[1].red + one[1].green + one[1].blue, 3);
  EXPECT_EQ(normalize_color_stops({}).size(), 2u);

  const std::vector<GradientStop> s =
      normalize_color_stops(std::vector{stop(1.5f, "#0000ff", 2.0f), stop(0.5f, "#ff0000ff", 0.5f, "step"),
                                        stop(0.5f, "#00ff0080", {}, "Linear"), stop(-1, "#ffffff", {}, "ease_out")});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].position, 0);
  EXPECT_EQ(s[0].interpolation, StopInterpolation::EaseOut);
  EXPECT_EQ(s[1].red, 1);  // equal positions keep their order
  EXPECT_EQ(s[1].alpha, 0.5f);
  EXPECT_EQ(s[1].interpolation, StopInterpolation::Step);
  EXPECT_EQ(s[2].green, 1);
  EXPECT_FLOAT_EQ(s[2].alpha, 128 / 255.0f);
  EXPECT_EQ(s[2].interpolation, StopInterpolation::Smoothed);  // names match exactly
  EXPECT_EQ(s[3].position, 1);
  EXPECT_EQ(s[3].alpha, 1);
}

TEST(GradientColours, SamplingFollowsSegmentsAndSpaces) {
  // A hard edge at 0.5: the first of the equal stops at the position, the second just above,
  // and the last stop at the end.
  const auto edge = normalize_color_stops(std::vector{stop(0, "#000000", {}, "linear"), stop(0.5f, "#ff0000"),
                                                      stop(0.5f, "#00ff00", {}, "linear"), stop(1, "#0000ff")});
  EXPECT_EQ(sample_gradient_color(edge, GradientColorSpace::Rgb, 0.5f, 1)[0], 1);
  EXPECT_NEAR(sample_gradient_color(edge, GradientColorSpace::Rgb, 0.5001f, 1)[1], 1, 1e-3);
  EXPECT_EQ(sample_gradient_color(edge, GradientColorSpace::Rgb, 0.5001f, 1)[0], 0);
  EXPECT_EQ(sample_gradient_color(edge, GradientColorSpace::Rgb, 1, 1)[2], 1);

  const auto step = normalize_color_stops(std::vector{stop(0, "#ff0000", {}, "step"), stop(0.5f, "#0000ff")});
  EXPECT_EQ(sample_gradient_color(step, GradientColorSpace::Rgb, 0.4999f, 1)[0], 1);
  EXPECT_EQ(sample_gradient_color(step, GradientColorSpace::Rgb, 0.5f, 1)[2], 1);

  // Weights of each kind at u = 0.25 (black to white, read on red).
  const struct {
    const char* interp;
    float smoothing, weight;
  } weights[] = {{"linear", 0, 0.25f},    {"smooth", 0, 0.15625f}, {"easeIn", 0, 0.0625f},
                 {"easeOut", 0, 0.4375f}, {"ease_in", 0, 0.0625f}, {nullptr, 1, 0.25f},
                 {nullptr, 0, 0},         {nullptr, 0.5f, 0},      {"smoothed?", 0.8f, 0.1875f}};
  for (const auto& w : weights) {
    std::optional<std::string> interp;
    if (w.interp) interp = w.interp;
    const auto stops = normalize_color_stops(std::vector{stop(0, "#000000", {}, interp), stop(1, "#ffffff")});
    EXPECT_NEAR(sample_gradient_color(stops, GradientColorSpace::Rgb, 0.25f, w.smoothing)[0], w.weight, 1e-6)
        << (w.interp ? w.interp : "smoothed") << " at smoothing " << w.smoothing;
  }

  // HSL goes the short way round: red to blue passes magenta, not green.
  const auto red_blue = normalize_color_stops(std::vector{stop(0, "#ff0000", {}, "linear"), stop(1, "#0000ff")});
  const Rgba mid = sample_gradient_color(red_blue, GradientColorSpace::Hsl, 0.5f, 1);
  EXPECT_NEAR(mid[0], 1, 1e-5);
  EXPECT_NEAR(mid[1], 0, 1e-5);
  EXPECT_NEAR(mid[2], 1, 1e-5);
  // Oklab half way between black and white: L 0.5, so linear 0.125, about 0.3886 encoded.
  const auto grey = normalize_color_stops(std::vector{stop(0, "#000000", {}, "linear"), stop(1, "#ffffff")});
  EXPECT_NEAR(sample_gradient_color(grey, GradientColorSpace::Oklab, 0.5f, 1)[1], 0.38857, 2e-4);
  const auto lab = srgb_to_oklab(1, 1, 1);
  EXPECT_NEAR(lab[0], 1, 1e-4);
  EXPECT_NEAR(lab[1], 0, 1e-4);
}

TEST(GradientColours, TablesFollowTheLoopModes) {
  const auto ramp = normalize_color_stops(std::vector{stop(0, "#000000", {}, "linear"), stop(1, "#ffffff")});
  const GradientLut plain = build_lut(ramp, {});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes(plain[i]), (std::array<int, 4>{i, i, i, 255})) << i;

  GradientLutOptions repeat{.loop_mode = GradientLoopMode::Repeat};
  const GradientLut r = build_lut(ramp, repeat);
  EXPECT_EQ(bytes(r[254])[0], 254);
  EXPECT_EQ(bytes(r[255])[0], 0);  // wraps to the colour at 0

  const GradientLut m = build_lut(ramp, {.cycles = 2, .loop_mode = GradientLoopMode::Mirror});
  EXPECT_EQ(bytes(m[0])[0], 0);
  EXPECT_GE(bytes(m[127])[0], 253);
  EXPECT_GE(bytes(m[128])[0], 253);
  EXPECT_EQ(bytes(m[255])[0], 0);
  EXPECT_EQ(bytes(m[64])[0], bytes(m[191])[0]);

  // Clamp ignores cycles; with an offset of 0.5 everything from u = 0.5 on is the last colour.
  const GradientLut c = build_lut(ramp, {.cycles = 3, .offset = 0.5f});
  EXPECT_EQ(bytes(c[0])[0], 128);
  for (int i = 128; i < 256; ++i) EXPECT_EQ(bytes(c[i])[0], 255) << i;

  // The default pair at smoothing 0: black below the middle, white above.
  const GradientLut hard = build_lut(normalize_color_stops({}), {.smoothing = 0});
  EXPECT_EQ(bytes(hard[127])[0], 0);
  EXPECT_EQ(bytes(hard[128])[0], 255);

  // Alpha travels in the table; the cache gives the table it would build.
  const auto fade = normalize_color_stops(std::vector{stop(0, "#ff000000", {}, "linear"), stop(1, "#ff0000ff")});
  EXPECT_EQ(bytes(build_lut(fade, {})[51]), (std::array<int, 4>{255, 0, 0, 51}));
  for (auto options : {GradientLutOptions{}, repeat, GradientLutOptions{.color_space = GradientColorSpace::Hsl}})
    EXPECT_EQ(cached_gradient_lut(fade, options), build_lut(fade, options));
}

TEST(NamedPalettes, NamesMatchExactly) {
  EXPECT_TRUE(named_palette_colors("gameboy"));
  EXPECT_FALSE(named_palette_colors("Gameboy"));
  EXPECT_FALSE(named_palette_colors("gameboy "));
  EXPECT_FALSE(gradient_preset_stops("custom"));
  EXPECT_FALSE(gradient_preset_stops("gameboy"));
  EXPECT_FALSE(named_palette_colors("viridis"));

  const auto apple = named_palette_colors("appleII").value();
  ASSERT_EQ(apple.size(), 16u);
  EXPECT_EQ(apple[5], (Rgb8{0x80, 0x80, 0x80}));
  EXPECT_EQ(apple[10], (Rgb8{0x80, 0x80, 0x80}));
  EXPECT_EQ(named_palette_colors("nes")->size(), 55u);
  EXPECT_EQ(named_palette_colors("zxSpectrum")->size(), 15u);
  EXPECT_EQ(named_palette_colors("risoPinkBlack")->back(), (Rgb8{0, 0, 0}));

  const auto nes = named_palette_stops("nes").value();
  EXPECT_FLOAT_EQ(nes[1].position, 1.0f / 55);
  EXPECT_EQ(nes[1].interpolation, StopInterpolation::Step);
}

TEST(NamedPalettes, PalettesBecomeEqualBands) {
  const GradientLut lut = build_lut(named_palette_stops("cgaCyan").value(), {.smoothing = 0.3f});
  const auto band = [](int i) {
    const float u = float(i) / 255;
    return u < 0.25f ? 0x000000 : u < 0.5f ? 0xffff55 : u < 0.75f ? 0xff55ff : 0xffffff;  // 0xBBGGRR
  };
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], 0xff000000u | std::uint32_t(band(i))) << i;
}

TEST(NamedPalettes, PresetsHoldTheirStops) {
  const auto duotone = gradient_preset_stops("duotone").value();
  const auto mono = gradient_preset_stops("frequencyMono").value();
  ASSERT_EQ(duotone.size(), 2u);
  EXPECT_EQ(build_lut(duotone, {}), build_lut(mono, {}));

  const auto turbo = gradient_preset_stops("turbo").value();
  ASSERT_EQ(turbo.size(), 9u);
  EXPECT_FLOAT_EQ(turbo[0].red, 0.18995f);
  EXPECT_FLOAT_EQ(turbo[8].blue, 0.01055f);
  const auto ember = gradient_preset_stops("frequencyEmber").value();
  EXPECT_EQ(ember[1].position, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(ember[1].red, 0xe6 / 255.0f);
  const auto wine = gradient_preset_stops("wine").value();
  EXPECT_FLOAT_EQ(wine.back().red, 0xd6 / 255.0f);
  for (const auto& s : wine) {
    EXPECT_EQ(s.alpha, 1);
    EXPECT_EQ(s.interpolation, StopInterpolation::Smoothed);
  }

  // A preset field's gradient: a preset, else a palette's bands, else the record's own stops.
  const std::vector own{stop(0, "#ff0000"), stop(1, "#00ff00")};
  EXPECT_EQ(resolve_named_gradient("magma", own).size(), 9u);
  EXPECT_EQ(resolve_named_gradient("gameboy", own).size(), 4u);
  EXPECT_EQ(resolve_named_gradient("custom", own)[0].red, 1);
  EXPECT_EQ(resolve_named_gradient("nothing", {}).size(), 2u);
}

}  // namespace
}  // namespace qv::effects
