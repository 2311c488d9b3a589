// Effect field inputs with their sources and shapes, and the value kind and keys they share
// with mask groups, as rows of the record runner.
#include <gtest/gtest.h>

#include <string>

#include "document/field_input.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// JSON text is read into effect field inputs, their sources and their shapes, then compared with
// the exact text written back or with the exact error. The rows lean on shared strings for the
// expected output, so a changed default or key order shows up in many rows at once. The later
// tests call the reading, writing and key functions directly, and finish with the mask group
// records that use the same value kind.
const std::string alpha = R"({"kind":"sourceAlpha"})";
// Builds the full written form with the members that aren't parameters at their defaults.
// `semantic` is plain text and gets its quotes here, while `source` and `threshold` are inserted
// as raw JSON, so a number has to be passed as it will be written: "0.0", not "0".
std::string input_out(const std::string& semantic = "opacity", const std::string& source = alpha,
                      const std::string& threshold = "null") {
  return R"({"semantic":")" + semantic + R"(","source":)" + source +
         R"(,"invert":false,"blackPoint":0.0,"whitePoint":1.0,"blurPx":0.0,"threshold":)" + threshold +
         R"(,"erodePx":0.0,"dilatePx":0.0})";
}
// The tail of the unknown-variant message, shared by the input, the mask output block and the
// direct call, which must all list the same options in this order.
const std::string semantic_texts = "expected one of `opacity`, `height`, `depth`, `luminance`, `edge`";

