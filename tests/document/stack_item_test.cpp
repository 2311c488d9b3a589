// Layer stacks: the effect, group and portal layers with their shared fields, as rows of the
// record runner, and the list readers, the three writers and the render-path queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "document/layer_composite.hpp"
#include "document/stack_item.hpp"
#include "json/text.hpp"
#include "json/text_reader.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;
using json::from_text;
using json::from_value;
using json::to_compact;
using json::to_indented;

// An effect layer with every required key; `changes` replace or add "key":value entries.
std::string effect(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  // Values are raw JSON text, so a string needs its own quotes and a row can pass forms such as
  // 2e0 unchanged. Keys can be replaced or added but not removed, which is why the missing-field
  // rows spell out their whole object.
  std::vector<std::pair<std::string, std::string>> keys = {{"kind", R"("effect")"}, {"id", R"("e1")"},
                                                           {"type", R"("blur")"},   {"enabled", "true"},
                                                           {"parameters", "{}"},    {"order", "0"}};
  // A replaced key keeps its place and a new one goes to the end. So "kind" stays first whatever a
  // row changes, which TagFirstOrLastReadTheSame depends on.
  for (const auto& [k, v] : changes) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == k; });
    if (it == keys.end())
      keys.emplace_back(k, v);
    else
      it->second = v;
  }
  std::string out = "{";
  // The size test places the commas: the text is just "{" before the first entry, so that one gets
  // none, and later entries do.
  for (const auto& [k, v] : keys) out += (out.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
  return out + "}";
}
// Ends in a comma because blendMode and opacity are written next even when they are null.
const std::string effect_out = R"({"kind":"effect","id":"e1","type":"blur","enabled":true,"parameters":{},"order":0,)";

TEST(StackItems, EffectLayer) {
  // An opacity of 1 is written as 1.0, and 1.7 is kept rather than clamped. A null name and a
  // false locked leave no key. Array lengths do not count the tag, so six entries are reported as
  // length 5. A missing tag is known only at the end of the object: column 66 is its closing
  // brace. A repeated tag is caught at once, at column 23, the closing quote of the second "kind".
  run_rows<StackItem>({
      reads(effect(), AllContexts, effect_out + R"("blendMode":null,"opacity":null})"),
      // "kind" anywhere; unknown keys dropped; parameter keys in byte order.
      reads(
          R"({"id":"e1","color":[1,2],"type":"blur","enabled":true,"parameters":{"b":1,"a":2.5},"order":-5,"kind":"effect"})",
          AllContexts,
          R"({"kind":"effect","id":"e1","type":"blur","enabled":true,"parameters":{"a":2.5,"b":1},"order":-5,"blendMode":null,"opacity":null})"),
      reads(
          effect({{"parameters", "null"}}), AllContexts,
          R"({"kind":"effect","id":"e1","type":"blur","enabled":true,"parameters":null,"order":0,"blendMode":null,"opacity":null})"),
      reads(effect({{"opacity", "1"}, {"blendMode", R"("screen")"}, {"name", "null"}, {"locked", "false"}}),
            AllContexts, effect_out + R"("blendMode":"screen","opacity":1.0})"),
      reads(
          effect({{"opacity", "1.7"}, {"name", R"("Soft")"}, {"locked", "true"}, {"channelOpacity", R"({"red":0.5})"}}),
          AllContexts,
          effect_out +
              R"("blendMode":null,"opacity":1.7,"channelOpacity":{"red":0.5,"green":1.0,"blue":1.0,"alpha":1.0},"name":"Soft","locked":true})"),
      reads(effect({{"opacity", "null"}, {"channelOpacity", "[0.25,0.5]"}}), AllContexts,
            effect_out +
                R"("blendMode":null,"opacity":null,"channelOpacity":{"red":0.25,"green":0.5,"blue":1.0,"alpha":1.0}})"),
      reads(R"(["effect","e1","blur",true,{},0,null,null])", AllContexts,
            effect_out + R"("blendMode":null,"opacity":null})"),
      fails(R"(["effect","e1","blur",true,{},0])", AllContexts,
            "invalid length 5, expected struct variant StackItem::Effect with 11 elements"),
      fails(effect({{"channelOpacity", "[1,1,1,1,1]"}}), AllContexts,
            "invalid length 5, expected 4 elements in sequence"),
      fails(effect({{"channelOpacity", R"({"red":null})"}}), AllContexts, "invalid type: null, expected f32"),
      fails(effect({{"order", "2.0"}}), AllContexts, "invalid type: floating point `2.0`, expected i32"),
      fails(effect({{"order", "2e0"}}), AllContexts, "invalid type: floating point `2.0`, expected i32"),
      fails(effect({{"order", "3000000000"}}), AllContexts, "invalid value: integer `3000000000`, expected i32"),
      fails(effect({{"opacity", R"("0.5")"}}), AllContexts, "invalid type: string \"0.5\", expected f32"),
      fails(effect({{"enabled", "null"}}), AllContexts, "invalid type: null, expected a boolean"),
      fails(effect().substr(0, effect().size() - 1) + R"(,"id":"again"})", FromText | FromBuffered,
            "duplicate field `id`"),
      fails(R"({"kind":"effect","id":"e1","type":"blur","enabled":true,"order":0})", AllContexts,
            "missing field `parameters`"),
      fails(R"({"kind":"effect","id":"e1","type":"blur","parameters":{},"order":0})", AllContexts,
            "missing field `enabled`"),
      fails(R"({"id":"e1","type":"blur","enabled":true,"parameters":{},"order":0,"kind":"Effect"})", FromTree,
            "unknown variant `Effect`, expected one of `effect`, `group`, `scene3d`, `portal`"),
      fails(R"({"id":"e1","type":"blur","enabled":true,"parameters":{},"order":0})", FromTree, "missing field `kind`"),
      fails(R"({"id":"e1","type":"blur","enabled":true,"parameters":{},"order":0})", FromText,
            "missing field `kind` at line 1 column 66"),
      fails(R"({"kind":"effect","kind":"effect","id":"e1"})", FromBuffered, "duplicate field `kind`"),
      fails(R"({"kind":"effect","kind":"effect","id":"e1"})", FromText, "duplicate field `kind` at line 1 column 23"),
      fails(R"({"kind":7,"id":"e1"})", FromTree, "invalid type: integer `7`, expected variant identifier"),
      fails("true", FromTree, "invalid type: boolean `true`, expected internally tagged enum StackItem"),
  });
}

