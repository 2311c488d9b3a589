#include "effects/select_mask/matte.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "gpu/context.hpp"
#include "gpu/matte_feather.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "json/text.hpp"
#include "utils/float_lanes.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

const std::string kMatteDefaults =
    R"({"effectType":"luma_key","source":"luminance","keyTarget":"shadows","threshold":0.1,"keyColor":"#00ff00",)"
    R"("distanceMode":"rgb","tolerance":0.25,"invert":false,"softness":0.0,"feather":0.0,"featherUnit":"%",)"
    R"("strength":1.0})";

TEST(MatteParameters, Reads) {
  run_rows<MatteParameters>({
      reads("{}", AllContexts, kMatteDefaults),
      reads("[]", AllContexts, kMatteDefaults),
      reads(R"({"effectType":"color_key"})", AllContexts, with(kMatteDefaults, {{"effectType", R"("color_key")"}})),
      // Kept as given: the effect clamps the fractions and falls back on unknown texts.
      reads(R"({"threshold":1.5,"Threshold":0,"source":"r","featherUnit":"px","feather":-2})", AllContexts,
            with(kMatteDefaults,
                 {{"source", R"("r")"}, {"threshold", "1.5"}, {"feather", "-2.0"}, {"featherUnit", R"("px")"}})),
      reads(R"({"threshold":0})", AllContexts, with(kMatteDefaults, {{"threshold", "0.0"}})),
      reads(R"(["color_key","max","highlights",0.5])", AllContexts,
            with(kMatteDefaults, {{"effectType", R"("color_key")"},
                                  {"source", R"("max")"},
                                  {"keyTarget", R"("highlights")"},
                                  {"threshold", "0.5"}})),
      fails(R"({"invert":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"keyColor":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"keyColor":null})", FromText, "invalid type: null, expected a string at line 1 column 16"),
      fails(R"({"threshold":"0.1"})", FromTree, R"(invalid type: string "0.1", expected f32)"),
      fails(R"(["luma_key","luminance","shadows",0.1,"#00ff00","rgb",0.25,false,0,0,"%",1,0])", FromValue,
            "invalid length 13, expected fewer elements in array"),
      fails("3", FromTree, "invalid type: integer `3`, expected struct MatteParameters"),
  });
}

}  // namespace
}  // namespace qv::effects

