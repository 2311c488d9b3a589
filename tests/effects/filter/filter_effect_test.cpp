// The filter effect's kinds through the CPU dispatcher against bytes computed from their rules
// (filter_reference.hpp): blurs with clamped edges, the fixed kernels, the tone operations, the
// directional blurs and the unsharp mask, at radius 0, radii beyond the image and on 1x1 images.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../cpu_effect_call.hpp"
#include "effects/filter/filter_effect.hpp"
#include "filter_reference.hpp"

namespace qv {
namespace {

namespace ref = testing::filter_reference;
using qv::testing::run_cpu_effect;

// Every channel different, alpha 0 under colour included.
Bytes filter_effect_fixture(int w, int h, std::uint32_t seed = 1) {
  // The bytes depend only on the size and the seed, so a failing case can be repeated exactly. The
  // image needs at least one pixel, because px[3] is written without a check.
  Bytes px(std::size_t(w) * h * 4);
  std::uint32_t s = seed * 2654435761u + 12345u;
  for (auto& b : px) {
    s = s * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after few steps.
    b = std::uint8_t(s >> 24);
  }
  px[3] = 0;
  return px;
}

int worst(const Bytes& a, const Bytes& b) {
  // No two bytes differ by more than 255, so 1000 marks a size mismatch and fails any tolerance.
  if (a.size() != b.size()) return 1000;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

// An error is recorded here and yields empty bytes instead of stopping the test, so callers that
// index into the result must check its size first.
Bytes filter(const std::string& params, const Bytes& px, int w, int h) {
  auto out = run_cpu_effect("filter", params, px, std::uint32_t(w), std::uint32_t(h));
  EXPECT_TRUE(out.ok()) << params << ": " << (out.ok() ? "" : out.error());
  return out.ok() ? *out : Bytes{};
}

// The expected bytes are computed from the same input image that the effect gets, so a case needs
// only its parameters, its size and a rule.
struct Case {
  std::string params;
  int w, h;
  std::function<Bytes(const Bytes&, int, int)> expected;
};

// The rows also fix how a radius is resolved. Blur and box blur raise 0 to 1, and a radius larger
// than the image is used in full. For gaussian_blur, sigma 1.5 and 0.11 give radii 5 and 1, the
// next whole numbers above three sigma (4.5 and 0.33); the weights then follow from that radius,
// not from the sigma given. At sigma 0.1 and below the pixels stay.
TEST(FilterEffect, BlursFollowTheirKernelsWithClampedEdges) {
  const std::vector<Case> cases = {
      {R"({"effectType":"blur"})", 9, 7, [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 5); }},
      {R"({"effectType":"blur","radius":0})", 9, 7, [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 1); }},
      {R"({"effectType":"blur","radius":-4})", 9, 7, [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 1); }},
      {R"({"effectType":"blur","radius":40})", 5, 4, [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 40); }},
      {R"({"effectType":"blur","radius":3})", 1, 1, [](auto& p, int, int) { return p; }},
      {R"({"effectType":"blur","radius":2})", 1, 6, [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 2); }},
      {R"({"effectType":"gaussian_blur"})", 9, 7, [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 6); }},
      {R"({"effectType":"gaussian_blur","sigma":1.5})", 9, 7,
       [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 5); }},
      {R"({"effectType":"gaussian_blur","sigma":0.11})", 9, 7,
       [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 1); }},
      {R"({"effectType":"gaussian_blur","sigma":0.1})", 9, 7, [](auto& p, int, int) { return p; }},
      {R"({"effectType":"gaussian_blur","sigma":0})", 9, 7, [](auto& p, int, int) { return p; }},
      {R"({"effectType":"box_blur"})", 9, 7, [](auto& p, int w, int h) { return ref::box(p, w, h, 3); }},
      {R"({"effectType":"box_blur","radius":0})", 9, 7, [](auto& p, int w, int h) { return ref::box(p, w, h, 1); }},
      {R"({"effectType":"box_blur","radius":25})", 5, 4, [](auto& p, int w, int h) { return ref::box(p, w, h, 25); }},
      {R"({"effectType":"box_blur","radius":2})", 1, 1, [](auto& p, int, int) { return p; }},
      // Several bands and strips of the tiled form: the seams between them must not show.
      {R"({"effectType":"blur","radius":2})", 1100, 70, [](auto& p, int w, int h) { return ref::gaussian(p, w, h, 2); }},
      {R"({"effectType":"box_blur","radius":5})", 1030, 163, [](auto& p, int w, int h) { return ref::box(p, w, h, 5); }},
  };
  for (const Case& c : cases) {
    const Bytes px = filter_effect_fixture(c.w, c.h);
    // Equality is exact, so the effect must also round to bytes between its two passes as the
    // reference does.
    EXPECT_EQ(filter(c.params, px, c.w, c.h), c.expected(px, c.w, c.h)) << c.params << " on " << c.w << "x" << c.h;
  }
}