TEST(EffectFieldInputs, Input) {
  // An empty map and an empty array both give the complete default record, and a shorter array
  // fills its fields from the front: in the `depth` row 0.25 lands in `blackPoint` and everything
  // after it keeps its default. An absent threshold equals null, but 0 is a real threshold and is
  // written as 0.0. Values such as -3 and 400 come back unclamped. A null source is an error, not
  // a request for the default.
  run_rows<EffectFieldInput>({
      reads("{}", AllContexts, input_out()),
      reads("[]", AllContexts, input_out()),
      reads(R"({"threshold":null,"other":[1]})", AllContexts, input_out()),
      reads(R"({"threshold":0})", AllContexts, input_out("opacity", alpha, "0.0")),
      reads(
          R"({"semantic":{"edge":null},"whitePoint":2,"invert":true,"blurPx":1.5,"erodePx":-3,"dilatePx":400})",
          AllContexts,
          R"({"semantic":"edge","source":{"kind":"sourceAlpha"},"invert":true,"blackPoint":0.0,"whitePoint":2.0,"blurPx":1.5,)"
          R"("threshold":null,"erodePx":-3.0,"dilatePx":400.0})"),
      reads(
          R"(["depth",{"kind":"layerMask"},false,0.25])", AllContexts,
          R"({"semantic":"depth","source":{"kind":"layerMask"},"invert":false,"blackPoint":0.25,"whitePoint":1.0,"blurPx":0.0,)"
          R"("threshold":null,"erodePx":0.0,"dilatePx":0.0})"),
      fails(R"({"whitePoint":"2"})", FromTree, "invalid type: string \"2\", expected f32"),
      fails(R"({"invert":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"semantic":"Height"})", FromTree, "unknown variant `Height`, " + semantic_texts),
      fails(R"({"source":null})", FromTree, "invalid type: null, expected internally tagged enum EffectFieldSource"),
      fails(R"({"source":{"assetId":"a"}})", FromTree, "missing field `kind`"),
      fails("5", FromTree, "invalid type: integer `5`, expected struct EffectFieldInput"),
      fails(R"(["edge",["sourceAlpha"],false,0,1,0,null,0,0,0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
  });
}

TEST(EffectFieldInputs, Sources) {
  // Only `assetId` was given in the rows that expect this text; the channel, fit and edge are
  // filled in. The map and the array form must arrive at the same record.
  const std::string asset_defaults =
      R"({"kind":"asset","assetId":"a1","channel":"luminance","fit":"stretch","edge":"clamp"})";
  // The tag may stand anywhere in a map, and keys that the chosen kind doesn't use are ignored, as
  // with `assetId` on a layer mask. In an array the tag comes first and isn't counted: `["asset"]`
  // has length 0, and the six-element asset array is reported as length 5. `shape` and `assetId`
  // have no default, so leaving them out fails.
  run_rows<EffectFieldSource>({
      reads(R"({"kind":"sourceLuminance"})", AllContexts, R"({"kind":"sourceLuminance"})"),
      reads(R"({"assetId":"a1","kind":"layerMask"})", AllContexts, R"({"kind":"layerMask"})"),
      reads(R"({"kind":"asset","assetId":"a1"})", AllContexts, asset_defaults),
      reads(R"({"kind":"asset","edge":"mirror","fit":{"cover":null},"channel":"alpha","assetId":"a2"})", AllContexts,
            R"({"kind":"asset","assetId":"a2","channel":"alpha","fit":"cover","edge":"mirror"})"),
      reads(R"(["asset","a1"])", AllContexts, asset_defaults),
      reads(R"(["sourceAlpha"])", AllContexts, alpha),
      reads(
          R"({"kind":"procedural","shape":{"kind":"rectangle"}})", AllContexts,
          R"({"kind":"procedural","shape":{"kind":"rectangle","center_x":0.5,"center_y":0.5,"width":1.0,"height":1.0,"roundness":0.0},"feather":0.0})"),
      reads(R"(["procedural",["linear",45],2])", AllContexts,
            R"({"kind":"procedural","shape":{"kind":"linear","angle":45.0,"offset":0.5},"feather":2.0})"),
      fails(R"({"kind":"procedural"})", FromTree, "missing field `shape`"),
      fails(R"({"kind":"asset"})", FromTree, "missing field `assetId`"),
      fails(R"({"kind":"asset","assetId":7})", FromTree, "invalid type: integer `7`, expected a string"),
      fails(R"(["asset"])", AllContexts,
            "invalid length 0, expected struct variant EffectFieldSource::Asset with 4 elements"),
      fails(R"(["procedural"])", AllContexts,
            "invalid length 0, expected struct variant EffectFieldSource::Procedural with 2 elements"),
      fails(R"(["sourceAlpha",1])", FromTree, "invalid length 1, expected 0 elements in sequence"),
      fails(R"(["asset","a","alpha","cover","zero","x"])", FromTree,
            "invalid length 5, expected 4 elements in sequence"),
      fails(R"({"kind":"image"})", FromTree,
            "unknown variant `image`, expected one of `sourceAlpha`, `sourceLuminance`, `layerMask`, `procedural`, "
            "`asset`"),
      fails(R"({"kind":"asset","assetId":"a","channel":"red"})", FromTree,
            "unknown variant `red`, expected `alpha` or `luminance`"),
      fails(R"({"kind":"asset","assetId":"a","fit":"fill"})", FromTree,
            "unknown variant `fill`, expected one of `cover`, `contain`, `stretch`"),
      fails(R"({"kind":"asset","assetId":"a","edge":"wrap"})", FromTree,
            "unknown variant `wrap`, expected one of `clamp`, `zero`, `repeat`, `mirror`"),
      fails(R"({"kind":1})", FromTree, "invalid type: integer `1`, expected variant identifier"),
  });
}

TEST(EffectFieldInputs, Shapes) {
  // Shape keys are spelled with underscores, unlike the camel case of the surrounding input.
  // `centerX` is therefore an unknown key: it is skipped and `center_x` stays at 0.5 instead of
  // becoming 0.1.
  run_rows<ShapeField>({
      reads(R"(["radial",0.2])", AllContexts, R"({"kind":"radial","center_x":0.2,"center_y":0.5,"radius":0.5})"),
      reads(R"({"kind":"radial","centerX":0.1})", AllContexts,
            R"({"kind":"radial","center_x":0.5,"center_y":0.5,"radius":0.5})"),
      reads(R"({"radius_y":0.1,"kind":"ellipse","center_x":0})", AllContexts,
            R"({"kind":"ellipse","center_x":0.0,"center_y":0.5,"radius_x":0.5,"radius_y":0.1})"),
      fails(R"(["linear",45,0.5,1])", FromTree, "invalid length 3, expected 2 elements in sequence"),
      fails(R"({"kind":"Radial"})", FromTree,
            "unknown variant `Radial`, expected one of `radial`, `linear`, `ellipse`, `rectangle`"),
      fails(R"({"kind":"radial","radius":"big"})", FromTree, "invalid type: string \"big\", expected f32"),
      fails(R"({"radius":1})", FromTree, "missing field `kind`"),
  });
}

TEST(EffectFieldInputs, EntryPointsAndSharedKeys) {
  auto f = effect_field_input_from_value(*json::parse(
      R"({"semantic":"height","source":{"kind":"procedural","shape":{"kind":"radial","radius":0.25},"feather":4},"threshold":0.5})"));
  // The lines below dereference the result, so the test has to stop here if reading failed.
  ASSERT_TRUE(f.ok()) << f.error().display();
  EXPECT_EQ(f->semantic, MaskValueKind::Height);
  ASSERT_TRUE(f->threshold.has_value());
  const auto& proc = std::get<ProceduralSource>(f->source);
  // 0.25 has an exact binary form, so comparing floats for equality is sound here.
  EXPECT_EQ(std::get<RadialShape>(proc.shape).radius, 0.25f);
  // The source text left out both centers and most of the outer members; writing spells them all
  // out, and the integer 4 becomes 4.0.
  EXPECT_EQ(
      serialize_effect_field_input(*f),
      input_out(
          "height",
          R"({"kind":"procedural","shape":{"kind":"radial","center_x":0.5,"center_y":0.5,"radius":0.25},"feather":4.0})",
          "0.5"));
  // Reading the written text must give an equal record, which shows that spelling out the defaults
  // changes nothing.
  EXPECT_EQ(*effect_field_input_from_value(*json::parse(serialize_effect_field_input(*f))), *f);
  // With no first element there is no tag to choose a kind by, so an empty array fails like a map
  // without `kind`, not with a length error.
  EXPECT_EQ(effect_field_source_from_value(*json::parse("[]")).error().display(), "missing field `kind`");
  EXPECT_EQ(std::get<LinearShape>(*shape_field_from_value(*json::parse(R"({"kind":"linear","angle":90})"))).angle,
            90.0f);

  // Field lookups return a plain number and cannot fail. The nine fields take 0 to 8, and 9 stands
  // for any unknown key, such as `DilatePx` with its capital letter. Adding a field moves that
  // last number.
  EXPECT_EQ(identify_effect_field_input_field("semantic"), 0u);
  EXPECT_EQ(identify_effect_field_input_field("dilatePx"), 8u);
  EXPECT_EQ(identify_effect_field_input_field("DilatePx"), 9u);
  // Kind lookups, unlike field lookups, return a result that can hold an error, because an unknown
  // kind can't be skipped.
  EXPECT_EQ(*identify_effect_field_source_kind("asset"), 4u);
  EXPECT_EQ(*identify_shape_field_kind("rectangle"), 3u);
  EXPECT_EQ(identify_shape_field_kind("square").error().display(),
            "unknown variant `square`, expected one of `radial`, `linear`, `ellipse`, `rectangle`");
  // This lookup gives the enumerator itself, not a position.
  EXPECT_EQ(*identify_mask_value_kind("edge"), MaskValueKind::Edge);
  EXPECT_EQ(identify_mask_value_kind("Height").error().display(), "unknown variant `Height`, " + semantic_texts);
  // The mask group has seven fields, 0 to 6, so 7 marks an unknown key.
  EXPECT_EQ(identify_mask_group_field("id"), 0u);
  EXPECT_EQ(identify_mask_group_field("disabled"), 6u);
  EXPECT_EQ(identify_mask_group_field("Output"), 7u);
  EXPECT_EQ(identify_mask_group_field("ID"), 7u);
}

// The mask group's output block reads its semantic by the same rule.
TEST(EffectFieldInputs, MaskOutputSemantic) {
  run_rows<MaskOutputMetadata>({
      reads("{}", AllContexts, R"({"semantic":"opacity"})"),
      reads(R"({"semantic":{"edge":null}})", AllContexts, R"({"semantic":"edge"})"),
      fails(R"({"semantic":"Height"})", FromTree, "unknown variant `Height`, " + semantic_texts),
      fails("null", FromTree, "invalid type: null, expected struct MaskOutputMetadata"),
  });
  // `Output` and `ID` differ from real fields only in case. If they matched, the 5 would be a type
  // error and the second id a duplicate; instead both are dropped.
  run_rows<MaskGroup>({
      reads(
          R"({"id":"m","Output":5,"ID":"x","output":{}})", AllContexts,
          R"({"id":"m","children":[],"source":"transparent","interpretation":"luminance","output":{"semantic":"opacity"},"invert":false,"disabled":false})"),
  });
}

}  // namespace
}  // namespace qv::document
