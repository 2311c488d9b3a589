/*
 * Runs stacks of layers through the resident walk on a small canvas and checks the pixels against
 * the same stack computed effect by effect on the CPU, or checks what the walk did to its cache.
 * The fixture hands its own cache to the walk through the context, so hits, misses and entries add
 * up over the renders of a single test. Tests therefore snapshot a counter before a render and
 * assert on the difference. Faults and lost devices are set on shared test state outside the
 * fixture, so a test that sets one has to clear it before a render that needs a working device.
 */
#include "render/resident_walk.hpp"

#include <gtest/gtest.h>

#include "gpu/test_seam.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/cpu_walk.hpp"
#include "render/layer_blend.hpp"
#include "render/resident_group.hpp"
#include "render/stack_render.hpp"
#include "render_context/cancellation.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"
#include "testing/fake_app.hpp"

namespace qv {
namespace {

using document::ChannelOpacity;
using document::EffectDescriptor;
using document::StackItem;
using gpu::testing::GpuTest;

// The sides differ, so swapping width and height would shift the rows and show up in the bytes.
// Both are odd, so no even tile size divides the canvas and the partial tiles at the edges are
// exercised too.
constexpr std::uint32_t kResidentWalkW = 33, kResidentWalkH = 31;

class LayerWalkTest : public GpuTest {
 protected:
  // Builds a new context from the list it is given. item_count is taken from that list, so a
  // context must be used with a list of the same length. Fields not set here keep their defaults,
  // and tests override them on the returned copy.
  StackRenderContext context(const std::vector<StackItem>& items) {
    StackRenderContext ctx;
    ctx.cache = &cache;
    ctx.canvas_width = kResidentWalkW;
    ctx.canvas_height = kResidentWalkH;
    ctx.item_count = std::uint32_t(items.size());
    return ctx;
  }
  // Takes a new default context on each call, so a salt, frame or suppression set for an earlier
  // render cannot leak into this one. The last argument is a key prefix, absent here.
  Result<LayerImage> render(const std::vector<StackItem>& items, const LayerImage& start) {
    return resident_walk_in_new_scope(items, start, context(items), std::nullopt);
  }
  // For tests that change a context field first, or that keep one context across renders and vary
  // a single field between them.
  Result<LayerImage> render(const std::vector<StackItem>& items, const LayerImage& start,
                            const StackRenderContext& ctx) {
    return resident_walk_in_new_scope(items, start, ctx, std::nullopt);
  }

  // GoogleTest constructs a fixture per test, so entries never carry over between tests. Contexts
  // hold a plain pointer to this member and must not outlive the fixture.
  EffectCache cache;
};

// The stack on the CPU: each effect by the CPU dispatcher, composited by the CPU composite.
Bytes cpu_reference(const std::vector<StackItem>& items, Bytes current) {
  // Each round needs the image below twice, first as the effect's input and then as the backdrop
  // of the composite, so current is replaced only once both have run.
  for (const auto& item : items) {
    // std::get throws on a scene item, so this reference is for lists made of effects alone. It
    // also ignores masks and the enabled flag, and callers pass it the equivalent plain layers
    // instead.
    const auto& e = std::get<EffectDescriptor>(item);
    auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = e.type,
                                                 .pixels = current,
                                                 .width = kResidentWalkW,
                                                 .height = kResidentWalkH,
                                                 .parameters = e.parameters,
                                                 .effect_id = e.id});
    EXPECT_TRUE(out.ok()) << out.error();
    // A missing opacity counts as 1, the same as a layer that replaces what is below it.
    auto composed = composite_layer_cpu(current, kResidentWalkW, kResidentWalkH, std::move(out->pixels), kResidentWalkW,
                                        kResidentWalkH, e.opacity.value_or(1), e.blend_mode, false, e.channel_opacity);
    EXPECT_TRUE(composed.ok()) << composed.error();
    current = std::move(composed->pixels);
  }
  return current;
}