// A stack exercising every variant, shared field and mask setting, in the indented layout.
const char* const indented_stack = R"([
  {
    "kind": "effect",
    "id": "e1",
    "type": "pixel_sort",
    "enabled": true,
    "parameters": {
      "angle": 0.1,
      "mode": "luma"
    },
    "order": 0,
    "blendMode": "multiply",
    "opacity": 0.1,
    "channelOpacity": {
      "red": 1.0,
      "green": 0.5,
      "blue": 1.0,
      "alpha": 1.0
    },
    "name": "Sort",
    "mask": {
      "id": "m1",
      "children": [
        {
          "kind": "portal",
          "id": "p2",
          "role": "output",
          "pairId": "pair",
          "name": "Out",
          "enabled": true,
          "order": 0,
          "colorId": "teal",
          "blendMode": null,
          "opacity": null
        }
      ],
      "source": "image",
      "interpretation": "alpha",
      "output": {
        "semantic": "height"
      },
      "invert": true,
      "disabled": false
    },
    "locked": true
  },
  {
    "kind": "group",
    "id": "g1",
    "name": "Group",
    "enabled": false,
    "order": 1,
    "blendMode": null,
    "opacity": 1.0,
    "collapsed": true,
    "selfContained": true,
    "resolutionSource": "media",
    "macro": {
      "isMacro": true,
      "surfaced": []
    },
    "children": []
  }
])";

