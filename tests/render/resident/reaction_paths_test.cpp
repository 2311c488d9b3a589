// Reaction-diffusion on the resident walk: its device lane recorded into the frame's encoder
// gives the CPU entry's device bytes exactly and the CPU walk's within a step. On a software
// adapter the walk leaves it to the CPU dispatcher unless a test lets it take the slow lane.
#include <gtest/gtest.h>

#include <string>

#include "gpu/context.hpp"
#include "gpu/shared_context.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render_context/cancellation.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

Bytes reaction_cpu_entry(const json::Value& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  auto out = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = "reaction_diffusion", .pixels = in, .width = w, .height = h, .parameters = parameters, .effect_id = "e"});
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? out->pixels : Bytes();
}

// The slow lanes forced for one scope, so lavapipe reaches the device lane.
struct SlowLanes {
  SlowLanes() { gpu::test_seam::faults().software_adapter_takes_slow_lanes = true; }
  ~SlowLanes() { gpu::test_seam::faults().software_adapter_takes_slow_lanes = false; }
};

TEST_F(GpuTest, ReactionDiffusionRecordsItsLaneIntoTheFrame) {
  const char* records[] = {
      R"({"iterations":41,"centerSeed":true,"outputMap":"composite_v","boundary":"reflect"})",
      R"({"iterations":30,"seedMode":"random","seedSeed":9,"boundary":"wrap","outputMap":"falsecolor"})",
  };
  for (const auto [w, h] : testing::kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 21));
    for (const char* text : records) {
      const json::Value parameters = json::parse(text).value();
      if (gpu::shared_gpu_context()->device_type == gpu::DeviceType::Cpu)
        EXPECT_FALSE(testing::resident_effect_bytes("reaction_diffusion", parameters, in, w, h).ok())
            << "a software adapter leaves the lane to the CPU dispatcher";
      const SlowLanes slow;
      auto resident = testing::resident_effect_bytes("reaction_diffusion", parameters, in, w, h);
      ASSERT_TRUE(resident.ok()) << text << ": " << resident.error();
      EXPECT_EQ(*resident, reaction_cpu_entry(parameters, in, w, h)) << text << " " << w << "x" << h;
      json::Value on_cpu = parameters;
      (*on_cpu.as_object())["useGpu"] = json::Value(false);
      EXPECT_LE(testing::max_byte_diff(*resident, reaction_cpu_entry(on_cpu, in, w, h)), 1) << text;
      EXPECT_NE(*resident, in) << text;
    }
  }
}

// A cancelled render answers so on the resident lane too, never with a half-run picture.
TEST_F(GpuTest, ACancelledReactionDiffusionOnTheFrameSaysSo) {
  const SlowLanes slow;
  const ScopedRenderThreadContext render({.generation = next_render_generation()});
  cancel_all_renders();
  const Bytes in = testing::image_bytes(testing::cpu_image(17, 9, 23));
  auto out = testing::resident_effect_bytes("reaction_diffusion", json::parse(R"({"iterations":50})").value(), in, 17, 9);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("RENDER_CANCELLED:reaction_diffusion cancelled"), std::string::npos) << out.error();
}

// The frame is read back before the lane (its bytes key the checkpoints): a failure there is the
// error, never the input or a cleared picture handed on.
TEST_F(GpuTest, AFailedReadBackOfReactionDiffusionIsTheError) {
  const SlowLanes slow;
  auto bytes = testing::walk_read_back_failing(
      "reaction_diffusion", json::parse(R"({"iterations":24,"centerSeed":true,"seedSeed":31})").value(),
      testing::cpu_image(17, 9, 22));
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.error().find("GPU readback failed"), std::string::npos) << bytes.error();
}

// Morphogenesis records its kernel into the frame: the same shader as the CPU entry's round trip,
// so the same bytes.
TEST_F(GpuTest, MorphogenesisRunsResidentAsItsRoundTrip) {
  constexpr std::uint32_t kW = 33, kH = 31;
  const Bytes pixels = testing::image_bytes(testing::cpu_image(kW, kH, 5));
  for (const char* c : {R"({"pattern":"veins","bend":0.6,"seed":4})",
                        R"({"pattern":"spots","sourceInfluence":0.7,"outputMode":"tint","foregroundColor":"#FF8040"})"}) {
    SCOPED_TRACE(c);
    const json::Value parameters = json::parse(c).value();
    auto resident = testing::resident_effect_bytes("morphogenesis", parameters, pixels, kW, kH);
    ASSERT_TRUE(resident.ok()) << resident.error();
    auto round_trip = dispatch_effect_cpu(CpuEffectCall{
        .effect_type = "morphogenesis", .pixels = pixels, .width = kW, .height = kH, .parameters = parameters, .effect_id = "e"});
    ASSERT_TRUE(round_trip.ok()) << round_trip.error();
    EXPECT_EQ(*resident, round_trip->pixels);
    EXPECT_NE(*resident, pixels);
  }
}

}  // namespace
}  // namespace qv
