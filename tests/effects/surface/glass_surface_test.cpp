// Frosted glass, caustic glass and crystal facets: the set-up's worked values and hostile keys;
// the height material's twin against one pixel worked out here in double; the CPU walk's
// pass-through rules, its texts, the device against the twin, and a failed read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../cpu_effect_call.hpp"
#include "effects/effect_registry.hpp"
#include "effects/execution_plan.hpp"
#include "effects/surface/glass_surface.hpp"
#include "gpu/context.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Parses the text and resolves one material's block. A refused material is recorded as a failure
// and yields a zeroed block, so the caller's remaining checks still run instead of unwrapping an
// error. `limit` caps the sample taps.
gpu::HeightMaterialParams glass_material_block(const char* type, const char* json, std::uint32_t w, std::uint32_t h,
                                         std::uint32_t limit = 12) {
  auto block = resolve_glass_surface_uniforms(type, json::parse(json).value(), w, h, limit);
  EXPECT_TRUE(block.ok()) << json;
  return block.ok() ? *block : gpu::HeightMaterialParams{};
}

TEST(GlassSurfaceSetup, FrostedDefaultsOnFullHd) {
  // Parameters that are null or an array count as an empty object, so all three give the same
  // defaults.
  for (const char* json : {"null", "[]", "{}"}) {
    const auto b = glass_material_block("frosted_glass", json, 1920, 1080);
    EXPECT_EQ(b.kind, 5u);
    EXPECT_FLOAT_EQ(b.normal_strength, 2.48f);
    // Lengths scale with the shorter side, 1080. The thickness is six times the refraction length,
    // and 648 / 6 = 108 is 10 % of 1080. The blur radius below, 23.76, is 2.2 % of it.
    EXPECT_FLOAT_EQ(b.thickness_px, 648.0f);
    EXPECT_FLOAT_EQ(b.radius_px, 23.76f);
    EXPECT_FLOAT_EQ(b.roughness, 0.99f);
    EXPECT_FLOAT_EQ(b.blur_scale, 8.0f);
    // The blurred copy is the frame divided by the blur scale: 1920 / 8 = 240 and 1080 / 8 = 135.
    EXPECT_EQ(b.blur_width, 240u);
    EXPECT_EQ(b.blur_height, 135u);
    // The level of detail carries what the whole-step scale leaves over: log2(23.76 / (2 x 8)) =
    // log2(1.485), about 0.5705.
    EXPECT_NEAR(b.blur_lod, 0.5705, 1e-4);
    EXPECT_EQ(b.sample_taps, 12u);
    EXPECT_FLOAT_EQ(b.ior, 1.42f);
    EXPECT_FLOAT_EQ(b.strength, 1.0f);
    EXPECT_FLOAT_EQ(b.mix_amount, 1.0f);
    EXPECT_FLOAT_EQ(b.feather, 0.12f);
    // 2.3561945 is 135 degrees in radians; the block stores the light as a direction, not as an
    // angle.
    EXPECT_NEAR(b.light_x, std::cos(2.3561945), 1e-6);
    EXPECT_NEAR(b.light_y, std::sin(2.3561945), 1e-6);
    EXPECT_NEAR(b.absorption_r, 0.05 * 0.34, 1e-7);
  }
}

