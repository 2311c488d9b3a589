// Media assets and the media block, as rows of the record runner.
#include <gtest/gtest.h>

#include <string>

#include "document/media_asset.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Kept without braces so that further fields can be appended inside the same object. These five
// fields are the ones an asset can't leave out.
const std::string required_in =
    R"("type":"image","referenceType":"embedded","filename":"a.png","mimeType":"image/png","dimensions":{"width":1920,"height":1080})";
// Must stay below `required_in`: both are built at run time, in the order they are defined in this
// file.
const std::string required_out = "{" + required_in + "}";
// `extra` has to start with its own comma, as in `,"duration":5`, or be empty; otherwise the text
// is not valid JSON.
std::string asset(const std::string& extra) { return "{" + required_in + extra + "}"; }

TEST(MediaAssets, Asset) {
  // All twelve fields in the order they are written. The empty `data` and `filename` and the zero
  // sizes must survive, so empty or zero is not treated as absent.
  const std::string full =
      R"({"type":"video","referenceType":"relative","path":"media/clip.mp4","data":"","filename":"","mimeType":"video/mp4",)"
      R"("dimensions":{"width":0,"height":0},"duration":3.0,"frameRate":29.97,"checksum":"abc","trimIn":12,"trimOut":40})";
  // Optional fields given as null read as absent and are not written back, and the unknown key
  // `thumbnail` is dropped. In the array form only the last two fields, `trimIn` and `trimOut`,
  // may be left off: 10 and 11 elements read, 9 are refused even though the next field could be
  // null, and 13 are too many. The duplicate is found at column 137: the brace and required fields
  // take 126 characters, the comma and the quoted key 11 more.
  run_rows<MediaAsset>({
      reads(required_out, AllContexts, required_out),
      reads(full, AllContexts, full),
      reads(
          R"({"thumbnail":{"x":1},"type":"image","referenceType":"embedded","path":null,"filename":"a.png","mimeType":"image/png",)"
          R"("duration":null,"dimensions":[1920,1080]})",
          AllContexts, required_out),
      reads(asset(R"(,"duration":5)"), AllContexts, asset(R"(,"duration":5.0)")),
      reads(R"(["image","embedded",null,null,"a.png","image/png",[1920,1080],null,null,null])", AllContexts,
            required_out),
      reads(R"(["image","embedded",null,null,"a.png","image/png",[1920,1080],null,null,null,7])", AllContexts,
            asset(R"(,"trimIn":7)")),
      fails(R"(["image","embedded",null,null,"a.png","image/png",[1920,1080],null,null])", FromTree,
            "invalid length 9, expected struct MediaAsset with 12 elements"),
      fails(R"(["image","embedded",null,null,"a.png","image/png",[1920,1080],null,null,null,1,2,3])", FromValue,
            "invalid length 13, expected fewer elements in array"),
      fails("{}", FromTree, "missing field `type`"),
      fails(R"({"type":"image","referenceType":"embedded","filename":"a.png","dimensions":[1,1]})", FromTree,
            "missing field `mimeType`"),
      fails(R"({"type":"image","referenceType":"embedded","filename":"a.png","mimeType":"image/png"})", FromTree,
            "missing field `dimensions`"),
      fails(R"({"type":"Image","referenceType":"embedded"})", FromText,
            "unknown variant `Image`, expected one of `image`, `video`, `sequence` at line 1 column 15"),
      fails(R"({"type":"image","referenceType":"Relative"})", FromTree,
            "unknown variant `Relative`, expected one of `embedded`, `filepath`, `relative`"),
      fails(asset(R"(,"trimIn":12.0)"), FromTree, "invalid type: floating point `12.0`, expected u64"),
      fails(asset(R"(,"trimIn":-1)"), FromTree, "invalid value: integer `-1`, expected u64"),
      fails(asset(R"(,"checksum":5)"), FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"({"type":"image","referenceType":"embedded","filename":null})", FromTree,
            "invalid type: null, expected a string"),
      fails(asset(R"(,"filename":"b.png")"), FromText, "duplicate field `filename` at line 1 column 137"),
      fails("null", FromTree, "invalid type: null, expected struct MediaAsset"),
  });
  // Sizes are unsigned 32-bit integers. 4294967296 is one above the largest, 4294967295, and is an
  // "invalid value" like -1, while a fraction is an "invalid type". Zero is accepted.
  run_rows<Dimensions>({
      reads("[0, 0]", AllContexts, R"({"width":0,"height":0})"),
      fails(R"({"width":1920.5,"height":1})", FromTree, "invalid type: floating point `1920.5`, expected u32"),
      fails(R"({"width":4294967296,"height":1})", FromTree, "invalid value: integer `4294967296`, expected u32"),
      fails(R"({"width":-1,"height":1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"width":1})", FromTree, "missing field `height`"),
  });
}