TEST(FilterEffect, FixedKernelsAndToneOperationsFollowTheirRules) {
  // The kernel is captured by value because the returned function runs long after this call has
  // ended.
  const auto kernel = [](std::array<float, 9> k) {
    return [k](const Bytes& p, int w, int h) { return ref::conv3x3(p, w, h, k); };
  };
  // Turns a change to one pixel into a whole-image rule. The change gets a pointer to the pixel's
  // four bytes and edits the copy in place, so alpha stays unless it writes q[3].
  const auto each = [](auto change) {
    return [change](const Bytes& p, int, int) {
      Bytes out = p;
      for (std::size_t i = 0; i < out.size(); i += 4) change(&out[i]);
      return out;
    };
  };
  // The kernels here sum to 0 or, for emboss, to 1, so the reference divides by 1 in each case and
  // negative sums become 0. Threshold and posterize without their own setting leave the image as
  // it is, as does a single posterize level.
  const std::vector<Case> cases = {
      {R"({"effectType":"sobel"})", 6, 5, kernel({-1, 0, 1, -2, 0, 2, -1, 0, 1})},
      {R"({"effectType":"prewitt"})", 6, 5, kernel({5, -3, -3, 5, 0, -3, 5, -3, -3})},
      {R"({"effectType":"laplace"})", 6, 5, kernel({0, -1, 0, -1, 4, -1, 0, -1, 0})},
      {R"({"effectType":"emboss"})", 6, 5, kernel({-2, -1, 0, -1, 1, 1, 0, 1, 2})},
      {R"({"effectType":"edge_detection"})", 6, 5, kernel({-1, -1, -1, -1, 8, -1, -1, -1, -1})},
      // Wide enough for several whole-number blocks and a tail; 2 and 3 columns have at most one
      // pixel without clamped neighbours.
      {R"({"effectType":"emboss"})", 23, 4, kernel({-2, -1, 0, -1, 1, 1, 0, 1, 2})},
      {R"({"effectType":"prewitt"})", 2, 3, kernel({5, -3, -3, 5, 0, -3, 5, -3, -3})},
      {R"({"effectType":"laplace"})", 3, 7, kernel({0, -1, 0, -1, 4, -1, 0, -1, 0})},
      {R"({"effectType":"edge_detection"})", 1, 1,
       [](auto& p, int, int) {
         Bytes out = p;
         out[0] = out[1] = out[2] = 0;  // 8 x centre minus the 8 clamped copies of itself
         return out;
       }},
      {R"({"effectType":"threshold","threshold":120})", 6, 5, each([](std::uint8_t* q) {
         // A pixel of 100, 130, 50 gives 21.26 + 92.976 + 3.6 = 117.836 and turns black; one at
         // exactly 120 would turn white.
         const float l = 0.2126f * float(q[0]) + 0.7152f * float(q[1]) + 0.072f * float(q[2]);
         q[0] = q[1] = q[2] = l >= 120.0f ? 255 : 0;
       })},
      {R"({"effectType":"threshold"})", 6, 5, [](auto& p, int, int) { return p; }},
      {R"({"effectType":"posterize","posterizeLevels":2})", 6, 5, each([](std::uint8_t* q) {
         // Two levels make a step of 255 / 2 = 127 in whole numbers. The division drops the rest,
         // so 126 gives 0, 200 gives 127 and 255 gives 254.
         for (int c = 0; c < 3; ++c) q[c] = std::uint8_t(q[c] / 127 * 127);
       })},
      {R"({"effectType":"posterize","posterizeLevels":1})", 6, 5, [](auto& p, int, int) { return p; }},
      {R"({"effectType":"posterize"})", 6, 5, [](auto& p, int, int) { return p; }},
      {R"({"effectType":"invert"})", 6, 5, each([](std::uint8_t* q) {
         for (int c = 0; c < 3; ++c) q[c] = std::uint8_t(255 - q[c]);
       })},
      {R"({"effectType":"solarize"})", 6, 5, each([](std::uint8_t* q) {
         // Only the first channel changes: 150 becomes 50, while 200 and above stay.
         if (q[0] < 200) q[0] = std::uint8_t(200 - q[0]);
       })},
  };
  for (const Case& c : cases) {
    const Bytes px = filter_effect_fixture(c.w, c.h, 3);
    EXPECT_EQ(filter(c.params, px, c.w, c.h), c.expected(px, c.w, c.h)) << c.params << " on " << c.w << "x" << c.h;
  }
}