namespace qv::effects {
namespace {

MatteParameters read(std::string_view text) { return matte_parameters_from_value(json::parse(text).value()).value(); }

TEST(MatteKeys, ResolveTextsUnitsAndRanges) {
  struct Case {
    const char* parameters;
    std::uint32_t channel, target;
    float threshold, feather;
  } cases[] = {
      {R"({"source":"g"})", 4, 0, 0.1f, 0},
      {R"({"source":"green","keyTarget":"highlights"})", 4, 1, 0.1f, 0},
      // Texts are compared exactly: a capital G keys on luminance.
      {R"({"source":"Green","keyTarget":"Highlights","threshold":3})", 0, 0, 1, 0},
      {R"({"source":"min","threshold":-1,"feather":1})", 1, 0, 0, 8},  // 1 % of 800
      {R"({"source":"b","feather":2.5,"featherUnit":"px"})", 5, 0, 0.1f, 2.5f},
      {R"({"feather":-3,"featherUnit":"percent"})", 0, 0, 0.1f, 0},
  };
  for (const auto& c : cases) {
    const LumaKeySpec s = resolve_luma_key_parameters(read(c.parameters), 1000, 800);
    EXPECT_EQ(s.channel, c.channel) << c.parameters;
    EXPECT_EQ(s.target, c.target) << c.parameters;
    EXPECT_FLOAT_EQ(s.threshold, c.threshold) << c.parameters;
    EXPECT_FLOAT_EQ(s.feather, c.feather) << c.parameters;
  }
  const ColorKeySpec key = resolve_matte_parameters(
      read(R"({"keyColor":"##ff8000aa","distanceMode":"chroma","tolerance":2,"invert":true})"), 10, 10);
  EXPECT_EQ(key.key, (std::array<float, 3>{1.0f, 128 / 255.0f, 0}));
  EXPECT_EQ(key.distance_mode, 2u);
  EXPECT_EQ(key.tolerance, 1.0f);
  EXPECT_TRUE(key.invert);
  EXPECT_EQ(resolve_matte_parameters(read(R"({"keyColor":"#ff80"})"), 1, 1).key, (std::array<float, 3>{}));
  EXPECT_EQ(resolve_matte_parameters(read(R"({"distanceMode":"Weighted"})"), 1, 1).distance_mode, 0u);
  EXPECT_EQ(resolve_matte_parameters(read(R"({"distanceMode":"weighted"})"), 1, 1).distance_mode, 1u);
}

TEST(MatteEffect, RefusesBuffersOfTheWrongLength) {
  const MatteParameters p = read("{}");
  EXPECT_EQ(run_matte_effect(Bytes(10), 1, 2, p).error(), "Matte: buffer length 10 is not a multiple of 4");
  EXPECT_EQ(run_matte_effect(Bytes(28), 2, 3, p).error(), "Matte: buffer length 28 does not match 2x3 RGBA (24 bytes)");
  EXPECT_EQ(run_matte_effect(Bytes{1, 2, 3, 4}, 0, 0, p).error(),
            "Matte: buffer length 4 does not match 0x0 RGBA (0 bytes)");
  EXPECT_EQ(run_matte_effect(Bytes{}, 0, 5, p).value(), Bytes{});
}

// The rule written out: keep per pixel, three clamped box passes of 2r + 1 taps each way summed
// tap by tap, then the alpha.
Bytes reference_matte(const Bytes& px, std::uint32_t w, std::uint32_t h, const MatteParameters& p) {
  const MatteKernel k = matte_kernel(p, w, h);
  const auto luma = gpu::per_pixel_block<gpu::LumaKeyParams>(k.params);
  const auto colour = gpu::per_pixel_block<gpu::ColorKeyParams>(k.params);
  std::vector<float> keep(std::size_t(w) * h);
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const gpu::cpu::Rgba c{float(px[i * 4]), float(px[i * 4 + 1]), float(px[i * 4 + 2]), float(px[i * 4 + 3])};
    keep[i] = p.effectType == "color_key" ? gpu::cpu::color_keep(colour, c) : gpu::cpu::luma_keep(luma, c);
  }
  if (k.feather >= 0.5f) {
    const int r = int(std::lround(k.feather));
    auto pass = [&](bool across) {
      std::vector<float> out(keep.size());
      for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); ++x) {
          float sum = 0;
          for (int t = -r; t <= r; ++t) {
            const int sx = across ? std::clamp(x + t, 0, int(w) - 1) : x;
            const int sy = across ? y : std::clamp(y + t, 0, int(h) - 1);
            sum += keep[std::size_t(sy) * w + sx];
          }
          out[std::size_t(y) * w + x] = sum / float(2 * r + 1);
        }
      keep = out;
    };
    for (int i = 0; i < 3; ++i) pass(true), pass(false);
  }
  Bytes out = px;
  for (std::size_t i = 0; i < keep.size(); ++i)
    out[i * 4 + 3] =
        std::uint8_t(std::clamp(float(px[i * 4 + 3]) * (1 - k.strength * (1 - keep[i])) + 0.5f, 0.f, 255.f));
  return out;
}

Bytes gradient(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size() / 4; ++i) {
    px[i * 4] = std::uint8_t(i * 37);
    px[i * 4 + 1] = std::uint8_t(i * 11 + 40);
    px[i * 4 + 2] = std::uint8_t(255 - i * 23);
    px[i * 4 + 3] = std::uint8_t(i % 3 == 0 ? 0 : 255 - i);
  }
  return px;
}

// A few colours repeating in runs and apart: keyed once each, their keep must be each one's own.
Bytes repeating_colours(std::uint32_t w, std::uint32_t h) {
  static const std::uint8_t colours[][4] = {
      {20, 20, 20, 255}, {240, 230, 10, 200}, {90, 160, 210, 255}, {128, 128, 128, 60}, {0, 0, 0, 0}};
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size() / 4; ++i) std::memcpy(&px[i * 4], colours[(i / 7 + i % 3) % 5], 4);
  return px;
}

// On the GPU when a device exists (the test program also runs without one), within one step of
// the rule; colour bytes never change. 70 x 40 spans several of the GPU box pass's runs each way.
TEST(MatteEffect, KeysAndFeathersAlphaOnly) {
  for (const auto& [w, h, px] : {std::tuple{13u, 9u, gradient(13, 9)}, std::tuple{70u, 40u, gradient(70, 40)},
                                 std::tuple{70u, 40u, repeating_colours(70, 40)}}) {
    for (const char* parameters : {
             R"({"threshold":0.4,"softness":0.3})",
             R"({"threshold":0.5,"keyTarget":"highlights","source":"max","feather":0.4,"featherUnit":"px"})",
             R"({"threshold":0.5,"softness":0.2,"feather":2,"featherUnit":"px","strength":0.8})",
             R"({"threshold":0.3,"feather":20,"featherUnit":"%"})",  // 20 % of the shorter side: radius 2 at 13 x 9
             R"({"effectType":"color_key","keyColor":"#20a0d0","tolerance":0.3,"softness":0.2})",
             R"({"effectType":"color_key","keyColor":"#20a0d0","tolerance":0.3,"distanceMode":"weighted",)"
             R"("invert":true,"feather":1.5,"featherUnit":"px"})",
             R"({"threshold":0.3,"feather":40,"featherUnit":"px"})",  // wider than the image
             R"({"threshold":0.6,"strength":0})",
         }) {
      const MatteParameters p = read(parameters);
      auto out = run_matte_effect(px, w, h, p);
      ASSERT_TRUE(out.ok()) << out.error();
      const Bytes want = reference_matte(px, w, h, p);
      int changed = 0;
      for (std::size_t i = 0; i < px.size(); ++i) {
        EXPECT_LE(std::abs(int((*out)[i]) - int(want[i])), i % 4 == 3 ? 1 : 0)
            << parameters << " at " << w << "x" << h << " byte " << i;
        changed += (*out)[i] != px[i];
      }
      if (p.strength > 0) EXPECT_GT(changed, 0) << parameters;
    }
  }
}

// Unfeathered over every colour, the CPU's keys (made a vector of pixels at a time) give exactly
// the rule's alpha. Opaque pixels show each keep at its finest; a hard step (no softness) shows a
// keep that lands on the other side of the threshold. The CPU keys where no GPU is: the effects'
// tests also run with the GPU disabled.
TEST(MatteEffect, CpuLumaKeysEveryColourAsTheRule) {
  if (gpu::shared_gpu_device().ok()) GTEST_SKIP() << "the GPU keys here; this runs with the GPU disabled";
  const std::uint32_t w = 4096, h = 4096;
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    px[std::size_t(i) * 4] = std::uint8_t(i >> 16);
    px[std::size_t(i) * 4 + 1] = std::uint8_t(i >> 8);
    px[std::size_t(i) * 4 + 2] = std::uint8_t(i);
    px[std::size_t(i) * 4 + 3] = 255;
  }
  for (const char* parameters : {
           R"({"threshold":0.4,"softness":0.3})",
           R"({"threshold":0.5})",
           R"({"threshold":0.35,"softness":0.2,"source":"min","keyTarget":"highlights"})",
           R"({"threshold":0.6,"softness":0.5,"source":"max","strength":0.7})",
           R"({"threshold":0.3,"source":"red"})",
           R"({"threshold":0.7,"softness":0.1,"source":"green"})",
           R"({"threshold":0.2,"softness":0.9,"source":"blue","keyTarget":"highlights"})",
       }) {
    const MatteParameters p = read(parameters);
    auto out = run_matte_effect(px, w, h, p);
    ASSERT_TRUE(out.ok()) << out.error();
    const Bytes want = reference_matte(px, w, h, p);
    std::size_t differing = 0;
    for (std::size_t i = 3; i < px.size(); i += 4) differing += (*out)[i] != want[i];
    EXPECT_EQ(differing, 0u) << parameters;
  }
}

// The luma key's FMA lanes divide by 255 as the product with its reciprocal, corrected once:
// the division's own float for every value they meet, each byte and each weighted sum of three.
TEST(MatteEffect, LumaQuotientsBy255AreTheDivisionsForEveryColour) {
  using L = lanes::Lanes<4>;
  std::size_t differing = 0;
  const auto check = [&](L x) {
    const L q = lanes::quotient_of(x, L(255.0f), L(1.0f / 255.0f));
    for (int k = 0; k < 4; ++k)
      differing += std::bit_cast<std::uint32_t>(q.v[k]) != std::bit_cast<std::uint32_t>(x.v[k] / 255.0f);
  };
  for (std::uint32_t rg = 0; rg < 65536; ++rg)
    for (std::uint32_t b = 0; b < 256; b += 4) {
      L sums;
      for (std::uint32_t k = 0; k < 4; ++k)
        sums.v[k] = 0.2126f * float(rg >> 8) + 0.7152f * float(rg & 255) + 0.0722f * float(b + k);
      check(sums);
    }
  for (std::uint32_t v = 0; v < 256; v += 4) check(L::F{float(v), float(v + 1), float(v + 2), float(v + 3)});
  EXPECT_EQ(differing, 0u);
}

// The GPU feather itself, where no CPU fallback can hide a failed pass. 1031 columns take two of
// the column pass's 512-column workgroups, the second partly, and leave the last pair one column;
// heights end runs part way (71 on the unpaired position) and one column or row leaves a pass a
// single line.
TEST(MatteEffect, GpuFeatherMatchesTheRuleAcrossItsWorkgroups) {
  if (!gpu::shared_gpu_device().ok() || !gpu::shared_gpu_registry().ok()) GTEST_SKIP() << "no GPU";
  for (const auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1031, 71}, {1, 45}, {45, 1}}) {
    const Bytes px = gradient(w, h);
    for (const char* parameters : {R"({"threshold":0.4,"softness":0.3,"feather":1,"featherUnit":"px"})",
                                   R"({"threshold":0.4,"softness":0.3,"feather":8,"featherUnit":"px"})",
                                   R"({"threshold":0.4,"softness":0.3,"feather":40,"featherUnit":"px"})",
                                   R"({"effectType":"color_key","keyColor":"#20a0d0","tolerance":0.3,"softness":0.2,)"
                                   R"("feather":8,"featherUnit":"px"})"}) {
      const MatteParameters p = read(parameters);
      const MatteKernel k = matte_kernel(p, w, h);
      auto out = gpu::feather_matte_gpu(k.params, px, k.feather);
      ASSERT_TRUE(out.ok()) << out.error();
      const Bytes want = reference_matte(px, w, h, p);
      int most = 0;
      for (std::size_t i = 0; i < px.size(); ++i) most = std::max(most, std::abs(int((*out)[i]) - int(want[i])));
      EXPECT_LE(most, 1) << parameters << " at " << w << "x" << h;
    }
  }
}

