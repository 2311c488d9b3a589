// The texture generator: its set-up from the record, and every pattern's kernel against this
// test's own reading of the pattern rules, through the CPU dispatcher and the resident path.
#include "effects/generative/texture_generator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../cpu_effect_call.hpp"
#include "effects/hex_color.hpp"
#include "effects/named_palettes.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"
#include "render/resident_dispatch.hpp"
#include "state/layer_images.hpp"

namespace qv::effects {
namespace {

// Runs the real record parser, so the tests below take defaults, units and text rules from it and
// need not fill fields by hand.
TextureParameters texture_generator_record(std::string_view text) {
  return std::move(generative_texture_parameters_from_value(json::parse(text).value())).value();
}

// K names the parameter block the text should resolve to; std::get throws std::bad_variant_access
// if the record resolves to another kind. The default 200 x 100 frame has a shorter side of 100,
// so a length given in percent reads as the same number of pixels.
template <class K>
K resolved(std::string_view text, std::uint32_t w = 200, std::uint32_t h = 100) {
  auto setup = resolve_texture_parameters(texture_generator_record(text), w, h);
  EXPECT_TRUE(setup.ok()) << text;
  return std::get<K>(setup->params);
}

// Both the device and the registry must come up before the kernel comparison can run.
bool texture_generator_has_gpu() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

TEST(TextureGeneratorSetUp, FillsEachKindsBlockWithItsDefaultsUnitsAndClamps) {
  // Percent lengths follow the shorter side: the default feature size is 6.4 % of 1080, which is
  // 69.12 px.
  const auto p = resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin"})", 1920, 1080);
  EXPECT_FLOAT_EQ(p.feature_size, 69.12f);
  EXPECT_EQ(p.octaves, 4u);
  EXPECT_FLOAT_EQ(p.lacunarity, 2);
  EXPECT_FLOAT_EQ(p.persistence, 0.5f);
  EXPECT_EQ(p.flow_off_x, 0);
  EXPECT_EQ(p.flow_off_y, 0);
  EXPECT_EQ(p.phase, 0);
  EXPECT_EQ(p.width, 1920u);
  EXPECT_EQ(p.height, 1080u);
  EXPECT_FLOAT_EQ(resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin","featureSize":0.2,"featureSizeUnit":"px"})")
                      .feature_size,
                  1);
  // Counts and factors clamp to their range, but the phase wraps, because it is a position in a
  // loop: -0.25 becomes 0.75, not 0.
  const auto clamps = resolved<gpu::PerlinTexParams>(
      R"({"patternType":"perlin","octaves":0,"lacunarity":10,"persistence":0,"phase":-0.25})");
  EXPECT_EQ(clamps.octaves, 1u);
  EXPECT_FLOAT_EQ(clamps.lacunarity, 4);
  EXPECT_FLOAT_EQ(clamps.persistence, 0.05f);
  EXPECT_FLOAT_EQ(clamps.phase, 0.75f);
  EXPECT_EQ(resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin","octaves":20})").octaves, 8u);
  EXPECT_FLOAT_EQ(resolved<gpu::PlasmaTexParams>(R"({"patternType":"plasma","phase":1.25,"lacunarity":10})").phase,
                  0.25f);
  EXPECT_FLOAT_EQ(resolved<gpu::PlasmaTexParams>(R"({"patternType":"plasma","lacunarity":10})").lacunarity, 4);
  const auto plasma = resolved<gpu::PlasmaTexParams>(R"({"patternType":"plasma"})");
  EXPECT_EQ(plasma.octaves, 3u);
  EXPECT_FLOAT_EQ(plasma.feature_size, 12);  // 12 % of 100
  EXPECT_FLOAT_EQ(plasma.color_phase, 200);
  EXPECT_FLOAT_EQ(plasma.saturation, 0.85f);

  // The loop offset: a circle of the flow depth in feature units; flow 1 is flow 0.
  const auto f0 = resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin","flow":0,"flowDepth":10})");
  const auto f1 = resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin","flow":1,"flowDepth":10})");
  // A quarter turn puts the whole offset on y, since the offset is depth over feature size times
  // the cosine and sine of the flow angle. Here that is 10 px over 6.4 px, or 1.5625.
  const auto quarter = resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin","flow":0.25,"flowDepth":10})");
  const auto later = resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin","flow":1.25,"flowDepth":10})");
  EXPECT_FLOAT_EQ(f0.flow_off_x, 10.0f / 6.4f);  // 10 % and 6.4 % of the same side
  // Compared exactly, so that the last frame of a loop equals the first. The sine of 2 pi held as
  // a float is about 1.7e-7, not 0, so taking it without first reducing flow to its fraction would
  // break the y comparison.
  EXPECT_EQ(f0.flow_off_x, f1.flow_off_x);
  EXPECT_EQ(f0.flow_off_y, f1.flow_off_y);
  EXPECT_NEAR(quarter.flow_off_y, 10.0f / 6.4f, 1e-6);
  EXPECT_EQ(quarter.flow_off_x, later.flow_off_x);
  EXPECT_EQ(quarter.flow_off_y, later.flow_off_y);
  // Without a flow depth the circle has radius 0, so flow alone moves nothing.
  EXPECT_EQ(resolved<gpu::PerlinTexParams>(R"({"patternType":"perlin","flow":0.25})").flow_off_y, 0);

  EXPECT_EQ(resolved<gpu::WorleyTexParams>(R"({"patternType":"worley","worleyMode":"f2"})").mode, 2u);
  // Mode names match by exact case; an unknown one falls back to mode 0 without an error.
  EXPECT_EQ(resolved<gpu::WorleyTexParams>(R"({"patternType":"worley","worleyMode":"F2"})").mode, 0u);
  EXPECT_EQ(resolved<gpu::WorleyTexParams>(R"({"patternType":"worley","worleyMode":"f2MinusF1"})").mode, 1u);
  EXPECT_FLOAT_EQ(
      resolved<gpu::WorleyTexParams>(R"({"patternType":"worley","cellSize":0.5,"cellSizeUnit":"px"})").cell_size, 1);
  const auto voronoi =
      resolved<gpu::VoronoiTexParams>(R"({"patternType":"voronoi","lightnessFloor":2,"paletteMode":"grayscale"})");
  EXPECT_FLOAT_EQ(voronoi.lightness_floor, 0.95f);
  EXPECT_EQ(voronoi.palette_mode, 1u);
  EXPECT_FLOAT_EQ(voronoi.cell_size, 8);

  // Reversed brightness limits are put in order, so the kernel can rely on min not exceeding max.
  const auto noise = resolved<gpu::WhiteNoiseTexParams>(
      R"({"patternType":"whiteNoise","brightnessMin":0.8,"brightnessMax":0.2,"colorMode":"rgb"})");
  EXPECT_FLOAT_EQ(noise.brightness_min, 0.2f);
  EXPECT_FLOAT_EQ(noise.brightness_max, 0.8f);
  EXPECT_EQ(noise.color_mode, 1u);

  // The text #12 has too few digits and turns black, while 00ff00 is accepted without its hash
  // sign. The tile size is left out, so it takes its default of 3.2 % of the shorter side.
  const auto stripes = resolved<gpu::CheckerTexParams>(
      R"({"patternType":"checker","patternMode":"stripes","colorA":"#12","colorB":"00ff00","angle":90})");
  EXPECT_EQ(stripes.mode, 1u);
  EXPECT_EQ(stripes.color_a.x + stripes.color_a.y + stripes.color_a.z, 0);  // no colour text: black
  EXPECT_EQ(stripes.color_b.y, 1);
  EXPECT_EQ(stripes.color_b.w, 1);
  EXPECT_FLOAT_EQ(stripes.angle_rad, 90 * 0.017453292f);
  EXPECT_FLOAT_EQ(stripes.tile_size, 3.2f);
}

