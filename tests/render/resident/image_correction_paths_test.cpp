// Each adjustment of the image correction effect on a small fixture, on the CPU dispatcher and on
// the resident path, against bytes computed here from the adjustments' formulas (in double
// precision, written out independently of the effect's code).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "render/resident_group.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using D3 = std::array<double, 3>;

// Dark, mid, bright, saturated, skin tone and near-black pixels, with alpha 0, 255 and between.
const std::vector<std::array<std::uint8_t, 4>> kImageCorrectionPathsFixture = {
    {10, 20, 30, 255},  {128, 128, 128, 255}, {240, 230, 220, 255}, {255, 0, 0, 255},
    {0, 200, 60, 0},    {200, 140, 100, 255}, {60, 90, 250, 128},   {0, 0, 0, 255},
    {255, 255, 255, 0}, {90, 40, 170, 255},   {255, 128, 0, 7},     {30, 160, 160, 255},
};

// Rounds half away from zero and clamps to 0..255, but stays a double so that formulas can go on
// using it. NaN is caught first because std::clamp would hand it back, and converting it to an int
// later is undefined.
double image_correction_paths_byte_of(double v) { return std::isnan(v) ? 0 : std::clamp(std::round(v), 0.0, 255.0); }
// The final step of most formulas below, which work unrounded until then. Rounding earlier would
// add an error that the one-step tolerance has no room for.
D3 bytes_of(D3 c) {
  return {image_correction_paths_byte_of(c[0]), image_correction_paths_byte_of(c[1]),
          image_correction_paths_byte_of(c[2])};
}
// The weights add up to 1, so adding the same d to all three channels moves the luma by exactly d.
// The corrections called drift below depend on this.
double luma(D3 c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Hue in degrees of 0..255 or 0..1 channels: the max channel's sextant, red first on ties.
double hue_of(D3 c) {
  const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn;
  // A grey has no hue. Returning 0 avoids dividing by a zero spread, and it also means that greys
  // count as red wherever a hue is weighed.
  if (d < 1e-6) return 0;
  // In the red sextant the difference can be negative, so 6 is added before the modulo: -0.25
  // becomes 5.75, or 345 degrees. For (200, 140, 100) the spread is 100 and the hue is 0.4
  // sextants, or 24 degrees.
  double h = mx == c[0]   ? std::fmod((c[1] - c[2]) / d + 6, 6)
             : mx == c[1] ? (c[2] - c[0]) / d + 2
                          : (c[0] - c[1]) / d + 4;
  return 60 * h;
}

// The hue is in degrees from 0 up to 360; saturation and lightness run from 0 to 1.
struct Hsl3 {
  double h, s, l;
};
// Takes channels of 0..255. (200, 140, 100) gives a hue of 24, a lightness of 0.588 and a
// saturation of 0.392 / 0.824 = 0.476.
Hsl3 to_hsl(D3 c) {
  const D3 n{c[0] / 255, c[1] / 255, c[2] / 255};
  const double mx = std::max({n[0], n[1], n[2]}), mn = std::min({n[0], n[1], n[2]}), l = (mx + mn) / 2;
  // Greys leave early, since for white the saturation below would be 0 / 0.
  if (mx - mn < 1e-6) return {0, 0, l};
  return {hue_of(n), l > 0.5 ? (mx - mn) / (2 - mx - mn) : (mx - mn) / (mx + mn), l};
}
D3 from_hsl(Hsl3 c) {
  // Chroma form of the HSL model, times 255.
  const double ch = (1 - std::abs(2 * c.l - 1)) * c.s, hp = c.h / 60, x = ch * (1 - std::abs(std::fmod(hp, 2) - 1));
  D3 r{0, 0, 0};
  // Each sextant puts the chroma on its strongest channel and x on the second. A hue of exactly
  // 360 would land in the last arm with x at 0, which is pure red, the same as hue 0.
  if (hp < 1)
    r = {ch, x, 0};
  else if (hp < 2)
    r = {x, ch, 0};
  else if (hp < 3)
    r = {0, ch, x};
  else if (hp < 4)
    r = {0, x, ch};
  else if (hp < 5)
    r = {x, 0, ch};
  else
    r = {ch, 0, x};
  const double m = c.l - ch / 2;
  return {(r[0] + m) * 255, (r[1] + m) * 255, (r[2] + m) * 255};
}
// A tent that is 1 at the centre and 0 from 60 degrees away. The shorter way round the circle
// counts: hue 350 is 10 degrees from centre 0 and weighs 0.83. With centres 60 apart the weights
// add up to 1, as hue 24 is 0.6 red and 0.4 yellow.
double band(double h, double centre) {
  double d = std::abs(h - centre);
  d = std::min(d, 360 - d);
  return std::max(1 - d / 60, 0.0);
}

// The formula sees only the three colour channels of the input, in 0..255, and returns whole byte
// values as doubles. Alpha is left to worst, which wants it unchanged.
struct Case {
  const char* name;
  const char* record;  // the image correction record with one adjustment set
  std::function<D3(D3)> expected;
};

// Pairs each record with a formula whose constants are copied from it by hand, so a change to a
// number in a record needs the same change in its lambda.
std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back(
      {"exposure", R"({"exposure":{"exposure":0.7,"offset":-6}})", [](D3 p) {
         // The offset is added before the gain, so it is scaled as well: 10 becomes 4 * 1.6245 =
         // 6.5 and rounds to 6. Scaling first would give 10.
         return bytes_of({(p[0] - 6) * std::exp2(0.7), (p[1] - 6) * std::exp2(0.7), (p[2] - 6) * std::exp2(0.7)});
       }});
  c.push_back({"levels",
               R"({"levels":{"channel":"rgb","inBlack":20,"inWhite":230,"gamma":1.6,"outBlack":10,"outWhite":245}})",
               [](D3 p) {
                 D3 o;
                 // The input range 20..230 is stretched to 0..1, bent by 1 / gamma and laid over
                 // 10..245, so 128 becomes 165. The clamp must come before the power, because a
                 // negative base with a fractional exponent gives NaN.
                 for (int i = 0; i < 3; ++i) o[i] = 10 + std::pow(clamp01((p[i] - 20) / 210), 1 / 1.6) * 235;
                 return bytes_of(o);
               }});
  c.push_back({"levels on green",
               R"({"levels":{"channel":"g","inBlack":50,"inWhite":40,"gamma":1,"outBlack":255,"outWhite":0}})",
               [](D3 p) {
                 // The white point lies below the black point, so the range is taken as 1 wide,
                 // not -10. That makes a hard step, and with the outputs swapped green up to 50
                 // becomes 255 and green from 51 becomes 0.
                 return D3{p[0], image_correction_paths_byte_of(255 - clamp01((p[1] - 50) / 1) * 255), p[2]};
               }});
  c.push_back({"brightness/contrast", R"({"brightnessContrast":{"brightness":-30,"contrast":40}})", [](D3 p) {
                 // Contrast 40 gives e = 102 and a slope f of about 2.31 around 128. Brightness is
                 // added outside the slope, as -38.1, so 128 goes to 90 and 140 to 118.
                 const double e = 40 * 2.55, f = (e + 255) * 259 / ((259 - e) * 255);
                 D3 o;
                 for (int i = 0; i < 3; ++i) o[i] = -30 * 1.27 + (p[i] - 128) * f + 128;
                 return bytes_of(o);
               }});
  const auto spline = [](double x) {
    // Points (0, 0), (128, 200), (255, 255); mirrored ends -200 and 310.
    const double xs[3] = {0, 128, 255}, ys[5] = {-200, 0, 200, 255, 310};
    if (x <= 0) return 0.0;
    if (x >= 255) return 255.0;
    // Either segment would give 200 at x = 128, as the curve passes through its points.
    const int k = x <= 128 ? 0 : 1;
    const double t = (x - xs[k]) / (xs[k + 1] - xs[k]);
    const double p0 = ys[k], p1 = ys[k + 1], p2 = ys[k + 2], p3 = ys[k + 3];
    // For x = 64, t is 0.5 and the terms are 0 + 100 + 18.1 - 9.1, which rounds to 109. The result
    // is already a whole byte, so the per-channel lambdas return it without bytes_of.
    return image_correction_paths_byte_of(p1 + 0.5 * t * (p2 - p0) + t * t * (p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3) +
                                          t * t * t * (1.5 * (p1 - p2) + 0.5 * (p3 - p0)));
  };
  // The points are deliberately out of order here, while the spline assumes them sorted by x. The
  // case passes only if their order in the record does not matter.
  c.push_back({"curves", R"({"curves":{"channel":"rgb","points":[{"x":128,"y":200},{"x":0,"y":0},{"x":255,"y":255}]}})",
               [=](D3 p) {
                 return D3{spline(p[0]), spline(p[1]), spline(p[2])};
               }});
  c.push_back({"curves on red",
               R"({"curves":{"channel":"r","points":[{"x":0,"y":0},{"x":128,"y":200},{"x":255,"y":255}]}})", [=](D3 p) {
                 return D3{spline(p[0]), p[1], p[2]};
               }});
  c.push_back({"curves by luminosity",
               R"({"curves":{"channel":"l","points":[{"x":0,"y":0},{"x":128,"y":200},{"x":255,"y":255}]}})", [=](D3 p) {
                 // The curve is read at the rounded luma, and the ratio d / y then scales the
                 // channels together, which keeps their proportions until one clips. (10, 20, 30)
                 // has luma 19, which curves to 31, and becomes (16, 33, 49).
                 const double y = std::min(std::round(luma(p)), 255.0), d = spline(y);
                 // Black has no ratio to scale by, so it takes the curve's value at 0 directly.
                 if (y == 0) return D3{d, d, d};
                 return bytes_of({p[0] * d / y, p[1] * d / y, p[2] * d / y});
               }});
  c.push_back({"shadows/highlights", R"({"shadowsHighlights":{"shadows":70,"highlights":-45}})", [](D3 p) {
                 // The shadow weight fades out at luma 160 and the highlight weight starts at 95,
                 // so tones between them get both. Grey 128 has weights 0.2 and 0.206, a factor of
                 // 1.0087, and becomes 129.
                 const double y = luma(p), ws = clamp01(1 - y / 160), wh = clamp01((y - 95) / 160);
                 const double k = (1 + 0.7 * 0.8 * ws * ws) * (1 - 0.45 * 0.7 * wh * wh);
                 return bytes_of({p[0] * k, p[1] * k, p[2] * k});
               }});
  c.push_back(
      {"channel mixer",
       R"({"channelMixer":{"outputRed":{"red":50,"green":30,"blue":20,"constant":5},"outputGreen":{"red":0,"green":120,"blue":-10,"constant":0},"outputBlue":{"red":0,"green":0,"blue":100,"constant":-10}}})",
       [](D3 p) {
         // The rows are percentages, and so are the constants, of 255: 5 adds 12.75 and -10 takes
         // away 25.5. Each output reads the original channels, not those already mixed, so (10,
         // 20, 30) becomes (30, 21, 5).
         return bytes_of({0.5 * p[0] + 0.3 * p[1] + 0.2 * p[2] + 12.75, 1.2 * p[1] - 0.1 * p[2], p[2] - 25.5});
       }});
  c.push_back({"channel mixer monochrome", R"({"channelMixer":{"monochrome":true}})", [](D3 p) {
                 // The record sets just the flag, so the weights 0.4, 0.4 and 0.2 are the effect's
                 // defaults. Pure red gives 102 in all three channels.
                 const double v = image_correction_paths_byte_of(0.4 * p[0] + 0.4 * p[1] + 0.2 * p[2]);
                 return D3{v, v, v};
               }});
  c.push_back(
      {"black & white",
       R"({"blackAndWhite":{"reds":70,"yellows":20,"greens":55,"cyans":35,"blues":90,"magentas":10,"tintRed":255,"tintGreen":200,"tintBlue":120,"tintStrength":0.4}})",
       [](D3 p) {
         // The weights follow the band centres from red at 0 to magenta at 300 in steps of 60, so
         // their order must match the loop's 60 * k.
         const double w[6] = {70, 20, 55, 35, 90, 10}, h = hue_of(p);
         double sum = 0, acc = 0;
         for (int k = 0; k < 6; ++k) sum += band(h, 60 * k), acc += band(h, 60 * k) * w[k];
         const double mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
         // A mixed weight of 50 keeps the HSL lightness as it is. (200, 140, 100) has hue 24, so
         // its weight is 0.6 * 70 + 0.4 * 20 = 50 and the grey is its lightness, 150.
         const double grey = std::clamp((mx + mn) / 2 * (acc / sum) / 50, 0.0, 255.0);
         const D3 tint{255, 200, 120};
         D3 o;
         // The tint is scaled by the grey and blended in at 0.4. Grey 150 stays 150 in red, where
         // the tint is 255, and becomes 137 in green and 118 in blue.
         for (int i = 0; i < 3; ++i) o[i] = 0.6 * grey + 0.4 * grey / 255 * tint[i];
         return bytes_of(o);
       }});
  c.push_back(
      {"hue/saturation", R"({"hueSaturation":{"band":"reds","hue":-400,"saturation":35,"lightness":-20}})", [](D3 p) {
         // The formula shifts every pixel, whatever its hue, although the record names the reds
         // band.
         Hsl3 h = to_hsl(p);
         // std::fmod keeps the sign of its first argument, so a full turn is added before the
         // second modulo. Hue 24 goes to -376, then -16, then 344.
         h.h = std::fmod(std::fmod(h.h - 400, 360) + 360, 360);
         h.s = clamp01(h.s * 1.35);
         // Lightness is scaled, not shifted: -20 takes a fifth of what the pixel has, so 0.588
         // becomes 0.471.
         h.l = clamp01(h.l - 0.2 * h.l);
         return bytes_of(from_hsl(h));
       }});
  c.push_back(
      {"colour balance",
       R"({"colorBalance":{"shadows":{"cyanRed":40,"magentaGreen":-20,"yellowBlue":10},"midtones":{"cyanRed":-15,"magentaGreen":25,"yellowBlue":0},"highlights":{"cyanRed":0,"magentaGreen":-10,"yellowBlue":-35},"preserveLuminosity":true}})",
       [](D3 p) {
         const double y = luma(p);
         // The three tents peak at luma 0, 128 and 255 and overlap enough that their sum t is
         // never 0 for a luma in 0..255. At luma 80 the shadow weight is 0.167 and the midtone
         // weight 0.25, which normalise to 0.4 and 0.6.
         double ws = std::max(1 - y / 96, 0.0), wm = std::max(1 - std::abs(y - 128) / 64, 0.0),
                wh = std::max(1 - std::abs(y - 255) / 96, 0.0);
         const double t = ws + wm + wh;
         ws /= t, wm /= t, wh /= t;
         // A slider of 100 moves a channel by 127.5, hence 1.275. Sliders set to 0 in the record
         // are left out of the sums. For grey 128 only the midtones count, giving (108.9, 159.9,
         // 128).
         D3 o{p[0] + 1.275 * (40 * ws - 15 * wm), p[1] + 1.275 * (-20 * ws + 25 * wm - 10 * wh),
              p[2] + 1.275 * (10 * ws - 35 * wh)};
         // Adding the same drift to the three channels brings the luma back. In the grey 128
         // example it is 128 - 146.7 = -18.7, so the result is (90, 141, 109).
         const double drift = y - luma(o);
         return bytes_of({o[0] + drift, o[1] + drift, o[2] + drift});
       }});
  c.push_back(
      {"selective colour",
       R"({"selectiveColor":{"reds":{"cyan":-30,"magenta":40,"yellow":0,"black":20},"blues":{"cyan":50,"magenta":0,"yellow":-60,"black":0},"neutrals":{"cyan":0,"magenta":0,"yellow":0,"black":30},"whites":{"cyan":10,"magenta":0,"yellow":0,"black":-50},"blacks":{"cyan":0,"magenta":0,"yellow":0,"black":-40}}})",
       [](D3 p) {
         const double mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
         const double cs = (mx - mn) / 255, h = hue_of(p), y = luma(p);
         const double k = 1 - mx / 255;
         // Splits the colour into cyan, magenta, yellow and black. For pure black 1 - k is 0 and
         // the division would fail, so the pixel is given black ink alone.
         std::array<double, 4> q =
             k >= 0.999999 ? std::array<double, 4>{0, 0, 0, 1}
                           : std::array<double, 4>{(1 - p[0] / 255 - k) / (1 - k), (1 - p[1] / 255 - k) / (1 - k),
                                                   (1 - p[2] / 255 - k) / (1 - k), k};
         // Adjustments scale the ink that is there: black 20 at weight 0.5 multiplies it by 1.1,
         // and an ink of 0 stays 0. The groups act one after another on the same inks, while their
         // weights come from the untouched pixel.
         const auto apply = [&](std::array<double, 4> inks, double w) {
           if (w < 1e-6) return;
           for (int i = 0; i < 4; ++i) q[i] *= 1 + inks[i] / 100 * w;
         };
         apply({-30, 40, 0, 20}, cs * band(h, 0));
         apply({50, 0, -60, 0}, cs * band(h, 240));
         // Grey 128 is fully neutral, with no white or black share, so its black ink of 0.498
         // grows by 30% to 0.647 and the pixel becomes 90.
         double white = std::pow(clamp01((y - 159) / 96), 2), black = std::pow(clamp01((96 - y) / 96), 2),
                neutral = std::pow(clamp01(1 - std::abs(y - 128) / 128), 2);
         const double t = std::max(white + black + neutral, 1e-6);
         apply({0, 0, 0, -40}, black / t);
         // The neutral share shrinks as the pixel gets more colourful, and a pure primary gets
         // none of it.
         apply({0, 0, 0, 30}, neutral / t * (1 - cs));
         apply({10, 0, 0, -50}, white / t);
         // Clamped once, after the last group, so that an ink pushed past 1 by one group can still
         // be pulled back by a later one.
         for (double& v : q) v = clamp01(v);
         return bytes_of({(1 - q[0]) * (1 - q[3]) * 255, (1 - q[1]) * (1 - q[3]) * 255, (1 - q[2]) * (1 - q[3]) * 255});
       }});
  c.push_back({"vibrance", R"({"vibrance":{"vibrance":60,"saturation":-10}})", [](D3 p) {
                 Hsl3 h = to_hsl(p);
                 // Hues from 20 to 50 degrees, where skin tones lie, get half the boost. The edge
                 // is hard, so a tiny change of hue at 20 degrees can change the result by several
                 // steps.
                 const double k = h.h >= 20 && h.h <= 50 ? 0.5 : 1;
                 // The boost is a share of the saturation still missing, so dull colours gain more
                 // than vivid ones. (200, 140, 100) goes from 0.476 to 0.633, and the saturation
                 // of -10 then makes it 0.57.
                 h.s = clamp01((h.s + k * 0.6 * (1 - h.s)) * 0.9);
                 return bytes_of(from_hsl(h));
               }});
  c.push_back(
      {"photo filter",
       R"({"photoFilter":{"tintRed":20,"tintGreen":120,"tintBlue":230,"density":65,"preserveLuminosity":false}})",
       [](D3 p) {
         const D3 t{20, 120, 230};
         D3 o;
         // Blends the pixel with its product with the tint at the density of 0.65, so black stays
         // black. White's red channel becomes 89.25 + 13 = 102.
         for (int i = 0; i < 3; ++i) o[i] = p[i] * (1 - 0.65) + p[i] * t[i] / 255 * 0.65;
         return bytes_of(o);
       }});
  c.push_back({"photo filter keeping luminosity", R"({"photoFilter":{"density":50}})", [](D3 p) {
                 // The tint is not in the record: (234, 159, 62) is the effect's default, as is
                 // keeping the luminosity.
                 const D3 t{234, 159, 62};
                 D3 o;
                 for (int i = 0; i < 3; ++i) o[i] = p[i] * 0.5 + p[i] * t[i] / 255 * 0.5;
                 const double drift = luma(p) - luma(o);
                 return bytes_of({o[0] + drift, o[1] + drift, o[2] + drift});
               }});
  return c;
}

