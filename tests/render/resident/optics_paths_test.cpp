// The optics effects' resident kernels against their CPU twins on odd sizes, a quarter of the
// pixels transparent under colour: within a step (the device rounds its blurs and powers its own
// way). Wide radii take the reduced fields; no intensity is the input; a failed read-back is an error.
#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

// The parameters stay as JSON text, so each test parses its own value and can change it without
// touching the table.
struct OpticsResidentCase {
  const char* type;
  const char* parameters;
};
// The tests below share these rows, so a new row has to suit them all: it must visibly change the
// picture as written, and give back exactly the input once its intensity is 0. Long rows are split
// into adjacent raw strings, which the compiler joins into one JSON text.
const OpticsResidentCase kOpticsResidentCases[] = {
    {"glow", R"({"radius":4,"radiusUnit":"px","intensity":1,"threshold":0.2})"},
    {"glow", R"({"radius":40,"radiusUnit":"px","intensity":0.8,"threshold":0,"angle":30,"aspectRatio":3,)"
             R"("tint":"#FF8040","softness":0.1})"},
    {"surface", R"({"effectType":"glow","radius":12,"intensity":1,"threshold":0.4})"},
    {"surface", R"({"effectType":"bloom","radius":6,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"bloom","radius":60,"radiusUnit":"px","intensity":0.9,"threshold":0.1,)"
                R"("scales":6,"tint":"#88FFFF"})"},
    {"surface", R"({"effectType":"bloom","radius":20,"intensity":1,"threshold":0,"softness":1,"scales":2})"},
    {"surface", R"({"effectType":"diffusion_glow","radius":4,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"diffusion_glow","radius":50,"radiusUnit":"px","intensity":0.9,"threshold":0,)"
                R"("softness":1})"},
    {"surface", R"({"effectType":"halation","radius":6,"radiusUnit":"px","intensity":1,"threshold":0.3})"},
    {"surface", R"({"effectType":"halation","radius":45,"radiusUnit":"px","intensity":0.8,"threshold":0.1,)"
                R"("falloff":2,"color":"#FF3010"})"},
    {"surface", R"({"effectType":"anamorphic_flare","streakLength":12,"streakLengthUnit":"px","intensity":1,)"
                R"("threshold":0.3})"},
    {"surface", R"({"effectType":"anamorphic_flare","streakLength":80,"streakLengthUnit":"px","intensity":1,)"
                R"("threshold":0.2,"angle":30,"lensProfile":"dirty_zoom"})"},
    {"surface", R"({"effectType":"anamorphic_flare","streakLength":60,"intensity":0.9,"threshold":0,"squeeze":2})"},
    {"surface", R"({"effectType":"lens_flare","anchorX":0.3,"anchorY":0.4,"intensity":1})"},
    {"surface", R"({"effectType":"lens_flare","sourceMode":"highlights","threshold":0.2,)"
                R"("lensProfile":"anamorphic_blue","intensity":1,"angle":25})"},
    {"surface", R"({"effectType":"lens_flare","sourceMode":"anchor_and_highlights","lensProfile":"dirty_zoom",)"
                R"("ghostCount":5,"dispersion":0.9,"dirt":1,"intensity":0.7,"threshold":0.1})"},
};

// Runs the same effect through the CPU dispatcher and returns the result whole, so the caller can
// assert on its error before reading the pixels.
Result<CpuEffectOutput> optics_cpu_twin(const std::string& type, const json::Value& parameters, const Bytes& in,
                                        std::uint32_t w, std::uint32_t h) {
  return dispatch_effect_cpu(
      CpuEffectCall{.effect_type = type, .pixels = in, .width = w, .height = h, .parameters = parameters, .effect_id = "e"});
}

TEST_F(GpuTest, OpticsKernelsMatchTheirCpuTwins) {
  for (const auto [w, h] : testing::kOddSizes) {
    // Both paths start from these same bytes, so a difference in the output comes from the paths
    // and not from the input.
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 11));
    for (const auto& c : kOpticsResidentCases) {
      const json::Value parameters = json::parse(c.parameters).value();
      auto resident = testing::resident_effect_bytes(c.type, parameters, in, w, h);
      // An assertion rather than an expectation, because the result is dereferenced below and
      // holds no bytes after an error.
      ASSERT_TRUE(resident.ok()) << c.parameters << ": " << resident.error();
      auto reference = optics_cpu_twin(c.type, parameters, in, w, h);
      ASSERT_TRUE(reference.ok()) << reference.error();
      // The bound applies to the worst byte, not to an average: 200 against 201 passes, while a
      // single 200 against 202 fails the row.
      EXPECT_LE(testing::max_byte_diff(*resident, reference->pixels), 1) << c.parameters << " " << w << "x" << h;
      // Without this, two paths that both handed the input back untouched would agree perfectly
      // and pass.
      EXPECT_NE(*resident, in) << c.parameters;
    }
  }
}

TEST_F(GpuTest, OpticsKernelsWithoutIntensityGiveTheInput) {
  const Bytes in = testing::image_bytes(testing::cpu_image(17, 9, 12));
  for (const auto& c : kOpticsResidentCases) {
    // A mutable copy, because the row's own intensity is overwritten with zero while its radius,
    // threshold and other settings stay in force.
    json::Value parameters = json::parse(c.parameters).value();
    (*parameters.as_object())["intensity"] = json::Value(0.0);
    auto resident = testing::resident_effect_bytes(c.type, parameters, in, 17, 9);
    ASSERT_TRUE(resident.ok()) << c.parameters << ": " << resident.error();
    // Exact equality with no one-step tolerance: at zero intensity even a rounding change from the
    // passes would be a failure.
    EXPECT_EQ(*resident, in) << c.parameters;
  }
}

// A frame whose read-back fails is the error, never a cleared picture handed on as the effect's.
TEST_F(GpuTest, AFailedReadBackOfAnOpticIsTheError) {
  const LayerImage start = testing::cpu_image(17, 9, 13);
  for (const auto& c : kOpticsResidentCases) {
    // The helper returns the outcome of a walk whose read-back fails, so an ok result here would
    // mean that some picture was passed on in place of the error.
    auto bytes = testing::walk_read_back_failing(c.type, json::parse(c.parameters).value(), start);
    ASSERT_FALSE(bytes.ok()) << c.parameters;
    // Only this part of the message is matched, so the text around it, such as the image size, may
    // vary from effect to effect.
    EXPECT_NE(bytes.error().find("GPU readback failed"), std::string::npos) << c.parameters << ": " << bytes.error();
  }
}

}  // namespace
}  // namespace qv