TEST(MediaAssets, Block) {
  // A missing `additional` and an empty one are different states, and each is written back as it
  // was read; null counts as missing. The array form still needs both places, so a lone asset is
  // refused while the same asset followed by null reads. One bad asset in the list fails the whole
  // block with that asset's own message, which doesn't say which entry it was.
  run_rows<MediaAssets>({
      reads("{\"primary\":" + required_out + "}", AllContexts, "{\"primary\":" + required_out + "}"),
      reads("{\"primary\":" + required_out + ",\"additional\":[]}", AllContexts,
            "{\"primary\":" + required_out + ",\"additional\":[]}"),
      reads("[" + required_out + ",null]", AllContexts, "{\"primary\":" + required_out + "}"),
      fails("[" + required_out + "]", FromTree, "invalid length 1, expected struct MediaAssets with 2 elements"),
      fails(R"({"primary":null})", FromTree, "invalid type: null, expected struct MediaAsset"),
      fails(R"({"additional":[]})", FromTree, "missing field `primary`"),
      fails("{\"primary\":" + required_out + ",\"additional\":[" + required_out + ",{}]}", FromTree,
            "missing field `type`"),
  });
}

// The support bundle's "media" entry: keys sorted, "additional" only when the list is there,
// its assets in list order.
TEST(MediaAssets, BlockValue) {
  // Expected text of one asset once it is a JSON value: sorted keys at both levels, so `height`
  // comes before `width`, unlike the record's own writer. The filename is pasted in unescaped, so
  // it must not need escaping.
  auto converted = [](const std::string& filename) {
    return R"({"dimensions":{"height":1080,"width":1920},"filename":")" + filename +
           R"(","mimeType":"image/png","referenceType":"embedded","type":"image"})";
  };
  // `additional` is not set, so the first check covers the state without a list.
  MediaAssets media{.primary = *read_media_asset(required_out)};
  // Captures `media` by reference, so each call shows its current state. The converter adds a
  // "media" entry to an object that already has one, and "name" has to stay beside it.
  auto bundle = [&] {
    json::Value::Object out{{"name", json::Value("p")}};
    media_assets_to_value(media, out);
    return json::write_compact(json::Value(std::move(out)));
  };
  EXPECT_EQ(bundle(), R"({"media":{"primary":)" + converted("a.png") + R"(},"name":"p"})");
  // Creates the list but leaves it empty, which is enough for `"additional":[]` to appear.
  media.additional.emplace();
  EXPECT_EQ(bundle(), R"({"media":{"additional":[],"primary":)" + converted("a.png") + R"(},"name":"p"})");
  media.additional->push_back(media.primary);
  media.additional->push_back(media.primary);
  // Renaming the first copy makes the order visible: z.png must stay ahead of a.png, so the list
  // is not sorted by name. The list holds copies, so the primary keeps its own filename.
  media.additional->front().filename = "z.png";
  EXPECT_EQ(bundle(), R"({"media":{"additional":[)" + converted("z.png") + "," + converted("a.png") +
                          R"(],"primary":)" + converted("a.png") + R"(},"name":"p"})");
}