TEST(GlassSurfaceSetup, WorkedKeys) {
  // Each row sets a key or two and checks one resolved field. Fields are shared between materials:
  // center_x is an angle for caustic_glass, where -90 degrees wraps to 270, or 4.712389, but a
  // pixel position for frosted_glass and drops, where 2 x 800 = 1600 may lie outside the frame.
  // Flow keeps only its fraction, so 1.25 gives 0.25 and -0.25 gives 0.75. Seeds round halves
  // upwards, 2.5 to 3, which rules out rounding to even. In the last row the length is held at
  // 16777216 before the factor 9 is applied.
  const struct {
    const char* type;
    const char* json;
    std::uint32_t w, h, limit;
    // A pointer to member lets one loop check a different field in each row. It reaches float
    // fields only, which is why the unsigned sample_taps is checked after the loop.
    float gpu::HeightMaterialParams::*field;
    float want;
  } cases[] = {
      {"frosted_glass", R"({"frostedBlur":8,"frostedBlurUnit":"px"})", 800, 600, 12,
       &gpu::HeightMaterialParams::blur_scale, 4},
      {"frosted_glass", R"({"frostedBlur":8,"frostedBlurUnit":"px"})", 800, 600, 12,
       &gpu::HeightMaterialParams::blur_lod, 0},
      {"frosted_glass", R"({"frostedBlur":5,"frostedBlurUnit":"px"})", 800, 600, 12,
       &gpu::HeightMaterialParams::blur_scale, 2},
      {"frosted_glass", R"({"frostedBlur":4,"frostedBlurUnit":"px"})", 800, 600, 12,
       &gpu::HeightMaterialParams::blur_scale, 1},
      // A unit given as a number is percent; "%" is percent; "px" keeps pixels.
      {"frosted_glass", R"({"frostedRefraction":10,"frostedRefractionUnit":3})", 800, 600, 12,
       &gpu::HeightMaterialParams::thickness_px, 360},
      {"frosted_glass", R"({"frostedRefraction":10,"frostedRefractionUnit":"%"})", 800, 600, 12,
       &gpu::HeightMaterialParams::thickness_px, 360},
      {"frosted_glass", R"({"frostedRefraction":10,"frostedRefractionUnit":"px"})", 800, 600, 12,
       &gpu::HeightMaterialParams::thickness_px, 60},
      // With percent on 4K the relief scale is 2 and the limit 16; "px" sets it to 1.
      {"frosted_glass", R"({"frostedRoughness":5})", 3840, 2160, 12, &gpu::HeightMaterialParams::normal_strength, 16},
      {"frosted_glass", R"({"frostedRoughness":1,"frostedGrainScaleUnit":"px"})", 3840, 2160, 12,
       &gpu::HeightMaterialParams::normal_strength, 4},
      {"caustic_glass", R"({"causticFlow":1.25})", 100, 100, 12, &gpu::HeightMaterialParams::flow, 0.25f},
      {"caustic_glass", R"({"causticFlow":-0.25})", 100, 100, 12, &gpu::HeightMaterialParams::flow, 0.75f},
      {"caustic_glass", R"({"causticAngle":-90})", 100, 100, 12, &gpu::HeightMaterialParams::center_x, 4.712389f},
      {"caustic_glass", R"({"causticAmbient":0.4})", 100, 100, 12, &gpu::HeightMaterialParams::shadow, 0.39f},
      {"crystal_facets", R"({"facetJitter":2})", 100, 100, 12, &gpu::HeightMaterialParams::center_y, 1},
      {"crystal_facets", "{}", 1000, 500, 12, &gpu::HeightMaterialParams::center_x, 2.25f},
      {"crystal_facets", "{}", 1000, 500, 12, &gpu::HeightMaterialParams::dispersion_px, 4.5f * 0.24f * 0.85f},
      {"drops", R"({"glassSpecular":0.1})", 100, 100, 12, &gpu::HeightMaterialParams::specular, 0.35f},
      {"drops", R"({"procScale":1})", 100, 100, 12, &gpu::HeightMaterialParams::feature_scale_px, 4},
      {"drops", R"({"procScale":500})", 400, 300, 12, &gpu::HeightMaterialParams::feature_scale_px, 300},
      {"caustic_glass", R"({"materialIor":5})", 100, 100, 12, &gpu::HeightMaterialParams::ior, 3},
      {"caustic_glass", R"({"materialStrength":-1})", 100, 100, 12, &gpu::HeightMaterialParams::strength, 0},
      {"caustic_glass", R"({"materialPerturbation":3})", 100, 100, 12, &gpu::HeightMaterialParams::perturbation, 2},
      {"caustic_glass", R"({"seed":-5})", 100, 100, 12, &gpu::HeightMaterialParams::seed, 0},
      {"caustic_glass", R"({"seed":3.5})", 100, 100, 12, &gpu::HeightMaterialParams::seed, 4},
      {"caustic_glass", R"({"seed":2.5})", 100, 100, 12, &gpu::HeightMaterialParams::seed, 3},
      {"caustic_glass", R"({"seed":1e12})", 100, 100, 12, &gpu::HeightMaterialParams::seed, 4294967295.0f},
      {"frosted_glass", R"({"centerX":2})", 800, 600, 12, &gpu::HeightMaterialParams::center_x, 1600},
      {"drops", R"({"centerX":2})", 800, 600, 12, &gpu::HeightMaterialParams::center_x, 1600},
      // Values a float cannot hold, texts and nulls take the default.
      {"caustic_glass", R"({"causticDispersion":1e39})", 100, 100, 12, &gpu::HeightMaterialParams::dispersion_px, 0.9f},
      {"caustic_glass", R"({"causticDispersion":-1e39})", 100, 100, 12, &gpu::HeightMaterialParams::dispersion_px,
       0.9f},
      {"caustic_glass", R"({"causticDispersion":"5"})", 100, 100, 12, &gpu::HeightMaterialParams::dispersion_px, 0.9f},
      {"caustic_glass", R"({"causticDispersion":null})", 100, 100, 12, &gpu::HeightMaterialParams::dispersion_px,
       0.9f},
      // A finite length too long for any frame is held, so the kernels' offsets stay numbers.
      {"caustic_glass", R"({"causticRefraction":3e38,"causticRefractionUnit":"px"})", 100, 100, 12,
       &gpu::HeightMaterialParams::thickness_px, 16777216.0f * 9},
  };
  for (const auto& c : cases) {
    const auto b = glass_material_block(c.type, c.json, c.w, c.h, c.limit);
    // The tolerance grows with the expected value, as a float's precision does; the added 1e-6
    // keeps rows that expect 0 from demanding an exact match.
    EXPECT_NEAR(b.*c.field, c.want, std::abs(c.want) * 1e-6 + 1e-6) << c.type << " " << c.json;
  }
  // The limit caps the taps, but at least one is taken even when it is 0. Frosted glass at full
  // roughness uses the whole limit of 6, while caustic glass stays at 4 however much room the
  // limit leaves.
  EXPECT_EQ(glass_material_block("frosted_glass", "{}", 800, 600, 0).sample_taps, 1u);
  EXPECT_EQ(glass_material_block("frosted_glass", R"({"materialRoughness":1})", 800, 600, 6).sample_taps, 6u);
  EXPECT_EQ(glass_material_block("caustic_glass", "{}", 800, 600, 64).sample_taps, 4u);
  EXPECT_EQ(resolve_glass_surface_uniforms("glass", json::parse("{}").value(), 8, 8, 12).error(),
            "Unsupported height material `glass`");
}

