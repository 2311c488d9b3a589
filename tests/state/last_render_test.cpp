/*
 * Checks how the mirror of the last rendered stack is seeded, patched and read back. Seeding
 * stores a stack with its scale and size and returns a generation; a patch must name that
 * generation, may name the scale, and on success returns the changed stack under the next
 * generation. A refused patch leaves both stack and generation as they were. The tests share one
 * small stack, built afresh on each call, so a change made by one test cannot reach another.
 */
#include <gtest/gtest.h>

#include "json/from_value.hpp"
#include "json/text.hpp"
#include "state/last_render.hpp"

namespace qv {
namespace {

using namespace document;

// Id "a" appears twice, at the top level and inside group "g", while "b" exists only inside the
// group. The patch tests need both: one id with two matches, and one that is found only by
// descending into children.
std::vector<StackItem> stack() {
  auto items = read_stack_items(R"([
    {"kind":"effect","id":"a","type":"bit_plane","enabled":true,"order":0,"parameters":{"plane":1}},
    {"kind":"group","id":"g","name":"G","enabled":true,"order":1,"children":[
      {"kind":"effect","id":"a","type":"blur","enabled":true,"order":0,"parameters":{}},
      {"kind":"effect","id":"b","type":"blur","enabled":true,"order":1,"parameters":{}}]},
    {"kind":"portal","id":"p","role":"input","pairId":"q","name":"","enabled":true,"order":2,"colorId":"c"}])");
  EXPECT_TRUE(items.ok());
  return *items;
}

TEST(StackMirror, EmptyUntilTheFirstRender) {
  LastStackState s;
  EXPECT_FALSE(s.read_stack_mirror()->has_value());
  auto patched = s.patch_stack_mirror(0, std::nullopt, {}, {});
  ASSERT_FALSE(patched.ok());
  EXPECT_EQ(patched.error(), "no rendered stack in mirror — full render required first");
  LastRenderState r;
  EXPECT_FALSE(r.read_last_render()->has_value());
}

TEST(StackMirror, PatchesNameTheGenerationAndScaleThePageLastSaw) {
  LastStackState s;
  // On a fresh state the two seeds return 1 and 2, the numbers the mismatch text below quotes.
  std::uint64_t first = *s.seed_stack_mirror(stack(), 0.5f, 64, 32);
  std::uint64_t second = *s.seed_stack_mirror(stack(), 0.5f, 64, 32);
  EXPECT_GT(second, first);
  EXPECT_EQ(
      s.patch_stack_mirror(first, std::nullopt, {}, {}).error(),
      "generation mismatch (expected 1, mirror at 2); the stack mirror was rewritten since the caller's last render");
  // The generation is current here, so the refusal can come only from the scale: 1 was asked, 0.5
  // was seeded.
  EXPECT_EQ(s.patch_stack_mirror(second, 1.0f, {}, {}).error(),
            "scale mismatch (expected 1, got 0.5); render quality changed since last full render");

  auto patched = s.patch_stack_mirror(second, 0.5f, {{"a", *json::parse(R"({"plane":7})")}},
                                      {{"b", LayerCompositeState{false, 0.25f, "multiply", std::nullopt}}});
  ASSERT_TRUE(patched.ok()) << patched.error();
  EXPECT_EQ(patched->generation, second + 1);
  // Every effect with the id gets the parameters, inside groups too.
  EXPECT_EQ(json::write_compact(std::get<EffectDescriptor>(patched->stack[0]).parameters), R"({"plane":7})");
  const auto& group = std::get<GroupDescriptor>(patched->stack[1]);
  EXPECT_EQ(json::write_compact(std::get<EffectDescriptor>(group.children[0]).parameters), R"({"plane":7})");
  const auto& b = std::get<EffectDescriptor>(group.children[1]);
  EXPECT_FALSE(b.enabled);
  EXPECT_EQ(b.blend_mode, "multiply");
}

TEST(StackMirror, AnUnknownLayerRefusesTheWholeBatchAndKeepsTheGeneration) {
  const json::Value empty(json::Value::Object{});
  const LayerCompositeState hidden{false, 0.25f, "multiply", std::nullopt};
  struct Case {
    std::vector<ParamsPatch> params;
    std::vector<CompositePatch> composites;
    const char* error;
  } cases[] = {
      {{{"a", empty}, {"zz", empty}}, {}, "layer id zz not found in mirror"},
      {{{"a", empty}}, {{"b", hidden}, {"zz", hidden}}, "layer id zz not found in mirror"},
  };
  for (const auto& c : cases) {
    LastStackState s;
    const std::uint64_t g = *s.seed_stack_mirror(stack(), 1.0f, 8, 8);
    auto failed = s.patch_stack_mirror(g, std::nullopt, c.params, c.composites);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
    // Nothing of the batch is applied and the page's generation still patches.
    auto mirror = *s.read_stack_mirror();
    EXPECT_EQ(mirror->generation, g);
    // The first "a" starts with plane 1, so a batch applied up to "zz" would show up here as empty
    // parameters.
    EXPECT_EQ(json::to_compact(mirror->stack), json::to_compact(stack())) << c.error;
    EXPECT_TRUE(s.patch_stack_mirror(g, std::nullopt, {}, {}).ok());
  }
}

TEST(StackMirror, CompositePatchesReachPortalsWithoutChannelOpacity) {
  auto items = stack();
  // The patch carries a channel opacity, yet it still succeeds on a portal, which takes the
  // opacity and blend mode.
  EXPECT_TRUE(apply_composite_patch(items, "p", {true, 0.5f, "screen", ChannelOpacity{0, 0, 0, 0}}));
  const auto& p = std::get<PortalDescriptor>(items[2]);
  EXPECT_EQ(p.opacity, 0.5f);
  EXPECT_EQ(p.blend_mode, "screen");
  EXPECT_FALSE(apply_composite_patch(items, "nope", {}));
}

}  // namespace
}  // namespace qv