TEST(StackItems, ListsReadWholeOrNotAtAll) {
  // Blanks around and inside the brackets are accepted, and an empty list prints as [] even in the
  // indented layout.
  auto empty = read_stack_items(" [ ] ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(to_compact(*empty), "[]");
  EXPECT_EQ(to_indented(*empty), "[]");

  // A good layer followed by one without its type: the error replaces the whole list, and the good
  // layer is not returned.
  const std::string bad = "[" + effect() + R"(,{"kind":"effect","id":"e2"}])";
  // The column is that of the list's closing bracket, not of the faulty layer: 1 for the opening
  // bracket, 82 for the first layer, 28 for the comma and second layer, and 1 more make 112.
  EXPECT_EQ(read_stack_items(bad).error().display(), "missing field `type` at line 1 column 112");
  Value parsed = *json::parse(bad);
  // The same failure from a value tree carries no position, since the tree does not come with one.
  // The array is moved out, so the parsed value is spent after this call.
  EXPECT_EQ(stack_items_from_values(std::move(*parsed.as_array())).error().display(), "missing field `type`");
  // A single layer is not taken as a list of one. It is refused before any character is consumed,
  // hence column 0.
  EXPECT_EQ(read_stack_items(effect()).error().display(), "invalid type: map, expected a sequence at line 1 column 0");
}

// Past the reader's nesting limit a stack of nested groups fails instead of recursing on.
TEST(StackItems, DeepNestingFails) {
  // Builds from the inside out. A level adds an array and an object, so 40 groups nest 81 deep
  // with the innermost list, and 100 groups nest 201 deep.
  auto nested = [](int depth) {
    std::string s = "[]";
    for (int i = 0; i < depth; ++i)
      s = R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":)" + s + "}]";
    return s;
  };
  EXPECT_TRUE(read_stack_items(nested(40)).ok());
  EXPECT_EQ(read_stack_items(nested(100)).error().message, "recursion limit exceeded");
  // The plain parser refuses the same text, so going through a value tree is no way round the
  // limit.
  EXPECT_FALSE(json::parse(nested(100)).ok());
}

TEST(StackItems, WritersAreStable) {
  auto items = read_stack_items(indented_stack);
  ASSERT_TRUE(items.ok()) << items.error().display();
  // Compares the exact text, so the constant must keep the writer's own key order, spacing and
  // number style.
  EXPECT_EQ(to_indented(*items), indented_stack);
  const std::string compact = to_compact(*items);
  // Compact output has to read back and print the same again, so that saving twice changes
  // nothing.
  auto again = read_stack_items(compact);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(to_compact(*again), compact);

  // The writer appends to this string through a reference, so the string must outlive it.
  std::string one;
  json::Writer w(one);
  write_stack_item(w, (*items)[1]);
  EXPECT_EQ(
      one,
      R"({"kind":"group","id":"g1","name":"Group","enabled":false,"order":1,"blendMode":null,"opacity":1.0,)"
      R"("collapsed":true,"selfContained":true,"resolutionSource":"media","macro":{"isMacro":true,"surfaced":[]},"children":[]})");
}

// The value tree sorts keys and widens floats; a layer without a mask or channel opacity
// stores null for it.
TEST(StackItems, ValueTree) {
  auto items = read_stack_items(indented_stack);
  ASSERT_TRUE(items.ok());
  Value::Object doc;
  // Stores the list in the object under the given key, "items", which the read back below uses.
  stack_items_to_value(doc, "items", *items);
  const std::string printed = to_compact(Value(doc));
  // In the tree blendMode comes first and kind follows id, unlike the text writers, which put kind
  // first. Readers therefore cannot count on meeting the tag first.
  EXPECT_NE(
      printed.find(
          R"({"items":[{"blendMode":"multiply","channelOpacity":{"alpha":1.0,"blue":1.0,"green":0.5,"red":1.0},"enabled":true,"id":"e1","kind":"effect",)"),
      std::string::npos)
      << printed;
  // The 32-bit 0.1 held as a double prints with these extra digits.
  EXPECT_NE(printed.find(R"("opacity":0.10000000149011612)"), std::string::npos);
  // Moves the array out of the document, which is not used for its items after this.
  auto back = stack_items_from_values(std::move(*doc["items"].as_array()));
  ASSERT_TRUE(back.ok()) << back.error().display();
  // The widened floats narrow back to the same 32-bit values.
  EXPECT_EQ(to_indented(*back), indented_stack);

  Value::Object layer;
  // Both setters are called without a value, so the keys must still appear, holding null.
  mask_group_to_value(layer, std::nullopt);
  channel_opacity_to_value(layer, std::nullopt);
  EXPECT_EQ(to_compact(Value(layer)), R"({"channelOpacity":null,"mask":null})");
  // Writes over the null stored above. Taking the effect alternative relies on the first layer of
  // the stack being an effect; std::get throws for any other kind.
  mask_group_to_value(layer, std::get<EffectDescriptor>((*items)[0]).mask);
  EXPECT_EQ(mask_group_from_value(layer["mask"])->output.semantic, MaskValueKind::Height);
}

TEST(StackItems, MaskFieldInBothLayouts) {
  MaskGroup m;
  m.id = "m";
  m.output.semantic = MaskValueKind::Edge;
  // The two layouts differ in blanks alone, so the results are compared as parsed values rather
  // than as text.
  for (bool indented : {false, true}) {
    std::string out;
    json::Writer w(out, indented);
    // write_mask_field adds a key and its value but no braces, so it needs an object already open
    // around it.
    w.begin_object();
    write_mask_field(w, m);
    w.end_object();
    EXPECT_EQ(
        *json::parse(out),
        *json::parse(R"({"mask":{"id":"m","children":[],"source":"transparent",)"
                     R"("interpretation":"luminance","output":{"semantic":"edge"},"invert":false,"disabled":false}})"));
  }
  // Buffered content accepts an enum by its position, counted from 0: the sources are transparent
  // and image, so 1 means image.
  json::TextReader r(R"({"id":"m","source":1})");
  json::Content c;
  ASSERT_TRUE(json::read_content(r, c));
  EXPECT_EQ(mask_group_from_content(c)->source, MaskSource::Image);
}

TEST(StackItems, ListElementsAndComposite) {
  // Despite its singular name, stack_item_from_value takes a list and returns one. Failures are
  // turned into text with a leading "! " so that one table can hold both outcomes.
  auto list = [](const std::string& text) {
    auto r = stack_item_from_value(*json::parse(text));
    return r.ok() ? to_compact(*r) : "! " + r.error().message;
  };
  // One bad element fails the list even after a good group. An empty inner array has no entry to
  // serve as the tag, so it reports a missing kind. An array holding just "portal" has its tag,
  // but the length left without it is 0. Tags match by exact case, so "scene3D" is unknown.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "[]"},
      {R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[]},"effect"])",
       "! invalid type: string \"effect\", expected internally tagged enum StackItem"},
      {"[[]]", "! missing field `kind`"},
      {R"([["portal"]])", "! invalid length 0, expected struct variant StackItem::Portal with 11 elements"},
      {R"([{"kind":"scene3D"}])",
       "! unknown variant `scene3D`, expected one of `effect`, `group`, `scene3d`, `portal`"},
      {R"({"kind":"effect"})", "! invalid type: map, expected a sequence"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(list(text), want) << text;

  // The channel opacity may be left out of an object but not of an array: three entries fail with
  // length 3, where the object with the same three fields reads. Opacity is not clamped, so 2.5
  // stays.
  run_rows<LayerCompositeState>({
      reads(R"({"enabled":true,"opacity":0.5,"blendMode":"normal"})", AllContexts,
            R"({"enabled":true,"opacity":0.5,"blendMode":"normal"})"),
      reads(
          R"([false,2.5,"screen",{"alpha":0.25}])", AllContexts,
          R"({"enabled":false,"opacity":2.5,"blendMode":"screen","channelOpacity":{"red":1.0,"green":1.0,"blue":1.0,"alpha":0.25}})"),
      fails(R"({"enabled":true,"opacity":0.5})", FromTree, "missing field `blendMode`"),
      fails(R"({"enabled":true,"opacity":"1","blendMode":"normal"})", FromTree,
            "invalid type: string \"1\", expected f32"),
      fails(R"([true,1,"normal"])", FromTree, "invalid length 3, expected struct LayerCompositeState with 4 elements"),
  });
  // Null is a success that holds no state, not an error, so the check looks at the optional inside
  // the result.
  EXPECT_FALSE(layer_composite_state_from_value(Value())->has_value());
  // The first star opens the result and the second the optional. An empty array counts as given,
  // with the four channels at 1.0.
  EXPECT_EQ(to_compact(**channel_opacity_from_value(*json::parse("[]"))),
            R"({"red":1.0,"green":1.0,"blue":1.0,"alpha":1.0})");
  EXPECT_EQ(channel_opacity_from_value(*json::parse("[1,1,1,1,1]")).error().message,
            "invalid length 5, expected fewer elements in array");
  EXPECT_FALSE(channel_opacity_from_value(Value())->has_value());
}