// Drops the pixel type so that CPU and GPU images can be compared by address. Equal pointers mean
// the very same buffer, not merely equal bytes. The returned pointer shares ownership, so the
// address cannot be reused while a test holds it.
std::shared_ptr<const void> pixels_of(const LayerImage& image) {
  return std::visit([](const auto& p) { return std::shared_ptr<const void>(p); }, image.pixels);
}

// The three optional fields are overwritten even when the argument is absent, so a layer built
// without them has no blend mode, opacity or channel opacity, whatever bit_plane_item had put
// there.
EffectDescriptor layer(const std::string& id, const std::string& mode, std::uint32_t plane,
                       std::optional<std::string> blend = std::nullopt, std::optional<float> opacity = std::nullopt,
                       std::optional<ChannelOpacity> channels = std::nullopt) {
  auto e = testing::bit_plane_item(id, mode, plane);
  e.blend_mode = std::move(blend);
  e.opacity = opacity;
  e.channel_opacity = channels;
  return e;
}

// Two layers, the top one asking for earlier frames through its parameters.
std::vector<StackItem> stack_with_temporal_top() {
  EffectDescriptor temporal = layer("t", "clear", 1);
  (*temporal.parameters.as_object())["usesTemporalFrames"] = json::Value(true);
  // The temporal item is on top, at index 1, which leaves one item below it whose key must not
  // move when the salt changes.
  return {layer("a", "reverse", 0), temporal};
}

TEST_F(LayerWalkTest, OneBitPlaneLayerStaysResidentAndEqualsTheCpuPathByteForByte) {
  const std::vector<StackItem> items{layer("a", "invert", 6)};
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 5);
  auto out = render(items, start);
  ASSERT_TRUE(out.ok()) << out.error();
  // Equal bytes would also come out of a fallback to the CPU, so the kind of the image is checked
  // separately.
  EXPECT_TRUE(layer_image_is_gpu(*out));
  EXPECT_EQ(testing::image_bytes(*out), cpu_reference(items, testing::image_bytes(start)));
}

// Per-pixel effects record into the batch that is still open; where each one's input is spent,
// the three join one run, recorded as one pass when the batch is flushed.
TEST_F(LayerWalkTest, PerPixelLayersRecordIntoTheOpenBatchAndGiveTheCpuPathsBytes) {
  const std::vector<StackItem> items{layer("a", "invert", 6), layer("b", "reverse", 0), layer("c", "slice", 3)};
  const StackRenderContext ctx = context(items);
  const LayerImage start = testing::gpu_image(kResidentWalkW, kResidentWalkH, 5);
  ResidentBatch batch;
  // The loop does by hand what a walk does: each layer's output becomes the next layer's input,
  // and all of them share one batch.
  LayerImage current = start;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const auto& e = std::get<EffectDescriptor>(items[i]);
    // The first input is start, which is read again for the reference at the end, so it is not
    // marked as spent. Later inputs are intermediate images that nothing else reads.
    auto out = render_resident_group(ResidentGroupCall{.effect_type = e.type,
                                                       .parameters = e.parameters,
                                                       .effect_id = e.id,
                                                       .input = current,
                                                       .ctx = ctx,
                                                       .batch = batch,
                                                       .input_spent = i > 0});
    ASSERT_TRUE(out.ok()) << out.error();
    current = std::move(*out);
    ASSERT_TRUE(batch.per_pixel_run) << i;
    // The run holds 1, 2 and then 3 steps while the pass count stays at 0. A layer that closed the
    // run would break one of the two checks.
    EXPECT_EQ(batch.per_pixel_run->steps.size(), i + 1);
    EXPECT_EQ(batch.pass_count, 0u);
  }
  // The flush must come before the bytes are read, because until then the three layers are only
  // recorded and current has no finished pixels.
  ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
  EXPECT_EQ(testing::image_bytes(current), cpu_reference(items, testing::image_bytes(start)));
}

