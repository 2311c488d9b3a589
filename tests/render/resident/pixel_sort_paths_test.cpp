// The pixel sort on the resident path: declined before recording unless the trace lane takes
// the parameters, so straight rows and columns render on the CPU dispatcher.
#include <gtest/gtest.h>

#include <cstdlib>

#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_batch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using Kind = ResidentOutcome::Kind;

// The caller owns the batch and the cache, so several runs can share them and the test can inspect
// the batch afterwards. The parsed parameters are a temporary that lives until the end of the full
// return expression, and so outlasts the dispatch call.
ResidentOutcome run(const char* parameters, const LayerImage& input, ResidentBatch& batch, EffectCache& cache) {
  return dispatch_effect_resident(ResidentEffectCall{.effect_type = "pixel_sort",
                                                     .input = input,
                                                     .parameters = json::parse(parameters).value(),
                                                     .effect_id = "e",
                                                     .batch = batch,
                                                     .effect_cache = &cache});
}

TEST_F(GpuTest, PixelSortOnStraightRowsIsDeclinedToTheCpu) {
  const LayerImage input = testing::cpu_image(12, 9, 3);
  // Both states of the variable are tried, since opting in must not pull straight paths onto the
  // resident lane.
  for (bool opted_in : {false, true}) {
    // The last argument of setenv overwrites an existing value, and unsetenv clears one inherited
    // from the shell, so neither pass depends on how the tests were started.
    opted_in ? setenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE", "1", 1) : unsetenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE");
    EffectCache cache;
    ResidentBatch batch;
    for (const char* p : {R"({"pathMode":"linear","intervalMode":"all","quantity":100,"intervalLength":100})",
                          R"({"pathMode":"linearSpiral","sortBy":"hue"})", R"({})"})
      EXPECT_EQ(run(p, input, batch, cache).kind, Kind::Declined) << p << " opted in " << opted_in;
    // The three runs share one batch, so an encoder opened by any of them would show up here.
    EXPECT_FALSE(batch.encoder.has_value()) << "a declined pixel sort records nothing";
    // Parameters that do not validate are an error and not a decline, whether or not the lane is
    // opted in.
    const ResidentOutcome bad = run(R"({"fieldOctaves":1.5})", input, batch, cache);
    EXPECT_EQ(bad.kind, Kind::Error);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(bad.error.rfind("Invalid pixel sort parameters: ", 0), 0u) << bad.error;
  }
  // The environment belongs to the whole process and the last pass set the variable, so it is
  // cleared for the tests that follow.
  unsetenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE");
}

// With the trace lane opted in, a field mode stays resident and gives the CPU dispatcher's
// bytes (the same GPU passes behind both).
TEST_F(GpuTest, PixelSortAlongAFieldStaysResidentWhenOptedIn) {
  setenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE", "1", 1);
  const LayerImage input = testing::cpu_image(40, 30, 4);
  EffectCache cache;
  ResidentBatch batch;
  for (const char* p : {R"({"pathMode":"karman","intervalMode":"all","intervalLength":100,"quantity":100})",
                        R"({"pathMode":"perlin","intervalMode":"threshold","intervalLength":100,"quantity":100,)"
                        R"("fieldScale":10,"pathAntialias":0,"sortBy":"hue"})"}) {
    const ResidentOutcome out = run(p, input, batch, cache);
    ASSERT_EQ(out.kind, Kind::Image) << p << out.error;
    // The batch is reused by the next case, so this one's work is flushed before its image is
    // read.
    ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
    // Runs while the variable is still set, so the CPU dispatcher sees the same opt-in as the
    // resident run.
    auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "pixel_sort",
                                                 .pixels = testing::image_bytes(input),
                                                 .width = 40,
                                                 .height = 30,
                                                 .parameters = json::parse(p).value()});
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    EXPECT_EQ(testing::image_bytes(out.image), cpu->pixels) << p;
  }
  unsetenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE");
}

}  // namespace
}  // namespace qv
