// The render-time matte through the CPU dispatcher: its key, its store apart from the document's,
// the budget over many frames and the render's cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "effects/effect_call.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render_context/cancellation.hpp"
#include "smart_mask/render_matte.hpp"
#include "smart_mask_fixtures.hpp"
#include "state/asset_store.hpp"

namespace qv::smart_mask {
namespace {

using namespace testing;
using qv::testing::FakeApp;

// Each test gets a new fixture, so the matte store starts empty and the counts below are absolute.
// SetUp points both runtimes at the private model folder before the first render.
struct RenderMatteTest : ::testing::Test {
  FakeApp app;
  ModelFolder folder;
  void SetUp() override { use_models(app, folder); }

  Result<CpuEffectOutput> render(const Bytes& pixels, std::uint32_t w, std::uint32_t h, const std::string& params) {
    auto value = json::parse(params);
    // A helper that returns a value cannot use the ASSERT macros, so a parse failure is recorded
    // here without leaving the function.
    EXPECT_TRUE(value.ok());
    return dispatch_effect_cpu(CpuEffectCall{.effect_type = "smart_mask",
                                             .pixels = pixels,
                                             .width = w,
                                             .height = h,
                                             .parameters = *value,
                                             .assets = &app.state().get<AssetStore>(),
                                             .app = &app});
  }
  SmartMaskRuntime& runtime() { return app.state().get<SmartMaskRuntime>(); }
  std::size_t render_matte_count() {
    // The entries are reached only through the lock, and a lock that fails counts as an empty
    // store.
    auto l = runtime().render_mattes->entries->lock();
    return l.ok() ? (**l).size() : 0;
  }
};

// The seed shifts red and sets blue, so two seeds give different frames: the first pixel has red 1
// and blue 5 for seed 1, red 2 and blue 10 for seed 2. Alpha stays 255, and sums wrap at 256.
Bytes gradient(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  Bytes b(std::size_t(w) * h * 4, 255);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    b[i * 4] = std::uint8_t(i * 7 + seed);
    b[i * 4 + 1] = std::uint8_t(i * 3);
    b[i * 4 + 2] = std::uint8_t(seed * 5);
  }
  return b;
}

TEST_F(RenderMatteTest, AutoRegeneratingLayerMakesAndReusesItsMatte) {
  const Bytes frame = gradient(64, 48, 1);
  const std::string params = R"({"autoRegenerate":true,"mode":"mask","featherPx":0,"softness":0})";
  auto first = render(frame, 64, 48, params);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(render_matte_count(), 1u);
  // Kept apart from the document's assets.
  EXPECT_EQ((**app.state().get<AssetStore>().entries->lock()).size(), 0u);
  auto again = render(frame, 64, 48, params);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->pixels, first->pixels);
  // Equal pixels would also come from running the model a second time, so the unchanged count is
  // what shows that the matte was found by its key.
  EXPECT_EQ(render_matte_count(), 1u);
  // "click" shares the automatic matte; a different frame makes another.
  ASSERT_TRUE(render(frame, 64, 48, R"({"autoRegenerate":true,"regionMode":"click"})").ok());
  EXPECT_EQ(render_matte_count(), 1u);
  ASSERT_TRUE(render(gradient(64, 48, 2), 64, 48, params).ok());
  // The matte of the first frame stays in the store next to the new one.
  EXPECT_EQ(render_matte_count(), 2u);
  // Pins clamp before they are keyed.
  effects::SmartMaskParameters p;
  // The digest is called directly here, which allows two keys to be compared without rendering.
  // Pins at x 1.5 and 1.0 both clamp to 1 and must share a key; changing a pin from Add to
  // Subtract must change it.
  p.regionMode = effects::SmartMaskRegionMode::Sam;
  p.samPrompts = {{"a", effects::SmartMaskPromptOp::Add, 1.5f, 0.5f}};
  const std::string a = render_matte_digest(p, frame, 64, 48, kSamModelId);
  p.samPrompts[0].x = 1.0f;
  EXPECT_EQ(render_matte_digest(p, frame, 64, 48, kSamModelId), a);
  p.samPrompts[0].op = effects::SmartMaskPromptOp::Subtract;
  EXPECT_NE(render_matte_digest(p, frame, 64, 48, kSamModelId), a);
  ASSERT_TRUE(render(frame, 64, 48, R"({"autoRegenerate":true,"regionMode":"sam","samPrompts":[{"x":0.5,"y":0.5}]})").ok());
  // The frame is the first one again, but a matte made from pins has its own key beside the
  // automatic one, so the count goes from 2 to 3.
  EXPECT_EQ(render_matte_count(), 3u);
}

