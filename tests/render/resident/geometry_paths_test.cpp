// The geometry effects and picture maps with a resident form, on the resident path against the
// CPU dispatcher on odd sizes: byte for byte for the crop kernel and the whole-pixel mirror, within
// a step for the bilinear polar maps. Those without a resident form are the CPU dispatcher's.
#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "resident_fixture.hpp"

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
  for (const char* type : {"translate", "resolution"}) {
    auto resident = resident_effect_bytes(type, json::parse(R"({"percentage":2})").value(), in, 17, 9);
    EXPECT_FALSE(resident.ok()) << type;
  }
}

}  // namespace
}  // namespace qv
