// The modulation record: its closed modes, the second key of its phase scale and its stop list.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../../json/record_runner.hpp"
#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "effects/glitch/modulation.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// The 27 fields in the order of the array form, so phaseScale is the fifth value there. The array
// in the next test that has one value too many must grow with this record.
const std::string kModulationDefaults =
    R"({"lineCount":2.4,"lineDensity":0.3,"warpStrength":0.9,"phase":0.0,"phaseScale":1.0,"lineAngle":70.0,)"
    R"("scanDirection":70.0,"lineSharpness":6.0,"carrierShape":"pixels","broadcastMode":"linear","centerX":0.5,)"
    R"("centerY":0.5,"pixelsPerLine":112.0,"pixelSize":0.5,"pixelSizeUnit":"%","lumaFloor":0.02,"maskToAlpha":false,)"
    R"("colorMode":"gradientPalette","palette":"risoInkTealPinkYellow","stops":[],"colorSource":"luma",)"
    R"("lineColor":[235,238,255,255],"backgroundColor":[5,7,18,255],"colorPhase":0.0,"colorScale":1.0,)"
    R"("colorContrast":0.8,"rgbChromaOffset":0.0})";

// animationSpeed and phaseScale are two keys for one field, so giving both is a duplicate in
// either order, and the message names phaseScale. In the text form the error comes at column 32,
// the end of the second key, before its value is read. A stop may be an object or an array, and
// alpha and interp may be left out of either.
TEST(ModulationParameters, Reads) {
  run_rows<ModulationParameters>({
      reads("{}", AllContexts, kModulationDefaults),
      reads("[]", AllContexts, kModulationDefaults),
      reads(R"({"animationSpeed":2})", AllContexts, with(kModulationDefaults, {{"phaseScale", "2.0"}})),
      // In the array form the field is simply its position.
      reads("[2.4,0.3,0.9,0,5]", AllContexts, with(kModulationDefaults, {{"phaseScale", "5.0"}})),
      reads(R"({"stops":[{"position":0.25,"color":"#fff"},[1,"#000",0.5]],"palette":"none"})", FromValue,
            with(kModulationDefaults, {{"palette", R"("none")"},
                                       {"stops", R"([{"position":0.25,"color":"#fff","alpha":null,"interp":null},)"
                                                 R"({"position":1.0,"color":"#000","alpha":0.5,"interp":null}])"}})),
      fails(R"({"animationSpeed":2,"phaseScale":3})", FromValue | FromBuffered, "duplicate field `phaseScale`"),
      fails(R"({"phaseScale":3,"animationSpeed":2})", FromText, "duplicate field `phaseScale` at line 1 column 32"),
      fails(R"({"maskToAlpha":1})", FromValue, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"scanDirection":"up"})", FromValue, R"(invalid type: string "up", expected f32)"),
      fails(R"({"lineColor":[1,2,3]})", FromValue, "invalid length 3, expected an array of length 4"),
      fails(R"({"lineColor":[1,2,3,300]})", FromValue, "invalid value: integer `300`, expected u8"),
      fails("[2.4,0.3,0.9,0,1,70,70,6,\"pixels\",\"linear\",0.5,0.5,112,0.5,\"%\",0.02,false,\"gradientPalette\","
            "\"p\",[],\"luma\",[235,238,255,255],[5,7,18,255],0,1,0.8,0,0]",
            FromValue, "invalid length 28, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct ModulationParameters"),
  });
}

// A mode may be written as a string or as an object with the mode as its single key and null as
// its value. An object with no key or with two gets the same error. Names are case-sensitive, so
// Lines is not lines.
TEST(ModulationParameters, ClosedModes) {
  run_rows<ModulationParameters>({
      reads(R"({"carrierShape":"segments","broadcastMode":"radial","colorMode":{"duotone":null},)"
            R"("colorSource":"lineMask"})",
            AllContexts,
            with(kModulationDefaults, {{"carrierShape", R"("segments")"},
                                       {"broadcastMode", R"("radial")"},
                                       {"colorMode", R"("duotone")"},
                                       {"colorSource", R"("lineMask")"}})),
      fails(R"({"carrierShape":"Lines"})", FromValue,
            "unknown variant `Lines`, expected one of `lines`, `pixels`, `segments`"),
      fails(R"({"broadcastMode":"circular"})", FromValue, "unknown variant `circular`, expected `linear` or `radial`"),
      fails(R"({"colorSource":"hue"})", FromValue,
            "unknown variant `hue`, expected one of `luma`, `lineMask`, `scan`, `carrier`"),
      fails(R"({"broadcastMode":null})", FromValue, "invalid type: null, expected string or map"),
      fails(R"({"colorSource":{"scan":1}})", FromValue, "invalid type: integer `1`, expected unit"),
      fails(R"({"colorSource":{}})", FromValue, "invalid value: map, expected map with a single key"),
      fails(R"({"colorSource":{"luma":null,"scan":null}})", FromValue,
            "invalid value: map, expected map with a single key"),
  });
}

// The list reader's errors come through unchanged, from however deep in an element.
TEST(ModulationParameters, StopErrorsPassThrough) {
  // A stop needs both position and color. The one-value array [0] therefore fails, while the
  // three-value one in the test above passes. An empty object does not count as an empty list.
  run_rows<ModulationParameters>({
      fails(R"({"stops":[{"position":0,"color":"#fff"},{"position":"x","color":"#000"}]})", FromValue,
            R"(invalid type: string "x", expected f32)"),
      fails(R"({"stops":[{"color":"#000"}]})", FromValue, "missing field `position`"),
      fails(R"({"stops":[[0]]})", FromValue, "invalid length 1, expected struct ColorStop with 4 elements"),
      fails(R"({"stops":{}})", FromValue, "invalid type: map, expected a sequence"),
  });
}

// For valid text only: neither the parse nor the read is checked before its value is taken.
ModulationParameters record(std::string_view text) {
  return std::move(modulation_parameters_from_value(std::move(json::parse(text)).value())).value();
}

// Rendering needs both the device and the pipeline registry, so the tests that draw skip
// themselves unless both are there.
bool has_gpu() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

// Goes through the effect's row, which puts its own prefix before the reader's message.
TEST(ModulationParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "modulation", R"({"carrierShape":"dots"})"),
            "Invalid modulation parameters: unknown variant `dots`, expected one of `lines`, `pixels`, `segments`");
}

TEST(ModulationGpuParams, ScanGeometryAndHeldValues) {
  // major_x tells whether the scan steps along x, forward whether it steps towards larger
  // coordinates, and line_off how many lines start before the image.
  struct Case {
    float direction;
    std::uint32_t major_x, forward, n_lines;
    float line_off;
  };
  // 10 x 6: lines along x unless the direction is nearer the vertical; a shear of one per step
  // adds ceil(9 x |slope|) lines, the first ones starting above the image when the slope rises.
  for (const Case c : {Case{0, 1, 1, 6, 0}, Case{45, 1, 1, 15, 9}, Case{-45, 1, 1, 15, 0}, Case{180, 1, 0, 7, 0},
                       Case{150, 1, 0, 12, 0}, Case{100, 0, 1, 11, 0}, Case{260, 0, 0, 11, 1}}) {
    const auto b =
        modulation_gpu_params(record(R"({"scanDirection":)" + std::to_string(c.direction) + "}"), 10, 6).params;
    EXPECT_EQ((std::array{b.major_x, b.forward, b.n_lines}), (std::array{c.major_x, c.forward, c.n_lines}))
        << c.direction;
    EXPECT_EQ(b.line_off, c.line_off) << c.direction;
  }
  const float tau = 2 * std::numbers::pi_v<float>;
  const auto low = modulation_gpu_params(record(R"({"lineCount":0.01})"), 10, 6).params;
  // omega is the phase per pixel: the line count times 18 cycles over the shorter side, here 6.
  // The count 0.01 is held to 0.05, and in the next check 1e9 is held to 24.
  EXPECT_FLOAT_EQ(low.omega, 0.05f * 18 * tau / 6);
  const auto high =
      modulation_gpu_params(record(R"({"lineCount":1e9,"pixelSize":1e9,"pixelsPerLine":0,"lineSharpness":999,)"
                                   R"("rgbChromaOffset":-3,"warpStrength":9,"lineDensity":-7,"colorScale":0,)"
                                   R"("colorContrast":9,"centerX":2,"centerY":-1,"lumaFloor":3})"),
                            10, 6)
          .params;
  EXPECT_FLOAT_EQ(high.omega, 24.0f * 18 * tau / 6);
  // Each input above lies outside its range and must land on the nearer end, for example sharpness
  // 999 on 220, line density -7 on -2, colour scale 0 on 0.05 and centre 2 on 1.
  EXPECT_EQ((std::array{high.pixel_size, high.pixels_per_line, high.sharp, high.chroma_px, high.warp_strength,
                        high.line_density, high.color_scale, high.color_contrast, high.center_x, high.center_y,
                        high.luma_floor}),
            (std::array{128.0f, 1.0f, 220.0f, 0.0f, 5.0f, -2.0f, 0.05f, 4.0f, 1.0f, 0.0f, 1.0f}));
  // The default pixel size is half a percent of the shorter side, never below a pixel.
  EXPECT_FLOAT_EQ(modulation_gpu_params(record("{}"), 1000, 600).params.pixel_size, 3.0f);
  // Half a percent of 6 is 0.03, which is raised to one pixel.
  EXPECT_FLOAT_EQ(modulation_gpu_params(record("{}"), 10, 6).params.pixel_size, 1.0f);
  // A ray count follows from the circle through the corners: half the diagonal times 2 pi, rounded
  // up. For 10 x 6 that is 37, raised to 64. For 8000 x 6000 it is about 31416, cut to 16384.
  EXPECT_EQ(modulation_gpu_params(record("{}"), 10, 6).params.ray_count, 64u);
  EXPECT_EQ(modulation_gpu_params(record("{}"), 4000, 3000).params.ray_count, 15708u);  // ceil(2500 x 2 pi)
  EXPECT_EQ(modulation_gpu_params(record("{}"), 8000, 6000).params.ray_count, 16384u);
  const auto phase = modulation_gpu_params(record(R"({"phase":0.25,"animationSpeed":2})"), 4, 4).params;
  // The offset is -tau x phase x scale: 0.25 x 2 gives half a turn. A negative scale is held to 0,
  // so the next check expects no offset at all.
  EXPECT_FLOAT_EQ(phase.phase_off, -tau * 0.5f);
  EXPECT_FLOAT_EQ(modulation_gpu_params(record(R"({"phase":0.25,"phaseScale":-2})"), 4, 4).params.phase_off, 0.0f);
  // The palette: a named gradient, else the record's own stops.
  const auto own = modulation_gpu_params(
      record(R"({"palette":"mine","stops":[{"position":0,"color":"#000000"},{"position":1,"color":"#ffffff"}]})"), 4,
      4);
  // The palette is baked into 256 packed colours with alpha in the highest byte. Since mine names
  // no gradient, the record's stops are used, and black and white land on the first and last
  // entries.
  EXPECT_EQ((std::array{own.palette[0], own.palette[255]}), (std::array{0xFF000000u, 0xFFFFFFFFu}));
  EXPECT_NE(modulation_gpu_params(record("{}"), 4, 4).palette, own.palette);
}

TEST(ModulationDispatchGrid, PassesAndFoldedGrids) {
  // One block of parameters is changed step by step, so each check depends on the values set
  // before it. Moving a step changes what the later ones test.
  gpu::ModulationParams b;
  b.width = 100, b.height = 50, b.n_lines = 50, b.carrier_shape = 0;
  auto plan = gpu::modulation_dispatch_grid(b);
  EXPECT_FALSE(plan.stamping) << "smooth parallel lines record only the render pass";
  EXPECT_FALSE(plan.parallel_render);
  EXPECT_EQ(plan.render, (gpu::WorkgroupGrid{1, 1}));
  b.carrier_shape = 1;
  plan = gpu::modulation_dispatch_grid(b);
  EXPECT_TRUE(plan.stamping && plan.horizontal_stamp && plan.parallel_render);
  EXPECT_EQ(plan.stamp, (gpu::WorkgroupGrid{2, 1}));
  // When each pixel can be rendered by itself, the grid follows the image: 100 columns in groups
  // of 64 make 2, and there is one group per row for the 50 rows.
  EXPECT_EQ(plan.render, (gpu::WorkgroupGrid{2, 50}));
  b.color_source = 3;  // the carrier phase needs the running sum
  EXPECT_FALSE(gpu::modulation_dispatch_grid(b).parallel_render);
  // Horizontal stamping needs sin_t to be 0; a tilted carrier loses it.
  b.sin_t = 0.5f;
  EXPECT_FALSE(gpu::modulation_dispatch_grid(b).horizontal_stamp);
  b.broadcast_mode = 1, b.carrier_shape = 0, b.ray_count = 16384;
  plan = gpu::modulation_dispatch_grid(b);
  EXPECT_TRUE(plan.stamping);
  // 16384 rays in groups of 64 make 256 groups. The render grid is 100 x 50 = 5000 pixels over 64,
  // rounded up to 79.
  EXPECT_EQ(plan.stamp, (gpu::WorkgroupGrid{256, 1}));
  EXPECT_EQ(plan.render, (gpu::WorkgroupGrid{79, 1}));  // one invocation per pixel
  // One line more than 65535 groups of 64 can hold needs 65536 groups. That is too many for one
  // dimension, so the grid folds into a second row.
  b.broadcast_mode = 0, b.carrier_shape = 2, b.n_lines = 65535u * 64 + 1;
  EXPECT_EQ(gpu::modulation_dispatch_grid(b).stamp, (gpu::WorkgroupGrid{65535, 2}));
}

// A small picture: a luma ramp with a transparent and a half-transparent pixel.
Bytes ramp_picture(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    px[i * 4 + 0] = std::uint8_t(i * 37 % 256);
    px[i * 4 + 1] = std::uint8_t(i * 11 % 256);
    // The remainder is taken before the subtraction, so the value stays between 0 and 255.
    px[i * 4 + 2] = std::uint8_t(255 - i * 5 % 256);
    px[i * 4 + 3] = i == 5 ? 0 : i == 9 ? 128 : 255;
  }
  return px;
}

// Holds the value to 0 to 1, then rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
std::uint8_t unit_byte(double v) { return std::uint8_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); }

// Smooth carriers along axis-aligned scans, duotone, as the text defines them, in doubles.
Bytes smooth_reference(const Bytes& in, std::uint32_t w, std::uint32_t h, double direction, double count, double warp,
                       double density, double floor, double sharp, double phase, double chroma, bool to_alpha,
                       const std::array<double, 4>& bg, const std::array<double, 4>& ink) {
  const double tau = 2 * std::numbers::pi;
  const double omega = count * 18 * tau / std::min(w, h);
  const double phase_off = -tau * phase;
  const bool along_x = direction == 0 || direction == 180;
  const bool forward = direction == 0 || direction == 90;
  // A cosine wave moved into 0 to 1 and raised to a power: the larger `sharp` is, the thinner the
  // bright lines become.
  const auto profile = [&](double ph) { return std::clamp(std::pow((std::cos(ph) + 1) / 2, sharp), 0.0, 1.0); };
  Bytes out(in.size());
  const std::uint32_t lines = along_x ? h : w, len = along_x ? w : h;
  for (std::uint32_t line = 0; line < lines; ++line) {
    // The sum starts again on each line and runs along the scan, so a pixel depends on the ones
    // scanned before it. Walking a line from the other end therefore gives a different picture.
    double acc = 0;
    for (std::uint32_t step = 0; step < len; ++step) {
      const std::uint32_t major = forward ? step : len - 1 - step;
      const std::uint32_t x = along_x ? major : line, y = along_x ? line : major;
      const std::uint8_t* s = &in[(std::size_t(y) * w + x) * 4];
      const double a = s[3] / 255.0;
      const double luma = (0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]) / 255.0;
      // Brightness above the floor, stretched back to 0 to 1 and weighted by alpha. With a floor
      // of 0.1, a luma of 0.55 gives 0.5. The lower limit on the divisor prevents a division by
      // zero at a floor of 1.
      const double lit = std::clamp((luma - floor) / std::max(1 - floor, 0.0001), 0.0, 1.0) * a;
      // A positive density adds to the shift in bright places, a negative one in dark places. Both
      // weigh by alpha, so a transparent pixel does not move the carrier.
      const double d = density >= 0 ? lit : (1 - lit) * a;
      // The pixel's own brightness is added before its phase is taken, so the shift already
      // includes it.
      acc += (lit + d * std::abs(density) * 2.5) * warp * omega;
      const double ph = omega * x + phase_off + acc;
      // The chroma offset samples red ahead of green and blue behind it by that many pixels. An
      // offset of 0 makes the three equal and the line has no colour fringe.
      const std::array<double, 3> m{profile(ph + omega * chroma), profile(ph), profile(ph - omega * chroma)};
      std::uint8_t* o = &out[(std::size_t(y) * w + x) * 4];
      if (a == 0) continue;  // transparent black
      // The background plays no part here: the strongest channel becomes the alpha and the colours
      // are divided by it, so that they are not darkened twice. Without any coverage the pixel
      // stays transparent black.
      if (to_alpha) {
        const double cov = std::max({m[0], m[1], m[2]});
        if (cov == 0) continue;
        for (int c = 0; c < 3; ++c) o[c] = unit_byte(ink[c] * m[c] / cov);
        o[3] = unit_byte(a * ink[3] * cov);
        continue;
      }
      std::array<double, 3> cov3;
      // Each channel's coverage moves from the background's alpha to the line's alpha as the wave
      // rises. For two opaque colours it is 1 throughout, and the formula below is a plain mix.
      for (int c = 0; c < 3; ++c) cov3[c] = bg[3] + (ink[3] - bg[3]) * m[c];
      const double cov = std::max({cov3[0], cov3[1], cov3[2]});
      if (cov == 0) continue;
      // Colours are mixed weighted by their alpha and then divided by the largest coverage, which
      // gives straight alpha. The check above keeps that divisor from being 0.
      for (int c = 0; c < 3; ++c) o[c] = unit_byte((bg[c] * bg[3] * (1 - m[c]) + ink[c] * ink[3] * m[c]) / cov);
      o[3] = unit_byte(a * cov);
    }
  }
  return out;
}