// Holds what follows the id, closing brace included, so a row adds just the opening brace and the
// id.
const std::string mask_defaults =
    R"("children":[],"source":"transparent","interpretation":"luminance","output":{"semantic":"opacity"},"invert":false,"disabled":false})";

// Masks are read from the layer's buffered content; a value tree reads them the same way except
// for too-long arrays and position numbers.
TEST(StackItems, MaskGroups) {
  // Rows limited to one context mark where the readers differ. Buffered content takes an enum as a
  // position number or as a one-key map, so 1 and {"image":{}} both mean image; a value tree
  // refuses both forms. The id is the one required field. Null is refused for children and for
  // output, though leaving either out gives the default. The eight-entry array is one longer than
  // the mask's seven fields.
  run_rows<MaskGroup>({
      reads(R"({"id":"m"})", AllContexts, R"({"id":"m",)" + mask_defaults),
      reads(R"(["m"])", AllContexts, R"({"id":"m",)" + mask_defaults),
      reads(R"({"id":"m","output":{},"NodeType":1})", AllContexts, R"({"id":"m",)" + mask_defaults),
      reads(
          R"({"id":"m","source":{"image":{}},"interpretation":1,"output":["edge"]})", FromBuffered,
          R"({"id":"m","children":[],"source":"image","interpretation":"alpha","output":{"semantic":"edge"},"invert":false,"disabled":false})"),
      fails(R"({"id":"m","source":1})", FromValue, "invalid type: integer `1`, expected string or map"),
      fails(R"({"id":"m","source":{"image":{}}})", FromValue, "invalid type: map, expected unit"),
      fails("{}", FromTree, "missing field `id`"),
      fails("[]", FromTree, "invalid length 0, expected struct MaskGroup with 7 elements"),
      fails(R"("m")", FromTree, "invalid type: string \"m\", expected struct MaskGroup"),
      fails(R"(["m",[],"image","alpha",{},false,false,1])", FromBuffered,
            "invalid length 8, expected 7 elements in sequence"),
      fails(R"({"id":"m","output":["edge","x"]})", FromBuffered, "invalid length 2, expected 1 element in sequence"),
      fails(R"({"id":"m","children":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"id":"m","children":[{"id":"e"}]})", FromTree, "missing field `kind`"),
      fails(R"({"id":"m","children":[{"kind":"Effect"}]})", FromTree,
            "unknown variant `Effect`, expected one of `effect`, `group`, `scene3d`, `portal`"),
      fails(R"({"id":"m","children":[7]})", FromTree,
            "invalid type: integer `7`, expected internally tagged enum StackItem"),
      fails(R"({"id":"m","output":null})", FromTree, "invalid type: null, expected struct MaskOutputMetadata"),
      fails(R"({"id":"m","output":{"semantic":"normal"}})", FromTree,
            "unknown variant `normal`, expected one of `opacity`, `height`, `depth`, `luminance`, `edge`"),
      fails(R"({"id":"m","interpretation":"red"})", FromTree, "unknown variant `red`, expected `luminance` or `alpha`"),
      fails(R"({"id":"m","source":"Image"})", FromTree, "unknown variant `Image`, expected `transparent` or `image`"),
      fails(R"({"id":"m","invert":"true"})", FromTree, "invalid type: string \"true\", expected a boolean"),
  });
  // Groups and masks nest in each other, each level read in turn; a group may come as an array.
  const std::string group_array = R"(["group","g2","Inner",true,0,null,null,null,false,{"id":"m2","children":[)" +
                                  effect() + R"(]},false,"auto",false,false,null,[]])";
  // The layers run group g1, effect e1, mask m1, group g2, mask m2, effect e1. The inner group is
  // an array, so its mask is found by place, as the tenth entry counting the tag.
  const std::string nested = R"({"kind":"group","id":"g1","name":"G","enabled":true,"order":0,"children":[)" +
                             effect({{"mask", R"({"id":"m1","children":[)" + group_array + "]}"}}) + "]}";
  for (unsigned c : {FromValue, FromText, FromBuffered}) {
    const std::string out = outcome<StackItem>(nested, c);
    // A result starts with "= " when reading succeeded. Searching backwards from position 0 can
    // match only at the start, so this is a prefix test.
    ASSERT_EQ(out.rfind("= ", 0), 0u) << out;
    EXPECT_NE(out.find(R"("mask":{"id":"m2","children":[{"kind":"effect","id":"e1")"), std::string::npos) << out;
  }
  // A null mask is the same as none and leaves no key in the output, but an empty object or array
  // is an attempt at a mask and fails for want of an id.
  run_rows<StackItem>({
      reads(effect({{"mask", "null"}}), AllContexts, effect_out + R"("blendMode":null,"opacity":null})"),
      fails(effect({{"mask", "{}"}}), AllContexts, "missing field `id`"),
      fails(effect({{"mask", "[]"}}), AllContexts, "invalid length 0, expected struct MaskGroup with 7 elements"),
      fails(effect({{"mask", R"("m")"}}), AllContexts, "invalid type: string \"m\", expected struct MaskGroup"),
  });
}