// The CPU feather on its own (the fallback when the GPU fails), also far beyond the GPU's limit;
// 150 columns cross the bands the column passes take at a time, and 97 rows outgrow the rows a
// round keeps at radius 3, so the rows it reuses must not be ones still read.
TEST(MatteEffect, CpuFeatherMatchesTheRuleForAnyRadius) {
  for (const auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{7, 5}, {150, 6}, {9, 97}}) {
    const Bytes px = gradient(w, h);
    for (const char* parameters : {R"({"threshold":0.4,"feather":3,"featherUnit":"px"})",
                                   R"({"threshold":0.4,"feather":0.5,"featherUnit":"px"})",
                                   R"({"threshold":0.4,"feather":60,"featherUnit":"px"})"}) {
      const MatteParameters p = read(parameters);
      const MatteKernel k = matte_kernel(p, w, h);
      const auto luma = gpu::per_pixel_block<gpu::LumaKeyParams>(k.params);
      std::vector<float> keep(std::size_t(w) * h);
      for (std::size_t i = 0; i < keep.size(); ++i)
        keep[i] = gpu::cpu::luma_keep(luma, {float(px[i * 4]), float(px[i * 4 + 1]), float(px[i * 4 + 2]), 0});
      const Bytes out = feather_matte_cpu(px, w, h, keep, k.feather, k.strength);
      const Bytes want = reference_matte(px, w, h, p);
      for (std::size_t i = 0; i < px.size(); ++i)
        EXPECT_LE(std::abs(int(out[i]) - int(want[i])), 1) << parameters << " at " << w << "x" << h << " byte " << i;
    }
  }
  const Bytes px = gradient(7, 5);
  // A radius past the GPU's limit, or not finite, still renders on the CPU.
  EXPECT_FALSE(gpu::matte_feather_radius(5000).ok());
  EXPECT_EQ(gpu::matte_feather_radius(5000).error(), "Matte feather radius 5000 exceeds GPU shader limit");
  EXPECT_EQ(gpu::matte_feather_radius(std::nanf("")).error(), "Matte feather radius must be finite");
  EXPECT_EQ(gpu::matte_feather_radius(0.4f).value(), 0u);
  const Bytes wide = feather_matte_cpu(px, 7, 5, std::vector<float>(35, 0.5f), 1e9f, 1);
  for (std::size_t i = 3; i < px.size(); i += 4) EXPECT_LE(std::abs(int(wide[i]) - int(px[i] / 2)), 1) << i;
  // A finite radius too large to round to a whole number blurs as an infinite one does.
  std::vector<float> keep(35);
  for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = float(i % 4) / 3;
  const float infinite = std::numeric_limits<float>::infinity();
  EXPECT_EQ(feather_matte_cpu(px, 7, 5, keep, 1e30f, 1), feather_matte_cpu(px, 7, 5, keep, infinite, 1));
}