// Runs over the length of `a`, so `b` must not be shorter.
int max_difference(const Bytes& a, const Bytes& b) {
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

TEST(RunModulationEffect, SmoothCarriersFollowTheRunningBrightness) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU adapter";
  const std::uint32_t w = 13, h = 7;
  const Bytes in = ramp_picture(w, h);
  struct Case {
    double direction, chroma;
    bool to_alpha;
    std::array<int, 4> bg, ink;
    double density;
  };
  // The four cases take one axis direction each. Between them they cover chroma offset on and off,
  // both output forms, both signs of density and half-transparent colours.
  for (const Case c : {Case{0, 0, false, {0, 0, 0, 255}, {255, 255, 255, 255}, 0.5},
                       Case{180, 1.5, false, {10, 40, 80, 255}, {250, 200, 20, 255}, -0.7},
                       Case{90, 0.7, true, {10, 40, 80, 255}, {250, 200, 20, 200}, 0.3},
                       Case{270, 0, false, {10, 40, 80, 100}, {250, 200, 20, 150}, 1.2}}) {
    const std::array<double, 4> bg{c.bg[0] / 255.0, c.bg[1] / 255.0, c.bg[2] / 255.0, c.bg[3] / 255.0};
    const std::array<double, 4> ink{c.ink[0] / 255.0, c.ink[1] / 255.0, c.ink[2] / 255.0, c.ink[3] / 255.0};
    // The lambda is called on the spot with the background; the line colour is written out the
    // same way just below.
    const std::string colour = [](const std::array<int, 4>& v) {
      return "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
             std::to_string(v[3]) + "]";
    }(c.bg);
    const std::string line = "[" + std::to_string(c.ink[0]) + "," + std::to_string(c.ink[1]) + "," +
                             std::to_string(c.ink[2]) + "," + std::to_string(c.ink[3]) + "]";
    // The fixed numbers in this text, such as count 0.3, warp 1.5 and floor 0.1, are passed again
    // to the reference below. Both places must change together.
    const std::string text =
        R"({"carrierShape":"lines","colorMode":"duotone","lineAngle":0,"lineCount":0.3,"warpStrength":1.5,)"
        R"("lumaFloor":0.1,"lineSharpness":2,"phase":0.25,"scanDirection":)" +
        std::to_string(c.direction) + R"(,"rgbChromaOffset":)" + std::to_string(c.chroma) + R"(,"maskToAlpha":)" +
        (c.to_alpha ? "true" : "false") + R"(,"lineDensity":)" + std::to_string(c.density) + R"(,"backgroundColor":)" +
        colour + R"(,"lineColor":)" + line + "}";
    auto out = qv::testing::run_cpu_effect("modulation", text, in, w, h);
    ASSERT_TRUE(out.ok()) << out.error();
    const Bytes want =
        smooth_reference(in, w, h, c.direction, 0.3, 1.5, c.density, 0.1, 2, 0.25, c.chroma, c.to_alpha, bg, ink);
    // One step per byte is allowed, since the reference works in doubles and rounds on its own.
    EXPECT_LE(max_difference(*out, want), 1) << text;
    EXPECT_EQ(Bytes(out->begin() + 20, out->begin() + 24), Bytes(4, 0)) << "a transparent pixel is transparent black";
  }
}