// The CPU walk's rules before any device is asked: sizes, an empty height field, a neutral
// material. Each holds without a GPU.
TEST(GlassSurfaceRender, PassesThroughOrFailsBeforeTheDevice) {
  Bytes in(17 * 9 * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 13);
  // Opaque alpha gives a height field that is not empty, so an unchanged result in the next loop
  // can only come from the neutral material.
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = 255;
  for (const char* type : {"frosted_glass", "caustic_glass", "crystal_facets"}) {
    SCOPED_TRACE(type);
    // The object is left open on purpose; each use below appends either more members with the
    // closing brace or the brace alone.
    const std::string member = std::string(R"({"effectType":")") + type + "\"";
    // Three ways to be neutral: no strength, a refractive index so close to 1 that light is not
    // bent, and a negative index, which must not be used as it stands.
    for (const char* neutral : {R"(,"materialStrength":0})", R"(,"materialIor":1.0001})", R"(,"materialIor":-4})"}) {
      auto out = qv::testing::run_cpu_effect("surface", member + neutral, in, 17, 9);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(*out, in) << neutral;
    }
    // Clearing alpha but not colour empties the height field. The comparison covers all bytes, so
    // the colours hidden under zero alpha have to survive too.
    Bytes clear = in;
    for (std::size_t i = 3; i < clear.size(); i += 4) clear[i] = 0;
    auto empty_field = qv::testing::run_cpu_effect("surface", member + "}", clear, 17, 9);
    ASSERT_TRUE(empty_field.ok()) << empty_field.error();
    EXPECT_EQ(*empty_field, clear);
    auto mismatch = qv::testing::run_cpu_effect("surface", member + "}", Bytes(5), 1, 1);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error(), std::string(type) + ": image size mismatch (5 vs 4)");
    auto zero = qv::testing::run_cpu_effect("surface", member + "}", {}, 0, 7);
    ASSERT_TRUE(zero.ok()) << zero.error();
    EXPECT_TRUE(zero->empty());
    // Without a plan the entry names the member.
    const json::Value parameters = json::parse(member + "}").value();
    const EffectEntry* row = find_effect("surface", type);
    ASSERT_NE(row, nullptr);
    // Calls the registry entry directly with no plan set. The input is otherwise valid, so the
    // missing plan is the only reason left to fail.
    auto planless = row->cpu(*row, CpuEffectCall{.effect_type = "surface",
                                                 .pixels = in,
                                                 .width = 17,
                                                 .height = 9,
                                                 .parameters = parameters,
                                                 .effect_id = "e"});
    ASSERT_FALSE(planless.ok());
    EXPECT_EQ(planless.error(), std::string(type) + " execution plan missing");
  }
}

