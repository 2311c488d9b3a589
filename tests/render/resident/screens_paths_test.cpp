// The screens chain on the CPU dispatcher's GPU lane and on the resident path: stages whose
// rules are short are checked against bytes computed here; every device agrees across paths,
// hands the input back at intensity 0 and survives the canvas extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

Bytes picture(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &px[(std::size_t(y) * w + x) * 4];
      q[0] = std::uint8_t((x * 37 + y * 11) % 256), q[1] = std::uint8_t((x * 5 + y * 29) % 256);
      q[2] = std::uint8_t(x % 3 == 0 ? 240 : 20), q[3] = std::uint8_t(x == 1 && y == 2 ? 0 : 200 + x % 50);
    }
  return px;
}

Result<Bytes> screens_paths_on_cpu_lane(const json::Value& parameters, const Bytes& input, std::uint32_t w,
                                        std::uint32_t h) {
  auto out = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = "screens", .pixels = input, .width = w, .height = h, .parameters = parameters, .effect_id = "e"});
  if (!out.ok()) return Err{out.error()};
  return std::move(out->pixels);
}

Result<Bytes> screens_paths_resident(const json::Value& parameters, const Bytes& input, std::uint32_t w,
                                     std::uint32_t h) {
  return testing::resident_effect_bytes("screens", parameters, input, w, h);
}