// A layer whose tag comes first is read straight from its text; it must read, and fail, as
// the same layer with its tag last, which waits as buffered content (and as buffered content
// itself): forms only buffered content accepts, failures deep inside, a repeated tag.
TEST(StackItems, TagFirstOrLastReadTheSame) {
  // Moves the first member to the end. For a text starting {"kind":"effect","id" the first comma
  // is at index 16, so 15 characters are saved as the tag, 16 are erased after the brace, and the
  // tag goes back in before the closing brace. The first value must hold no comma, and a second
  // member must exist.
  auto tag_last = [](std::string text) {
    const std::size_t comma = text.find(',');
    const std::string tag = text.substr(1, comma - 1);
    text.erase(1, comma);
    text.insert(text.size() - 1, "," + tag);
    return text;
  };
  // Names the source by number and the interpretation by a one-key map, the two forms that plain
  // value trees refuse.
  const std::string buffered_forms = R"({"id":"m","source":1,"interpretation":{"alpha":{}}})";
  // The failures sit at different depths: inside a child of the mask, at a tag repeated there, and
  // in the layer's own fields. The last case keeps the effect's keys under the group tag, so the
  // first group field it lacks, name, is reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {effect({{"opacity", "0.25"}, {"mask", buffered_forms}}),
       "= " + effect_out +
           R"("blendMode":null,"opacity":0.25,"mask":{"id":"m","children":[],"source":"image","interpretation":"alpha","output":{"semantic":"opacity"},"invert":false,"disabled":false}})"},
      {effect({{"mask", R"({"id":"m","children":[{"kind":"effect","id":5}]})"}}),
       "! invalid type: integer `5`, expected a string"},
      {effect({{"mask", R"({"id":"m","children":[{"kind":"effect","kind":"group"}]})"}}),
       "! duplicate field `kind`"},
      {effect({{"order", "1.5"}}), "! invalid type: floating point `1.5`, expected i32"},
      {effect({{"kind", R"("group")"}}), "! missing field `name`"},
  };
  // A case runs four times, with the tag first and last, from text and from buffered content,
  // against one expected result.
  for (const auto& [text, expected] : cases)
    for (const std::string& input : {text, tag_last(text)})
      for (unsigned c : {FromText, FromBuffered}) EXPECT_EQ(outcome<StackItem>(input, c), expected) << input;

  // An unknown key's value counts its nesting as buffered content counts it.
  auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The layer's own object is one level, so 126 brackets nest 127 deep and pass. One more bracket
  // makes 128 and fails, with the tag in either place, even though the key is unknown and its
  // value would be dropped.
  EXPECT_TRUE(from_text<StackItem>(effect({{"extra", nest(126)}})).ok());
  for (const std::string& input : {effect({{"extra", nest(127)}}), tag_last(effect({{"extra", nest(127)}}))})
    EXPECT_EQ(from_text<StackItem>(input).error().message, "recursion limit exceeded");
}

