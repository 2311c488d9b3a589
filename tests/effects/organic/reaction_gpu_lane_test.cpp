// Reaction-diffusion on the device against the CPU walk: the same state within rounding, the
// same checkpoint rules, and cancellation and failed read-backs that never pass for a render.
#include "effects/organic/reaction_gpu_lane.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../cpu_effect_call.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/shared_context.hpp"
#include "gpu/test_seam.hpp"

namespace qv::effects {
namespace {

// Every fifth column is fully transparent, so seeding and mapping also meet pixels with alpha 0.
// Red and blue wrap at 256, which puts hard jumps next to the smooth green ramp.
Bytes rd_lane_picture(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t((x * 37 + y * 11) & 0xFF);
      // A picture one row high divides by 1 instead of 0.
      p[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
      p[2] = std::uint8_t((x * y * 5) & 0xFF);
      p[3] = std::uint8_t(x % 5 == 0 ? 0 : 255);
    }
  return px;
}

// The lane needs the pipelines as well as the adapter, so a device whose registry failed counts as
// none.
bool rd_lane_device() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

// The steps field replaces p.iterations when a case is run, so an iteration count set in p has no
// effect.
struct RdLaneCase {
  const char* name;
  std::uint32_t w, h, steps;
  ReactionDiffusionParameters p;
};

std::vector<RdLaneCase> rd_lane_cases() {
  std::vector<RdLaneCase> cases;
  ReactionDiffusionParameters spots;  // brightness seed, a centre disk, clamp: fused steps
  spots.centerSeed = true;
  spots.centerSeedRadius = 0.2f;
  spots.outputMap = "composite_v";
  // 102 steps are 25 fused steps of four and 2 left over, so the remainder path is run too.
  cases.push_back({"gray-scott clamp", 23, 17, 102, spots});
  // A copy of spots, so the centre disk is still seeded along with the image's edges.
  ReactionDiffusionParameters edges = spots;  // edges, modulation and relief on a 64² grid
  edges.seedMode = "edges";
  edges.modulateMode = "feed_and_kill";
  edges.modulationStrength = 0.8f;
  edges.outputMap = "relief";
  edges.boundary = "reflect";
  cases.push_back({"edges reflect relief", 64, 64, 100, edges});
  ReactionDiffusionParameters flow;  // wrap (single steps), flow along the image, preset blend
  flow.seedMode = "random";
  flow.seedSeed = 77;
  flow.seedNoise = 0.2f;
  flow.boundary = "wrap";
  flow.flowMode = "image";
  flow.flowStrength = 0.6f;
  flow.modulateMode = "preset_blend";
  flow.seedPoints = {{.x = 0.3f, .y = 0.4f, .radius = 0.2f, .polarity = 1}, {.x = 0.6f, .radius = 0.1f, .polarity = -1}};
  flow.outputMap = "falsecolor";
  cases.push_back({"wrap flow falsecolor", 23, 17, 61, flow});
  ReactionDiffusionParameters spiral;  // FitzHugh-Nagumo from the spiral start, edges map
  spiral.model = "fitzhugh_nagumo";
  spiral.preset = "spiral";
  spiral.boundary = "reflect";
  spiral.dt = 0.1f;
  spiral.outputMap = "edges";
  cases.push_back({"fitzhugh-nagumo spiral", 23, 17, 100, spiral});
  // The reflect boundary and the 0.1 time step carry over from spiral. The preset has to change,
  // because the spiral start ignores every other seed and the green channel would have no effect.
  ReactionDiffusionParameters channel = spiral;  // FitzHugh-Nagumo from a channel, flow by angle
  channel.preset = "pulses";
  channel.seedMode = "image_channel";
  channel.seedChannel = "green";
  channel.flowMode = "angle";
  channel.flowAngle = 30;
  channel.flowStrength = 0.5f;
  channel.outputMap = "displace";
  cases.push_back({"fitzhugh-nagumo channel displace", 23, 17, 40, channel});
  return cases;
}

TEST(ReactionDiffusionGpuLane, AgreesWithTheCpuWalk) {
  if (!rd_lane_device()) GTEST_SKIP() << "no GPU: " << gpu::shared_gpu_device().error();
  for (const auto& c : rd_lane_cases()) {
    auto p = c.p;
    p.iterations = c.steps;
    // One resolved settings object feeds both lanes, so a difference can only come from the walks
    // or the mapping.
    const ReactionSettings s = resolve_reaction_settings(p, c.w, c.h);
    const Bytes src = rd_lane_picture(c.w, c.h);
    auto cpu = run_reaction_simulation(s, src, nullptr, {});
    auto gpu = simulate_reaction_diffusion_gpu(src, s, nullptr, {});
    ASSERT_TRUE(cpu.ok() && gpu.ok()) << c.name << ": " << (gpu.ok() ? "" : gpu.error());
    EXPECT_EQ(gpu->run.steps_run, c.steps) << c.name;
    ASSERT_EQ(gpu->run.cells.size(), cpu->cells.size()) << c.name;
    // The bound is on the single worst value of either field, not on an average, so one wrong
    // border cell is enough to fail.
    float worst = 0;
    for (std::size_t i = 0; i < cpu->cells.size(); ++i) worst = std::max(worst, std::fabs(gpu->run.cells[i] - cpu->cells[i]));
    EXPECT_LE(worst, 1e-5f) << c.name;
    // Here the CPU maps its own cells, while gpu->pixels come from the device run. The limit of
    // one level therefore covers the small difference in state as well as the one in mapping.
    const Bytes mapped = map_reaction_output(s, cpu->cells, src);
    ASSERT_EQ(gpu->pixels.size(), mapped.size()) << c.name;
    int off = 0;
    for (std::size_t i = 0; i < mapped.size(); ++i) off = std::max(off, std::abs(int(gpu->pixels[i]) - int(mapped[i])));
    EXPECT_LE(off, 1) << c.name << ": the device's map of the CPU walk's state";
    EXPECT_NE(gpu->pixels, src) << c.name;
  }
}

TEST(ReactionDiffusionGpuLane, ResumesOnlyFromWholeFusedStepsAndCancelsWithTheLastOne) {
  if (!rd_lane_device()) GTEST_SKIP() << "no GPU: " << gpu::shared_gpu_device().error();
  const std::uint32_t w = 23, h = 17;
  const Bytes src = rd_lane_picture(w, h);
  // Only the iteration count varies between calls. Everything else stays equal, which is what lets
  // a checkpoint of one run serve a longer one.
  auto settings = [&](std::uint32_t steps) {
    auto p = rd_lane_cases()[0].p;
    p.iterations = steps;
    return resolve_reaction_settings(p, w, h);
  };
  auto one = simulate_reaction_diffusion_gpu(src, settings(480), nullptr, {});
  ASSERT_TRUE(one.ok()) << one.error();
  // Cells are compared by their bits, with no tolerance: a resumed run must repeat the very same
  // device arithmetic.
  auto same = [&](const ReactionGpuRun& r) {
    return r.run.cells.size() == one->run.cells.size() &&
           std::memcmp(r.run.cells.data(), one->run.cells.data(), r.run.cells.size() * sizeof(float)) == 0 &&
           r.pixels == one->pixels;
  };

  ReactionCheckpoints store;
  // 400 is 100 fused steps, so its final state lies on a bound the next run can start from,
  // leaving 480 - 400 = 80 steps.
  ASSERT_TRUE(simulate_reaction_diffusion_gpu(src, settings(400), &store, {}).ok());
  auto resumed = simulate_reaction_diffusion_gpu(src, settings(480), &store, {});
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(resumed->run.resumed_from, 400u);
  EXPECT_EQ(resumed->run.steps_run, 80u) << "the resume costs only the added steps";
  EXPECT_TRUE(same(*resumed)) << "400 then 80 steps equal one run of 480 byte for byte";
  // The CPU walk keeps its own checkpoints: the device's are no start for it.
  EXPECT_EQ(run_reaction_simulation(settings(480), src, &store, {})->resumed_from, 0u);

  // A state between two four-step bounds is no start for a lane that steps four at a time.
  ReactionCheckpoints odd;
  // 402 is 100 fused steps and 2 single ones, so the stored state lies two steps past a bound and
  // the longer run must begin again at 0.
  ASSERT_TRUE(simulate_reaction_diffusion_gpu(src, settings(402), &odd, {}).ok());
  auto from_odd = simulate_reaction_diffusion_gpu(src, settings(480), &odd, {});
  ASSERT_TRUE(from_odd.ok());
  EXPECT_EQ(from_odd->run.resumed_from, 0u);
  EXPECT_TRUE(same(*from_odd));

  // Cancelled between batches: "cancelled", never a picture; the last whole step is kept, and
  // the next render from it gives the uncancelled bytes.
  ReactionCheckpoints kept;
  // The callback says yes on its fourth call only. How many steps lie between calls is left to the
  // lane, so the test reads the step from the message instead of fixing it.
  int asked = 0;
  auto cancelled = simulate_reaction_diffusion_gpu(src, settings(480), &kept, [&] { return ++asked == 4; });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().starts_with("RENDER_CANCELLED:reaction_diffusion cancelled at step ")) << cancelled.error();
  // The step number is the text after the last space of the error, so the message must keep ending
  // with it.
  const auto at = std::stoul(cancelled.error().substr(cancelled.error().rfind(' ') + 1));
  EXPECT_GT(at, 0u);
  EXPECT_LT(at, 480u);
  auto after = simulate_reaction_diffusion_gpu(src, settings(480), &kept, {});
  ASSERT_TRUE(after.ok());
  // The step named in the message has to be the one stored, or the resume would start elsewhere
  // than the error claims.
  EXPECT_EQ(after->run.resumed_from, at);
  EXPECT_TRUE(same(*after));
}

TEST(ReactionDiffusionGpuLane, TheEffectUsesTheDeviceAndAFailedReadBackDrawsOnTheCpu) {
  const std::uint32_t w = 23, h = 17;
  const Bytes src = rd_lane_picture(w, h);
  // The closing brace is left off so that each call can append its own fields before ending the
  // record.
  const std::string record = R"({"iterations":40,"outputMap":"uv_to_rgb","centerSeed":true)";
  auto cpu = qv::testing::run_cpu_effect("reaction_diffusion", record + R"(,"useGpu":false})", src, w, h);
  ASSERT_TRUE(cpu.ok()) << cpu.error();
  if (!rd_lane_device()) {
    // Without a device the GPU lane's record draws on the CPU.
    EXPECT_EQ(qv::testing::run_cpu_effect("reaction_diffusion", record + "}", src, w, h).value(), *cpu);
    return;
  }
  // On lavapipe the effect keeps to the CPU walk unless told to take the device lane.
  if (gpu::shared_gpu_context()->device_type == gpu::DeviceType::Cpu)
    EXPECT_EQ(qv::testing::run_cpu_effect("reaction_diffusion", record + "}", src, w, h).value(), *cpu);
  // Lets a software adapter run the device lane as well, so the rest of the test covers that lane
  // there too.
  gpu::test_seam::faults().software_adapter_takes_slow_lanes = true;
  gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
  // The changed seedSeed sets this record apart from the one drawn above, so the expected bytes
  // come from a CPU render with the same seed.
  auto failed = qv::testing::run_cpu_effect("reaction_diffusion", record + R"(,"seedSeed":5})", src, w, h);
  // Reset before the device render below, which needs a working read-back.
  gpu::test_seam::faults().failing_maps = 0;
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(*failed, qv::testing::run_cpu_effect("reaction_diffusion", record + R"(,"seedSeed":5,"useGpu":false})",
                                                 src, w, h).value())
      << "the CPU twin's bytes, not a transparent picture";
  auto device = qv::testing::run_cpu_effect("reaction_diffusion", record + "}", src, w, h);
  // Put back before the assertions, as a failing ASSERT returns and the flag is shared by later
  // tests.
  gpu::test_seam::faults().software_adapter_takes_slow_lanes = false;
  ASSERT_TRUE(device.ok()) << device.error();
  int off = 0;
  for (std::size_t i = 0; i < device->size(); ++i) off = std::max(off, std::abs(int((*device)[i]) - int((*cpu)[i])));
  // The lanes round differently, so one level per channel is allowed here, while the fallback
  // above had to match exactly.
  EXPECT_LE(off, 1);
}

}  // namespace
}  // namespace qv::effects