int screens_paths_worst(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

std::uint8_t byte(double v) { return std::uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// A tube with nothing but vignette, scanlines of the plain device, and signal ghosting alone:
// each against its own rule.
TEST_F(GpuTest, ScreensStagesFollowTheirRules) {
  const std::uint32_t w = 21, h = 13;
  const Bytes input = picture(w, h);
  const auto px = [&](int x, int y, int c) { return double(input[(std::size_t(y) * w + x) * 4 + c]); };
  struct Case {
    const char* params;
    std::function<double(int x, int y, int c)> rule;
  } cases[] = {
      {R"({"curvature":0,"cornerRadius":0,"maskStrength":0,"scanlineIntensity":0,"bloom":0,"signalNoise":0,)"
       R"("vignette":0.8})",
       [&](int x, int y, int c) {
         if (c == 3) return px(x, y, c);
         const double u = (x + 0.5) / w * 2 - 1, v = (y + 0.5) / h * 2 - 1, r = std::min(std::hypot(u, v), 1.0);
         return px(x, y, c) * (1 - 0.8 * r * r);
       }},
      {R"({"effectType":"scanlines","scanlineSpacing":5,"scanlineIntensity":0.6,"beamWidth":0.4,"bloom":0,)"
       R"("signalNoise":0})",
       [&](int x, int y, int c) {
         if (c == 3) return px(x, y, c);
         const double d = std::abs(std::fmod(y / 5.0, 1.0) - 0.5) * 2;
         return px(x, y, c) * (0.4 + 0.6 * std::exp(-d * d / 0.16));
       }},
      {R"({"effectType":"ntsc","compositeBleed":0,"dotCrawl":0,"chromaCrosstalk":0,"ringing":0.2,"ghosting":0.5,)"
       R"("ghostDelay":3,"ghostDelayUnit":"px","signalNoise":0})",
       [&](int x, int y, int c) {
         const auto at = [&](int i) { return px(std::clamp(i, 0, int(w) - 1), y, c); };
         if (c == 3) return at(x);
         return at(x) + 0.45 * 0.5 * at(x - 3) + 1.5 * 0.2 * (at(x) - 0.5 * (at(x - 1) + at(x + 1)));
       }},
  };
  for (const Case& c : cases) {
    Bytes expected(input.size());
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int ch = 0; ch < 4; ++ch) expected[(std::size_t(y) * w + x) * 4 + ch] = byte(c.rule(int(x), int(y), ch));
    const json::Value parameters = json::parse(c.params).value();
    auto lane = screens_paths_on_cpu_lane(parameters, input, w, h);
    ASSERT_TRUE(lane.ok()) << c.params << ": " << lane.error();
    EXPECT_LE(screens_paths_worst(*lane, expected), 1) << c.params;
    auto gpu = screens_paths_resident(parameters, input, w, h);
    ASSERT_TRUE(gpu.ok()) << c.params << ": " << gpu.error();
    EXPECT_LE(screens_paths_worst(*gpu, expected), 1) << c.params << " resident";
  }
}

TEST_F(GpuTest, ScreensDevicesAgreeAcrossPathsAndIntensityZeroKeepsTheInput) {
  const std::uint32_t w = 37, h = 29;
  const Bytes input = picture(w, h);
  for (const char* device : {"crt", "ntsc", "vhs", "led_lcd", "scanlines"})
    for (const char* extra :
         {"", R"(,"maskType":"shadow","persistence":0.5,"glare":0.4,"panelType":"lcd","maskMoireDepth":0.5)",
          R"(,"maskType":"quad_pills","chromaMoireStrength":0.8,"emitterShape":"square","tapePhase":0.3)"}) {
      const std::string text = std::string(R"({"effectType":")") + device + "\"" + extra;
      const json::Value on = json::parse(text + "}").value();
      auto lane = screens_paths_on_cpu_lane(on, input, w, h);
      ASSERT_TRUE(lane.ok()) << text << ": " << lane.error();
      auto gpu = screens_paths_resident(on, input, w, h);
      ASSERT_TRUE(gpu.ok()) << text << ": " << gpu.error();
      EXPECT_EQ(screens_paths_worst(*lane, *gpu), 0) << text;
      EXPECT_GT(screens_paths_worst(*lane, input), 0) << text << " changes the picture";
      const json::Value off = json::parse(text + R"(,"intensity":0})").value();
      auto kept = screens_paths_on_cpu_lane(off, input, w, h);
      ASSERT_TRUE(kept.ok()) << text << ": " << kept.error();
      EXPECT_EQ(screens_paths_worst(*kept, input), 0) << text << " at intensity 0";
    }
}

// A grey picture under the tube: the phosphor mask shows as a regular grille, never as dark or
// coloured columns where a point sample caught a lane's edge, and a triad finer than a pixel
// averages to grey. "{}" is every default at this size (a triad of 0.24 px, held at 1 px); 5.4 px
// is the default triad (0.5 % of the shorter side) of a 1080-line picture.
TEST_F(GpuTest, ScreensTubeMaskShowsNoColumnNoise) {
  const std::uint32_t w = 64, h = 48;
  const Bytes grey = [&] {
    Bytes px(std::size_t(w) * h * 4, 128);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
  }();
  struct Case {
    const char* params;
    bool grey;  // the triad is finer than a pixel
  } cases[] = {
      {"{}", true},
      {R"({"maskPitch":5.4,"maskPitchUnit":"px"})", false},
      {R"({"maskPitch":4.2,"maskPitchUnit":"px"})", false},
      {R"({"maskPitch":2.5,"maskPitchUnit":"px","maskType":"slot_mask"})", false},
      {R"({"maskPitch":3.3,"maskPitchUnit":"px","maskType":"shadow_mask"})", false},
  };
  for (const Case& c : cases) {
    auto out = screens_paths_resident(json::parse(c.params).value(), grey, w, h);
    ASSERT_TRUE(out.ok()) << c.params << ": " << out.error();
    // Each column's light and colour over the middle rows: the signal noise averages out and the
    // scanlines are the same in every column; the vignette barely changes across the middle.
    std::vector<double> light(w, 0), tint(w, 0);
    for (std::uint32_t y = h / 2 - 8; y < h / 2 + 8; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* q = &(*out)[(std::size_t(y) * w + x) * 4];
        light[x] += (q[0] + q[1] + q[2]) / 16.0;
        tint[x] += (std::abs(q[0] - q[1]) + std::abs(q[1] - q[2])) / 16.0;
      }
    double mean = 0, darkest = 1e9, most_tint = 0;
    for (std::uint32_t x = 16; x + 16 < w; ++x) {
      mean += light[x] / double(w - 32);
      darkest = std::min(darkest, light[x]);
      most_tint = std::max(most_tint, tint[x]);
    }
    EXPECT_GE(mean, 0.6 * 3 * 128) << c.params << ": the mask keeps the picture's light";
    EXPECT_GE(darkest, 0.55 * mean) << c.params << ": no dark column";
    if (c.grey) EXPECT_LE(most_tint, 4) << c.params << ": a triad inside a pixel is grey";
  }
}

TEST_F(GpuTest, ScreensRunsAtTheCanvasExtremes) {
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{8000u, 8u}, std::pair{2u, 300u}}) {
    const Bytes input = picture(w, h);
    for (const char* device : {"crt", "ntsc", "vhs", "led_lcd", "scanlines"}) {
      const json::Value parameters =
          json::parse(std::string(R"({"effectType":")") + device + R"(","bloomRadius":90,"maskPitch":400})").value();
      auto lane = screens_paths_on_cpu_lane(parameters, input, w, h);
      ASSERT_TRUE(lane.ok()) << device << ": " << lane.error();
      auto gpu = screens_paths_resident(parameters, input, w, h);
      ASSERT_TRUE(gpu.ok()) << device << ": " << gpu.error();
      EXPECT_EQ(screens_paths_worst(*lane, *gpu), 0) << device << " " << w << "x" << h;
    }
  }
}

}  // namespace
}  // namespace qv