// Segments on horizontal lines of a black picture: the carrier does not move, so one slot row
// (y = 0, the only one within the gate) holds a stamp at every whole cycle, 8 px apart.
TEST(RunModulationEffect, PixelStampsCoverTheirSquare) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU adapter";
  const std::uint32_t n = 16;
  Bytes in(n * n * 4, 0);
  // The picture has to be opaque, because transparent pixels come out as transparent black and
  // would hide the stamps.
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = 255;
  // 0.11111111 x 18 is 2 cycles across 16 pixels, which puts the stamps 8 pixels apart. Black lies
  // below the luma floor, so the running sum stays 0 and the carrier does not shift.
  const std::string text =
      R"({"carrierShape":"segments","colorMode":"duotone","lineAngle":0,"scanDirection":0,"pixelsPerLine":1,)"
      R"("lineCount":0.11111111,"pixelSize":4,"pixelSizeUnit":"px","backgroundColor":[0,0,0,255],)"
      R"("lineColor":[255,255,255,255]})";
  auto out = qv::testing::run_cpu_effect("modulation", text, in, n, n);
  ASSERT_TRUE(out.ok()) << out.error();
  std::string rows;
  for (std::uint32_t y = 0; y < 3; ++y) {
    // A full value prints as #, none as a dot and anything between as ?, so a soft edge would fail
    // the comparison.
    for (std::uint32_t x = 0; x < n; ++x)
      rows += (*out)[(y * n + x) * 4] == 255 ? '#' : (*out)[(y * n + x) * 4] ? '?' : '.';
    rows += '\n';
  }
  // A size-4 stamp covers offsets -2 .. 1 around its centre: centres (0, 0) and (8, 0).
  EXPECT_EQ(rows, "##....####......\n##....####......\n................\n");
  for (std::uint32_t y = 2; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) ASSERT_EQ((*out)[(y * n + x) * 4], 0) << x << "," << y;
}

