// Texture displacement on the resident walk: one per-pixel pass with the CPU dispatcher's bytes
// for every map source; an uploaded map and unknown option texts go to the CPU dispatcher.
#include <gtest/gtest.h>

#include "effects/effect_registry.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/shared_context.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

// An error comes back with the dispatcher's own text unchanged, which the refusal test below
// compares word for word. The parameters are those of a "distortion" effect; effectType inside
// them picks the kind.
Result<Bytes> cpu_bytes(const json::Value& parameters, const Bytes& pixels, std::uint32_t w, std::uint32_t h) {
  auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = "distortion",
                                               .pixels = pixels,
                                               .width = w,
                                               .height = h,
                                               .parameters = parameters,
                                               .effect_id = "e"});
  if (!out.ok()) return Err{out.error()};
  return std::move(out->pixels);
}

// Each record goes through both paths with the same pixels, and the bytes must match exactly, with
// no tolerance for rounding.
TEST_F(GpuTest, TextureDisplacementRunsResidentAsTheCpuDispatcherDoes) {
  // The last record names the "asset" source but gives no assetId, and it is still expected to run
  // resident. The record with an assetId in the next test is the one that must be declined.
  const char* cases[] = {
      R"({"effectType":"texture_displacement","mapSource":"form","strength":4})",
      R"({"effectType":"liquid_flow","mapSource":"form","formType":"ribbons","displaceMode":"curl","procScale":9})",
      R"({"effectType":"texture_displacement","mapSource":"procedural","displaceMode":"scalar","procScale":5,)"
      R"("angle":30,"boundary":"wrap"})",
      R"({"effectType":"texture_displacement","mapSource":"fracture","procScale":6,"boundary":"transparent"})",
      R"({"effectType":"texture_displacement","mapSource":"drops","procScale":3,"glassSpecular":0.6})",
      R"({"effectType":"caustic_ripples","smoothing":1,"smoothingUnit":"px","glassDispersion":0.5,)"
      R"("glassRoughness":0.3})",
      R"({"effectType":"texture_displacement","mapSource":"asset","strength":8})",
  };
  // Width and height differ, so a path that swapped them or used the wrong row stride would not
  // give matching bytes by chance.
  const auto image = testing::cpu_image(33, 31, 5);
  const Bytes pixels = testing::image_bytes(image);
  for (const char* text : cases) {
    const json::Value parameters = json::parse(text).value();
    // Eligibility is asserted before dispatch, so a record the registry turns away stops here
    // under its own text instead of showing up later as a dispatch error.
    ASSERT_TRUE(effects::effect_resident_eligible("distortion", parameters)) << text;
    auto resident = testing::resident_effect_bytes("distortion", parameters, pixels, 33, 31);
    ASSERT_TRUE(resident.ok()) << text << ": " << resident.error();
    auto cpu = cpu_bytes(parameters, pixels, 33, 31);
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    EXPECT_EQ(*resident, *cpu) << text;
    // Equality alone would also hold if both paths returned the input untouched. Together with the
    // line above, this shows that the resident bytes changed too.
    EXPECT_NE(*cpu, pixels) << text;
  }
}

// The outcome must be Declined, which is distinct from an image. Only the unknown boundary is then
// run on the CPU dispatcher, to show that the refusal and its message come from there; the record
// with an assetId is checked for the decline alone.
TEST_F(GpuTest, TextureDisplacementLeavesUploadedMapsAndUnknownTextsToTheCpuDispatcher) {
  const auto image = testing::cpu_image(9, 7, 2);
  for (const char* text : {R"({"effectType":"texture_displacement","mapSource":"asset","assetId":"a1"})",
                           R"({"effectType":"texture_displacement","boundary":"mirror"})"}) {
    const json::Value parameters = json::parse(text).value();
    // Cache and batch are made anew for each record, so nothing kept from one can affect the
    // outcome of the next.
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "distortion",
                                                           .input = image,
                                                           .parameters = parameters,
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    EXPECT_EQ(out.kind, ResidentOutcome::Kind::Declined) << text << " " << out.error;
  }
  auto refused = cpu_bytes(json::parse(R"({"effectType":"texture_displacement","boundary":"mirror"})").value(),
                           testing::image_bytes(image), 9, 7);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unknown texture displacement boundary: mirror");
}

// While the set-up step builds the pipelines, the CPU dispatcher's effects that have CPU rows
// leave the GPU alone rather than wait for a pipeline's compile: a submission here loses the device.
TEST_F(GpuTest, WhileThePipelinesBuildEffectsWithCpuRowsSubmitNothing) {
  // The building flag and the injected fault are shared state that outlives this test. Both are
  // set just before the two effects run and put back before the first expectation, because a
  // failing ASSERT returns at once and would leave them set for later tests.
  const auto image = testing::cpu_image(17, 9, 4);
  const Bytes pixels = testing::image_bytes(image);
  const json::Value form = json::parse(R"({"effectType":"texture_displacement","mapSource":"form","strength":4})").value();
  gpu::mark_shared_pipelines_building(true);
  // With this fault on, a submission shows as a lost device, so the single flag read below covers
  // both effects.
  gpu::test_seam::faults().lose_device_on_submit = true;
  auto displaced = cpu_bytes(form, pixels, 17, 9);
  // Greyscale enters through run_per_pixel_effect and not through the dispatcher, so a second
  // entry is held to the same rule.
  auto grey = effects::run_per_pixel_effect("Greyscale", pixels, gpu::per_pixel_params(gpu::GreyscaleParams{}, 17, 9));
  // The loss has to be read before the clean-up, since clear_device_lost below would wipe the
  // evidence.
  const bool lost = gpu::gpu_device_lost();
  gpu::test_seam::faults().lose_device_on_submit = false;
  gpu::mark_shared_pipelines_building(false);
  if (lost) gpu::test_seam::clear_device_lost();
  EXPECT_FALSE(lost);
  ASSERT_TRUE(displaced.ok()) << displaced.error();
  // Not submitting is only half the rule: the CPU rows must still have done the work, so handing
  // the input back fails here.
  EXPECT_NE(*displaced, pixels);
  ASSERT_TRUE(grey.ok()) << grey.error();
  EXPECT_NE(*grey, pixels);
}

}  // namespace
}  // namespace qv