Bytes image_correction_paths_fixture_bytes() {
  Bytes b;
  for (const auto& px : kImageCorrectionPathsFixture) b.insert(b.end(), px.begin(), px.end());
  return b;
}

// Tests for the key alone, so a record with an empty curves entry counts as having curves.
bool has_curves(const json::Value& parameters) { return parameters.find("curves") != nullptr; }

// The effect as the resident walk runs it: on the GPU where it has a GPU form for these
// parameters, else on the CPU dispatcher. Curves have no GPU form, so they run on the CPU.
Bytes resident_walk_bytes(const json::Value& parameters, const LayerImage& image, std::uint32_t width,
                          std::uint32_t height) {
  EffectCache cache;
  ResidentBatch batch;
  StackRenderContext ctx;
  ctx.cache = &cache;
  ctx.canvas_width = width;
  ctx.canvas_height = height;
  ctx.item_count = 1;
  // Expected for curves as well: the resident walk accepts the effect even when it has to fall
  // back to the CPU for it.
  EXPECT_TRUE(effects::effect_resident_eligible("image_correction", parameters));
  auto out = render_resident_group(ResidentGroupCall{.effect_type = "image_correction",
                                                     .parameters = parameters,
                                                     .effect_id = "e",
                                                     .input = image,
                                                     .ctx = ctx,
                                                     .batch = batch});
  // The condition is repeated inside the message because error() may be read only when the call
  // has failed.
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  // Without an output the caller gets no bytes, so the callers that index the result check its
  // size first.
  if (!out.ok()) return {};
  // Pins down which side did the work. Without this, a silent fallback to the CPU would compare
  // the CPU with itself and pass.
  EXPECT_EQ(layer_image_is_gpu(*out), !has_curves(parameters)) << json::write_compact(parameters);
  // The group only records its GPU work in the batch, so the batch has to be flushed before the
  // pixels are read back.
  EXPECT_TRUE(flush_resident_batch(batch, &cache).ok());
  return testing::image_bytes(*out);
}