TEST(FilterEffect, SobelIsBlackOnAFlatImageAndBrightOnARisingRamp) {
  Bytes flat(5 * 4 * 4, 90);
  // Alpha differs from pixel to pixel, so the comparison would show it being filtered or
  // overwritten.
  for (std::size_t i = 3; i < flat.size(); i += 4) flat[i] = std::uint8_t(i);
  Bytes black = flat;
  for (std::size_t i = 0; i < black.size(); i += 4) black[i] = black[i + 1] = black[i + 2] = 0;
  EXPECT_EQ(filter(R"({"effectType":"sobel"})", flat, 5, 4), black);
  Bytes ramp(5 * 4 * 4, 255);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) ramp[(std::size_t(y) * 5 + x) * 4 + c] = std::uint8_t(x * 10);
  const Bytes edges = filter(R"({"effectType":"sobel"})", ramp, 5, 4);
  // Pixel (2, 1) has neighbours 10 and 30 on its row. In column 0 the clamped left neighbour would
  // halve the difference and give 40.
  EXPECT_EQ(edges[(1 * 5 + 2) * 4], 80);  // (1 + 2 + 1) x 20
}

TEST(FilterEffect, DirectionalBlursAverageTheirSamplePaths) {
  constexpr float kDeg = 0.017453292f;
  // The samples run from -d/2 to d/2 with both ends included, so n must be at least 2 for the
  // division by n - 1. With d = 4 and n = 2 they lie at -2 and 2, and the pixel itself is not
  // among them.
  const auto motion = [](float d, float theta, int n) {
    return [=](const Bytes& p, int w, int h) {
      return ref::sampled(
          p, w, h, n,
          [=](float x, float y, int k) {
            const float t = (float(k) / float(n - 1)) * d - d * 0.5f;
            return std::pair{x + t * std::cos(theta), y + t * std::sin(theta)};
          },
          [](float, float) { return false; });
    };
  };
  // Samples start at the pixel and move away from the centre, never towards it. With strength 0.2
  // and centre (4, 3), pixel (6, 3) is sampled from x = 6 to x = 4 + 2 x 1.2 = 6.4.
  const auto zoom = [](float s, float fx, float fy, int n) {
    return [=](const Bytes& p, int w, int h) {
      // The centre is a fraction of the last pixel index, so 0.5 on 9 columns is exactly column 4.
      const float cx = fx * float(w - 1), cy = fy * float(h - 1);
      return ref::sampled(
          p, w, h, n,
          [=](float x, float y, int k) {
            const float u = s * (float(k) / float(n - 1)) + 1;
            return std::pair{cx + (x - cx) * u, cy + (y - cy) * u};
          },
          [](float, float) { return false; });
    };
  };
  // The arc is centred on the pixel and includes both ends. For a full turn the first and last
  // samples fall on the same point, which therefore counts twice in the mean.
  const auto spin = [](float a, int n) {
    return [=](const Bytes& p, int w, int h) {
      const float cx = 0.5f * float(w - 1), cy = 0.5f * float(h - 1);
      const auto r = [=](float x, float y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)); };
      return ref::sampled(
          p, w, h, n,
          [=](float x, float y, int k) {
            const float phi = std::atan2(y - cy, x - cx) - a * 0.5f + a * (float(k) / float(n - 1));
            return std::pair{cx + r(x, y) * std::cos(phi), cy + r(x, y) * std::sin(phi)};
          },
          [=](float x, float y) { return r(x, y) < 0.5f; });
    };
  };
  // Tilt shift about the middle row, band 2 px wide, 3 px falloff, radius 4 px.
  const auto tilt = [](const Bytes& p, int w, int h) {
    // hw is half the band, as distances are measured from its middle row.
    const float cy = 0.5f * float(h - 1), hw = 1.0f, f = 3.0f, R = 4.0f;
    // The blur radius at a row, rising smoothly from 0 at the band's edge to R at the end of the
    // falloff. With 15 rows the middle is row 7: row 8 gives 0, row 9 about 1.04, row 10 about
    // 2.96 and row 11 the full 4. Rows 6 to 8 fall below 0.5 and are kept.
    const auto rho = [=](float y) {
      const float t = std::clamp((std::abs(y - cy) - hw) / f, 0.0f, 1.0f);
      return t * t * (3 - 2 * t) * R;
    };
    return ref::sampled(
        p, w, h, 32,
        [=](float x, float y, int k) {
          // The samples spiral outward over a disc. The square root spaces them evenly by area,
          // from 0.125 of the radius at k = 0 to about 0.992 at k = 31.
          const float a = float(k) * 2.3999631f, d = rho(y) * std::sqrt((float(k) + 0.5f) / 32.0f);
          return std::pair{x + std::cos(a) * d, y + std::sin(a) * d};
        },
        [=](float, float y) { return rho(y) < 0.5f; });
  };
  const auto same = [](const Bytes& p, int, int) { return p; };
  // Rows that expect the same image cover inputs with nothing to average: a distance or radius of
  // 0.4 px, one sample, or a zero angle or strength. Others show limits: strength 3 counts as 1
  // and centre -1 as 0.
  const std::vector<Case> cases = {
      // 3 % of 100 is 3 px; 16 samples from -1.5 to 1.5.
      {R"({"effectType":"motion_blur"})", 200, 100, motion(3, 0, 16)},
      {R"({"effectType":"motion_blur","distance":5,"distanceUnit":"px","angle":90,"samples":7})", 6, 9,
       motion(5, 90 * kDeg, 7)},
      {R"({"effectType":"motion_blur","distance":0.4,"distanceUnit":"px"})", 6, 9, same},
      {R"({"effectType":"motion_blur","distance":4,"distanceUnit":"px","samples":1})", 6, 9, same},
      {R"({"effectType":"motion_blur","distance":4,"distanceUnit":"px","samples":2})", 6, 9, motion(4, 0, 2)},
      {R"({"effectType":"motion_blur","distance":30,"distanceUnit":"px","angle":90})", 1, 1, same},
      {R"({"effectType":"zoom_blur"})", 9, 7, zoom(0.2f, 0.5f, 0.5f, 16)},
      {R"({"effectType":"zoom_blur","blurStrength":3,"centerX":-1,"centerY":0.25})", 9, 7, zoom(1, 0, 0.25f, 16)},
      {R"({"effectType":"zoom_blur","blurStrength":0})", 9, 7, same},
      {R"({"effectType":"spin_blur"})", 9, 7, spin(10 * kDeg, 24)},
      {R"({"effectType":"spin_blur","angle":360,"samples":9})", 9, 7, spin(360 * kDeg, 9)},
      {R"({"effectType":"spin_blur","angle":0})", 9, 7, same},
      {R"({"effectType":"tilt_shift_blur","blurRadius":4,"blurRadiusUnit":"px","focusWidth":2,"focusWidthUnit":"px",)"
       R"("depthFalloff":3,"depthFalloffUnit":"px"})",
       8, 15, tilt},
      {R"({"effectType":"tilt_shift_blur","blurRadius":0.4,"blurRadiusUnit":"px"})", 8, 15, same},
  };
  for (const Case& c : cases) {
    const Bytes px = filter_effect_fixture(c.w, c.h, 5);
    EXPECT_EQ(filter(c.params, px, c.w, c.h), c.expected(px, c.w, c.h)) << c.params << " on " << c.w << "x" << c.h;
  }
  // The centre pixel of an odd image keeps its colour under the zoom: its samples coincide.
  const Bytes px = filter_effect_fixture(9, 7, 5);
  const Bytes zoomed = filter(R"({"effectType":"zoom_blur","blurStrength":1})", px, 9, 7);
  const std::size_t centre = (3 * 9 + 4) * 4;
  EXPECT_TRUE(std::equal(px.begin() + centre, px.begin() + centre + 4, zoomed.begin() + centre));
}

