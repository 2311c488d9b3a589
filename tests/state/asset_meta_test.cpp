// The description of an asset as the page and the user asset library see it: required
// identity and size, optional keys written only when they hold something, and the `assets`
// list of a library entry read back whole or not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "json/from_value.hpp"
#include "record_runner.hpp"
#include "state/asset_store.hpp"

namespace qv {
namespace {

using namespace qv::json::testing;

// Binary mode keeps the bytes as they are, which the comparison and the column numbers below
// depend on. A file that cannot be opened gives an empty string.
std::string golden_manifest() {
  std::ifstream in(QV_STATE_DATA "/asset_manifest.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Has exactly the six required keys in the order they are written, so it serves both as input and
// as expected output. It is 88 characters long, which the column numbers below build on.
const std::string image = R"({"assetId":"a1","filename":"a.png","mime":"image/png","width":3,"height":2,"byteLen":40})";

// Drops the closing brace, appends the entries after a comma and closes the object again.
std::string image_with(const std::string& entries) { return image.substr(0, image.size() - 1) + "," + entries + "}"; }

// The accepted rows show what is lost on writing: a null warning, empty lists and unknown keys. An
// array is read by position and needs at least the first six elements, so five fail. Null is
// allowed for the warning but not for the lists. Whole-number fields refuse 2.0 and 1e3, which
// count as floating point, and 4294967296, one more than a u32 can hold. A missing key is noticed
// at the closing brace, here column 62, and only reading from text adds that position.
TEST(AssetMeta, Rows) {
  run_rows<AssetMeta>({
      reads(image, AllContexts, image),
      reads(image_with(R"("warning":null,"relatedAssetIds":[],"modelMaterials":[],"note":{"x":[1]})"), AllContexts,
            image),
      reads(R"(["a1","a.png","image/png",3,2,40])", AllContexts, image),
      reads(R"(["a1","a.png","image/png",3,2,40,"w",["b"],[[0,"Steel"]],[[1,"Spin",0.5]]])", AllContexts,
            image_with(R"("warning":"w","relatedAssetIds":["b"],"modelMaterials":[{"index":0,"name":"Steel"}],)"
                       R"("modelAnimations":[{"index":1,"name":"Spin","duration":0.5}])")),
      fails("{}", FromTree, "missing field `assetId`"),
      fails(R"({"assetId":"a","filename":"f","mime":"m","width":1,"height":1})", FromTree, "missing field `byteLen`"),
      fails(R"({"assetId":"a","filename":"f","mime":"m","width":1,"height":1})", FromText,
            "missing field `byteLen` at line 1 column 62"),
      fails(image_with(R"("relatedAssetIds":null)"), FromTree, "invalid type: null, expected a sequence"),
      fails(image_with(R"("modelAnimations":null)"), FromTree, "invalid type: null, expected a sequence"),
      fails(R"(["a","f","m",-1,1,1])", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"(["a","f","m",4294967296,1,1])", FromTree, "invalid value: integer `4294967296`, expected u32"),
      fails(R"(["a","f","m",1,2.0,1])", FromTree, "invalid type: floating point `2.0`, expected u32"),
      fails(R"(["a","f","m",1,1,1e3])", FromTree, "invalid type: floating point `1000.0`, expected u64"),
      fails(R"(["a","f","m",1,1])", FromTree, "invalid length 5, expected struct AssetMeta with 10 elements"),
      fails(image_with(R"("modelMaterials":[{"index":0,"name":"a"},{"index":1}])"), FromTree, "missing field `name`"),
      fails(image_with(R"("modelMaterials":[[0]])"), FromTree,
            "invalid length 1, expected struct ModelMaterialMeta with 2 elements"),
      fails(image_with(R"("modelAnimations":[{"index":0,"name":"a","duration":"2.5"}])"), FromTree,
            "invalid type: string \"2.5\", expected f32"),
      fails(image_with(R"("modelAnimations":[[0,"a"]])"), FromTree,
            "invalid length 2, expected struct ModelAnimationMeta with 3 elements"),
      fails(image_with(R"("warning":false)"), FromTree, "invalid type: boolean `false`, expected a string"),
  });
}

TEST(AssetMeta, WrittenKeysFollowWhatTheAssetHolds) {
  // Width and height are 0 but still written, because they are required. The missing warning and
  // the empty lists leave no key behind.
  AssetMeta model{"m1", "robot.glb", "model/gltf-binary", 0, 0, 9, std::nullopt, {}, {{0, "Steel"}, {1, "Glass"}}, {}};
  EXPECT_EQ(serialize_asset_meta(model),
            R"({"assetId":"m1","filename":"robot.glb","mime":"model/gltf-binary","width":0,"height":0,"byteLen":9,)"
            R"("modelMaterials":[{"index":0,"name":"Steel"},{"index":1,"name":"Glass"}]})");
  // JSON has no NaN, so the duration is written as null while its key stays.
  model.modelAnimations = {{0, "Idle", std::nanf("")}};
  EXPECT_TRUE(
      serialize_asset_meta(model).ends_with(R"("modelAnimations":[{"index":0,"name":"Idle","duration":null}]})"));
}

TEST(AssetMeta, ListReaders) {
  EXPECT_EQ(read_asset_meta("[]")->size(), 0u);
  // The wrong type is seen at the first character, before anything has been consumed, hence column
  // 0.
  EXPECT_EQ(read_asset_meta(image).error().display(), "invalid type: map, expected a sequence at line 1 column 0");
  // One bracket, the 88 characters of the image and one comma make 90, where the text ends.
  EXPECT_EQ(read_asset_meta("[" + image + ",").error().display(), "EOF while parsing a value at line 1 column 90");
  // Object and array forms may be mixed within one list.
  auto materials = read_model_material_metas(R"([{"index":2,"name":"Rubber"},[3,"Chrome"]])");
  ASSERT_TRUE(materials.ok()) << materials.error().display();
  EXPECT_EQ(*materials, (std::vector<ModelMaterialMeta>{{2, "Rubber"}, {3, "Chrome"}}));
  // The keys may come in any order, and the integer 4 is accepted for a floating-point duration.
  auto animations = read_model_animation_metas(R"([{"duration":4,"name":"Run","index":0}])");
  ASSERT_TRUE(animations.ok()) << animations.error().display();
  EXPECT_EQ(*animations, (std::vector<ModelAnimationMeta>{{0, "Run", 4.0f}}));
  // Column 25 is the closing brace of the element, the point at which the missing key is certain.
  EXPECT_EQ(read_model_animation_metas(R"([{"index":0,"name":"Run"}])").error().display(),
            "missing field `duration` at line 1 column 25");
}

// Images, a drawing with a warning and relations, a model with materials and animations and an
// environment at the largest sizes: read and written back byte for byte.
TEST(AssetMeta, GoldenManifestRoundTrips) {
  const std::string text = golden_manifest();
  // Stops here with a clear failure if the file was not found, since the text would then be empty.
  ASSERT_GT(text.size(), 1000u);
  auto assets = read_asset_meta(text);
  ASSERT_TRUE(assets.ok()) << assets.error().display();
  ASSERT_EQ(assets->size(), 4u);
  // Equality holds only if the file is itself compact, with no line breaks and no newline at the
  // end.
  EXPECT_EQ(json::to_compact(*assets), text);
  std::string elements;
  // Builds the list by hand, with a bracket before the first element and a comma before the
  // others, so the writer for one asset must agree with the writer for the list.
  for (const AssetMeta& a : *assets) elements += (elements.empty() ? "[" : ",") + serialize_asset_meta(a);
  EXPECT_EQ(elements + "]", text);
}

// One fault deep inside the manifest fails the whole list with its own text and position.
TEST(AssetMeta, GoldenManifestFaults) {
  const std::string text = golden_manifest();
  struct Fault {
    std::string from, to;
    std::string value;  // the faulty value within `to`: the reader stops just after it
    std::string message;
  };
  // The faults are a number in quotes, an index raised from the largest u32 to one above it, and a
  // number in a list of strings.
  const Fault faults[] = {
      {R"("name":"Blink","duration":0.1)", R"("name":"Blink","duration":"0.1")", R"("0.1")",
       "invalid type: string \"0.1\", expected f32"},
      {R"({"index":4294967295,"name":""})", R"({"index":4294967296,"name":""})", "4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("relatedAssetIds":["asset-env-2-preview"])", R"("relatedAssetIds":["asset-env-2-preview",7])", "7",
       "invalid type: integer `7`, expected a string"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.message);
    // Each fault is put into a fresh copy, so exactly one is present at a time.
    std::string bad = text;
    const auto at = bad.find(f.from);
    // A fragment that no longer occurs in the manifest stops the test, since nothing could be
    // replaced.
    ASSERT_NE(at, std::string::npos);
    bad.replace(at, f.from.size(), f.to);
    // The offset counts from 0, so adding the length of the value gives the 1-based column of its
    // last character. In the third fault the 7 is at offset 41 within the replacement, so the
    // column is at + 42. This works because the manifest is a single line.
    const std::size_t column = at + f.to.find(f.value) + f.value.size();
    auto r = read_asset_meta(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), f.message + " at line 1 column " + std::to_string(column));
  }
}

}  // namespace
}  // namespace qv