TEST(StackItems, ChannelOpacity) {
  const std::string ones = R"({"red":1.0,"green":1.0,"blue":1.0,"alpha":1.0})";
  // A missing channel is 1.0, in an object as in a short array. A null channel is an error, unlike
  // a null channelOpacity on a layer.
  run_rows<ChannelOpacity>({
      reads("{}", AllContexts, ones),
      reads("[]", AllContexts, ones),
      // Kept unclamped; keys are matched exactly.
      reads(R"({"red":0.5,"Red":0,"opacity":3})", AllContexts, R"({"red":0.5,"green":1.0,"blue":1.0,"alpha":1.0})"),
      reads("[0.2,0.4]", AllContexts, R"({"red":0.2,"green":0.4,"blue":1.0,"alpha":1.0})"),
      reads(R"({"red":2,"alpha":-1})", AllContexts, R"({"red":2.0,"green":1.0,"blue":1.0,"alpha":-1.0})"),
      fails("[1,1,1,1,1]", FromBuffered, "invalid length 5, expected 4 elements in sequence"),
      fails(R"({"red":1,"red":2})", FromBuffered, "duplicate field `red`"),
      fails(R"({"red":null})", FromTree, "invalid type: null, expected f32"),
      fails("1", FromTree, "invalid type: integer `1`, expected struct ChannelOpacity"),
  });
  // On a layer null means that no channel opacity was given, so no key is written; this differs
  // from {}, which gives four ones.
  run_rows<StackItem>({
      reads(effect({{"channelOpacity", "null"}}), AllContexts, effect_out + R"("blendMode":null,"opacity":null})"),
      fails(effect({{"channelOpacity", "1"}}), AllContexts,
            "invalid type: integer `1`, expected struct ChannelOpacity"),
  });
  // The result is the channel's place in red, green, blue, alpha, so alpha is 3. A key that is not
  // a channel gives 4, one past the last.
  EXPECT_EQ(identify_channel_opacity_field("alpha"), 3u);
  EXPECT_EQ(identify_channel_opacity_field("opacity"), 4u);
}

