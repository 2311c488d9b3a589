// The geometry effects, warps and picture maps with a resident form, on the resident path against
// the CPU dispatcher on odd sizes: byte for byte for the crop kernel, the whole-pixel mirror and
// nearest-sampled translate and puppet warp, within a step for the bilinear and transcendental
// ones. Those without a resident form are the CPU dispatcher's; a failed read-back is an error.
#include <gtest/gtest.h>

#include <string>

#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/transform/translate_kernel.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using testing::kOddSizes;
using testing::resident_effect_bytes;

Result<CpuEffectOutput> cpu(const std::string& type, const json::Value& parameters, const Bytes& in, std::uint32_t w,
                            std::uint32_t h) {
  return dispatch_effect_cpu(
      CpuEffectCall{.effect_type = type, .pixels = in, .width = w, .height = h, .parameters = parameters, .effect_id = "e"});
}

TEST_F(GpuTest, GeometryAndPictureMapsMatchTheCpuDispatcher) {
  const struct {
    const char* type;
    const char* parameters;
    int steps;  // largest byte difference allowed
  } cases[] = {
      {"crop", R"({"transform":{"translate":[0.45,0.55],"rotate":20,"scale":[0.6,0.8],"anchor":[0.5,0.5]}})", 0},
      {"crop", R"({"transform":{"translate":[0.5,0.5],"rotate":-12,"scale":[1,1],"anchor":[0.3,0.6]},)"
               R"("canvasRotate":"cw90","flipVertical":true})", 0},
      {"distortion", R"({"effectType":"mirror_tile","mirrorMode":"quad","offsetX":0.1,"offsetY":-0.15})", 0},
      {"distortion", R"({"effectType":"droste","rotationPerPeriod":45,"zoom":1.3,"edgeMode":"mirror"})", 1},
      {"distortion", R"({"effectType":"tiny_planet","innerRadius":0.2,"rotation":30,"edgeMode":"wrap"})", 1},
      // Whole-pixel moves, quarter turns and a doubling land nowhere near a rounding tie, so the
      // kernel's single precision picks what the CPU's double picks.
      {"translate", R"({"transform":{"translate":[0.3,0.6],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]},)"
                    R"("interpolation":"nearest","boundary":"tile"})", 0},
      {"translate", R"({"transform":{"translate":[0.5,0.5],"rotate":90,"scale":[2,2],"anchor":[0.25,0.5]},)"
                    R"("flipHorizontal":true,"interpolation":"nearest","boundary":"mirror"})", 0},
      {"translate", R"({"transform":{"translate":[0.55,0.45],"rotate":20,"scale":[0.7,1.2],"anchor":[0.5,0.5]},)"
                    R"("skewX":10,"boundary":"clamp"})", 1},
      {"translate", R"({"perspectiveTlX":0.1,"perspectiveTlY":0.05,"perspectiveTrX":0.9,"perspectiveBrY":0.8,)"
                    R"("boundary":"transparent"})", 1},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"forward_warp","x":0.4,"y":0.5,"dx":0.2,"dy":-0.1,"radius":30},)"
                  R"({"kind":"twirl","x":0.6,"y":0.4,"radius":25,"strength":2},)"
                  R"({"kind":"pucker","x":0.2,"y":0.8,"radius":20,"strength":0.5},)"
                  R"({"kind":"bloat","x":0.8,"y":0.8,"radius":20,"strength":0.7}],"boundary":"mirror"})", 1},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"forward_warp","x":0.9,"y":0.5,"dx":0.5,"radius":40}],"boundary":"wrap"})", 1},
      {"distortion", R"({"effectType":"refraction","lineSpacing":4,"refractionStrength":0.8,"lineDirection":30,"scanDirection":0})", 1},
      {"distortion", R"({"effectType":"refraction","lineSpacing":3,"lineSpacingUnit":"px","lineOffset":0.25,"scanDirection":120})", 1},
      // Three pins, one pulled across the others (a fold, which the deeper triangle wins).
      {"distortion", R"({"effectType":"puppet_warp","bilinear":false,"pins":[{"restX":0.2,"restY":0.2,"x":0.7,"y":0.6,"depth":1},)"
                      R"({"restX":0.8,"restY":0.3,"x":0.8,"y":0.3,"fixed":true},)"
                      R"({"restX":0.5,"restY":0.8,"x":0.4,"y":0.9,"rotationDeg":25}]})", 0},
      {"distortion", R"({"effectType":"puppet_warp","meshMode":"rigid","pins":[{"restX":0.3,"restY":0.5,"x":0.1,"y":0.45},)"
                      R"({"restX":0.7,"restY":0.5,"x":0.95,"y":0.6,"rotationMode":"auto"}]})", 1},
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 3));
    for (const auto& c : cases) {
      const json::Value parameters = json::parse(c.parameters).value();
      auto resident = resident_effect_bytes(c.type, parameters, in, w, h);
      ASSERT_TRUE(resident.ok()) << c.parameters << ": " << resident.error();
      auto reference = cpu(c.type, parameters, in, w, h);
      ASSERT_TRUE(reference.ok()) << reference.error();
      EXPECT_LE(testing::max_byte_diff(*resident, reference->pixels), c.steps) << c.parameters << " " << w << "x" << h;
    }
  }
}

