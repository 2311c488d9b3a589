/*
 * Checks how a stack item is found to need temporal frames, first from flags in its parameters and
 * then from its effect type, looking down through groups and masks. The items are built in memory
 * and changed step by step, so later expectations depend on the earlier edits.
 */
#include "render/stack_temporal.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace qv {
namespace {

using document::EffectDescriptor;
using document::GroupDescriptor;
using document::StackItem;

json::Value parsed(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

TEST(ParamsRequestTemporalFrames, ReadsTheFlagsInTheirOrderAndNeverFails) {
  struct Case {
    const char* parameters;
    bool requests;
  };
  // Any one true flag is enough, and a false one does not veto another. Only the boolean true
  // counts: the numbers 1 and 4 do not, nor does a bare true in place of the temporal object.
  for (auto c :
       {Case{R"({"usesTemporalFrames":true})", true}, Case{R"({"usesTemporalFrames":false})", false},
        Case{R"({"usesTemporalFrames":false,"temporalMode":true})", true}, Case{R"({"temporalFrames":1})", false},
        Case{R"({"temporal":{"enabled":true}})", true}, Case{R"({"temporal":{"enabled":false,"frames":true}})", true},
        Case{R"({"temporal":{"frames":4}})", false}, Case{R"({"temporal":true})", false}, Case{R"([true])", false},
        Case{R"("usesTemporalFrames")", false}})
    EXPECT_EQ(document::params_request_temporal_frames(parsed(c.parameters)), c.requests) << c.parameters;
}

// The parameters are an empty object, so a positive answer can come only from the type.
EffectDescriptor stack_temporal_effect(const std::string& type, bool enabled = true) {
  EffectDescriptor e;
  e.id = type;
  e.type = type;
  e.enabled = enabled;
  e.parameters = json::Value(json::Value::Object{});
  return e;
}

TEST(StackUsesTemporalFrames, LooksIntoEnabledGroupsAndActiveMasksOnly) {
  auto uses = [](StackItem item) { return stack_item_uses_temporal_frames(item); };
  EXPECT_TRUE(uses(stack_temporal_effect("temporal_echo")));
  EXPECT_FALSE(uses(stack_temporal_effect("temporal_echo", false)));
  EXPECT_FALSE(uses(stack_temporal_effect("bit_plane")));

  GroupDescriptor group;
  group.children.push_back(stack_temporal_effect("temporal_echo"));
  EXPECT_FALSE(uses(group)) << "a disabled group";
  group.enabled = true;
  EXPECT_TRUE(uses(group));

  EffectDescriptor masked = stack_temporal_effect("bit_plane");
  masked.mask.emplace();
  masked.mask->children.push_back(stack_temporal_effect("temporal_echo"));
  EXPECT_TRUE(uses(masked));
  // The mask keeps its temporal child; disabling it is enough to hide that child.
  masked.mask->disabled = true;
  EXPECT_FALSE(uses(masked));
}

}  // namespace
}  // namespace qv