// Each form of the box passes gives the widest one's bytes (where the processor has none wider,
// the same form twice), over shapes whose lines reach the vector steps in groups of eight, of
// four and one by one, and over keeps that are not finite. Against the rule too, so that a fault
// shared by every form shows.
TEST(MatteEffect, CpuFeatherIsTheSameAtEveryLevel) {
  std::uint32_t seed = 1;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{61, 29}, {40, 13}, {7, 45}}) {
    Bytes px(std::size_t(w) * h * 4);
    for (auto& b : px) b = std::uint8_t(next() >> 24);
    std::vector<float> keep(std::size_t(w) * h);
    for (auto& k : keep) k = float(next() >> 8) / float(1 << 24);
    for (const float radius : {1.0f, 3.0f, 12.0f, 100.0f}) {
      const Bytes widest = feather_matte_cpu(px, w, h, keep, radius, 1, FeatherLevel::Avx512);
      for (const auto level : {FeatherLevel::Plain, FeatherLevel::Avx2})
        EXPECT_EQ(feather_matte_cpu(px, w, h, keep, radius, 1, level), widest)
            << w << "x" << h << " radius " << radius << " level " << int(level);
    }
  }
  const std::uint32_t w = 61, h = 29;
  const Bytes px = gradient(w, h);
  const MatteParameters p = read(R"({"threshold":0.4,"softness":0.3,"feather":3,"featherUnit":"px"})");
  const MatteKernel k = matte_kernel(p, w, h);
  const auto luma = gpu::per_pixel_block<gpu::LumaKeyParams>(k.params);
  std::vector<float> keep(std::size_t(w) * h);
  for (std::size_t i = 0; i < keep.size(); ++i)
    keep[i] = gpu::cpu::luma_keep(luma, {float(px[i * 4]), float(px[i * 4 + 1]), float(px[i * 4 + 2]), 0});
  const Bytes want = reference_matte(px, w, h, p);
  for (const auto level : {FeatherLevel::Plain, FeatherLevel::Avx2, FeatherLevel::Avx512}) {
    const Bytes out = feather_matte_cpu(px, w, h, keep, k.feather, k.strength, level);
    for (std::size_t i = 0; i < px.size(); ++i)
      ASSERT_LE(std::abs(int(out[i]) - int(want[i])), 1) << "level " << int(level) << " byte " << i;
  }
  // Keeps that are not finite stay so through every form.
  std::vector<float> odd(std::size_t(w) * h, 0.5f);
  odd[100] = std::numeric_limits<float>::infinity(), odd[900] = std::nanf("");
  const Bytes widest = feather_matte_cpu(px, w, h, odd, 3, 1, FeatherLevel::Avx512);
  for (const auto level : {FeatherLevel::Plain, FeatherLevel::Avx2})
    EXPECT_EQ(feather_matte_cpu(px, w, h, odd, 3, 1, level), widest) << int(level);
}