// The named readers of buffered content and of values, one case each for what they add.
TEST(StackItems, ContentReaders) {
  // Uses an expectation because GoogleTest's fatal assertions need a function returning void, and
  // this lambda returns the content.
  auto content = [](const std::string& text) {
    json::TextReader r(text);
    json::Content c;
    EXPECT_TRUE(json::read_content(r, c)) << text;
    return c;
  };
  // The kind is returned as its place in effect, group, scene3d, portal, counted from 0.
  EXPECT_EQ(*stack_item_kind_from_content(content(R"("scene3d")")), 2u);
  EXPECT_EQ(stack_item_kind_from_content(content("null")).error().display(),
            "invalid type: null, expected variant identifier");
  EXPECT_EQ(stack_item_kind_from_content(content(R"("Group")")).error().display(),
            "unknown variant `Group`, expected one of `effect`, `group`, `scene3d`, `portal`");
  EXPECT_EQ(stack_items_from_content(content("[" + effect() + "]"))->size(), 1u);
  EXPECT_EQ(stack_items_from_content(content("{}")).error().display(), "invalid type: map, expected a sequence");
  // Null reads as a success with no mask inside, so the result and the optional are opened
  // separately here and in the next check.
  EXPECT_FALSE(optional_mask_group_from_content(content("null"))->has_value());
  EXPECT_EQ((*optional_mask_group_from_content(content(R"({"id":"m"})")))->id, "m");
  // An empty array leaves the one field, semantic, at its default of opacity.
  EXPECT_EQ(mask_output_metadata_from_content(content("[]"))->semantic, MaskValueKind::Opacity);
  EXPECT_EQ(*mask_source_from_content(content("1")), MaskSource::Image);
  // In the one-key map form the key names the variant, and its value may be null or, as in the
  // next check, an empty object.
  EXPECT_EQ(*mask_interpretation_from_content(content(R"({"alpha":null})")), MaskInterpretation::Alpha);
  EXPECT_EQ(*mask_value_kind_from_content(content(R"({"edge":{}})")), MaskValueKind::Edge);
  EXPECT_EQ(channel_opacity_from_content(content("[0.5]"))->red, 0.5f);
  // The value reader takes the plain name, and its errors list the accepted names without a
  // position.
  EXPECT_EQ(*mask_group_source_from_value(Value("image")), MaskSource::Image);
  EXPECT_EQ(mask_interpretation_from_value(Value("red")).error().display(),
            "unknown variant `red`, expected `luminance` or `alpha`");
}

