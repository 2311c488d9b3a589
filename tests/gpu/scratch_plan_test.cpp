/*
 * Builds scratch plans from small hand-written pass lists and checks which slot each intermediate
 * lands in, how large the slots are, and which lists are refused. Order in a list is run order: a
 * pass may read itself or earlier passes, and a slot becomes free after its last reader. The
 * validator and the plan builder are run on the same malformed lists and must answer with the same
 * text.
 */
#include <gtest/gtest.h>

#include "gpu/scratch_plan.hpp"

namespace qv::gpu {
namespace {

// The parameter order differs from the struct's, where the divisor comes before the kind. Leaving
// out the kind gives 0, which still asks for an intermediate; only std::nullopt means none.
ExecutionPass pass(std::string name, std::vector<std::string> deps = {}, std::optional<uint8_t> kind = 0,
                   uint32_t divisor = 1) {
  return {std::move(name), std::move(deps), divisor, kind};
}

TEST(ScratchPlan, IntermediatesShareSlotsOnceTheirLastReaderHasRun) {
  // A (writes), B (reads A), C (reads B): B cannot take A's slot, C can.
  auto plan = build_effect_scratch_plan({"toon", {pass("a"), pass("b", {"a"}), pass("c", {"b"})}}, 64, 32);
  ASSERT_TRUE(plan.ok()) << plan.error();
  ASSERT_EQ(plan->slots.size(), 2u);
  EXPECT_EQ(plan->slot_of.at("a"), 0u);
  EXPECT_EQ(plan->slot_of.at("b"), 1u);
  EXPECT_EQ(plan->slot_of.at("c"), 0u);
  EXPECT_EQ(plan->slots[0], (ScratchSlot{0, 64 * 32 * 4, 64, 32, 1, 0}));

  // Different divisors or kinds never share; a pass without an intermediate takes no slot.
  auto mixed = build_effect_scratch_plan(
      {"height_material",
       {pass("a"), pass("b", {}, 0, 2), pass("c", {}, 2), pass("d", {"a"}, std::nullopt), pass("e")}},
      100, 50);
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  // a takes slot 0, b needs slot 1 for its divisor, c needs slot 2 for its kind, and e returns to
  // slot 0.
  EXPECT_EQ(mixed->slots.size(), 3u);
  EXPECT_EQ(mixed->slot_of.count("d"), 0u);
  EXPECT_EQ(mixed->slot_of.at("e"), 0u) << "a's last reader is d (index 3), so e (index 4) reuses its slot";
  EXPECT_EQ(mixed->slots[1], (ScratchSlot{1, 50 * 25 * 4, 50, 25, 2, 0}));
}

TEST(ScratchPlan, SlotSizes) {
  struct Case {
    uint32_t w, h, divisor;
    uint8_t kind;
    ScratchSlot want;
  };
  // Sides round up and never fall below 1: 100 / 3 gives 34 and 50 / 3 gives 17. Kind 0 takes 4
  // bytes a pixel, kind 2 takes 16.
  const Case cases[] = {
      {100, 50, 3, 0, {0, 34 * 17 * 4, 34, 17, 3, 0}},
      {1, 1, 8, 0, {0, 4, 1, 1, 8, 0}},
      {1920, 1080, 1, 2, {0, 33'177'600, 1920, 1080, 1, 2}},
      {0, 0, 1, 5, {0, 4, 1, 1, 1, 5}},
  };
  for (const auto& c : cases) {
    auto plan = build_effect_scratch_plan({"fx", {pass("p", {}, c.kind, c.divisor)}}, c.w, c.h);
    ASSERT_TRUE(plan.ok()) << plan.error();
    ASSERT_EQ(plan->slots.size(), 1u);
    EXPECT_EQ(plan->slots[0], c.want) << c.w << "x" << c.h << " / " << c.divisor;
  }
  auto empty = build_effect_scratch_plan({"fx", {}}, 10, 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->slots.empty());
  EXPECT_TRUE(empty->slot_of.empty());
}

TEST(ScratchPlan, MalformedPlansNameTheEffectAndThePass) {
  struct Case {
    std::vector<ExecutionPass> passes;
    const char* error;
  };
  // The second `edge` also has a zero divisor, so this case fixes that duplicates are reported
  // first.
  const std::vector<Case> cases{
      {{pass(" \t")}, "toon contains an unnamed pass"},
      {{pass("edge"), pass("edge", {}, 0, 0)}, "toon contains duplicate pass `edge`"},
      {{pass("edge", {}, 0, 0)}, "toon pass `edge` has a zero resolution divisor"},
      {{pass("edge", {"blur"}), pass("blur")}, "toon pass `edge` depends on missing or later pass `blur`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_effect_execution_plan({"toon", c.passes}).error(), c.error);
    auto plan = build_effect_scratch_plan({"toon", c.passes}, 8, 8);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), c.error);
  }
  // Reading its own name is allowed; a zero divisor on a pass without an intermediate is too.
  EXPECT_TRUE(validate_effect_execution_plan({"toon", {pass("self", {"self"}), pass("n", {}, std::nullopt, 0)}}).ok());

  // The pixel count still fits in 64 bits; 16 bytes for each pixel does not.
  auto huge = build_effect_scratch_plan({"fx", {pass("p", {}, 2, 1)}}, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "fx scratch buffer dimensions overflow");
}

}  // namespace
}  // namespace qv::gpu