// The unsharp mask runs on the GPU when there is one, so it is held to one step of its rule.
TEST(FilterEffect, SharpenIsAnUnsharpMaskOfItsResolvedRadius) {
  const Bytes px = filter_effect_fixture(12, 10, 7);
  // Holds the values after resolving, because the reference takes a whole radius in pixels and a
  // plain factor: an amount of 150 is 1.5, and the default expected here is 0.5.
  struct Sharp {
    std::string params;
    int radius;
    float threshold, amount;
  };
  // A radius of 1.5 px rounds to 2, and a threshold of 300 is limited to 255, which only a full
  // black to white difference could reach. The 30 px radius is larger than the image and is not
  // reduced.
  for (const Sharp& s : std::vector<Sharp>{
           {R"({"effectType":"sharpen","blurRadius":2,"blurRadiusUnit":"px"})", 2, 0, 0.5f},
           {R"({"effectType":"sharpen","blurRadius":20,"amount":150,"threshold":30})", 2, 30, 1.5f},  // 20 % of 10
           {R"({"effectType":"sharpen","blurRadius":1.5,"blurRadiusUnit":"px","threshold":300})", 2, 255, 0.5f},
           {R"({"effectType":"sharpen","blurRadius":30,"blurRadiusUnit":"px"})", 30, 0, 0.5f},
       })
    EXPECT_LE(worst(filter(s.params, px, 12, 10), ref::unsharp(px, 12, 10, s.radius, s.threshold, s.amount)), 1)
        << s.params;
  // These must match exactly, without the tolerance of one step, because no sharpening takes
  // place. A negative amount counts as none and does not soften the image.
  for (const char* same : {R"({"effectType":"sharpen"})",  // 0.3 % of 10 px rounds to 0
                           R"({"effectType":"sharpen","blurRadius":2,"blurRadiusUnit":"px","amount":0})",
                           R"({"effectType":"sharpen","blurRadius":2,"blurRadiusUnit":"px","amount":-20})"})
    EXPECT_EQ(filter(same, px, 12, 10), px) << same;
  // A flat image equals its own blur, so even three times the difference adds nothing.
  Bytes flat(12 * 10 * 4, 77);
  EXPECT_EQ(filter(R"({"effectType":"sharpen","blurRadius":2,"blurRadiusUnit":"px","amount":300})", flat, 12, 10),
            flat);
  const Bytes one = filter_effect_fixture(1, 1, 2);
  EXPECT_EQ(filter(R"({"effectType":"sharpen","blurRadius":4,"blurRadiusUnit":"px"})", one, 1, 1), one);
}