// Each stack ends in the composite under test, so the two sides blend identical images (an
// effect above would magnify a one-step difference).
TEST_F(LayerWalkTest, EveryBlendModeWithOpacityAndChannelOpacityAgreesWithTheCpuCompositeWithinOneStep) {
  const LayerImage start = testing::gpu_image(kResidentWalkW, kResidentWalkH, 6);
  const Bytes start_bytes = testing::image_bytes(start);
  // One row of the table below has a channel opacity of -2, outside the range of the others, so
  // both composites have to treat such a value alike. Opacity is set in every row, which lets the
  // failure message dereference it.
  struct Fields {
    std::optional<float> opacity;
    std::optional<ChannelOpacity> channels;
  };
  // Not normal at full opacity with channels: there the CPU composite hands the layer back
  // unblended, while the GPU composite always blends.
  const Fields fields[] = {{0.7f, std::nullopt},
                           {0.0f, std::nullopt},
                           {0.6f, ChannelOpacity{1, 0.5f, 1, 0.25f}},
                           {0.9f, ChannelOpacity{0, 1, -2, 1}}};
  // Fifteen names with four rows each make 60 stacks. Some names are alternative spellings, such
  // as dodge beside color_dodge, and the capitalised Normal checks that both sides resolve an
  // unusual spelling to the same blend.
  for (const char* mode : {"normal", "multiply", "screen", "overlay", "darken", "lighten", "color_dodge", "dodge",
                           "color_burn", "burn", "hard_light", "soft_light", "difference", "exclusion", "Normal"}) {
    for (const auto& f : fields) {
      // The base layer has no blend or opacity and so replaces the start image, which leaves the
      // top composite as the one place where the two sides can drift apart.
      const std::vector<StackItem> items{layer("base", "reverse", 0),
                                         layer("mode", "invert", 6, mode, f.opacity, f.channels)};
      auto out = render(items, start);
      ASSERT_TRUE(out.ok()) << mode << ": " << out.error();
      EXPECT_TRUE(layer_image_is_gpu(*out)) << mode;
      const auto got = gpu::testing::as_words(testing::image_bytes(*out));
      const auto want = gpu::testing::as_words(cpu_reference(items, start_bytes));
      // One step per channel is allowed because the two composites do their arithmetic separately
      // and may round a value to neighbouring bytes.
      EXPECT_LE(gpu::testing::max_channel_diff(got, want), 1) << mode << " at opacity " << *f.opacity;
    }
  }
}

// 0.9999995 is about 5e-7 below one, inside the millionth, so the result equals that of a layer
// with no opacity. 0.99 is 0.01 below and lets some of the start image through. The renders share
// a cache, so a key that ignored opacity would return the plain image and fail the last check.
TEST_F(LayerWalkTest, OpacityWithinAMillionthOfOneReplacesAndJustBelowComposites) {
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 7);
  auto plain = render({layer("a", "slice", 7)}, start);
  auto near_one = render({layer("a", "slice", 7, std::nullopt, 0.9999995f)}, start);
  auto below = render({layer("a", "slice", 7, std::nullopt, 0.99f)}, start);
  ASSERT_TRUE(plain.ok() && near_one.ok() && below.ok());
  EXPECT_EQ(testing::image_bytes(*near_one), testing::image_bytes(*plain));
  EXPECT_NE(testing::image_bytes(*below), testing::image_bytes(*plain));
}