TEST_F(RenderMatteTest, RenderInputsAreChecked) {
  const Bytes frame = gradient(4, 4, 0);
  effects::SmartMaskParameters p;
  p.autoRegenerate = true;
  auto& rt = runtime();
  auto& sam = app.state().get<SmartMaskSamRuntime>();
  // A 4x4 RGBA frame needs 64 bytes, and this one has 63.
  const Bytes short_frame(frame.begin(), frame.end() - 1);
  EXPECT_EQ(render_smart_mask_matte(p, short_frame, 4, 4, rt, sam).error(),
            "SMART_MASK_INPUT:render buffer length 63 != 4x4x4 (64)");
  p.modelId = "u2net";
  EXPECT_EQ(render_smart_mask_matte(p, frame, 4, 4, rt, sam).error(),
            "SMART_MASK_UNSUPPORTED:unknown Smart Mask model id u2net");
  p.regionMode = effects::SmartMaskRegionMode::Sam;
  // The same parameters are changed step by step, so the unknown modelId is still set here. It
  // raises no error, since in Sam mode without pins the call succeeds with an empty result.
  EXPECT_FALSE(render_smart_mask_matte(p, frame, 4, 4, rt, sam).value());  // no pins: nothing to make
  p.autoRegenerate = false;
  p.regionMode = effects::SmartMaskRegionMode::All;
  // With autoRegenerate off the result is again empty and not an error, although the region is
  // back to All and modelId is still unknown.
  EXPECT_FALSE(render_smart_mask_matte(p, frame, 4, 4, rt, sam).value());
  // The error fails the effect.
  EXPECT_EQ(render(frame, 4, 4, R"({"autoRegenerate":true,"samModelId":"x","regionMode":"sam","samPrompts":[{}]})")
                .error(),
            "SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id x");
}

// A thousand frames, as a Live render makes them, each with a matte of its own: a few seconds.
TEST_F(RenderMatteTest, LiveFramesKeepTheMattesWithinTheBudget) {
  // The budget is 16384 bytes, so a thousand mattes would fit only if they averaged about 16 bytes
  // each. The test relies on them being larger.
  runtime().render_budget.set_budget(16 * 1024);
  std::uint64_t most = 0;
  for (int frame = 0; frame < 1000; ++frame) {
    Bytes pixels = gradient(17, 9, std::uint8_t(frame));
    // The seed repeats after 256 frames, so the high bits go into the green byte of the first
    // pixel. Frames 0 and 256 share seed 0 but carry 0 and 1 here; without this they would share a
    // key and make fewer mattes.
    pixels[1] = std::uint8_t(frame >> 8);
    auto r = render(pixels, 17, 9, R"({"autoRegenerate":true})");
    ASSERT_TRUE(r.ok()) << r.error();
    // Usage is sampled after each render, so an overshoot that a later eviction brings down again
    // is still noticed.
    most = std::max(most, runtime().render_budget.used());
  }
  std::uint64_t bytes = 0;
  {
    // The inner block gives the lock back before render_matte_count asks for the same one further
    // down.
    auto l = runtime().render_mattes->entries->lock();
    for (const auto& [id, e] : **l) bytes += e.bytes->size();
  }
  EXPECT_LE(most, 16u * 1024);
  EXPECT_LE(bytes, 16u * 1024);
  // The two bounds belong together: more than one matte shows that the budget is not kept by
  // dropping everything, and fewer than 1000 that old ones do go.
  EXPECT_GT(render_matte_count(), 1u);
  EXPECT_LT(render_matte_count(), 1000u);
}

// The render runs on a thread of its own so that this one can cancel it midway, with models slow
// enough to still be running by then.
TEST(SmartMaskRenderCancellation, CancelledRenderStopsTheInference) {
  FakeApp app;
  ModelFolder slow(QV_SM_SLOW);
  use_models(app, slow);
  const Bytes frame = gradient(64, 48, 3);
  auto params = json::parse(R"({"autoRegenerate":true})");
  // This and the result are written by the renderer and read here only after the join, so they
  // need no lock.
  std::chrono::steady_clock::time_point answered;
  // The starting error differs from the expected one, so a render that never ran cannot pass the
  // message check.
  Result<CpuEffectOutput> result = Err{std::string("not run")};
  std::thread renderer([&] {
    // The context belongs to the thread that renders, so it is set up inside the lambda, before
    // the dispatch.
    const ScopedRenderThreadContext ctx(RenderThreadContext{next_render_generation(), false});
    result = dispatch_effect_cpu(CpuEffectCall{.effect_type = "smart_mask",
                                               .pixels = frame,
                                               .width = 64,
                                               .height = 48,
                                               .parameters = *params,
                                               .assets = &app.state().get<AssetStore>(),
                                               .app = &app});
    answered = std::chrono::steady_clock::now();
  });
  // The pause lets the render reach the model. The expected message is the one for a cancel during
  // inference, so cancelling too early or after the model has finished would fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The time is taken before the cancel call, so the 200 ms cover that call as well as the return
  // from the dispatcher, but not the end of the thread.
  const auto cancelled = std::chrono::steady_clock::now();
  cancel_all_renders();
  renderer.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "RENDER_CANCELLED:smart_mask cancelled during inference");
  EXPECT_LT(answered - cancelled, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace qv::smart_mask
