// The halftone screen on the GPU: ink coverage of flat grey patches, the plates and the entry's
// texts. Skips where there is no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/texture_print/halftone.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/plan_types.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

HalftoneParameters halftone_screen_params(std::string_view text) {
  return std::move(halftone_parameters_from_value(std::move(json::parse(text)).value())).value();
}

Bytes flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return px;
}

Result<Bytes> screen(const gpu::HalftoneParams& p, const Bytes& pixels) {
  return gpu::run_image_pass("halftone", "main", gpu::params_bytes(p), pixels, p.width, p.height);
}

class HalftoneScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gpu::shared_gpu_device().ok() || !gpu::shared_gpu_registry().ok()) GTEST_SKIP() << "no GPU device";
  }
};

// The area each pattern inks equals the darkness asked for where the thresholds invert the
// shape's area: everywhere for line, square and cross, up to the touching dots (ink pi/4) for
// dot and up to half for diamond; darker, their ramps print more than asked.
TEST_F(HalftoneScreen, FlatGreysPrintTheirOwnShareOfInk) {
  const std::uint32_t w = 192, h = 192;
  struct Case {
    const char* pattern;
    std::vector<int> greys;
  } cases[] = {{"line", {38, 89, 128, 166, 217}},
               {"square", {38, 89, 128, 166, 217}},
               {"cross", {38, 89, 128, 166, 217}},
               {"dot", {64, 89, 128, 166, 217}},
               {"diamond", {128, 166, 217}}};
  for (const Case& c : cases)
    for (const char* angle : {"0", "45", "15"})
      for (int grey : c.greys) {
        const char* pattern = c.pattern;
        const HalftoneParameters hp = halftone_screen_params(
            std::string(R"({"dotSizeUnit":"px","dotSize":12,"pattern":")") + pattern + R"(","angle":)" + angle + "}");
        auto out = screen(halftone_gpu_params(hp, w, h),
                          flat(w, h, std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey)));
        ASSERT_TRUE(out.ok()) << out.error();
        double ink = 0;
        for (std::size_t i = 0; i < out->size(); i += 4) ink += 1.0 - (*out)[i] / 255.0;
        ink /= double(w) * h;
        EXPECT_NEAR(ink, 1.0 - grey / 255.0, 0.03) << pattern << " " << angle << " grey " << grey;
      }
}

// The press model: a flat grey inks the share its plate curve and trapping give for that
// darkness (absorption 0 keeps the paper white; overprint 0.7 makes the ink density exactly 1),
// in monochrome and on the black plate of CMYK (full black generation: grey is K alone).
TEST_F(HalftoneScreen, ThePressModelInksWhatItsCoverageRuleGives) {
  const std::uint32_t w = 192, h = 192;
  const auto press = [](double c, double curve, double trapping) {
    const double g = 1.18 + (0.76 - 1.18) * curve;
    const double v = std::clamp(std::pow(std::clamp(c, 0.0, 1.0), g), 0.0, 1.0);
    return std::clamp(v + trapping * v * (1 - v) * 0.32, 0.0, 1.0);
  };
  struct Press {
    float curve, trapping;
  };
  for (const char* mode : {"mono", "cmyk"})
    for (Press pr : {Press{0, 0}, Press{1, 0}, Press{0.5f, 1}})
      for (int grey : {38, 89, 128, 166, 217}) {
        gpu::HalftoneParams hp = halftone_gpu_params(
            halftone_screen_params(
                std::string(R"({"dotSizeUnit":"px","dotSize":12,"pattern":"square","angle":45,"dotGain":0,)") +
                R"("printColorMode":")" + mode + "\"}"),
            w, h);
        hp.enhanced_mode = 1;
        hp.quality_octaves = 2;
        hp.black_generation = 1, hp.ink_limit = 1;
        hp.plate_curve = pr.curve, hp.trapping = pr.trapping;
        hp.overprint = 0.7f, hp.paper_absorption = 0, hp.registration_drift = 0;
        auto out = screen(hp, flat(w, h, std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey)));
        ASSERT_TRUE(out.ok()) << out.error();
        double ink = 0;
        for (std::size_t i = 0; i < out->size(); i += 4) ink += 1.0 - (*out)[i] / 255.0;
        ink /= double(w) * h;
        const double black = std::string(mode) == "cmyk" ? 0.975 : 1.0;  // the black ink's own shade
        EXPECT_NEAR(ink, black * press(1.0 - grey / 255.0, pr.curve, pr.trapping), 0.03)
            << mode << " curve " << pr.curve << " trapping " << pr.trapping << " grey " << grey;
      }
}

TEST_F(HalftoneScreen, PlatesAndAlpha) {
  const std::uint32_t w = 64, h = 48;
  // Pure black in CMYK prints the black plate only: every pixel stays grey (r = g = b).
  gpu::HalftoneParams cmyk =
      halftone_gpu_params(halftone_screen_params(R"({"printColorMode":"cmyk","dotSizeUnit":"px","dotSize":8})"), w, h);
  auto black = screen(cmyk, flat(w, h, 0, 0, 0));
  for (std::size_t i = 0; i < black->size(); i += 4) {
    ASSERT_EQ((*black)[i], (*black)[i + 1]) << i;
    ASSERT_EQ((*black)[i], (*black)[i + 2]) << i;
  }
  // Pure cyan ink darkens red and leaves green and blue nearly paper-white (an empty plate still
  // softens the one pixel at each cell centre).
  auto cyan = screen(cmyk, flat(w, h, 0, 255, 255));
  double red = 0, green = 0;
  for (std::size_t i = 0; i < cyan->size(); i += 4) red += (*cyan)[i], green += (*cyan)[i + 1];
  EXPECT_LT(red / (w * h), 5);
  EXPECT_GT(green / (w * h), 250);
  // Alpha is the source's, 0 included.
  auto clear = screen(halftone_gpu_params(halftone_screen_params("{}"), w, h), flat(w, h, 90, 90, 90, 0));
  for (std::size_t i = 3; i < clear->size(); i += 4) ASSERT_EQ((*clear)[i], 0);
}

TEST(HalftoneEntry, NeedsItsPlanAndChecksTheSize) {
  const Bytes px = flat(4, 4, 1, 2, 3);
  const json::Value none = std::move(json::parse("{}")).value();
  CpuEffectCall call{.effect_type = "texture", .pixels = px, .width = 4, .height = 4, .parameters = none};
  EXPECT_EQ(run_halftone_effect(call, halftone_screen_params("{}")).error(), "Halftone execution plan missing");
  EffectExecutionPlan plan;
  plan.tier_values.octaves = 4;
  call.plan = &plan;
  call.height = 3;
  EXPECT_EQ(run_halftone_effect(call, halftone_screen_params("{}")).error(),
            "halftone input size mismatch: expected 48 bytes (4x3 RGBA), got 64");
  for (auto [w, h] : {std::pair{1u, 1u}, {8000u, 8u}}) {
    const Bytes img = flat(w, h, 100, 150, 200);
    CpuEffectCall c{
        .effect_type = "texture", .pixels = img, .width = w, .height = h, .parameters = none, .plan = &plan};
    auto out = run_halftone_effect(c, halftone_screen_params(R"({"printColorMode":"cmyk","registrationMarks":true})"));
    if (!gpu::shared_gpu_device().ok()) {
      EXPECT_FALSE(out.ok());
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->pixels.size(), img.size());
  }
}

}  // namespace
}  // namespace qv::effects