TEST_F(LayerWalkTest, ASecondRenderRestoresEveryItemAndAChangedTopRunsOnlyTheTop) {
  std::vector<StackItem> items{layer("a", "reverse", 0), layer("b", "slice", 5, "screen", 0.5f),
                               layer("c", "invert", 2)};
  const LayerImage start = testing::gpu_image(kResidentWalkW, kResidentWalkH, 8);

  auto first = render(items, start);
  ASSERT_TRUE(first.ok()) << first.error();
  // One entry per item, not one per stack, which is what allows a later render to restart partway
  // up.
  EXPECT_EQ(cache.entry_count(), 3u);

  // The snapshot follows the first render, so its three misses are left out of every difference
  // below.
  const auto hits = cache.hits(), misses = cache.misses();
  qv::testing::FakeApp app;
  auto reporter = new_render_progress_reporter(app, 0);
  auto ctx = context(items);
  // The context stores the reporter's address, so the reporter has to live until the render has
  // returned.
  ctx.progress = &reporter;
  auto second = render(items, start, ctx);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(cache.hits() - hits, 3u);
  EXPECT_EQ(cache.misses() - misses, 0u);
  EXPECT_EQ(pixels_of(*second), pixels_of(*first)) << "the cached image itself, nothing rendered";
  // Every restored item still reports itself complete.
  std::vector<std::uint64_t> completed;
  for (const auto& event : app.events()) {
    auto payload = json::parse(event.payload);
    ASSERT_TRUE(payload.ok());
    // Events with a lower effectValue are progress on the way and are skipped. An index is
    // collected when its value reaches 1.0.
    if (payload->find("effectValue")->as_f64() == 1.0) completed.push_back(*payload->find("effectIndex")->as_u64());
  }
  // The reported indices start at 1, unlike the positions in items, and must arrive in stack order
  // with no repeats.
  EXPECT_EQ(completed, (std::vector<std::uint64_t>{1, 2, 3}));

  // The id stays the same and the parameters alone change, so this also shows that the key covers
  // parameters.
  std::get<EffectDescriptor>(items[2]).parameters = testing::bit_plane_parameters("invert", 3);
  auto changed = render(items, start);
  ASSERT_TRUE(changed.ok()) << changed.error();
  // Counted from the same snapshot: 3 hits from the second render plus 2 for the unchanged layers
  // make 5. The changed top is the one miss, and its new entry joins the three old ones, because
  // the former top is not evicted.
  EXPECT_EQ(cache.hits() - hits, 5u);
  EXPECT_EQ(cache.misses() - misses, 1u);
  EXPECT_EQ(cache.entry_count(), 4u);
  EXPECT_EQ(testing::image_bytes(*changed), cpu_reference(items, testing::image_bytes(start)));
}

TEST_F(LayerWalkTest, StoreSuppressionStillRestoresButStoresNothing) {
  const std::vector<StackItem> items{layer("a", "reverse", 0), layer("b", "clear", 4)};
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 9);
  auto suppressed = context(items);
  // Suppression is tried first on an empty cache, where both items have to be rendered and neither
  // may be kept, and later on a filled one, where both must be found.
  suppressed.store_suppressed = true;
  ASSERT_TRUE(render(items, start, suppressed).ok());
  EXPECT_EQ(cache.entry_count(), 0u);

  ASSERT_TRUE(render(items, start).ok());
  EXPECT_EQ(cache.entry_count(), 2u);
  const auto hits = cache.hits();
  ASSERT_TRUE(render(items, start, suppressed).ok());
  // Without this check a context that switched the cache off altogether would pass as well, since
  // the entry count would not move either way.
  EXPECT_EQ(cache.hits() - hits, 2u);
  EXPECT_EQ(cache.entry_count(), 2u);
}

TEST_F(LayerWalkTest, KeysDependOnTheSourceFrameAndThePrefixAndNotWhenCachingIsOff) {
  const std::vector<StackItem> items{layer("a", "reverse", 0), layer("b", "clear", 4)};
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 10);
  auto ctx = context(items);
  ctx.source_frame = 10;
  ASSERT_TRUE(render(items, start, ctx).ok());
  ctx.source_frame = 11;
  ASSERT_TRUE(render(items, start, ctx).ok());
  // Two items at two source frames give four entries, although the stack and the start image are
  // identical.
  EXPECT_EQ(cache.entry_count(), 4u);
  // The prefix separates these renders from those with none: frame 11 already has entries, yet
  // both items are stored again, giving six.
  ASSERT_TRUE(resident_walk_in_new_scope(items, start, ctx, std::string("mask-x")).ok());
  EXPECT_EQ(cache.entry_count(), 6u);

  // The two switches are tried one at a time, first the context's with the cache on, then the
  // cache's own with the context on.
  ctx.cache_enabled = false;
  ASSERT_TRUE(render(items, start, ctx).ok());
  cache.set_enabled(false);
  ctx.cache_enabled = true;
  ASSERT_TRUE(render(items, start, ctx).ok());
  // Switching the cache off does not drop what it holds, so the six entries are still counted
  // afterwards.
  cache.set_enabled(true);
  EXPECT_EQ(cache.entry_count(), 6u);
}

