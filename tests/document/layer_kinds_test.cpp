// Group and portal layers and the mask group any layer carries, as rows of the record runner.
#include <gtest/gtest.h>

#include <string>

#include "document/stack_item.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Stack items and mask groups are read from JSON and compared with the exact text they write, or
// with the exact error. Small builders supply the input with its required members, and matching
// head strings start the expected output, so a row shows little more than what it tests. Inputs
// and outputs are kept apart because writing reorders members, fills in defaults and leaves some
// members out. The tests go from group layers to portals, then to mask groups alone, and last to
// mask groups carried by a layer.
std::string group(const std::string& extra, const std::string& children = "[]") {
  // `extra` is pasted straight after the order value, so it must be empty or begin with a comma.
  // `children` has to be a complete JSON array.
  return R"({"kind":"group","id":"g1","name":"G","enabled":true,"order":1)" + extra + R"(,"children":)" + children +
         "}";
}
// Ends in a comma, so a row appends the next member without one, the opposite of `extra` in the
// builder.
const std::string group_head = R"({"kind":"group","id":"g1","name":"G","enabled":true,"order":1,)";
// The members a group writes even when the input left them out. The object stays open: each row
// adds its optional members and the children, then closes it. It is built from `group_head`, so it
// has to be defined after that string.
const std::string group_plain =
    group_head + R"("blendMode":null,"opacity":null,"collapsed":false,"selfContained":false,)";

std::string portal(const std::string& extra) {
  // As with groups, `extra` needs its own leading comma, because the closing brace follows it
  // directly.
  return R"({"kind":"portal","id":"p1","role":"input","pairId":"pair","name":"P","enabled":true,"order":2,"colorId":"teal")" +
         extra + "}";
}
// The trailing comma leaves room for `blendMode`, which comes next in the written form.
const std::string portal_head =
    R"({"kind":"portal","id":"p1","role":"input","pairId":"pair","name":"P","enabled":true,"order":2,"colorId":"teal",)";

TEST(StackItems, GroupLayer) {
  // Some members vanish on writing: an `auto` resolution source, `locked` when false, and a null
  // macro. The resolution source may be a name, a one-key map or a position from 0 to 2, so 1
  // gives `canvas` and 3 is out of range. A macro is kept as free JSON, even a bare 5, and its
  // numbers stay as sent, while a partial channel opacity has its missing channels filled with
  // 1.0. In the short array row the length is 14 because that is the position of `children`, the
  // first missing element without a default.
  run_rows<StackItem>({
      reads(group(""), AllContexts, group_plain + R"("children":[]})"),
      reads(
          group(R"(,"resolutionSource":"media","collapsed":true,"selfContained":true,"locked":true)"), AllContexts,
          group_head +
              R"("blendMode":null,"opacity":null,"collapsed":true,"selfContained":true,"resolutionSource":"media","locked":true,"children":[]})"),
      reads(group(R"(,"resolutionSource":"auto","locked":false,"renderLocalOutput":true)"), AllContexts,
            group_plain + R"("children":[]})"),
      reads(group(R"(,"resolutionSource":1)"), AllContexts,
            group_plain + R"("resolutionSource":"canvas","children":[]})"),
      reads(group(R"(,"resolutionSource":{"canvas":null})"), AllContexts,
            group_plain + R"("resolutionSource":"canvas","children":[]})"),
      reads(group(R"(,"macro":null)"), AllContexts, group_plain + R"("children":[]})"),
      reads(group(R"(,"macro":{"surfaced":[],"isMacro":true})"), AllContexts,
            group_plain + R"("macro":{"isMacro":true,"surfaced":[]},"children":[]})"),
      // The page's whole macro record (provenance, a knob with a layer and a region target)
      // comes back as it was sent, only its keys in order.
      reads(group(R"(,"macro":{"isMacro":true,"provenance":{"presetName":"Glow","presetId":"p1","builtin":false},)"
                  R"("surfaced":[{"id":"knob-1-abcdef","label":"Size","control":{"kind":"float","min":0,"max":3,"step":0.05},"value":1,)"
                  R"("targets":[{"kind":"param","childEffectId":"fx","parameterPath":"radius","scale":4,"offset":0},)"
                  R"({"kind":"presetParam","instanceId":"r","paramName":"amplitude","scale":1,"offset":0}]}]})"),
            AllContexts,
            group_plain +
                R"("macro":{"isMacro":true,"provenance":{"builtin":false,"presetId":"p1","presetName":"Glow"},)"
                R"("surfaced":[{"control":{"kind":"float","max":3,"min":0,"step":0.05},"id":"knob-1-abcdef","label":"Size",)"
                R"("targets":[{"childEffectId":"fx","kind":"param","offset":0,"parameterPath":"radius","scale":4},)"
                R"({"instanceId":"r","kind":"presetParam","offset":0,"paramName":"amplitude","scale":1}],"value":1}]},"children":[]})"),
      reads(
          group(R"(,"macro":5,"channelOpacity":{"alpha":0.5})"), AllContexts,
          group_head +
              R"("blendMode":null,"opacity":null,"channelOpacity":{"red":1.0,"green":1.0,"blue":1.0,"alpha":0.5},"collapsed":false,"selfContained":false,"macro":5,"children":[]})"),
      // Nested groups read and write with the same rules at every level.
      reads(
          group(
              "",
              "[" +
                  group(
                      "",
                      "[" +
                          group(
                              "",
                              R"([{"kind":"portal","id":"p","role":1,"pairId":"x","name":"P","enabled":false,"order":0,"colorId":"c"}])") +
                          "]") +
                  "]"),
          AllContexts,
          group_plain + R"("children":[)" + group_plain + R"("children":[)" + group_plain +
              R"("children":[{"kind":"portal","id":"p","role":"output","pairId":"x","name":"P","enabled":false,"order":0,"colorId":"c","blendMode":null,"opacity":null}]}]}]})"),
      reads(R"(["group","g1","G",true,1,null,null,null,false,null,false,"canvas",false,false,null,[]])", AllContexts,
            group_plain + R"("resolutionSource":"canvas","children":[]})"),
      fails(R"(["group","g1","G",true,1,null,null])", AllContexts,
            "invalid length 14, expected struct variant StackItem::Group with 15 elements"),
      fails(R"({"kind":"group","id":"g1","name":"G","enabled":true,"order":1})", FromTree, "missing field `children`"),
      fails(R"({"kind":"group","id":"g1","enabled":true,"order":1,"children":[]})", FromTree, "missing field `name`"),
      fails(R"({"kind":"group","id":"g1","name":null,"enabled":true,"order":1,"children":[]})", AllContexts,
            "invalid type: null, expected a string"),
      fails(group(R"(,"resolutionSource":"Canvas")"), AllContexts,
            "unknown variant `Canvas`, expected one of `auto`, `canvas`, `media`"),
      fails(group(R"(,"resolutionSource":3)"), AllContexts,
            "invalid value: integer `3`, expected variant index 0 <= i < 3"),
      fails(group(R"(,"resolutionSource":null)"), AllContexts, "invalid type: null, expected string or map"),
      // A failing child fails the group and so the whole stack.
      fails(group("", R"([{"kind":"effect","id":"e"}])"), AllContexts, "missing field `type`"),
  });
}