// Largest channel difference from the formulas' bytes; alpha must be the input's exactly.
int worst(const Bytes& got, const Case& c, const std::string& path) {
  // Uses EXPECT, as ASSERT cannot be used in a function that returns a value. The upside is that
  // one run reports each wrong channel with its pixel.
  int most = 0;
  for (std::size_t i = 0; i < kImageCorrectionPathsFixture.size(); ++i) {
    const auto& in = kImageCorrectionPathsFixture[i];
    const D3 e = c.expected({double(in[0]), double(in[1]), double(in[2])});
    for (int k = 0; k < 3; ++k) {
      // The expected value is already a whole number from 0 to 255, so the conversion to int loses
      // nothing.
      const int d = std::abs(int(got[i * 4 + k]) - int(e[k]));
      EXPECT_LE(d, 1) << c.name << " on " << path << ", pixel " << i << " channel " << k << ": " << int(got[i * 4 + k])
                      << " vs " << e[k];
      most = std::max(most, d);
    }
    EXPECT_EQ(got[i * 4 + 3], in[3]) << c.name << " on " << path << " alpha of pixel " << i;
  }
  return most;
}

TEST_F(GpuTest, EachImageCorrectionAdjustmentFollowsItsFormulasOnBothPaths) {
  const Bytes input = image_correction_paths_fixture_bytes();
  // Twelve pixels make 4x3. The fixture has to stay a multiple of 4 pixels long, or the height
  // would round down and no longer match the bytes.
  const std::uint32_t width = 4, height = std::uint32_t(kImageCorrectionPathsFixture.size() / 4);
  const LayerImage image = make_cpu_layer_image(input, width, height);
  for (const Case& c : cases()) {
    const json::Value parameters = json::parse(c.record).value();
    auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "image_correction",
                                                 .pixels = input,
                                                 .width = width,
                                                 .height = height,
                                                 .parameters = parameters,
                                                 .effect_id = "e"});
    ASSERT_TRUE(cpu.ok()) << c.name << ": " << cpu.error();
    worst(cpu->pixels, c, "the CPU");
    // A formula check with a tolerance could pass on an adjustment that does next to nothing, so
    // each record must alter at least one byte.
    EXPECT_NE(cpu->pixels, input) << c.name << " changes the fixture";

    const Bytes gpu = resident_walk_bytes(parameters, image, width, height);
    // Checked before worst indexes the bytes, since a failed render comes back empty.
    ASSERT_EQ(gpu.size(), input.size()) << c.name;
    worst(gpu, c, "the GPU");
    // Being within one step of the formula on each side still allows the two sides to be two
    // apart, one above and one below. This check rules that out.
    for (std::size_t i = 0; i < gpu.size(); ++i)
      EXPECT_LE(std::abs(int(gpu[i]) - int(cpu->pixels[i])), 1) << c.name << " byte " << i << " CPU against GPU";
  }
}