TEST(RunModulationEffect, EveryModeRendersTransparentPixelsAsTransparentBlack) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU adapter";
  const std::uint32_t w = 23, h = 17;
  const Bytes in = ramp_picture(w, h);
  // There is no reference for these modes. The test asks that each one runs, changes the picture
  // and leaves pixel 5, the transparent one, at four zero bytes.
  for (const char* text :
       {R"({})", R"({"broadcastMode":"radial"})", R"({"broadcastMode":"radial","carrierShape":"lines"})",
        R"({"broadcastMode":"radial","carrierShape":"segments","rgbChromaOffset":2,"colorSource":"carrier"})",
        R"({"carrierShape":"segments","scanDirection":-30,"lineAngle":20,"colorSource":"lineMask"})",
        R"({"carrierShape":"pixels","scanDirection":0,"lineAngle":0,"pixelsPerLine":512,"colorSource":"scan"})",
        R"({"carrierShape":"pixels","scanDirection":200,"rgbChromaOffset":3,"colorSource":"carrier",)"
        R"("maskToAlpha":true})"}) {
    auto out = qv::testing::run_cpu_effect("modulation", text, in, w, h);
    ASSERT_TRUE(out.ok()) << text << ": " << out.error();
    EXPECT_EQ(Bytes(out->begin() + 20, out->begin() + 24), Bytes(4, 0)) << text;
    EXPECT_NE(*out, in) << text;
  }
}