TEST(StackItems, PortalLayer) {
  // A portal keeps `locked` but drops `channelOpacity` and `collapsed`, which it accepts in the
  // input without error. The array form needs `blendMode` and `opacity` to be present, even as
  // null: with seven elements after the tag it fails, with nine it reads, and the last two take
  // their defaults. In a map both may be left out. The role can be given by position, where 1 is
  // `output`, but a portal without any role is refused.
  run_rows<StackItem>({
      reads(portal(""), AllContexts, portal_head + R"("blendMode":null,"opacity":null})"),
      reads(portal(R"(,"channelOpacity":{"red":0},"collapsed":true,"locked":true,"opacity":0.5)"), AllContexts,
            portal_head + R"("blendMode":null,"opacity":0.5,"locked":true})"),
      reads(
          R"({"kind":"portal","id":"p1","role":1,"pairId":"pair","name":"P","enabled":true,"order":2,"colorId":"teal"})",
          AllContexts,
          R"({"kind":"portal","id":"p1","role":"output","pairId":"pair","name":"P","enabled":true,"order":2,"colorId":"teal","blendMode":null,"opacity":null})"),
      reads(
          R"(["portal","p1","output","pair","P",true,2,"teal",null,null])", AllContexts,
          R"({"kind":"portal","id":"p1","role":"output","pairId":"pair","name":"P","enabled":true,"order":2,"colorId":"teal","blendMode":null,"opacity":null})"),
      fails(R"(["portal","p1","output","pair","P",true,2,"teal"])", AllContexts,
            "invalid length 7, expected struct variant StackItem::Portal with 11 elements"),
      fails(
          R"({"kind":"portal","id":"p1","role":"both","pairId":"x","name":"P","enabled":true,"order":2,"colorId":"c"})",
          AllContexts, "unknown variant `both`, expected `input` or `output`"),
      fails(R"({"kind":"portal","id":"p1","role":"input","pairId":"pair","name":"P","enabled":true,"order":2})",
            FromTree, "missing field `colorId`"),
      fails(R"({"kind":"portal","id":"p1","role":"input","name":"P","enabled":true,"order":2,"colorId":"c"})", FromTree,
            "missing field `pairId`"),
      fails(R"({"kind":"portal","id":"p1","pairId":"x","name":"P","enabled":true,"order":2,"colorId":"c"})", FromTree,
            "missing field `role`"),
  });
}