TEST_F(LayerWalkTest, TheTemporalSaltKeysOnlyFromTheFirstItemThatAsksForEarlierFrames) {
  const std::vector<StackItem> items = stack_with_temporal_top();
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 16);
  auto ctx = context(items);
  ctx.cache_salt = 1;
  ASSERT_TRUE(render(items, start, ctx).ok());
  ctx.cache_salt = 2;
  const auto hits = cache.hits();
  ASSERT_TRUE(render(items, start, ctx).ok());
  // The lower layer is the one hit. The temporal item misses under salt 2 and is stored beside its
  // salt 1 entry, which makes three entries in total.
  EXPECT_EQ(cache.hits() - hits, 1u) << "the item below keeps its key";
  EXPECT_EQ(cache.entry_count(), 3u);
}

TEST_F(LayerWalkTest, ItemsFromALiveInputLayerOnAreNeitherLookedUpNorStored) {
  EffectDescriptor live = testing::bit_plane_item("live", "slice", 0);
  live.type = "image";
  // Replaces the whole parameter record, so none of the bit plane parameters remain on this item.
  live.parameters = json::Value(json::Value::Object{{"sourceKind", json::Value("live")}});
  // The layer above the live one is an ordinary cacheable effect. It is left out because its input
  // includes the live picture, which can change while every key stays the same.
  const std::vector<StackItem> items{layer("a", "reverse", 0), layer("b", "clear", 4), live, layer("c", "gray", 1)};
  const auto misses = cache.misses();
  // Whether the live layer renders or fails, only the two items below it were looked up and stored.
  (void)render(items, testing::cpu_image(kResidentWalkW, kResidentWalkH, 17));
  // Two misses for four items shows that the upper two were not even looked up, as a lookup that
  // failed would have been counted.
  EXPECT_EQ(cache.misses() - misses, 2u);
  EXPECT_EQ(cache.entry_count(), 2u);
  const auto hits = cache.hits();
  (void)render(items, testing::cpu_image(kResidentWalkW, kResidentWalkH, 17));
  EXPECT_EQ(cache.hits() - hits, 2u) << "the live layer and the one above it are never restored";
  EXPECT_EQ(cache.entry_count(), 2u);
}

TEST_F(LayerWalkTest, ACancelledRenderFailsBeforeItsFirstItemAndStoresNothing) {
  const std::vector<StackItem> items{layer("a", "reverse", 0)};
  {
    ScopedRenderThreadContext running({.generation = next_render_generation()});
    // The generation must be taken before this call, so that the running render is among those
    // cancelled. The one taken after it, below, is newer and stays unaffected.
    cancel_all_renders();
    auto out = render(items, testing::cpu_image(kResidentWalkW, kResidentWalkH, 11));
    ASSERT_FALSE(out.ok());
    // The full text is compared, including the effect index, which shows that the check runs
    // before the first item and not after it.
    EXPECT_EQ(out.error(), "RENDER_CANCELLED:render aborted before effect 0");
    EXPECT_EQ(cache.entry_count(), 0u);
  }
  ScopedRenderThreadContext later({.generation = next_render_generation()});
  EXPECT_TRUE(render(items, testing::cpu_image(kResidentWalkW, kResidentWalkH, 11)).ok())
      << "a later render is not cancelled";
}

TEST_F(LayerWalkTest, AnEmptyStackReturnsTheStartImageItself) {
  const LayerImage start = testing::gpu_image(kResidentWalkW, kResidentWalkH, 12);
  auto out = render({}, start);
  ASSERT_TRUE(out.ok());
  // Compares addresses and not bytes, so a copy of the start image would fail.
  EXPECT_EQ(pixels_of(*out), pixels_of(start));
}