TEST(RenderQueries, BlendModeIds) {
  // Id 0 serves for normal and also for a missing, empty, unknown or wrongly cased name, so a
  // caller cannot tell these apart by the id. The pairs color_dodge and dodge, and color_burn and
  // burn, share an id.
  const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
      {std::nullopt, 0}, {"normal", 0},      {"multiply", 1},   {"screen", 2},     {"overlay", 3}, {"darken", 4},
      {"lighten", 5},    {"color_dodge", 6}, {"dodge", 6},      {"color_burn", 7}, {"burn", 7},    {"hard_light", 8},
      {"soft_light", 9}, {"difference", 10}, {"exclusion", 11}, {"Multiply", 0},   {"hue", 0},     {"", 0},
  };
  // The fallback text is there for the failure message alone; the function itself receives the
  // optional.
  for (const auto& [text, id] : cases) EXPECT_EQ(blend_mode_id(text), id) << text.value_or("(none)");
}

TEST(RenderQueries, EnabledLayersAndMasks) {
  // Dereferences the result unchecked, so the texts passed in must be layers that read.
  auto item = [](const std::string& text) { return *from_text<StackItem>(text); };
  const std::string on = effect(), off = effect({{"enabled", "false"}});
  // The role is given by its position number instead of by name. A portal has no children to look
  // at, so its own flag decides.
  const std::string scene_like_portal =
      R"({"kind":"portal","id":"p","role":0,"pairId":"x","name":"P","enabled":true,"order":0,"colorId":"c"})";
  // Joins the children as given, so the caller supplies the commas between them and an empty
  // string makes an empty group.
  auto grp = [](const std::string& enabled, const std::string& children) {
    return R"({"kind":"group","id":"g","name":"G","enabled":)" + enabled + R"(,"order":0,"children":[)" + children +
           "]}";
  };
  // A group counts as enabled when its own flag is set and at least one child counts as enabled,
  // checked the same way at deeper levels. An empty group is therefore off, a disabled group hides
  // an enabled child, and the last case is on through the effect two groups down.
  const std::pair<std::string, bool> cases[] = {
      {on, true},
      {off, false},
      {scene_like_portal, true},
      {grp("true", ""), false},
      {grp("true", off + "," + off), false},
      {grp("true", off + "," + on), true},
      {grp("false", on), false},
      {grp("true", grp("true", off) + "," + grp("true", grp("true", on))), true},
  };
  for (const auto& [text, enabled] : cases) EXPECT_EQ(stack_item_is_enabled(item(text)), enabled) << text;

  // The extra text must be empty or start with a comma, as it follows the id directly.
  auto mask = [](const std::string& extra) {
    return mask_group_from_value(*json::parse(R"({"id":"m")" + extra + "}")).value();
  };
  // A mask follows the group's rule: it has to exist, not be marked disabled, and hold at least
  // one child that counts as enabled. A mask with nothing but its id is therefore off, and a
  // disabled one stays off even with an enabled effect inside.
  EXPECT_FALSE(mask_group_is_enabled(std::nullopt));
  EXPECT_FALSE(mask_group_is_enabled(mask("")));
  EXPECT_FALSE(mask_group_is_enabled(mask(R"(,"children":[)" + off + "]")));
  EXPECT_FALSE(mask_group_is_enabled(mask(R"(,"disabled":true,"children":[)" + on + "]")));
  // One enabled child is enough, even when it follows a disabled one and is itself a group that is
  // on through its own child.
  EXPECT_TRUE(mask_group_is_enabled(mask(R"(,"children":[)" + off + "," + grp("true", on) + "]")));
}

}  // namespace
}  // namespace qv::document
