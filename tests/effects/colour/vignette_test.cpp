/*
 * Tests the vignette in two steps: first how its parameters are read from JSON, then what it does
 * to pixels. For the second, a plain double precision model computes the expected picture, and the
 * effect's output must match it within one step per byte. Size errors and extreme aspect values
 * are checked last.
 */
#include "effects/colour/vignette.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Nine members in array order, so the ten-element array built from this text below is one too
// long.
const std::string kVignetteDefaults =
    R"({"amount":0.6,"radius":50.0,"radiusUnit":"%","softness":0.7,"vignetteShape":"circle","colour":[0,0,0,255],)"
    R"("centerX":0.5,"centerY":0.5,"aspectBias":0.0})";

// Colour components are strict: 256 is an error, not clamped to 255, and all four must be given.
TEST(VignetteParameters, ReadsAsGiven) {
  run_rows<VignetteParameters>({
      reads("{}", AllContexts, kVignetteDefaults),
      reads("[]", AllContexts, kVignetteDefaults),
      reads(R"({"Amount":0.1})", AllContexts, kVignetteDefaults),
      // The shape and the colour stand between the softness and the centre in the array form.
      reads(R"([1,40,"px",0.2,"square",[255,255,255,128],0.25])", AllContexts,
            with(kVignetteDefaults, {{"amount", "1.0"},
                                     {"radius", "40.0"},
                                     {"radiusUnit", R"("px")"},
                                     {"softness", "0.2"},
                                     {"vignetteShape", R"("square")"},
                                     {"colour", "[255,255,255,128]"},
                                     {"centerX", "0.25"}})),
      fails(as_array(kVignetteDefaults, "0"), FromValue, "invalid length 10, expected fewer elements in array"),
      fails(R"({"colour":[0,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"colour":[0,0,0,256]})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"colour":"#000000"})", FromTree, R"(invalid type: string "#000000", expected an array of length 4)"),
      fails(R"({"vignetteShape":null})", FromTree, "invalid type: null, expected a string"),
      fails("null", FromTree, "invalid type: null, expected struct VignetteParameters"),
  });
}

// The shape and blend written out plainly in double precision.
Bytes expected_vignette(const Bytes& in, int w, int h, double amount, double radius_pct, double softness, bool rect,
                        std::array<int, 4> colour) {
  // The half sizes and the radius have lower bounds so that the divisions below never meet zero.
  const double hw = std::max(w * 0.5, 1.0), hh = std::max(h * 0.5, 1.0);
  const double r = std::max(radius_pct * std::hypot(w, h) / 100, 0.001);
  // Scales the half sizes so that the shape keeps the picture's proportions. For 17 by 9 at 50
  // percent, r is about 9.62 and half the half-diagonal 4.81, so k is 2, rx 17 and ry 9.
  const double k = r / std::max(std::hypot(hw, hh) / 2, 1.0), rx = hw * k, ry = hh * k, inner = 1 - softness;
  Bytes out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Adding 0.5 measures from the pixel's centre.
      const double nx = (x + 0.5 - w * 0.5) / rx, ny = (y + 0.5 - h * 0.5) / ry;
      const double d = rect ? std::max(std::abs(nx), std::abs(ny)) : std::hypot(nx, ny);
      // With softness 0, inner is 1 and the ramp would divide by zero, so a hard step at distance
      // 1 is used instead.
      double m = d >= 1 ? 1 : 0;
      if (inner < 1) {
        const double t = std::clamp((d - inner) / (1 - inner), 0.0, 1.0);
        m = t * t * (3 - 2 * t);
      }
      for (int c = 0; c < 4; ++c) {
        const std::size_t i = (std::size_t(y) * w + x) * 4 + c;
        // Alpha is blended like the colours, towards colour[3].
        out[i] = std::uint8_t(std::clamp(std::round((1 - m * amount) * in[i] + m * amount * colour[c]), 0.0, 255.0));
      }
    }
  return out;
}

TEST(VignetteEffect, FollowsItsShapeAndBlend) {
  const int w = 17, h = 9;
  Bytes in(std::size_t(w) * h * 4);
  // The values wrap at 256, giving varied bytes in all four channels.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 29 + 7);
  // Uses EXPECT because ASSERT needs a function that returns void.
  const auto run = [&](const char* text) {
    auto p = vignette_parameters_from_value(json::parse(text).value());
    EXPECT_TRUE(p.ok()) << text;
    auto out = run_vignette_effect(in, w, h, *p);
    EXPECT_TRUE(out.ok()) << text;
    return *out;
  };
  const auto close = [](const Bytes& a, const Bytes& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 1) << what << " byte " << i;
  };
  close(run("{}"), expected_vignette(in, w, h, 0.6, 50, 0.7, false, {0, 0, 0, 255}), "defaults");
  // The model does not clamp the amount, so the given 2 is compared with 1, the most the effect
  // applies.
  close(run(R"({"vignetteShape":"rect","softness":0,"amount":2,"radius":30,"colour":[255,0,10,0]})"),
        expected_vignette(in, w, h, 1, 30, 0, true, {255, 0, 10, 0}), "hard rectangle");
  close(run(R"({"vignetteShape":"Rect","radius":40})"),
        expected_vignette(in, w, h, 0.6, 40, 0.7, false, {0, 0, 0, 255}), "a capital letter is the ellipse");
  // With no amount the picture must come back exactly, without the tolerance.
  EXPECT_EQ(run(R"({"amount":0})"), in);
  VignetteParameters p;
  EXPECT_EQ(run_vignette_effect(Bytes(8), 3, 1, p).error(), "Vignette: image size mismatch (8 vs 12)");
  // A bias of 1 narrows rx to a small floor, 0.1 for a width of 100, and -3 does the same to ry,
  // 0.05 for a height of 50, so neither radius reaches zero or turns negative.
  p.aspectBias = 1;
  EXPECT_NEAR(vignette_geometry(p, 100, 50).rx, 100 * 0.001, 1e-4);
  p.aspectBias = -3;
  EXPECT_NEAR(vignette_geometry(p, 100, 50).ry, 50 * 0.001, 1e-4);
}

}  // namespace
}  // namespace qv::effects