TEST_F(LayerWalkTest, AnEmptySceneLeavesTheImageBelowAndAMaskWithoutEnabledChildrenMasksNothing) {
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 13);
  document::Scene3DDescriptor scene;
  scene.id = "s";
  // Neither the blend nor the opacity may touch the image below a scene that draws nothing.
  scene.blend_mode = "multiply";
  scene.opacity = 0.5f;
  auto out = render({layer("a", "reverse", 0), scene}, start);
  ASSERT_TRUE(out.ok()) << out.error();
  // The reference holds the layer alone. Multiplying at half opacity would have changed the bytes
  // if the empty scene had been composited.
  EXPECT_EQ(testing::image_bytes(*out), cpu_reference({layer("a", "reverse", 0)}, testing::image_bytes(start)));

  auto masked = layer("m", "invert", 1);
  masked.mask.emplace();
  masked.mask->id = "mask";
  masked.mask->children.push_back(layer("inside", "reverse", 0));
  // Switches off the copy held in the mask's own list, leaving a mask that exists but has no
  // active child.
  std::get<EffectDescriptor>(masked.mask->children[0]).enabled = false;
  out = render({masked}, start);
  ASSERT_TRUE(out.ok()) << out.error();
  // The expected bytes are those of the layer with no mask. A mask treated as hiding everything
  // would give the start image instead.
  EXPECT_EQ(testing::image_bytes(*out), cpu_reference({layer("m", "invert", 1)}, testing::image_bytes(start)));
}

// params is JSON text and has to be valid, since the parsed value is taken without an error
// branch.
document::Scene3DNode walk_scene_node(std::string id, std::string kind, std::string type, std::string_view params) {
  document::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(type);
  n.parameters = json::parse(params).value();
  return n;
}

// A cube over the image below, half covering it: both walks draw it on the device, alike.
TEST_F(LayerWalkTest, ASceneDrawsOverTheImageBelowAlikeOnBothWalks) {
  document::Scene3DDescriptor scene;
  scene.id = "s";
  scene.render.tonemap = "none";
  scene.children.push_back(walk_scene_node("cam", "camera", "orbitCamera", R"({"yaw":20,"pitch":15,"distance":2.5})"));
  scene.children.push_back(walk_scene_node("cube", "object", "primitiveMesh", R"({"primitive":"cube"})"));
  const std::vector<StackItem> items{layer("a", "reverse", 0), scene};
  const LayerImage start = testing::gpu_image(kResidentWalkW, kResidentWalkH, 15);
  auto resident = render(items, start);
  ASSERT_TRUE(resident.ok()) << resident.error();
  auto cpu = cpu_walk_in_new_scope(items, make_cpu_layer_image(testing::image_bytes(start), kResidentWalkW,
                                                              kResidentWalkH),
                                   context(items), std::nullopt);
  ASSERT_TRUE(cpu.ok()) << cpu.error();
  const Bytes drawn = testing::image_bytes(*resident);
  EXPECT_EQ(drawn, testing::image_bytes(*cpu));
  // Two walks that both skipped the scene would agree with each other, so the result must also
  // differ from the layer below it.
  EXPECT_NE(drawn, cpu_reference({layer("a", "reverse", 0)}, testing::image_bytes(start))) << "the cube is drawn";
}

TEST_F(LayerWalkTest, AnEffectWithoutAResidentFormReadsTheImageBackAndAFailedReadBackIsTheError) {
  EffectDescriptor noise = testing::bit_plane_item("n", "slice", 0);
  // No resident arm, and a record its CPU entry refuses.
  noise.parameters =
      json::Value(json::Value::Object{{"effectType", json::Value("compression")}, {"quality", json::Value("big")}});
  // The lower layer has a resident form, so the declined effect above it finds its input on the
  // GPU and the walk must read it back.
  const std::vector<StackItem> items{layer("a", "reverse", 0), noise};
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 14);

  auto not_built = render(items, start);
  ASSERT_FALSE(not_built.ok());
  // The start pixels stand in for the lower layer's output here. The refusal comes from the
  // parameters, so the error text does not depend on the image.
  const Bytes pixels = testing::image_bytes(start);
  auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = noise.type,
                                               .pixels = pixels,
                                               .width = kResidentWalkW,
                                               .height = kResidentWalkH,
                                               .parameters = noise.parameters,
                                               .effect_id = noise.id});
  ASSERT_FALSE(cpu.ok());
  EXPECT_EQ(not_built.error(), cpu.error()) << "the CPU dispatcher answers for the declined effect";

  gpu::test_seam::faults().failing_maps = 1;
  auto failed = render(items, start);
  // Reset before the assertions, because a failed ASSERT returns from the test at once and would
  // leave the fault armed for later tests.
  gpu::test_seam::faults().failing_maps = 0;
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("GPU readback failed"), std::string::npos) << failed.error();
}