TEST(TextureGeneratorSetUp, NamesAnUnknownKindExactly) {
  // The match is exact: stripes is a checker mode, not a kind, and WhiteNoise differs from
  // whiteNoise only in case.
  for (const char* kind : {"stripes", "WhiteNoise", "", "noise"}) {
    TextureParameters p;
    p.effectType = kind;
    auto setup = resolve_texture_parameters(p, 8, 8);
    ASSERT_FALSE(setup.ok());
    EXPECT_EQ(setup.error(), std::string("Unknown texture sub-type: ") + kind);
  }
  // The dispatcher's text, before any GPU work.
  auto out = qv::testing::run_cpu_effect("generative", R"({"patternType":"WhiteNoise"})", Bytes(16, 0), 2, 2);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Unknown texture sub-type: WhiteNoise");
  // A number written as text is refused, not converted, and the parser's message reaches the
  // caller.
  out = qv::testing::run_cpu_effect("generative", R"({"patternType":"perlin","octaves":"4"})", Bytes(16, 0), 2, 2);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Invalid texture parameters: expected numeric value");
}

TEST(TextureGeneratorSetUp, ReadsThePatternTypeAndScalesPixelLengths) {
  EXPECT_EQ(texture_generator_record(R"({"patternType":"voronoi"})").effectType, "voronoi");
  // A patternType that is text wins over effectType; one of another type, like the 3 below, is
  // passed over and effectType is used.
  EXPECT_EQ(texture_generator_record(R"({"patternType":"voronoi","effectType":"perlin"})").effectType, "voronoi");
  EXPECT_EQ(texture_generator_record(R"({"patternType":3,"effectType":"perlin"})").effectType, "perlin");
  // The cell size has no unit here and therefore counts as a percentage, while the other three
  // lengths are in pixels. Scaling must tell the two apart, because a percentage is resolved later
  // against the frame's own size.
  TextureParameters p =
      texture_generator_record(R"({"featureSize":10,"featureSizeUnit":"px","cellSize":4,"tileSize":3,)"
                               R"("tileSizeUnit":"px","flowDepth":2,"flowDepthUnit":"px"})");
  scale_texture_parameter_lengths(p, 0.5f);
  EXPECT_EQ(p.featureSize, 5.0f);
  EXPECT_EQ(p.cellSize, 4.0f);  // a percentage does not follow the render scale
  EXPECT_EQ(p.tileSize, 1.5f);
  EXPECT_EQ(p.flowDepth, 1.0f);
}