// What a mask group writes when only its id is given. Unlike the layer heads it is a complete
// object, and nothing is left out, not even the false flags.
const std::string mask_default =
    R"({"id":"m1","children":[],"source":"transparent","interpretation":"luminance","output":{"semantic":"opacity"},"invert":false,"disabled":false})";

TEST(MaskGroups, Records) {
  // `id` is the one required member, and an absent, empty map or empty array `output` all mean the
  // default block, while a null one is an error. There is no tag in the array form, so an empty
  // array has length 0 of 7 and an eighth element is too many. The duplicate key errors point at
  // the closing quote of the repeated key: in the first row the second `"id"` covers columns 12 to
  // 15, hence column 15.
  run_rows<MaskGroup>({
      reads(R"({"id":"m1"})", AllContexts, mask_default),
      reads(R"({"id":"m1","output":{},"label":"x"})", AllContexts, mask_default),
      reads(R"({"id":"m1","output":[]})", AllContexts, mask_default),
      reads(
          R"({"id":"m1","output":{"semantic":"edge","extra":1},"source":{"image":null}})", FromTree | FromText,
          R"({"id":"m1","children":[],"source":"image","interpretation":"luminance","output":{"semantic":"edge"},"invert":false,"disabled":false})"),
      // The interpretation and the semantic "luminance" are separate fields.
      reads(
          R"({"id":"m1","interpretation":"alpha","output":{"semantic":"luminance"},"invert":true,"disabled":true})",
          AllContexts,
          R"({"id":"m1","children":[],"source":"transparent","interpretation":"alpha","output":{"semantic":"luminance"},"invert":true,"disabled":true})"),
      reads(
          R"(["m1",[],"image","alpha",["depth"]])", AllContexts,
          R"({"id":"m1","children":[],"source":"image","interpretation":"alpha","output":{"semantic":"depth"},"invert":false,"disabled":false})"),
      // Position numbers only in a layer's buffered content.
      reads(
          R"({"id":"m1","source":1,"interpretation":1})", FromBuffered,
          R"({"id":"m1","children":[],"source":"image","interpretation":"alpha","output":{"semantic":"opacity"},"invert":false,"disabled":false})"),
      fails(R"({"id":"m1","source":1})", FromValue, "invalid type: integer `1`, expected string or map"),
      fails(R"({"id":"m1","source":"Image"})", FromTree, "unknown variant `Image`, expected `transparent` or `image`"),
      fails(R"({"id":"m1","children":null})", FromTree, "invalid type: null, expected a sequence"),
      fails(R"({"id":"m1","invert":null})", FromTree, "invalid type: null, expected a boolean"),
      fails(R"({"id":"m1","output":null})", FromTree, "invalid type: null, expected struct MaskOutputMetadata"),
      fails(R"({"children":[]})", FromTree, "missing field `id`"),
      fails("[]", FromTree, "invalid length 0, expected struct MaskGroup with 7 elements"),
      fails(R"(["m1",[],"image","alpha",{},false,false,1])", FromValue,
            "invalid length 8, expected fewer elements in array"),
      fails(R"({"id":"m1","id":"m2"})", FromText, "duplicate field `id` at line 1 column 15"),
      fails(R"({"id":"m1","output":{"semantic":"edge","semantic":"depth"}})", FromText,
            "duplicate field `semantic` at line 1 column 49"),
  });
}

TEST(MaskGroups, OnLayers) {
  // Left open after a comma so that the same head starts the input and the output, for the outer
  // effect as well as the one nested in its mask.
  const std::string effect = R"({"kind":"effect","id":"e1","type":"blur","enabled":true,"parameters":{},"order":0,)";
  // Inside a layer the mask's `source` may be a position in every context, so 1 reads as `image`,
  // unlike in a mask group read alone from a value. The nested effect shows that a null mask isn't
  // written back and that mask children are full stack items with their own defaults. Children are
  // written before the source although the input has them the other way round. An unknown child
  // kind fails the layer that carries the mask, and the duplicate id error is expected here
  // without a line and column.
  run_rows<StackItem>({
      reads(
          effect + R"("mask":{"id":"m1","source":1,"children":[)" + effect + R"("mask":null}]}})", AllContexts,
          effect + R"("blendMode":null,"opacity":null,"mask":{"id":"m1","children":[)" + effect +
              R"("blendMode":null,"opacity":null}],"source":"image","interpretation":"luminance","output":{"semantic":"opacity"},"invert":false,"disabled":false}})"),
      fails(effect + R"("mask":{"id":"m1","id":"m2"}})", FromText | FromBuffered, "duplicate field `id`"),
      fails(effect + R"("mask":{"id":"m1","children":[{"kind":"scene"}]}})", AllContexts,
            "unknown variant `scene`, expected one of `effect`, `group`, `scene3d`, `portal`"),
  });
}

}  // namespace
}  // namespace qv::document
