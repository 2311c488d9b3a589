/*
 * Writes animated values into a stack of layers and finds the first layer that can change between
 * frames. Overrides are keyed by layer id and then by path, and they reach layers nested in
 * groups, masks and 3D scenes. A path may name a parameter, a colour component such as $red, or a
 * layer property such as opacity; the tests fix which paths are taken and which are ignored. The
 * last test starts from tracks instead and asks how much of the stack stays the same.
 */
#include "animation/stack_overrides.hpp"

#include <gtest/gtest.h>

#include "animation/animated_frame.hpp"
#include "json/text.hpp"

namespace qv {
namespace {

using document::StackItem;
using json::Value;

Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

std::vector<StackItem> stack(std::string_view text) {
  auto items = document::read_stack_items(text);
  EXPECT_TRUE(items.ok()) << (items.ok() ? "" : items.error().message);
  return items.ok() ? std::move(items).value() : std::vector<StackItem>{};
}

TEST(StackOverrides, PathsWriteIntoTheParameterTree) {
  // Missing array entries are filled with 1.0, so writing index 2 gives [1.0,1.0,7]. An object
  // with index keys becomes an array and loses a key such as x. A path that has to pass through
  // something unsuitable changes nothing, as with colors.1.r past the end or a.b through a number.
  struct Case {
    const char* before;
    const char* path;
    const char* value;
    const char* after;
  } cases[] = {
      {R"({})", "gradient.stops.2", "7", R"({"gradient":{"stops":[1.0,1.0,7]}})"},
      {R"({"colors":{"0":"a","x":"b","5":"c"}})", "colors.3", "9", R"({"colors":["a",1.0,1.0,9,1.0,"c"]})"},
      {R"({"colors":{"1":"one","01":"zero-one"}})", "colors.0", "0", R"({"colors":[0,"one"]})"},
      {R"({"colors":[{"r":1}]})", "colors.1.r", "5", R"({"colors":[{"r":1}]})"},
      {R"({"colors":[{"r":1}]})", "colors.0.r", "5", R"({"colors":[{"r":5}]})"},
      {R"({"a":3})", "a.b", "5", R"({"a":3})"},
      {R"({"tint":[10,20,30]})", "tint.$green", "300", R"({"tint":[10,255.0,30]})"},
      {R"({"tint":[10,20,30,255]})", "tint.$alpha", "0.5", R"({"tint":[10,20,30,128.0]})"},
      {R"({"tint":[10,20,30]})", "tint.$alpha", "0.5", R"({"tint":[10,20,30]})"},
      {R"({"tint":"#0f0"})", "tint.$red", "255", R"({"tint":"#ffff00"})"},
      {R"({"tint":"#00ff0080"})", "tint.$red", "255", R"({"tint":"#ffff0080"})"},
      {R"({"tint":"#aabbcc"})", "tint.$alpha", "0.25", R"({"tint":"#aabbcc40"})"},
      {R"({"tint":"red"})", "tint.$red", "1", R"({"tint":"red"})"},
      {R"({"tint":"#12345"})", "tint.$red", "1", R"({"tint":"#12345"})"},
      {R"({"tint":[1,2,3]})", "tint.$red", "\"x\"", R"({"tint":[1,2,3]})"},
      {R"({"list":[]})", "list.99999999999", "1", R"({"list":[]})"},
  };
  // Colour components run from 0 to 255 and are clamped, but $alpha is given from 0 to 1: 0.5 *
  // 255 = 127.5 becomes 128, and 0.25 appends hex 40. Three-digit colours are widened to six
  // digits. An array of three has no alpha to write and stays as it is, as do named colours and
  // text with five digits.
  for (const auto& c : cases) {
    Value params = parse(c.before);
    set_parameter_at_path(*params.as_object(), c.path, parse(c.value));
    EXPECT_EQ(params, parse(c.after)) << c.before << " " << c.path;
  }
}

TEST(StackOverrides, LayerKeysChangeTheItemAndSelectorsComeLast) {
  auto items = stack(R"([{"kind":"effect","id":"e","type":"x","enabled":true,"order":0,"locked":true,
      "parameters":{"tint":[0,0,0],"blendMode":"screen"},"mask":{"id":"m","children":[]}},
    {"kind":"group","id":"g","name":"g","enabled":true,"order":1,"children":[
      {"kind":"effect","id":"c","type":"x","enabled":true,"order":0,"parameters":{}}]}])");
  StackValueOverrides o;
  // The whole colour has to be written before its selector; in the order listed here, [1,2,3]
  // would overwrite the red of 200.
  o["e"] = {{"tint.$red", Value(200)},    {"tint", Value(Value::Array{Value(1), Value(2), Value(3)})},
            {"mask.invert", Value(true)}, {"opacity", Value(50)},
            {"enabled", Value(false)},    {"channelOpacity.blue", Value(2.5)},
            {"blendMode", Value("add")}};
  o["c"] = {{"enabled", Value(false)}};
  apply_stack_value_overrides(items, o);
  const auto& e = std::get<document::EffectDescriptor>(items[0]);
  EXPECT_EQ(e.parameters, parse(R"({"tint":[200.0,2,3],"blendMode":"screen"})"));
  EXPECT_TRUE(e.mask->invert);
  // The layer's opacity is given as a percentage here, so 50 is stored as 0.5.
  EXPECT_FLOAT_EQ(*e.opacity, 0.5f);
  EXPECT_TRUE(e.enabled);  // locked layers are not switched off
  // 2.5 is clamped to 1, and the channels without an override start at 1.
  EXPECT_EQ(*e.channel_opacity, (document::ChannelOpacity{1, 1, 1, 1}));
  // The disabled child empties its group, which leaves the resolved stack.
  auto resolved = resolve_animated_stack_tail(stack(R"([{"kind":"group","id":"g","name":"g","enabled":true,"order":1,
      "children":[{"kind":"effect","id":"c","type":"x","enabled":true,"order":0,"parameters":{}}]},
      {"kind":"effect","id":"a","type":"x","enabled":true,"order":3,"parameters":{}},
      {"kind":"effect","id":"b","type":"x","enabled":true,"order":2,"parameters":{}}])"),
                                              0, o);
  // The two layers left are sorted by their order, so b with 2 comes before a with 3 although it
  // is listed later.
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(std::get<document::EffectDescriptor>(resolved[0]).id, "b");
}

TEST(StackOverrides, MaskGroupsAndSceneLayersTakeTheirValues) {
  auto items = stack(R"([{"kind":"effect","id":"e","type":"x","enabled":true,"order":0,"parameters":{},
      "mask":{"id":"m","children":[{"kind":"effect","id":"in-mask","type":"x","enabled":true,"order":0,
        "parameters":{"feather":1}}]}},
    {"kind":"scene3d","id":"s","name":"Scene","order":1,"cameraId":"cam","environment":{"ambientIntensity":0.5},
      "children":[{"id":"n","kind":"object","nodeType":"cube","name":"N","order":0,"parameters":7}]}])");
  StackValueOverrides o;
  // A layer inside a mask is addressed by its own id, without naming the layer that owns the mask.
  o["in-mask"] = {{"feather", Value(12)}};
  o["s"] = {{"environment.environmentIntensity", Value(0.25)},
            {"cameraId", Value("other")},
            {"opacity", Value(40)},
            {"blendMode", Value("add")}};
  o["n"] = {{"spin", Value(2)}, {"enabled", Value(false)}, {"blendMode", Value("add")}};
  apply_stack_value_overrides(items, o);
  const auto& mask = *std::get<document::EffectDescriptor>(items[0]).mask;
  EXPECT_EQ(std::get<document::EffectDescriptor>(mask.children[0]).parameters, parse(R"({"feather":12})"));
  const auto& scene = std::get<document::Scene3DDescriptor>(items[1]);
  EXPECT_EQ(scene.camera_id, "other");
  EXPECT_FLOAT_EQ(scene.environment.environment_intensity, 0.25f);
  EXPECT_FLOAT_EQ(scene.environment.ambient_intensity, 0.5f);  // the other fields are kept
  EXPECT_FLOAT_EQ(*scene.opacity, 0.4f);
  EXPECT_FALSE(scene.blend_mode);
  // A node's parameters become an object; "enabled" is one of them, blend modes are not.
  EXPECT_EQ(scene.children[0].parameters, parse(R"({"spin":2,"enabled":false})"));
  // The override went into the parameters, so the node's own switch is untouched.
  EXPECT_TRUE(scene.children[0].enabled);