TEST(FilterEffect, OtherTextsRunTheLegacyCorrectionRedirect) {
  const Bytes px = filter_effect_fixture(6, 5, 9);
  // Nothing set: the neutral correction leaves the pixels.
  EXPECT_EQ(filter(R"({"effectType":"halftone"})", px, 6, 5), px);
  EXPECT_EQ(filter("{}", px, 6, 5), px);
  // The value of sharpen is a number of passes, not a strength: 2 runs the kernel twice, and the
  // second pass reads the bytes that the first one rounded and limited.
  const Bytes once = ref::conv3x3(px, 6, 5, {0, -1, 0, -1, 5, -1, 0, -1, 0});
  EXPECT_EQ(filter(R"({"sharpen":2})", px, 6, 5), ref::conv3x3(once, 6, 5, {0, -1, 0, -1, 5, -1, 0, -1, 0}));
  // Only a change is required here, not its exact bytes.
  EXPECT_NE(filter(R"({"brightness":40})", px, 6, 5), px);
  EXPECT_EQ(filter(R"({"effectType":"Sobel"})", px, 6, 5), px);  // kinds match exactly
}

TEST(FilterEffect, EveryKindKeepsAlphaAndAcceptsAnEmptyImage) {
  const Bytes px = filter_effect_fixture(7, 6, 11);
  for (const char* kind :
       {"blur", "gaussian_blur", "box_blur", "sobel", "prewitt", "laplace", "emboss", "edge_detection", "invert",
        "solarize", "motion_blur", "zoom_blur", "spin_blur", "tilt_shift_blur", "sharpen"}) {
    // One text serves the whole list. The radius of 30 % matters for sharpen: on a 6 px side it
    // gives 1.8 px, while the default 0.3 % would round to 0 and leave nothing to check.
    const std::string params = std::string(R"({"effectType":")") + kind + R"(","threshold":1,"blurRadius":30})";
    const Bytes out = filter(params, px, 7, 6);
    // This has to stop the test, since the loop below indexes out by the size of px and a failed
    // run returns no bytes.
    ASSERT_EQ(out.size(), px.size()) << kind;
    for (std::size_t i = 3; i < px.size(); i += 4) EXPECT_EQ(out[i], px[i]) << kind << " alpha " << i;
    // A failed run would be empty as well; the expectation inside filter tells the two apart.
    EXPECT_TRUE(filter(params, {}, 0, 0).empty()) << kind;
  }
}

}  // namespace
}  // namespace qv