TEST_F(LayerWalkTest, ALostDeviceFailsTheFrameAndLaterFramesRenderOnTheCpu) {
  const std::vector<StackItem> items{layer("a", "reverse", 0), layer("b", "slice", 3, "multiply", 0.8f)};
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 15);
  gpu::test_seam::faults().lose_device_on_submit = true;
  auto lost = render(items, start);
  ASSERT_FALSE(lost.ok());
  EXPECT_NE(lost.error().find("vkQueueSubmit"), std::string::npos) << lost.error();
  // Both items had been part of a failed submit, so keeping either would let a later frame restore
  // an image that was never drawn.
  EXPECT_EQ(cache.entry_count(), 0u);

  // The dispatcher declines on a lost device: the CPU dispatcher and the CPU composite render.
  auto after = render(items, start);
  const Bytes want = cpu_reference(items, testing::image_bytes(start));
  // Cleared after the CPU render but ahead of the assertions, so that an early return cannot leave
  // the device marked as lost for the tests that follow.
  gpu::test_seam::clear_device_lost();
  ASSERT_TRUE(after.ok()) << after.error();
  // Shows that the second frame took the CPU route and did not bring the device back by itself.
  EXPECT_FALSE(layer_image_is_gpu(*after));
  EXPECT_EQ(testing::image_bytes(*after), want);
}

// Both walks take their keys, counters and temporal rule from one place: the CPU walk restores
// what the resident walk stored (reading GPU entries back) and salts an item whose parameters
// ask for earlier frames as the resident walk does.
TEST_F(LayerWalkTest, TheCpuWalkSharesTheResidentWalksKeysCountersAndTemporalRule) {
  const std::vector<StackItem> items = stack_with_temporal_top();
  const LayerImage start = testing::cpu_image(kResidentWalkW, kResidentWalkH, 18);
  auto ctx = context(items);
  ctx.cache_salt = 1;
  auto resident = render(items, start, ctx);
  ASSERT_TRUE(resident.ok()) << resident.error();
  // Both entries must exist before the CPU walk starts, otherwise the hit count below would say
  // nothing about sharing.
  ASSERT_EQ(cache.entry_count(), 2u);

  const auto hits = cache.hits(), misses = cache.misses();
  auto cpu = cpu_walk_in_new_scope(items, start, ctx);
  ASSERT_TRUE(cpu.ok()) << cpu.error();
  EXPECT_EQ(cache.hits() - hits, 2u) << "GPU entries read back for the CPU walk";
  EXPECT_EQ(cache.misses() - misses, 0u);
  EXPECT_EQ(testing::image_bytes(*cpu), testing::image_bytes(*resident));

  // From the snapshot, the first CPU walk gave 2 hits. With the new salt the lower item adds one
  // more, and the temporal item misses and is stored again, for 3 hits, 1 miss and 3 entries.
  ctx.cache_salt = 2;
  ASSERT_TRUE(cpu_walk_in_new_scope(items, start, ctx).ok());
  EXPECT_EQ(cache.hits() - hits, 3u) << "the item below keeps its key";
  EXPECT_EQ(cache.misses() - misses, 1u) << "the temporal item is keyed with the new salt";
  EXPECT_EQ(cache.entry_count(), 3u);
}

}  // namespace
}  // namespace qv