// Unfeathered, the CPU keys every alpha to the rule's byte for any keep (held to 0..1) and any
// alpha, the colour bytes untouched: 67 x 5 pixels cross a run of the keying and end on a part
// vector, and alphas above 127 need the word's top bit.
TEST(MatteEffect, CpuKeyingAppliesTheRuleToTheByte) {
  const std::uint32_t w = 67, h = 5;
  const Bytes px = gradient(w, h);
  const float keeps[] = {-1.0f, 0.0f, 0.1f, 0.5f, 0.999f, 1.0f, 3.0f, std::numeric_limits<float>::infinity()};
  std::vector<float> keep(std::size_t(w) * h);
  for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = keeps[(i * 5 + i / 9) % 8];
  for (const float strength : {1.0f, 0.7f}) {
    const Bytes out = feather_matte_cpu(px, w, h, keep, 0.4f, strength);
    ASSERT_EQ(out.size(), px.size());
    for (std::size_t i = 0; i < keep.size(); ++i) {
      const float a = float(px[i * 4 + 3]) * (1 - strength * (1 - std::clamp(keep[i], 0.0f, 1.0f))) + 0.5f;
      EXPECT_EQ(out[i * 4 + 3], std::uint8_t(std::clamp(a, 0.0f, 255.0f))) << "pixel " << i << " keep " << keep[i];
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[i * 4 + c], px[i * 4 + c]) << "pixel " << i;
    }
  }
}

}  // namespace
}  // namespace qv::effects