// Stages together on a random odd-sized image with alpha 0 under colour: eleven at once, the
// levels + curves + hue/saturation chain and the tone stages with curves by luminosity. The
// kernel stays within one step of the CPU pipeline; the default record is a copy on both.
// (Curves stay out of the long chain: where a one-step difference moves a hue across
// vibrance's skin-tone edge at 20 degrees, the rule itself turns it into several steps.)
TEST_F(GpuTest, TheWholeChainAgreesWithinOneStep) {
  const LayerImage image = testing::cpu_image(17, 9, 4);
  const Bytes input = testing::image_bytes(image);
  for (const char* record :
       {"{}",
        R"({"exposure":{"exposure":0.2,"offset":3},"levels":{"channel":"b","inBlack":10,"inWhite":240,"gamma":0.8},
            "brightnessContrast":{"brightness":5,"contrast":-10},
            "shadowsHighlights":{"shadows":20,"highlights":-10},
            "channelMixer":{"outputRed":{"red":90,"green":10,"blue":0,"constant":0}},
            "blackAndWhite":{"tintRed":1,"reds":60,"tintStrength":0.2},"hueSaturation":{"hue":15,"saturation":10},
            "colorBalance":{"midtones":{"cyanRed":10,"magentaGreen":0,"yellowBlue":-5}},
            "selectiveColor":{"greens":{"cyan":20,"magenta":0,"yellow":0,"black":0}},
            "vibrance":{"vibrance":25},"photoFilter":{"density":20}})",
        R"({"levels":{"channel":"rgb","inBlack":10,"inWhite":240,"gamma":1.2},
            "curves":{"channel":"rgb","points":[{"x":0,"y":0},{"x":64,"y":50},{"x":192,"y":210},{"x":255,"y":255}]},
            "hueSaturation":{"band":"master","hue":20,"saturation":15,"lightness":0}})",
        R"({"exposure":{"exposure":0.2,"offset":3},"levels":{"channel":"b","inBlack":10,"inWhite":240,"gamma":0.8},
            "brightnessContrast":{"brightness":5,"contrast":-10},
            "curves":{"channel":"l","points":[{"x":0,"y":12},{"x":90,"y":70},{"x":255,"y":240}]},
            "shadowsHighlights":{"shadows":20,"highlights":-10},"hueSaturation":{"hue":15,"saturation":10}})"}) {
    const json::Value parameters = json::parse(record).value();
    auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "image_correction",
                                                 .pixels = input,
                                                 .width = 17,
                                                 .height = 9,
                                                 .parameters = parameters,
                                                 .effect_id = "e"});
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    // Compares the text, not the pointer. The empty record sets no adjustment, so the bytes must
    // come back untouched, without the tolerance used for the other records.
    if (std::string(record) == "{}") {
      EXPECT_EQ(cpu->pixels, input);
    }
    const Bytes gpu = resident_walk_bytes(parameters, image, 17, 9);
    ASSERT_EQ(gpu.size(), input.size()) << record;
    int most = 0;
    // Runs over alpha as well as colour, and over pixels whose alpha is 0.
    for (std::size_t i = 0; i < gpu.size(); ++i) most = std::max(most, std::abs(int(gpu[i]) - int(cpu->pixels[i])));
    EXPECT_LE(most, 1) << record;
    if (std::string(record) == "{}") EXPECT_EQ(gpu, input);
  }
}

