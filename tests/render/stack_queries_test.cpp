/*
 * Checks the questions asked of a stack before it is rendered: an item's display name, whether its
 * channel opacity changes anything, whether it reads live input, and which items remain once
 * disabled ones are dropped. Stacks are written as JSON text and go through read_stack_items, so
 * the tests cover the descriptors as the reader builds them.
 */
#include <gtest/gtest.h>

#include "render/stack_queries.hpp"

namespace qv {
namespace {

using namespace document;

// A failed read is recorded as a test failure and yields an empty stack.
std::vector<StackItem> stack(std::string_view json) {
  auto items = read_stack_items(json);
  EXPECT_TRUE(items.ok()) << (items.ok() ? "" : items.error().display());
  return items.ok() ? *items : std::vector<StackItem>{};
}

std::string stack_queries_effect(std::string_view id, std::string_view type, bool enabled, int order,
                                 std::string_view extra = "") {
  return "{\"kind\":\"effect\",\"id\":\"" + std::string(id) + "\",\"type\":\"" + std::string(type) +
         "\",\"enabled\":" + (enabled ? "true" : "false") + ",\"order\":" + std::to_string(order) +
         ",\"parameters\":{}" + std::string(extra) + "}";
}

// A name is trimmed, including the no-break space, and a blank one falls back to the type. There
// each underscore becomes a space, so two stay two, and words are capitalised by Unicode rules,
// which turn a leading sharp s into "SS".
TEST(StackQueries, DisplayNames) {
  struct Case {
    std::string item, name;
  } cases[] = {
      {stack_queries_effect("a", "data_mosh", true, 0, ",\"name\":\"  Glitch \\u00a0\""), "Glitch"},
      {stack_queries_effect("a", "data_mosh", true, 0, ",\"name\":\"   \""), "Data Mosh"},
      {stack_queries_effect("a", "pixel__sort", true, 0), "Pixel  Sort"},
      {stack_queries_effect("a", "\\u00dfpicy", true, 0), "SSpicy"},
      {R"({"kind":"group","id":"g","name":" ","enabled":true,"order":0,"children":[]})", "Group"},
      {R"({"kind":"portal","id":"p","role":"output","pairId":"x","name":"","enabled":true,"order":0,"colorId":"c"})",
       "Portal Output"},
  };
  for (const auto& c : cases) {
    auto items = stack("[" + c.item + "]");
    ASSERT_EQ(items.size(), 1u) << c.item;
    EXPECT_EQ(stack_item_display_name(items[0]), c.name) << c.item;
  }
}

// Values at or above one count as identity, so 1.5 does too, while 0.999 does not. The fourth
// channel counts like the others.
TEST(StackQueries, ChannelOpacityIdentity) {
  EXPECT_TRUE(channel_opacity_is_identity({1.0000005f, 1, 1, 1}));
  EXPECT_TRUE(channel_opacity_is_identity({1.5f, 1, 1, 1}));
  EXPECT_FALSE(channel_opacity_is_identity({0.999f, 1, 1, 1}));
  EXPECT_FALSE(channel_opacity_is_identity({1, 1, 1, 0}));
}

TEST(StackQueries, LiveInputThroughGroupsAndMasks) {
  auto live = [](bool enabled) {
    return std::string("{\"kind\":\"effect\",\"id\":\"l\",\"type\":\"image\",\"enabled\":") +
           (enabled ? "true" : "false") + ",\"order\":0,\"parameters\":{\"sourceKind\":\"live\"}}";
  };
  auto group = [](const std::string& children, bool enabled = true) {
    return std::string("{\"kind\":\"group\",\"id\":\"g\",\"name\":\"G\",\"enabled\":") + (enabled ? "true" : "false") +
           ",\"order\":0,\"children\":[" + children + "]}";
  };
  EXPECT_TRUE(stack_item_uses_live_input(stack("[" + live(true) + "]")[0]));
  EXPECT_FALSE(stack_item_uses_live_input(stack("[" + live(false) + "]")[0]));
  EXPECT_TRUE(stack_item_uses_live_input(stack("[" + group(live(true)) + "]")[0]));
  EXPECT_FALSE(stack_item_uses_live_input(
      stack("[" + group(live(false) + "," + stack_queries_effect("b", "blur", true, 1)) + "]")[0]));
  // A disabled group hides its children, even an enabled live one.
  EXPECT_FALSE(stack_item_uses_live_input(stack("[" + group(live(true), false) + "]")[0]));
  // The effect itself is a plain blur; the live input is found only by looking inside its mask.
  auto masked =
      stack_queries_effect("m", "blur", true, 0, ",\"mask\":{\"id\":\"k\",\"children\":[" + live(true) + "]}");
  EXPECT_TRUE(stack_item_uses_live_input(stack("[" + masked + "]")[0]));
}

TEST(StackQueries, CollectDropsDisabledAndEmptyGroupsAndOrdersChildren) {
  auto items =
      stack("[" + stack_queries_effect("a", "blur", false, 0) + "," +
            R"({"kind":"group","id":"g1","name":"G","enabled":true,"order":1,"children":[)" +
            stack_queries_effect("c2", "blur", true, 5) + "," + stack_queries_effect("c1", "blur", true, 2) + "," +
            stack_queries_effect("c0", "blur", false, 1) + "]}," +
            R"({"kind":"group","id":"g2","name":"G","enabled":true,"order":2,"children":[)" +
            stack_queries_effect("d", "blur", false, 0) + "]}," + stack_queries_effect("b", "blur", true, 3) + "]");
  // The children of g1 arrive with orders 5, 2 and 1. The last is disabled, and the others come
  // out sorted as c1, c2. Group g2 is enabled but loses its only child, so it is dropped as well.
  auto collected = collect_enabled_stack_items(items, 0.0);
  ASSERT_EQ(collected.size(), 2u);
  const auto& g = std::get<GroupDescriptor>(collected[0]);
  EXPECT_EQ(g.id, "g1");
  ASSERT_EQ(g.children.size(), 2u);
  EXPECT_EQ(std::get<EffectDescriptor>(g.children[0]).id, "c1");
  EXPECT_EQ(std::get<EffectDescriptor>(g.children[1]).id, "c2");
  EXPECT_EQ(std::get<EffectDescriptor>(collected[1]).id, "b");
}

}  // namespace
}  // namespace qv