TEST_F(GpuTest, GeometryWithoutAResidentFormIsTheCpuDispatchers) {
  const Bytes in = testing::image_bytes(testing::cpu_image(17, 9, 1));
  auto resident = resident_effect_bytes("resolution", json::parse(R"({"percentage":2})").value(), in, 17, 9);
  EXPECT_FALSE(resident.ok());
}

// Parameters no user should send: each warp either renders something or says why, on both paths,
// and nothing that is no number reaches a conversion (the sanitizer build watches that).
TEST_F(GpuTest, WarpsTakeHostileParameters) {
  const char* cases[][2] = {
      {"translate", R"({"transform":{"translate":[1e38,-1e38],"rotate":1e38,"scale":[1e-38,3e38],"anchor":[0.5,0.5]}})"},
      {"translate", R"({"skewX":89.99999,"skewY":-89.99999,"interpolation":"nearest","boundary":"mirror"})"},
      {"translate", R"({"perspectiveTlX":1,"perspectiveTrX":0,"perspectiveBlX":1,"perspectiveBrX":0,"boundary":"tile"})"},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"forward_warp","x":0.5,"y":0.5,"dx":3e38,"dy":-3e38,"radius":3e38}],)"
                  R"("radiusUnit":"px","boundary":"wrap"})"},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"twirl","x":-1e38,"y":1e38,"radius":1e-38,"strength":3e38}],"bilinear":false})"},
      {"distortion", R"({"effectType":"refraction","lineSpacing":1e-38,"refractionStrength":3e38,"lineDirection":3e38,"scanDirection":-3e38})"},
      {"distortion", R"({"effectType":"puppet_warp","pins":[{"restX":-0.0,"restY":0.0,"x":1e38,"y":-1e38,"rotationDeg":3e38,"depth":-3e38},)"
                      R"({"restX":0.0,"restY":-0.0,"x":0.5,"y":0.5,"depth":3e38}],"meshExpansion":3e38})"},
  };
  const Bytes in = testing::image_bytes(testing::cpu_image(17, 9, 5));
  for (const auto& [type, text] : cases) {
    const json::Value parameters = json::parse(text).value();
    auto reference = cpu(type, parameters, in, 17, 9);
    auto resident = resident_effect_bytes(type, parameters, in, 17, 9);
    ASSERT_TRUE(reference.ok()) << text << ": " << reference.error();
    ASSERT_TRUE(resident.ok()) << text << ": " << resident.error();
    EXPECT_EQ(resident->size(), in.size()) << text;
  }
}

// A frame whose read-back fails is the error, never the input or a cleared picture handed on.
TEST_F(GpuTest, AFailedReadBackOfAWarpIsTheError) {
  const std::pair<const char*, const char*> cases[] = {
      {"translate", R"({"transform":{"translate":[0.6,0.5],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]},"interpolation":"nearest"})"},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"bloat","x":0.5,"y":0.5,"radius":30,"strength":0.5}]})"},
      {"distortion", R"({"effectType":"refraction"})"},
      {"distortion", R"({"effectType":"puppet_warp","pins":[{"restX":0.5,"restY":0.5,"x":0.6,"y":0.4}]})"},
  };
  const LayerImage start = testing::cpu_image(17, 9, 7);
  for (const auto& [type, text] : cases) {
    auto bytes = testing::walk_read_back_failing(type, json::parse(text).value(), start);
    ASSERT_FALSE(bytes.ok()) << type;
    EXPECT_NE(bytes.error().find("GPU readback failed"), std::string::npos) << type << ": " << bytes.error();
  }
}

// The warps' rows build, so the comparisons above ran the kernels rather than the CPU fallback.
TEST_F(GpuTest, TheWarpKernelsBuild) {
  const gpu::GpuPipelineRegistry registry(**gpu::shared_gpu_device());
  for (const char* kernel : {"translate", "liquify", "refraction", "puppet_warp"})
    EXPECT_NE(registry.find(kernel), nullptr) << kernel;
}

// An output the device cannot bind is refused before anything is made.
TEST_F(GpuTest, AnOversizeWarpOutputIsRefused) {
  gpu::TranslateParams block;
  block.input_width = 17, block.input_height = 9, block.output_width = 16384, block.output_height = 16384;
  auto out = gpu::run_image_round_trip(
      "quorvane.gpu.translate", testing::image_bytes(testing::cpu_image(17, 9, 2)), 17, 9,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) {
        return gpu::dispatch_translate_kernel(*registry.find("translate"), ctx, enc, block, input);
      });
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("quorvane.gpu.translate.out"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace qv