TEST(TextureGeneratorSetUp, ResolvesTheGradient) {
  const auto reflected = resolve_texture_gradient(texture_generator_record(R"({"gradientMode":"reflected"})"));
  EXPECT_EQ(reflected.shape, 3u);
  EXPECT_EQ((std::array{reflected.start_x, reflected.start_y, reflected.end_x, reflected.end_y}),
            (std::array{0.2f, 0.5f, 0.8f, 0.5f}));
  // Radial mode takes its start from the centre and its end from the edge point, so both shapes
  // reach the kernel as one start and end pair.
  const auto radial = resolve_texture_gradient(texture_generator_record(R"({"gradientMode":"radial","edgeX":1.5})"));
  EXPECT_EQ(radial.shape, 1u);
  EXPECT_EQ((std::array{radial.start_x, radial.start_y, radial.end_x, radial.end_y}),
            (std::array{0.5f, 0.5f, 1.5f, 0.5f}));  // clamped only for the kernel
  EXPECT_FLOAT_EQ(
      resolved<gpu::GradientTexParams>(R"({"patternType":"gradient","gradientMode":"radial","edgeX":1.5})").end_x, 1);
  // An unknown gradient mode becomes shape 0, the linear one.
  EXPECT_EQ(resolve_texture_gradient(texture_generator_record(R"({"gradientMode":"custom"})")).shape, 0u);
  // No stops and no colours: black to white, one step an entry.
  const auto ramp = resolve_texture_gradient(texture_generator_record("{}")).lut;
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(ramp[i], i | i << 8 | i << 16 | 0xFF000000u) << i;
  // The stops are listed out of order to show that position decides, not list order. Entries hold
  // red in the lowest byte, so red is 0xFF0000FF and blue is 0xFFFF0000.
  const auto stops = resolve_texture_gradient(texture_generator_record(
      R"({"colorA":"#ff0000","stops":[{"position":1,"color":"#0000ff"},{"position":0,"color":"#ff0000"}]})"));
  EXPECT_EQ(stops.lut[0], 0xFF0000FFu);
  EXPECT_EQ(stops.lut[255], 0xFFFF0000u);
  // A named palette gives its bands and a named preset its stops, before the record's own; an
  // unknown name falls through to them.
  const auto pack = [](const Rgb8& c) { return c[0] | c[1] << 8 | c[2] << 16 | 0xFF000000u; };
  const auto gameboy = *named_palette_colors("gameboy");
  // The red colorA is there to be ignored: if the palette did not come first, entry 0 would follow
  // it and not the palette's first colour.
  const auto banded =
      resolve_texture_gradient(texture_generator_record(R"({"palette":"gameboy","colorA":"#ff0000"})")).lut;
  EXPECT_EQ(banded[0], pack(gameboy.front()));
  EXPECT_EQ(banded[255], pack(gameboy.back()));
  const auto viridis = *gradient_preset_stops("viridis");
  const auto preset = resolve_texture_gradient(texture_generator_record(R"({"palette":"viridis"})")).lut;
  EXPECT_EQ(preset, build_lut(viridis, GradientLutOptions{}));
  EXPECT_EQ(
      resolve_texture_gradient(texture_generator_record(R"({"palette":"no such palette","colorA":"#ff0000"})")).lut[0],
      0xFF0000FFu);
}

TEST(TextureColourText, ReadsSixDigitsOnly) {
  const std::array<float, 3> fallback{0.25f, 0.5f, 0.75f};
  struct Case {
    std::optional<std::string> text;
    std::array<float, 3> expected;
  };
  // Leading hash signs and surrounding space are dropped, including the no-break and ideographic
  // spaces. What remains must be exactly six hex digits: the three-digit and eight-digit forms, a
  // non-hex letter and a non-ASCII character all yield the fallback whole, with no channel taken
  // from the text.
  const Case cases[] = {
      {"##ff8000", {1, 128 / 255.0f, 0}},
      {"  00FF00 ", {0, 1, 0}},
      {"\u00a0#0000ff\u3000", {0, 0, 1}},
      {"ff000080", fallback},
      {"fff", fallback},
      {"", fallback},
      {std::nullopt, fallback},
      {"#gg0000", fallback},
      {"#ff00\u00e900", fallback},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_color_or(c.text, fallback), c.expected) << c.text.value_or("(none)");
}

// This test's own reading of the pattern rules, one pixel at a time.
namespace ref {

// The coordinates are cast to unsigned before multiplying, so that negative cells and large
// products wrap modulo 2^32; in signed arithmetic the overflow would be undefined. Cells left of
// or above the frame do reach this, as the neighbour search goes two cells out.
std::uint32_t hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  std::uint32_t h = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  return h ^ (h >> 16);
}
// The divisor rounds to 2^32 as a float, and so do the largest hashes, so the result can be
// exactly 1 as well as 0.
float unit(std::uint32_t h) { return float(h) / 4294967295.0f; }
// Gives 0 at 0, 0.5 at 0.5 and 1 at 1, with zero slope at both ends, so neighbouring noise cells
// join without a crease.
float texture_generator_fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Gradient noise with four diagonal gradients, picked by the low two hash bits. Turning the offset
// by the phase angle rotates the gradients in place, so phase 1 returns to phase 0. On a lattice
// point the offset is zero and so is the noise: with no flow offset, pixel 0,0 gives 0, which the
// perlin pattern maps to 0.5 and packs as byte 127.
float perlin(float px, float py, std::uint32_t seed, float phase) {
  const float fx = std::floor(px), fy = std::floor(py), a = phase * 6.28318530718f;
  const float c = std::cos(a), s = std::sin(a);
  auto corner = [&](int i, int j) {
    const float dx = px - fx - float(i), dy = py - fy - float(j);
    const float x = dx * c + dy * s, y = -dx * s + dy * c;
    switch (hash(std::int32_t(fx) + i, std::int32_t(fy) + j, seed) & 3) {
      case 0:
        return x + y;
      case 1:
        return -x + y;
      case 2:
        return x - y;
      default:
        return -x - y;
    }
  };
  const float u = texture_generator_fade(px - fx), v = texture_generator_fade(py - fy);
  return std::clamp(lerp(lerp(corner(0, 0), corner(0, 1), v), lerp(corner(1, 0), corner(1, 1), v), u) * 1.4142135f,
                    -1.0f, 1.0f);
}

// Each octave gets its own seed, so the layers do not repeat one another at different scales.
// Dividing by the summed amplitudes keeps the result within -1 to 1: three octaves at persistence
// 0.5 divide by 1 + 0.5 + 0.25 = 1.75.
float fractal(float x, float y, std::uint32_t octaves, float lacunarity, float persistence, std::uint32_t seed,
              float phase) {
  float f = 1, amp = 1, sum = 0, norm = 0;
  for (std::uint32_t i = 0; i < std::clamp(octaves, 1u, 8u); ++i, f *= lacunarity, amp *= persistence) {
    sum += perlin(x * f, y * f, seed + i * 131071u, phase) * amp;
    norm += amp;
  }
  return norm > 0 ? sum / norm : sum;
}

// Truncates instead of rounding, so 0.5 becomes 127. Red goes in the lowest byte, the order in
// which far_share takes the channels apart.
std::uint32_t pack(float r, float g, float b) {
  auto c = [](float v) { return std::uint32_t(std::clamp(v, 0.0f, 1.0f) * 255); };
  return c(r) | c(g) << 8 | c(b) << 16 | 0xFF000000u;
}

// A triangle wave of period 2, so phase 1 shifts by one full period and the loop closes. With t =
// 0.25 and phase 0.5, x is 1.25 and the result 0.75. The remainder keeps the sign of x, so x must
// not be negative.
float ramp(float t, float phase) {
  const float x = t + phase * 2;
  return 1 - std::abs(1 - std::fmod(x, 2.0f));
}

float site(int cx, int cy, std::uint32_t seed, float phase) {
  const std::uint32_t h = hash(cx, cy, seed);
  const float v = unit(h);
  if (phase == 0) return v;
  const float a = phase * 6.28318530718f;
  return std::clamp(
      0.5f + (v - 0.5f) * std::cos(a) + std::sqrt(std::max(v * (1 - v), 0.0f)) * std::sin(a) * ((h & 1) ? 1.0f : -1.0f),
      0.0f, 1.0f);
}

// The feature points of the 5 x 5 cells around the pixel's, squared distances ascending (a
// point beyond that reach is never nearer than one of them).
struct Near {
  float d2;
  int cx, cy;
};
// Returns 25 entries, so callers may read the first two without a check. The bound on reach relies
// on jitter being at most 1, which keeps a point inside its own cell.
std::vector<Near> nearest(float x, float y, std::uint32_t seed, float phase, float jitter, float cell) {
  const int cx = int(std::floor(x / cell)), cy = int(std::floor(y / cell));
  std::vector<Near> all;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      // For cell size 5, column 2, jitter 1 and a site value of 0.9, the point lies at (2 + 0.5 +
      // 0.4) * 5 = 14.5. Jitter 0 puts it at the cell's centre. The y coordinate uses a changed
      // seed so that it does not mirror x.
      const float fx = (float(cx + i) + 0.5f + (site(cx + i, cy + j, seed, phase) - 0.5f) * jitter) * cell;
      const float fy =
          (float(cy + j) + 0.5f + (site(cx + i, cy + j, seed ^ 0x9E3779B9u, phase) - 0.5f) * jitter) * cell;
      all.push_back({(x - fx) * (x - fx) + (y - fy) * (y - fy), cx + i, cy + j});
    }
  // A stable sort lets equal distances keep scan order, upper row first and then left column.
  // Voronoi needs this, as it colours by the winning cell and not only by distance.
  std::stable_sort(all.begin(), all.end(), [](const Near& a, const Near& b) { return a.d2 < b.d2; });
  return all;
}

// Samples at whole pixel coordinates, with no half-pixel shift. The last branch takes whatever
// block the earlier ones do not, which is the gradient, and it alone reads the setup's table.
std::uint32_t pixel(const TextureKernelSetup& setup, int x, int y) {
  const float fx = float(x), fy = float(y);
  return std::visit(
      [&](const auto& k) -> std::uint32_t {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, gpu::PerlinTexParams>) {
          const float n = fractal(fx / k.feature_size + k.flow_off_x, fy / k.feature_size + k.flow_off_y, k.octaves,
                                  k.lacunarity, k.persistence, k.seed, k.phase);
          const float v = std::clamp(n * 0.5f + 0.5f, 0.0f, 1.0f);
          return pack(v, v, v);
        } else if constexpr (std::is_same_v<K, gpu::PlasmaTexParams>) {
          const float n = fractal(fx / k.feature_size, fy / k.feature_size, k.octaves, k.lacunarity, k.persistence,
                                  k.seed, k.phase);
          const float v = std::clamp(n * 0.5f + 0.5f, 0.0f, 1.0f);
          // Adding in degrees and removing the floor wraps the hue both ways: a phase of -40 with
          // v = 0 gives -0.111, which becomes 0.889, or 320 degrees.
          float hue = (k.color_phase + v * k.color_spread) / 360;
          hue -= std::floor(hue);
          // HSL by the chroma form.
          const float l = k.lightness, c = (1 - std::abs(2 * l - 1)) * k.saturation, hp = hue * 6;
          const float xx = c * (1 - std::abs(std::fmod(hp, 2.0f) - 1));
          // A tiny negative hue can round up to exactly 1 when wrapped, which would index a
          // seventh row; the minimum keeps it in the table.
          const int sextant = std::min(int(hp), 5);
          const float rgb[6][3] = {{c, xx, 0}, {xx, c, 0}, {0, c, xx}, {0, xx, c}, {xx, 0, c}, {c, 0, xx}};
          const float m = l - c / 2;
          return pack(rgb[sextant][0] + m, rgb[sextant][1] + m, rgb[sextant][2] + m);
        } else if constexpr (std::is_same_v<K, gpu::CheckerTexParams>) {
          // Rotation is about the frame's centre, so changing the angle does not slide the pattern
          // away.
          const float dx = fx - float(k.width) / 2, dy = fy - float(k.height) / 2;
          const float rx = dx * std::cos(k.angle_rad) + dy * std::sin(k.angle_rad);
          const float ry = -dx * std::sin(k.angle_rad) + dy * std::cos(k.angle_rad);
          const float tile = std::max(k.tile_size, 1.0f);
          // The phase moves the pattern two tiles, one full pair of colours, so phase 1 looks like
          // phase 0.
          const long ix = long(std::floor(rx / tile - k.phase * 2));
          const long sum = k.mode == 1 ? ix : ix + long(std::floor(ry / tile));
          // Tested against 0 and not 1, because the remainder of a negative odd number is -1 in
          // C++, and indices are negative on one side of the centre.
          const gpu::Vec4 c = (sum % 2 != 0) ? k.color_b : k.color_a;
          return pack(c.x, c.y, c.z);
        } else if constexpr (std::is_same_v<K, gpu::WhiteNoiseTexParams>) {
          auto value = [&](std::uint32_t seed) {
            const std::uint32_t h = hash(x, y, seed);
            float n = unit(h);
            // Mirroring n to 2 - n leaves the value at phase 0 unchanged but makes it move the
            // other way. For n = 0.25 and phase 0.1, one pixel rises to 0.45 and the other falls
            // to 0.05, so the frame does not brighten as one.
            if (k.phase != 0) n = ramp((h & 1) ? 2 - n : n, k.phase);
            return k.brightness_min + n * (k.brightness_max - k.brightness_min);
          };
          if (k.color_mode == 0) {
            const float v = value(k.seed);
            return pack(v, v, v);
          }
          return pack(value(k.seed ^ 0xA341316Cu), value(k.seed ^ 0xC8013EA4u), value(k.seed ^ 0xAD90777Du));
        } else if constexpr (std::is_same_v<K, gpu::WorleyTexParams>) {
          const auto n = nearest(fx, fy, k.seed, k.phase, k.jitter, k.cell_size);
          const float d1 = std::sqrt(n[0].d2) / k.cell_size, d2 = std::sqrt(n[1].d2) / k.cell_size;
          // Distances are in cells by now. The second nearest is halved, so it reaches white only
          // at two cells.
          const float v = k.mode == 0   ? std::clamp(d1, 0.0f, 1.0f)
                          : k.mode == 1 ? std::clamp(d2 - d1, 0.0f, 1.0f)
                                        : std::clamp(d2 * 0.5f, 0.0f, 1.0f);
          return pack(v, v, v);
        } else if constexpr (std::is_same_v<K, gpu::VoronoiTexParams>) {
          const Near won = nearest(fx, fy, k.seed, k.phase, k.jitter, k.cell_size)[0];
          float c[3] = {unit(hash(won.cx, won.cy, k.seed ^ 0xA341316Cu)),
                        unit(hash(won.cx, won.cy, k.seed ^ 0xC8013EA4u)),
                        unit(hash(won.cx, won.cy, k.seed ^ 0xAD90777Du))};
          // Squeezes the channel into the range from the floor to 1: a floor of 0.2 turns 0.5 into
          // 0.6.
          for (float& v : c) v = k.lightness_floor + v * (1 - k.lightness_floor);
          // Grayscale uses the first hashed channel alone and returns before saturation, which
          // therefore has no effect on it.
          if (k.palette_mode == 1) return pack(c[0], c[0], c[0]);
          // Luma by the Rec. 709 weights; saturation 0 pulls the three channels onto it and 1
          // leaves them as they are.
          const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
          for (float& v : c) v = l + (v - l) * k.saturation;
          return pack(c[0], c[1], c[2]);
        } else {
          const float w = float(k.width), h = float(k.height);
          const float sx = k.start_x * w, sy = k.start_y * h, vx = k.end_x * w - sx, vy = k.end_y * h - sy;
          // The lower bound of 1 avoids a division by zero when start and end coincide, as two of
          // the records in kPatterns make them do.
          const float dx = fx - sx, dy = fy - sy, len2 = std::max(vx * vx + vy * vy, 1.0f);
          float t;
          switch (k.mode) {
            case 1:
              t = std::clamp(std::sqrt(dx * dx + dy * dy) / std::sqrt(len2), 0.0f, 1.0f);
              break;
            case 2: {
              // The angle is measured from the axis. The difference of two atan2 results lies
              // within one turn either way, so adding 1 and removing the floor brings it to a
              // fraction of a turn.
              const float a = (std::atan2(dy, dx) - std::atan2(vy, vx)) / 6.28318530718f + 1;
              t = a - std::floor(a);
              break;
            }
            case 3:
              // Mirrored about the start point and doubled, so the last colour is reached halfway
              // along the axis.
              t = std::clamp(std::abs((dx * vx + dy * vy) / len2) * 2, 0.0f, 1.0f);
              break;
            case 4:
              t = std::clamp((std::abs(dx) + std::abs(dy)) / std::max(std::sqrt(len2), 1.0f), 0.0f, 1.0f);
              break;
            default:
              t = std::clamp((dx * vx + dy * vy) / len2, 0.0f, 1.0f);
          }
          if (k.phase != 0) t = ramp(t, k.phase);
          // The table index is rounded to nearest, unlike the truncation in pack: t = 0.5 gives
          // 127.5 and so entry 128. Alpha is forced opaque whatever the table holds.
          return (setup.lut[std::size_t(std::nearbyint(std::clamp(t, 0.0f, 1.0f) * 255))] & 0xFFFFFFu) | 0xFF000000u;
        }
      },
      setup.params);
}

}  // namespace ref

// The share of bytes more than one step from the reference; every pixel opaque.
double far_share(const Bytes& got, const TextureKernelSetup& setup, std::uint32_t w, std::uint32_t h) {
  std::size_t far = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t want = ref::pixel(setup, int(x), int(y));
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      EXPECT_EQ(got[i + 3], 255) << x << "," << y;
      // A difference of one is let through, since float rounding can tip a truncated channel over
      // to the next byte.
      for (int c = 0; c < 3; ++c) far += std::abs(int(got[i + c]) - int((want >> (8 * c)) & 0xFF)) > 1;
    }
  // The frame must not be empty, or this divides zero by zero.
  return double(far) / double(w * h * 3);
}

// Besides each kind and mode, the records reach the edges: cells and tiles below one pixel,
// reversed brightness limits, a negative hue phase with a spread past 360, and gradients whose
// start and end coincide.
const char* const kPatterns[] = {
    R"({"patternType":"perlin","featureSize":7,"featureSizeUnit":"px","seed":9,"phase":0.3,"flow":0.2,"flowDepth":4})",
    R"({"patternType":"perlin","octaves":8,"lacunarity":3.1,"persistence":0.8})",
    R"({"patternType":"plasma","featureSize":9,"featureSizeUnit":"px","seed":4,"colorPhase":-40,"colorSpread":500})",
    R"({"patternType":"worley","cellSize":5,"cellSizeUnit":"px","seed":3})",
    R"({"patternType":"worley","cellSize":6,"cellSizeUnit":"px","worleyMode":"f2MinusF1","jitter":0.6,"phase":0.4})",
    R"({"patternType":"worley","cellSize":0.5,"cellSizeUnit":"px","worleyMode":"f2","jitter":0})",
    R"({"patternType":"voronoi","cellSize":6,"cellSizeUnit":"px","seed":11,"saturation":0.4})",
    R"({"patternType":"voronoi","cellSize":4,"cellSizeUnit":"px","paletteMode":"grayscale","phase":0.7})",
    R"({"patternType":"checker","tileSize":4,"tileSizeUnit":"px","angle":30,"colorA":"#ff8000","colorB":"#102030"})",
    R"({"patternType":"checker","patternMode":"stripes","tileSize":0.2,"tileSizeUnit":"px","phase":0.1})",
    R"({"patternType":"whiteNoise","seed":77})",
    R"({"patternType":"whiteNoise","colorMode":"rgb","brightnessMin":0.9,"brightnessMax":0.2,"phase":0.35})",
    R"({"patternType":"gradient"})",
    R"({"patternType":"gradient","gradientMode":"radial","centerX":0.3,"phase":0.2})",
    R"({"patternType":"gradient","gradientMode":"conic","stops":[{"position":0,"color":"#ff0000"},)"
    R"({"position":0.5,"color":"#00ff00","interp":"smooth"},{"position":1,"color":"#0000ff"}]})",
    R"({"patternType":"gradient","gradientMode":"reflected","startX":0.5,"endX":0.5})",
    R"({"patternType":"gradient","gradientMode":"diamond","edgeX":0.5,"edgeY":0.5})",
};

TEST(TextureGeneratorKernels, EveryPatternFollowsItsRuleOnBothPaths) {
  if (!texture_generator_has_gpu()) GTEST_SKIP() << "no GPU device";
  // Two different odd sides reveal swapped width and height, and put the centre between pixels, at
  // 16.5 by 15.5.
  const std::uint32_t w = 33, h = 31;
  const Bytes below(std::size_t(w) * h * 4, 9);  // never read
  for (const char* text : kPatterns) {
    SCOPED_TRACE(text);
    // The reference works from the resolved block, not from the record, so this test covers the
    // kernels and leaves the resolved values to the set-up tests above.
    auto setup = resolve_texture_parameters(texture_generator_record(text), w, h);
    ASSERT_TRUE(setup.ok()) << setup.error();
    auto cpu = qv::testing::run_cpu_effect("generative", text, below, w, h);
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    // One percent of 33 * 31 * 3 = 3069 bytes allows about 30 to be far off. Where a pixel sits on
    // a tile or cell border, slightly different float arithmetic can choose the other side and
    // change the whole colour.
    EXPECT_LE(far_share(*cpu, *setup, w, h), 0.01);

    const json::Value parameters = json::parse(text).value();
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "generative",
                                                           .input = make_cpu_layer_image(below, w, h),
                                                           .parameters = parameters,
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << out.error;
    // The dispatch only adds its work to the batch, so the flush has to come before the image is
    // read back.
    ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
    auto resident = layer_image_to_cpu(out.image, **gpu::shared_gpu_device());
    ASSERT_TRUE(resident.ok());
    // Compared byte for byte with no tolerance, because both paths are meant to run the same
    // kernel on the same parameters.
    EXPECT_EQ(**resident, *cpu) << "the resident path generates the same bytes";
  }
}

// There is no skip without a GPU here, so a zero-width frame has to succeed with empty output
// before a device is needed.
TEST(TextureGeneratorKernels, AnEmptyFrameGeneratesNothing) {
  auto out = qv::testing::run_cpu_effect("generative", R"({"patternType":"perlin"})", Bytes{}, 0, 100);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->empty());
}

}  // namespace
}  // namespace qv::effects