  // Only layer keys: the layer is changed directly, not rewritten through its JSON form.
  auto only_opacity = stack(R"([{"kind":"scene3d","id":"s","name":"Scene","order":0,"cameraId":"cam"}])");
  std::get<document::Scene3DDescriptor>(only_opacity[0]).environment.ambient_color = "not written back";
  apply_stack_value_overrides(only_opacity, {{"s", {{"opacity", Value(0.5)}}}});
  EXPECT_EQ(std::get<document::Scene3DDescriptor>(only_opacity[0]).environment.ambient_color, "not written back");
}

TEST(StackOverrides, BlendModesAreNeverAnimated) {
  // The value matters as well as the path: "blend" is refused with text but taken with a number.
  // Names that end in BlendMode, and longShadowBlend, are refused even with a number, while
  // blendModeAmount only begins that way and is taken. mask.invert gives false here, though
  // apply_stack_value_overrides does write it to the mask.
  struct Case {
    const char* path;
    Value value;
    bool applied;
  } cases[] = {{"blendMode", Value("add"), false},  {"field.fieldBlendMode", Value(1), false},
               {"blendStyle", Value("x"), false},   {"shadow.longShadowBlend", Value(2), false},
               {"blend", Value("screen"), false},   {"blend", Value(0.5), true},
               {"mask.invert", Value(true), false}, {"opacity", Value(1), true},
               {"colour.$red", Value(3), true},     {"blendModeAmount", Value(1), true}};
  for (const auto& c : cases) EXPECT_EQ(is_parameter_override_path(c.path, c.value), c.applied) << c.path;
}

