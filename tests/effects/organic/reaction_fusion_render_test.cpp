// Reaction fusion on the device: the record's resolution to the kernel's block, and renders that
// are the same for one record, differ for another, and name the missing device without one.
#include "effects/organic/reaction_fusion_render.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../cpu_effect_call.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/test_seam.hpp"

namespace qv::effects {
namespace {

// The 400 by 300 default canvas matters only where the record is relative to it: a scale of 50
// percent becomes 150 below, half of 300.
gpu::FusionPatternParams fusion_block(const std::string& text, std::uint32_t w = 400, std::uint32_t h = 300) {
  return reaction_fusion_gpu_params(reaction_fusion_parameters_from_value(json::parse(text).value()).value(), w, h)
      .params;
}

// Both sides must be at least 2, because w - 1 and h - 1 are divisors. Blue is a checkerboard of
// 8-pixel squares holding 0 or 200.
Bytes fusion_picture(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 255 / (w - 1));
      p[1] = std::uint8_t(y * 255 / (h - 1));
      p[2] = std::uint8_t(((x / 8 + y / 8) % 2) * 200);
      p[3] = 255;
    }
  return px;
}

TEST(ReactionFusionSetup, TheRecordResolvesToTheKernelsBlock) {
  EXPECT_EQ(fusion_block(R"({"style":"no such style"})").pattern, 1u);
  // Style names are matched by exact case: "Coral" gets id 1, the same answer as an unknown style.
  for (const auto& [style, id] : {std::pair{"solitons", 0u}, {"labyrinth", 1u}, {"fibrillation", 3u}, {"marble", 6u},
                                  {"molten", 8u}, {"caustic", 9u}, {"contours", 10u}, {"Coral", 1u}})
    EXPECT_EQ(reaction_fusion_pattern_id(style), id) << style;
  // A mode of "tint" gives way to outputMap, so relief wins with 8, while another known mode such
  // as edges keeps its own id 6 whatever outputMap says.
  EXPECT_EQ(fusion_block(R"({"outputMode":"tint","outputMap":"relief"})").output_mode, 8u);
  EXPECT_EQ(fusion_block(R"({"outputMode":"edges","outputMap":"relief"})").output_mode, 6u);
  EXPECT_EQ(fusion_block(R"({"outputMode":"no such map"})").output_mode, 0u);
  EXPECT_FLOAT_EQ(fusion_block(R"({"scale":50,"scaleUnit":"percent"})").scale, 150);
  // The lower bound of the scale is 8, so 2 is raised to it.
  EXPECT_FLOAT_EQ(fusion_block(R"({"scale":2})").scale, 8);
  EXPECT_EQ(fusion_block(R"({"warpIterations":0})").warp_iterations, 1u);
  EXPECT_EQ(fusion_block(R"({"warpIterations":9})").warp_iterations, 4u);
  // Phase keeps only its fraction and is lifted into 0 to 1: 1.25 gives 0.25, and -0.25 gives 0.75
  // rather than a negative remainder.
  EXPECT_FLOAT_EQ(fusion_block(R"({"phase":1.25})").phase, 0.25f);
  EXPECT_FLOAT_EQ(fusion_block(R"({"phase":-0.25})").phase, 0.75f);
  // Elevation is held to 90 degrees before it turns into radians, so 120 arrives as pi / 2.
  // Sharpness 9 is cut to 4.
  const auto b = fusion_block(R"({"lightElevation":120,"sharpness":9,"compositeColor":"#00FF00","duotoneColor":"bad"})");
  EXPECT_NEAR(b.light_elevation, 3.14159265f / 2, 1e-6);
  EXPECT_FLOAT_EQ(b.sharpness, 4);
  EXPECT_FLOAT_EQ(b.composite_g, 1);
  // The fallback blue is the constant 0.964, not 246 / 255 = 0.9647, so a float comparison tells
  // the two apart.
  EXPECT_FLOAT_EQ(b.duo_b, 0.964f) << "an unreadable colour is the default tint";

  // The test has no device guard, so the size check (2 * 2 * 4 = 16 bytes) and the empty answer
  // for a zero side must both come without an adapter.
  const auto shortened = run_reaction_fusion_effect(Bytes(11), 2, 2, {});
  ASSERT_FALSE(shortened.ok());
  EXPECT_EQ(shortened.error(), "Fusion input size mismatch: expected 16 bytes (2x2 RGBA), got 11");
  EXPECT_EQ(run_reaction_fusion_effect({}, 0, 5, {}).value(), Bytes{});
}

TEST(ReactionFusionRender, EveryPatternAndMapRendersTheSameForOneRecord) {
  const std::uint32_t w = 64, h = 48;
  const Bytes src = fusion_picture(w, h);
  const bool device = gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok();
  std::vector<std::string> records;
  for (const char* style : {"cells", "veils", "coral", "nerve", "plasma", "bloom", "stone", "rings", "magma", "caustics",
                            "contours"})
    records.push_back(std::string(R"({"scale":16,"phase":0.3,"style":")") + style + "\"}");
  for (const char* map : {"luminance", "u_to_luma", "uv_to_rgb", "mask", "falsecolor", "edges", "displace", "relief",
                          "contour", "duotone"})
    records.push_back(std::string(R"({"scale":16,"sourceInfluence":0,"outputMode":")") + map + "\"}");
  // Anisotropy is 0 and warpIterations 1 by default, so this record covers kernel paths the rows
  // above leave idle.
  records.push_back(R"({"scale":16,"anisotropy":0.8,"anisoAngle":30,"warpIterations":3})");
  std::vector<Bytes> seen;
  for (const auto& record : records) {
    auto a = qv::testing::run_cpu_effect("reaction_fusion", record, src, w, h);
    if (!device) {
      ASSERT_FALSE(a.ok()) << record;
      EXPECT_TRUE(a.error().starts_with("Flow requires a GPU adapter: ")) << a.error();
      continue;
    }
    ASSERT_TRUE(a.ok()) << record << ": " << a.error();
    EXPECT_EQ(a->size(), src.size());
    EXPECT_NE(*a, src) << record;
    EXPECT_EQ(*a, qv::testing::run_cpu_effect("reaction_fusion", record, src, w, h).value()) << record;
    // Comparing with every earlier picture catches a style or map name that silently falls back to
    // another one.
    for (const auto& other : seen) EXPECT_NE(*a, other) << record << " looks like another record's picture";
    seen.push_back(*a);
  }
  // Without a device seen is empty, so seen[0] below must not be reached.
  if (!device) return;
  const auto seeded = qv::testing::run_cpu_effect("reaction_fusion", R"({"scale":16,"phase":0.3,"style":"cells","seed":9})",
                                                  src, w, h);
  EXPECT_NE(seeded.value(), seen[0]) << "another seed, another material";
  // A failed read-back is an error, never a transparent picture.
  gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
  const auto failed = qv::testing::run_cpu_effect("reaction_fusion", records[0], src, w, h);
  // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
  // fault set for later tests.
  gpu::test_seam::faults().failing_maps = 0;
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("Flow: GPU readback failed")) << failed.error();
}

}  // namespace
}  // namespace qv::effects