// With curves the resident walk gives the CPU's bytes exactly, the stages after the curve
// included. (44, 110, 141) curves to (52, 122, 152), which the red row (95, 5, 0, 0) mixes to
// 55.5: 56, rounded half away from zero.
TEST_F(GpuTest, WithCurvesTheResidentWalkGivesTheCpusBytes) {
  Bytes input = image_correction_paths_fixture_bytes();
  // Adds one full row: the traced colour at alpha 255 and again at alpha 90, then two further
  // colours.
  input.insert(input.end(), {44, 110, 141, 255, 44, 110, 141, 90, 7, 250, 3, 255, 200, 60, 90, 255});
  // A row is 4 pixels of 4 bytes, hence 16. The 12 fixture pixels and the 4 added ones make 64
  // bytes and a height of 4.
  const std::uint32_t width = 4, height = std::uint32_t(input.size() / 16);
  const LayerImage image = make_cpu_layer_image(input, width, height);
  const char* issue_case =
      R"({"curves":{"channel":"rgb","points":[{"x":0,"y":5},{"x":128,"y":140},{"x":255,"y":250}]},
          "channelMixer":{"outputRed":{"red":95,"green":5,"blue":0,"constant":0}}})";
  const struct {
    const char* record;
    std::uint8_t red_of_44_110_141;  // 0: not checked
  } cases[] = {
      {issue_case, 56},
      {R"({"curves":{"channel":"l","points":[{"x":0,"y":12},{"x":90,"y":70},{"x":255,"y":240}]},
          "shadowsHighlights":{"shadows":20,"highlights":-10},"vibrance":{"vibrance":25}})",
       0},
      {R"({"exposure":{"exposure":0.2,"offset":3},"levels":{"channel":"b","inBlack":10,"inWhite":240,"gamma":0.8},
          "brightnessContrast":{"brightness":5,"contrast":-10},
          "curves":{"channel":"g","points":[{"x":0,"y":5},{"x":128,"y":140},{"x":255,"y":250}]},
          "shadowsHighlights":{"shadows":20,"highlights":-10},
          "channelMixer":{"outputRed":{"red":95,"green":5,"blue":0,"constant":0}},
          "blackAndWhite":{"tintRed":1,"reds":60,"tintStrength":0.2},"hueSaturation":{"hue":15,"saturation":10},
          "colorBalance":{"midtones":{"cyanRed":10,"magentaGreen":0,"yellowBlue":-5}},
          "selectiveColor":{"greens":{"cyan":20,"magenta":0,"yellow":0,"black":0}},
          "vibrance":{"vibrance":25},"photoFilter":{"density":20}})",
       0},
  };
  for (const auto& c : cases) {
    const json::Value parameters = json::parse(c.record).value();
    auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "image_correction",
                                                 .pixels = input,
                                                 .width = width,
                                                 .height = height,
                                                 .parameters = parameters,
                                                 .effect_id = "e"});
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    // No tolerance here: curves keep the record off the GPU, so both routes must give the same
    // bytes even with further stages behind the curve.
    EXPECT_EQ(resident_walk_bytes(parameters, image, width, height), cpu->pixels) << c.record;
    if (c.red_of_44_110_141) {
      // The added row starts right after the fixture, at byte 12 * 4 = 48, and the same colour
      // with alpha 90 follows 4 bytes later.
      const std::size_t at = kImageCorrectionPathsFixture.size() * 4;
      EXPECT_EQ(cpu->pixels[at], c.red_of_44_110_141);
      EXPECT_EQ(cpu->pixels[at + 4], c.red_of_44_110_141) << "alpha does not change the colour";
    }
  }
}

TEST_F(GpuTest, AnUnreadableImageCorrectionRecordFailsWithItsText) {
  EffectCache cache;
  ResidentBatch batch;
  const json::Value parameters = json::parse(R"({"exposure":{"exposure":"x"}})").value();
  // Goes to the resident dispatcher itself rather than through the group helper, because the
  // outcome's kind and error text are what is being checked.
  auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "image_correction",
                                                         .input = testing::cpu_image(3, 3, 1),
                                                         .parameters = parameters,
                                                         .effect_id = "e",
                                                         .batch = batch,
                                                         .effect_cache = &cache});
  ASSERT_EQ(out.kind, ResidentOutcome::Kind::Error);
  // Only the prefix is fixed. What follows it, the reader's own account of the bad value, may be
  // reworded without breaking the test.
  EXPECT_TRUE(out.error.starts_with("Invalid image correction parameters: ")) << out.error;
}

}  // namespace
}  // namespace qv