TEST(StackOverrides, ChannelOpacityClampsAndIgnoresNonNumbers) {
  std::optional<document::ChannelOpacity> c;
  // The result says that the key was recognised, not that a value changed: text for a known
  // channel also returns true and leaves it at 1. The first key here fills the empty optional with
  // ones, then clamps -3 to 0.
  EXPECT_TRUE(apply_channel_opacity_key(c, "channelOpacity.blue", Value(-3)));
  EXPECT_EQ(*c, (document::ChannelOpacity{1, 1, 0, 1}));
  EXPECT_TRUE(apply_channel_opacity_key(c, "channelOpacity.red", Value("x")));
  EXPECT_EQ(c->red, 1);
  // Channel names are case-sensitive, so this key is not recognised.
  EXPECT_FALSE(apply_channel_opacity_key(c, "channelOpacity.Red", Value(0)));
}

TEST(StablePrefix, FirstItemThatChangesBetweenFrames) {
  // Integer 1 and 1.0 count as equal, and the only different value, 9, sits on a disabled
  // keyframe, so the track changes nothing over time.
  auto tracks_json = R"([{"id":"t","effectId":"b","parameterPath":"x","keyframes":[
      {"id":"1","timestamp":0,"value":1,"interpolation":"linear"},{"id":"2","timestamp":1,"value":1.0,"interpolation":"linear"},
      {"id":"3","timestamp":2,"value":1,"interpolation":"linear"},{"id":"4","timestamp":3,"value":9,"interpolation":"linear","disabled":true}]}])";
  auto tracks = document::animation_tracks_from_value(parse(tracks_json));
  ASSERT_TRUE(tracks.ok());
  const auto items = stack(R"([{"kind":"effect","id":"a","type":"x","enabled":true,"order":0,"parameters":{}},
      {"kind":"effect","id":"b","type":"x","enabled":true,"order":1,"parameters":{}}])");
  // Equal enabled values: not animated, the whole stack is stable.
  EXPECT_FALSE(find_stable_prefix(items, *tracks).first_dependent);
  (*tracks)[0].keyframes[3].disabled = false;
  // With the fourth keyframe enabled the values differ, so b is animated and the stable part ends
  // before index 1.
  auto prefix = find_stable_prefix(items, *tracks);
  EXPECT_EQ(prefix.first_dependent, 1u);
  EXPECT_TRUE(prefix.animated.contains("b"));
  // No track is involved here: the first layer depends on the frame by its type, the group through
  // a child showing video, and the last through its temporal.enabled parameter.
  const auto temporal = stack(R"([{"kind":"effect","id":"a","type":"temporal_frame_echo","enabled":true,"order":0,
      "parameters":{}},{"kind":"group","id":"g","name":"g","enabled":true,"order":1,"children":[
      {"kind":"effect","id":"v","type":"image","enabled":true,"order":0,"parameters":{"sourceKind":"video"}}]},
      {"kind":"effect","id":"t","type":"x","enabled":true,"order":2,"parameters":{"temporal":{"enabled":true}}}])");
  for (const auto& item : temporal) EXPECT_TRUE(stack_item_depends_on_frame(item, {}));
  EXPECT_EQ(find_stable_prefix(temporal, {}).first_dependent, 0u);
}

}  // namespace
}  // namespace qv