// sRGB in 0..1 to linear and back, in double.
double glass_lin(double s) { return s > 0.04045 ? std::pow((s + 0.055) / 1.055, 2.4) : s / 12.92; }
// Clamping comes first, so pow is not given a negative base and the result stays within 0..1.
double glass_enc(double l) {
  l = std::clamp(l, 0.0, 1.0);
  return l > 0.0031308 ? 1.055 * std::pow(l, 1 / 2.4) - 0.055 : l * 12.92;
}

// A ramp of alpha is the height field; with no structure, no blur, no caustic and no highlight a
// pixel is the layer refracted by the ramp's normal, shaded and rimmed, worked out here in double.
TEST(GlassSurfaceRender, TwinShadesARampAsWorkedOutInDouble) {
  constexpr std::uint32_t kW = 17, kH = 9;
  Bytes in(kW * kH * 4);
  std::vector<float> field(kW * kH);
  // Over columns 0 to 16 this runs from 40 to 232, so it fits a byte without wrapping. The slope
  // is constant: neighbours two columns apart differ by 24 / 255, about 0.094.
  const auto alpha = [](int x) { return 40 + 12 * x; };
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = in.data() + (y * kW + x) * 4;
      p[0] = std::uint8_t(x * 15), p[1] = std::uint8_t(y * 28), p[2] = 90, p[3] = std::uint8_t(alpha(int(x)));
      field[y * kW + x] = float(alpha(int(x))) / 255.0f;
    }
  const auto b = glass_material_block(
      "caustic_glass",
      R"({"materialPerturbation":0,"causticStrength":0,"materialSpecular":0,"causticDispersion":0,"causticAmbient":0.3,"causticRelief":40})",
      kW, kH);
  // The calculation below has no term for caustics or blur. Were either still on, a mismatch would
  // say nothing about the twin, so the test stops here.
  ASSERT_EQ(b.caustic, 0.0f);
  ASSERT_EQ(b.roughness, 0.0f);
  Bytes out(in.size());
  gpu::height_material_cpu(b, in.data(), field.data(), out.data());
  // Coordinates outside the frame read the nearest edge pixel, so a sample shifted past the border
  // still has a value.
  const auto at = [&](int x, int y) { return in.data() + (std::clamp(y, 0, int(kH) - 1) * kW + std::clamp(x, 0, int(kW) - 1)) * 4; };
  // Left, middle and right columns, each with both neighbours inside 0..16, so the slope needs no
  // edge handling.
  for (int x : {1, 8, 15}) {
    const int y = 4;
    const double c = alpha(x) / 255.0, dx = (alpha(x + 1) - alpha(x - 1)) / 255.0;
    const double ns = b.normal_strength;
    // Height does not change from row to row, so the normal has no y part and only x and z are
    // carried. The slope is normalised once, then its x part is set against a fresh z of 1 and
    // normalised again, which flattens steep slopes.
    double n0[3] = {-dx * ns, 0, 1};
    double l0 = std::sqrt(n0[0] * n0[0] + 1);
    double n[3] = {n0[0] / l0, 0, 1};
    double ln = std::sqrt(n[0] * n[0] + 1);
    n[0] /= ln, n[2] /= ln;
    // Thickness follows height, from 35 % of the full value at height 0 to all of it at height 1.
    // At x = 8 alpha is 136, c is 0.533 and the factor is about 0.697.
    const double thickness = b.thickness_px * (0.35 * (1 - c) + c);
    // An index of 1 makes the bracket 0 and leaves the sample where it was; a larger index moves
    // it further along the normal.
    const double sx = x + n[0] * (1 - 1 / b.ior) * thickness;
    const int x0 = int(std::floor(sx));
    const double t = sx - x0;
    double rgb[3];
    const double a = (1 - t) * at(x0, y)[3] / 255.0 + t * at(x0 + 1, y)[3] / 255.0;
    // Colours are blended in linear light and weighted by alpha, then divided by the blended
    // alpha. Without the weighting, a fainter neighbour would tint the result as strongly as a
    // more opaque one.
    for (int k = 0; k < 3; ++k) {
      const double pre = (1 - t) * glass_lin(at(x0, y)[k] / 255.0) * at(x0, y)[3] / 255.0 +
                         t * glass_lin(at(x0 + 1, y)[k] / 255.0) * at(x0 + 1, y)[3] / 255.0;
      rgb[k] = pre / a;
    }
    const double absorb[3] = {0.015, 0.008, 0.003};
    double light[3] = {std::cos(130 * 0.017453292), std::sin(130 * 0.017453292), 1.4};
    const double ll = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
    for (double& v : light) v /= ll;
    // Reflectance when looking straight at the surface; an index of 1.5, for example, gives (-0.5
    // / 2.5) squared = 0.04. Schlick's fifth-power term below raises it towards 1 as the normal
    // tilts away.
    double f0 = (1 - b.ior) / (1 + b.ior);
    f0 *= f0;
    const double fresnel = (f0 + (1 - f0) * std::pow(1 - n[2], 5)) * 0.8;
    const double rim = std::pow(1 - n[2], 2.2) * 0.18;
    // The 0.3 is the causticAmbient set above, and the other 0.7 depends on the light. The dot
    // product is cut at 0, so a side facing away keeps the ambient part.
    const double shade = 0.3 + 0.7 * std::max(n[0] * light[0] + n[2] * light[2], 0.0);
    const double coverage = 1;  // the ramp's lowest height is past the feather's edge
    for (int k = 0; k < 3; ++k) {
      // Light is absorbed exponentially with height, strongest in red and weakest in blue, so
      // thicker glass looks cooler.
      const double through = rgb[k] * std::exp(-absorb[k] * c * 2.5);
      double m = through * (1 - 0.55 * fresnel) * shade * (1 - (1 - shade) * b.shadow);
      // The rim moves the colour part of the way towards white, so it can brighten a channel but
      // not push it past 1.
      m = 1 - (1 - std::clamp(m, 0.0, 1.0)) * std::exp(-0.55 * rim);
      const double mixed = glass_lin(at(x, y)[k] / 255.0) * (1 - coverage) + m * coverage;
      const double want = std::floor(glass_enc(mixed) * 255 + 0.5);
      // One step of slack covers float against double arithmetic where a value lies close to a
      // rounding boundary.
      EXPECT_NEAR(out[(y * kW + x) * 4 + k], want, 1.0) << "x " << x << " channel " << k;
    }
    // Alpha is the pixel's own, not that of the place the refracted colour was fetched from.
    EXPECT_EQ(out[(y * kW + x) * 4 + 3], alpha(x));
  }
}