TEST(MediaAssets, EntryPoints) {
  // One field of each number type: `frameRate` is a double and comes back as 24.0, while `trimOut`
  // is an integer and stays 9.
  auto a = read_media_asset(asset(R"(,"frameRate":24,"trimOut":9)"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(serialize_media_asset(*a), asset(R"(,"frameRate":24.0,"trimOut":9)"));
  // Going through a value sorts the keys but must lose no field, which the comparison of whole
  // assets checks.
  EXPECT_EQ(*media_asset_from_value(media_asset_to_value(*a)), *a);
  // The entry form is indented by two spaces and keeps the record's field order. The 39 characters
  // end right after the colon of the second key.
  EXPECT_EQ(write_media_asset_entry(*a).substr(0, 39), "{\n  \"type\": \"image\",\n  \"referenceType\":");
  // The 40 characters stop inside 1920, hence the 192; they are enough to show `dimensions` first
  // and `height` before `width`.
  EXPECT_EQ(json::to_compact(media_asset_to_value(*a)).substr(0, 40), R"({"dimensions":{"height":1080,"width":192)");
  // JSON has no infinity, so the set but infinite duration is written as null, where an unset one
  // is left out. Reading null gives no duration, so this value does not survive a round trip.
  a->duration = std::numeric_limits<double>::infinity();
  EXPECT_EQ(serialize_media_asset(*a), asset(R"(,"duration":null,"frameRate":24.0,"trimOut":9)"));
  EXPECT_FALSE(read_media_asset(serialize_media_asset(*a))->duration.has_value());

  EXPECT_EQ(*read_media_asset_type(R"("sequence")"), MediaAssetType::Sequence);
  EXPECT_EQ(serialize_reference_type(MediaReferenceType::Filepath), R"("filepath")");
  EXPECT_EQ(*reference_type_to_value(MediaReferenceType::Relative).as_string(), "relative");
  // `message` is the bare reason, even for a read from text; `display()` is what adds the
  // position, as in the last check of this test.
  EXPECT_EQ(read_reference_type(R"("absolute")").error().message,
            "unknown variant `absolute`, expected one of `embedded`, `filepath`, `relative`");
  EXPECT_EQ(*read_dimensions("[3,4]"), (Dimensions{3, 4}));
  // A record is read from an object or an array, so a bare number is refused under the record's
  // name before any field is looked at.
  EXPECT_EQ(dimensions_from_value(json::Value(2.0)).error().message,
            "invalid type: floating point `2.0`, expected struct Dimensions");
  EXPECT_TRUE(media_assets_from_value(*json::parse("{\"primary\":" + required_out + "}")).ok());
  // Column 17 is the closing brace: a missing field is known only once the object ends.
  EXPECT_EQ(read_media_assets(R"({"additional":[]})").error().display(), "missing field `primary` at line 1 column 17");
}

TEST(MediaAssets, AssetIdsInParameters) {
  // The set starts with an id of its own, which is taken out again so that the result lists only
  // what the walk added. As a std::set it sorts and drops duplicates, so the expected text doesn't
  // depend on the order of the walk.
  auto ids = [](const char* parameters) {
    std::set<std::string, std::less<>> out{"kept"};
    collect_json_asset_ids(*json::parse(parameters), out);
    out.erase("kept");
    std::string joined;
    for (const auto& id : out) joined += (joined.empty() ? "" : ",") + id;
    return joined;
  };
  // The rows fix which keys count, by exact case: `assetId` itself and names ending in
  // `MapAssetId` hold one string, and names ending in `AssetIds` hold a list. So `AssetId`,
  // `mapAssetId` and `normalMapAssetID` add nothing. The value must have the matching shape: a
  // list under a `MapAssetId` key or a string under an `AssetIds` key is ignored, as are empty
  // strings and entries that aren't strings. Nested objects and arrays are walked at any depth
  // shown here.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"assetId":"a","layer":{"assetId":"b"}})", "a,b"},
      {R"({"normalMapAssetId":"n","normalMapAssetID":"x","MapAssetId":"m","mapAssetId":"y"})", "m,n"},
      {R"({"relatedAssetIds":["r",5,"",null],"AssetIds":["s"]})", "r,s"},
      // Not the convention, but the walk still finds ids inside.
      {R"({"assetIds":["x",{"assetId":"inner"}],"assetId":7,"AssetId":"z"})", "inner"},
      {R"({"assetId":"","baseColorMapAssetId":["x"],"ormMapAssetIds":"y"})", ""},
      {R"([{"assetId":"a"},{"deep":[[{"assetId":"a"}]],"emissiveMapAssetId":"e"}])", "a,e"},
      {R"("assetId")", ""},
  };
  for (const auto& [parameters, want] : cases) EXPECT_EQ(ids(parameters), want) << parameters;
}

}  // namespace
}  // namespace qv::document