TEST(RunModulationEffect, SizesAndExtremes) {
  // A size mismatch and an empty image must give the same result with or without a GPU, which is
  // why both are checked before has_gpu is asked.
  EXPECT_EQ(qv::testing::run_cpu_effect("modulation", "{}", Bytes(5), 1, 1).error(),
            "Frequency Modulation: image size mismatch (5 vs 4)");
  auto empty = qv::testing::run_cpu_effect("modulation", "{}", Bytes{}, 0, 4);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  if (!has_gpu()) {
    // Without an adapter the effect reports an error under its own name and does not return the
    // input unchanged.
    auto out = qv::testing::run_cpu_effect("modulation", "{}", Bytes(4, 9), 1, 1);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Frequency Modulation requires a GPU adapter: ")) << out.error();
    return;
  }
  // A single pixel and two thin strips meet values far out of range. The calls just have to
  // succeed; the resulting pixels are not compared.
  for (auto [w, h] : {std::pair{1u, 1u}, {600u, 3u}, {3u, 600u}})
    for (const char* text :
         {R"({"pixelSize":1e30,"lineCount":1e30,"warpStrength":1e30,"pixelsPerLine":1e30})",
          R"({"broadcastMode":"radial","carrierShape":"pixels","pixelSize":200,"pixelSizeUnit":"px"})",
          R"({"scanDirection":1e30,"lineAngle":-1e30,"phase":1e30})"})
      ASSERT_TRUE(qv::testing::run_cpu_effect("modulation", text, Bytes(std::size_t(w) * h * 4, 200), w, h).ok())
          << text << " at " << w << "x" << h;
}

// More lines than one row of workgroups holds: the folded grid still reaches the last line.
TEST(RunModulationEffect, AFoldedGridReachesEveryLine) {
  if (!has_gpu()) GTEST_SKIP() << "no GPU adapter";
  // Used as the width, with a height of 1. Scanning at 90 makes each column a line, so there are
  // 65535 x 64 + 70 lines, and the last 70 need groups beyond the first 65535.
  const std::uint32_t h = 65535u * 64 + 70;
  auto out = qv::testing::run_cpu_effect(
      "modulation", R"({"carrierShape":"lines","scanDirection":90,"colorMode":"duotone","lineAngle":0})",
      Bytes(std::size_t(h) * 4, 255), h, 1);
  ASSERT_TRUE(out.ok()) << out.error();
  // The input and both default colours are opaque, so a rendered pixel has alpha 255. Checking
  // them all covers the lines in the second row of the folded grid.
  for (std::uint32_t i = 0; i < h; ++i) ASSERT_EQ((*out)[i * 4 + 3], 255) << "pixel " << i;
}

}  // namespace
}  // namespace qv::effects