// Hostile sizes and values on the twin: a 1x1 frame, NaN heights, a huge relief; nothing is
// read past the frame and every channel is a number.
TEST(GlassSurfaceRender, TwinTakesHostileInputs) {
  const Bytes one{10, 200, 30, 128};
  for (const char* type : {"frosted_glass", "caustic_glass", "crystal_facets"}) {
    // 3e38 still fits a float, so it reaches the material as a real value instead of being
    // replaced by the default. The text mixes keys of several materials; those belonging to
    // another type do not make the set-up fail.
    const auto b = glass_material_block(type, R"({"materialRoughness":1,"facetRelief":3e38,"causticRelief":3e38})", 1, 1);
    for (float h : {0.5f, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
      Bytes out(4);
      gpu::height_material_cpu(b, one.data(), &h, out.data());
      EXPECT_EQ(out[3], 128) << type;
    }
  }
  auto huge = glass_material_block("frosted_glass", R"({"frostedAnisotropy":3e38,"frostedBlur":3e38,"frostedBlurUnit":"px"})", 9, 5);
  // 1073741824 is 2 to the power 30, a bound that must hold even for a blur of 3e38 pixels.
  EXPECT_LE(huge.blur_scale, 1073741824.0f);
  Bytes in(9 * 5 * 4, 200), out(in.size());
  std::vector<float> field(9 * 5, 1.0f);
  gpu::height_material_cpu(huge, in.data(), field.data(), out.data());
  for (std::size_t i = 3; i < out.size(); i += 4) EXPECT_EQ(out[i], 200);
}

// On a device the CPU walk runs the kernels; where no hash decides (the caustic crests, and the
// frosted pyramid without its grain) they agree with the twin within a step. Without a device the
// member fails with the device's reason, never with its input copied.
TEST(GlassSurfaceRender, DeviceAgreesWithTheTwinOrFailsWithItsReason) {
  constexpr std::uint32_t kW = 33, kH = 31;
  Bytes in(kW * kH * 4);
  std::vector<float> field(kW * kH);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = in.data() + (y * kW + x) * 4;
      // Alpha forms a cone around the centre (16, 15), falling by 12 a pixel. The corners are 21.9
      // pixels away, where 255 - 263 is clamped to 0, so the frame holds opaque, sloping and fully
      // transparent pixels.
      const double r = std::hypot(double(x) - 16, double(y) - 15);
      p[0] = std::uint8_t(x * 7), p[1] = std::uint8_t(y * 8), p[2] = std::uint8_t(60 + (x ^ y)),
      p[3] = std::uint8_t(std::clamp(255 - r * 12, 0.0, 255.0));
      field[y * kW + x] = float(p[3]) / 255.0f;
    }
  const struct {
    const char* type;
    const char* json;
  } cases[] = {
      {"caustic_glass", R"({"causticScale":4,"causticScaleUnit":"px","causticRefraction":3,"causticFlow":0.3})"},
      {"frosted_glass", R"({"materialPerturbation":0,"frostedBlur":9,"frostedBlurUnit":"px","frostedRoughness":2})"},
      {"frosted_glass", R"({"materialPerturbation":0,"frostedBlur":6,"frostedBlurUnit":"px"})"},
      {"crystal_facets", R"({"materialPerturbation":0,"facetRefraction":4,"facetRelief":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // `c.json + 1` skips the opening brace, so that effectType can be put in front of the case's
    // own members while the twin receives the original text.
    const std::string json = std::string(R"({"effectType":")") + c.type + "\"," + (c.json + 1);
    auto out = qv::testing::run_cpu_effect("surface", json, in, kW, kH);
    if (!gpu::shared_gpu_device().ok()) {
      ASSERT_FALSE(out.ok());
      // The device's reason is expected unchanged, with no member name in front.
      EXPECT_EQ(out.error(), gpu::shared_gpu_device().error());
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error();
    auto plan = build_effect_execution_plan("surface", json::parse(json).value(), 4);
    ASSERT_TRUE(plan.ok() && *plan);
    Bytes twin(in.size());
    // The twin takes its sample limit from the execution plan and not from the helper's default of
    // 12, because a different number of taps would give a different blur.
    gpu::height_material_cpu(glass_material_block(c.type, c.json, kW, kH, (*plan)->tier_values.sample_limit), in.data(),
                             field.data(), twin.data());
    // The largest difference over all bytes, alpha included, so one bad pixel is not averaged
    // away.
    int worst = 0;
    for (std::size_t i = 0; i < twin.size(); ++i) worst = std::max(worst, std::abs(int((*out)[i]) - int(twin[i])));
    EXPECT_LE(worst, 1);
    // Agreement alone could also come from both sides copying the input; this rules that out.
    EXPECT_NE(*out, in);
  }
}

// A read-back that fails is the member's error, never its input or a blank picture as success.
TEST(GlassSurfaceRender, AFailedReadbackIsAnError) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << gpu::shared_gpu_device().error();
  const Bytes in(17 * 9 * 4, 180);
  for (const char* type : {"frosted_glass", "caustic_glass", "crystal_facets"}) {
    const std::string json = std::string(R"({"effectType":")") + type + "\"}";
    // The number of failing maps has to match the device: two when timing is enabled, one
    // otherwise.
    gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
    auto failed = qv::testing::run_cpu_effect("surface", json, in, 17, 9);
    // The fault counter is shared state, so it is cleared before anything is checked; left set, it
    // could break the second run or later tests.
    gpu::test_seam::faults().failing_maps = 0;
    EXPECT_FALSE(failed.ok()) << type;
    // The same call must succeed straight afterwards, which shows that a failed read-back does not
    // leave the shared device unusable.
    auto whole = qv::testing::run_cpu_effect("surface", json, in, 17, 9);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_NE(*whole, in) << type;
  }
}

}  // namespace
}  // namespace qv::effects
