// The user asset library through the dispatcher: adding, listing, placing and removing, across
// a restart, with its refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "../logging/scoped_env.hpp"
#include "../scene3d/gltf_fixtures.hpp"
#include "../text/gzip_fixture.hpp"
#include "image/decode.hpp"
#include "json/text.hpp"
#include "utils/base64.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

// Gives "?" when the member is missing or is not a string, so a wrong answer shows up as a failed
// comparison and not as a null dereference.
std::string user_assets_text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string("?");
}

// One library on disk with an application in front of it. The member order matters: the folder
// comes first, then the environment that points into it, then the harness, which must start with
// that environment in place. Assigning a new harness to h acts as a restart, since the files in
// dir stay where they are.
struct Library {
  TempDir dir;
  testing::ScopedEnv env{{"XDG_DATA_HOME", (dir.path() / "data").string()},
                         {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
  std::filesystem::path root = dir.path() / "data" / "software.trovanel.quorvane" / "user-assets";
  std::unique_ptr<Harness> h = std::make_unique<Harness>();

  // Expects a JSON answer. When the command is unhandled or its answer does not parse, the
  // expectation or a default value is what the test sees, and the run goes on.
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    auto a = h->call(command, args);
    EXPECT_TRUE(a && a->kind == Answer::Kind::Json) << command << ": " << (a ? a->text : "unhandled");
    auto v = json::parse(a ? a->text : "null");
    return v.ok() ? *v : json::Value();
  }
  // The counterpart of ok for refusals: it expects an error answer and returns its text for
  // comparison.
  std::string error(const std::string& command, const std::string& args) {
    auto a = h->call(command, args);
    EXPECT_TRUE(a && a->kind == Answer::Kind::Error) << command << " answered " << (a ? a->text : "nothing");
    return a ? a->text : "";
  }
  // Writes the bytes under the given name, then adds the file by the path that grant returns.
  // Without the grant the add is refused, as the test of refusals shows with outside.png.
  json::Value add(const std::string& name, const Bytes& bytes) {
    const auto path = dir.file(name, bytes);
    return ok("add_user_asset", R"({"path":")" + h->grant(path) + R"("})");
  }
  // Keeps the order of the listing, which the restart test relies on.
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    const json::Value all = ok("list_user_assets");
    for (const auto& e : *all.as_array()) ids.push_back(user_assets_text_of(e, "id"));
    return ids;
  }
};

// Decodes the PNG inside the record's data URL and measures it, so the real picture is checked and
// not a size the record claims. Bytes that do not decode give 0 x 0, which matches none of the
// expected sizes.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(const json::Value& record) {
  const std::string url = user_assets_text_of(record, "thumbnailUrl");
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  auto png = base64_decode(url.substr(prefix.size()));
  if (!png.ok()) return {0, 0};
  auto decoded = image::decode_image_bytes(*png, image::ImageFormat::Png);
  if (!decoded.ok()) return {0, 0};
  return {decoded->width, decoded->height};
}

// Follows one photo through its whole life: added, thumbnailed, found again by a new harness,
// placed and removed. Two more pictures test the limits of the thumbnail size and give the listing
// an order to show.
TEST(UserAssetLibrary, AddListPrepareRemoveAcrossARestart) {
  Library lib;
  EXPECT_EQ(json::write_compact(lib.ok("list_user_assets")), "[]") << "no library folder yet";

  const json::Value photo = lib.add("Photo.JPEG", testing::jpeg_bytes(400, 100, testing::pattern_rgba(400, 100)));
  EXPECT_EQ(user_assets_text_of(photo, "kind"), "image");
  EXPECT_EQ(user_assets_text_of(photo, "title"), "Photo");
  EXPECT_EQ(user_assets_text_of(photo, "filename"), "Photo.JPEG");
  EXPECT_EQ(json::write_compact(*photo.find("assets")), "[]");
  // The longer side is brought down to 192: 400 x 100 scaled by 0.48 gives 192 x 48.
  EXPECT_EQ(thumbnail_size(photo), (std::pair<std::uint32_t, std::uint32_t>{192, 48}));
  const std::string photo_id = user_assets_text_of(photo, "id");
  EXPECT_TRUE(std::filesystem::is_regular_file(lib.root / photo_id / "source"));

  const json::Value small = lib.add("small.png", testing::png_bytes(100, 50, testing::pattern_rgba(100, 50)));
  EXPECT_EQ(thumbnail_size(small), (std::pair<std::uint32_t, std::uint32_t>{100, 50})) << "never enlarged";
  const json::Value line = lib.add("line.png", testing::png_bytes(1000, 1, testing::pattern_rgba(1000, 1)));
  // Scaled by 0.192 the height would be a fifth of a pixel, so it is held at 1.
  EXPECT_EQ(thumbnail_size(line), (std::pair<std::uint32_t, std::uint32_t>{192, 1}));

  // A restart reads the library from its folders, newest first.
  lib.h = std::make_unique<Harness>();
  // The photo was added first, so newest first puts it last. The order of the other two is left
  // open.
  const auto ids = lib.listed();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.back(), photo_id);

  const json::Value placed = lib.ok("prepare_user_asset", R"({"id":")" + photo_id + R"("})");
  EXPECT_TRUE(json::write_compact(placed).starts_with(R"({"kind":"image","meta":{"assetId":)"));
  EXPECT_TRUE(user_assets_text_of(*placed.find("meta"), "assetId").starts_with("asset-sha256-"));
  // An image is placed through its registered asset, so meta is filled and path is null. A video
  // answers the other way round.
  EXPECT_TRUE(placed.find("path")->is_null());
  // The id handed out must be known to the running application, not just written in the answer.
  EXPECT_TRUE(
      lib.ok("get_asset_meta", R"({"assetId":")" + user_assets_text_of(*placed.find("meta"), "assetId") + R"("})")
          .find("width"));

  EXPECT_TRUE(lib.ok("remove_user_asset", R"({"id":")" + photo_id + R"("})").is_null());
  EXPECT_FALSE(std::filesystem::exists(lib.root / photo_id));
  // The other two entries are untouched by the removal.
  EXPECT_EQ(lib.listed().size(), 2u);
  EXPECT_FALSE(lib.error("remove_user_asset", R"({"id":")" + photo_id + R"("})").empty()) << "already gone";
}

// A drawing is placed as an image layer, so it is kept as a picture in its own proportions, at the
// SVG importer's size (its longer side 1024); a vector asset of no size drew nothing. A compressed
// drawing (.svgz) is the same drawing.
TEST(UserAssetLibrary, AnSvgDrawingIsKeptAsAPictureInItsOwnProportions) {
  Library lib;
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="#e02020"/></svg>)";
  // Both names carry the same drawing, once plain and once gzipped, and every expectation below
  // holds for both.
  for (const auto& [name, bytes] : {std::pair{"mark.svg", Bytes(svg.begin(), svg.end())},
                                    std::pair{"mark.svgz", testing::gzip(svg)}}) {
    const json::Value drawing = lib.add(name, bytes);
    EXPECT_EQ(user_assets_text_of(drawing, "kind"), "svg") << name;
    // 64 x 48 has the proportions 4 : 3, so 1024 comes with a height of 768 and the thumbnail's
    // 192 with 144.
    EXPECT_EQ(thumbnail_size(drawing), (std::pair<std::uint32_t, std::uint32_t>{192, 144})) << name;
    const json::Value placed = lib.ok("prepare_user_asset", R"({"id":")" + user_assets_text_of(drawing, "id") + R"("})");
    const json::Value* meta = placed.find("meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(json::write_compact(*meta->find("width")), "1024") << name;
    EXPECT_EQ(json::write_compact(*meta->find("height")), "768") << name;
    // The placed asset is a raster picture, so its type must no longer be that of the SVG source.
    EXPECT_NE(user_assets_text_of(*meta, "mime"), "image/svg+xml");
  }
}

// Goes through the refusals in the order a request meets them: the file's name, the right to read
// it, the form of an id, and last the record on disk.
TEST(UserAssetLibrary, RefusesBadNamesIdsAndEntries) {
  Library lib;
  const Bytes png = testing::png_bytes(4, 4, testing::pattern_rgba(4, 4));
  // The bytes are a valid PNG each time, so the name alone decides. A name such as .png counts as
  // a stem without an extension.
  for (const char* name : {"notes.txt", "noextension", ".png"}) {
    const auto path = lib.dir.file(name, png);
    EXPECT_EQ(lib.error("add_user_asset", R"({"path":")" + lib.h->grant(path) + R"("})"), "Unsupported asset format")
        << name;
  }
  // The same valid picture under a good name, but passed by its plain path without a grant.
  const auto outside = lib.dir.file("outside.png", png);
  EXPECT_TRUE(lib.error("add_user_asset", R"({"path":")" + outside.string() + R"("})").starts_with("FILE_ACCESS_DENIED"));
  EXPECT_FALSE(std::filesystem::exists(lib.root)) << "a refused add leaves no folder";

  // An id names a folder under the library root, so whatever is not a UUID is turned away,
  // including one that would climb out of it and the empty one, which would name the root itself.
  for (const char* id : {"../../x", "not-a-uuid", ""}) {
    EXPECT_EQ(lib.error("prepare_user_asset", std::string(R"({"id":")") + id + R"("})"), "Invalid library asset ID");
    EXPECT_EQ(lib.error("remove_user_asset", std::string(R"({"id":")") + id + R"("})"), "Invalid library asset ID");
  }

  // A folder without a record is not listed; a record that does not parse fails the listing.
  const json::Value kept = lib.add("a.png", png);
  std::filesystem::create_directories(lib.root / "stray");
  EXPECT_EQ(lib.listed(), (std::vector<std::string>{user_assets_text_of(kept, "id")}));
  // The folder name has the form of a UUID, so the id check passes and the broken record is what
  // fails.
  const auto broken = lib.root / "00000000-0000-4000-8000-000000000000";
  std::filesystem::create_directories(broken);
  // The JSON stops after a comma, which makes the parser report a position. The whole listing then
  // fails, although the entry kept above is still good.
  std::ofstream(broken / "entry.json") << R"({"id":"x",)";
  EXPECT_NE(lib.error("list_user_assets", "{}").find(" at line 1 column"), std::string::npos);
  EXPECT_NE(lib.error("prepare_user_asset", R"({"id":"00000000-0000-4000-8000-000000000000"})").find(" at line 1"),
            std::string::npos);
}

// Builds the library folder by hand, with a source file and its record, then places the video
// twice and looks at the copy in the cache.
TEST(UserAssetLibrary, AVideoIsCopiedOnceAndEveryPlacementReusesTheCopy) {
  Library lib;
  // The record as the add writes it for a video, without running ffprobe here.
  const std::string id = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  std::filesystem::create_directories(lib.root / id);
  std::ofstream(lib.root / id / "source") << "video bytes";
  std::ofstream(lib.root / id / "entry.json")
      << R"({"id":")" << id << R"(","title":"clip","kind":"video","filename":"clip.webm","createdAt":1,"assets":[]})";
  const json::Value first = lib.ok("prepare_user_asset", R"({"id":")" + id + R"("})");
  const json::Value second = lib.ok("prepare_user_asset", R"({"id":")" + id + R"("})");
  // A video has no registered asset to describe: meta is null and the path of the copy is given
  // instead.
  EXPECT_TRUE(first.find("meta")->is_null());
  const std::string path = user_assets_text_of(first, "path");
  // The copy carries the recorded filename, while the library itself keeps the bytes under the
  // plain name source.
  EXPECT_TRUE(path.ends_with("/clip.webm")) << path;
  EXPECT_EQ(user_assets_text_of(second, "path"), path);
  std::ifstream copy(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "video bytes");
  // Counts what lies in the folder of the copy after both placements: the one file and nothing
  // else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()), {}), 1)
      << "no temporary file is left beside the copy";
  // The page opens the copy next: it is granted, so only the probe refuses these bytes.
  EXPECT_FALSE(lib.error("import_video_layer", R"({"path":")" + path + R"("})").starts_with("FILE_ACCESS_DENIED"));

  // A record edited to name a path outside the cache is refused, and nothing is written there.
  const std::string other = "7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  std::filesystem::create_directories(lib.root / other);
  std::ofstream(lib.root / other / "source") << "video bytes";
  // The folder name is a proper UUID, so the request's id is accepted. The id and filename inside
  // the record are the bad ones, and the filename ".." is what gets reported.
  std::ofstream(lib.root / other / "entry.json") << R"({"id":"../../escape","title":"x","kind":"video",)"
                                                 << R"("filename":"..","createdAt":1,"assets":[]})";
  EXPECT_EQ(lib.error("prepare_user_asset", R"({"id":")" + other + R"("})"), "Invalid filename");
  EXPECT_FALSE(std::filesystem::exists(lib.dir.path() / "cache" / "escape"));
}

// Unlike an image or a video, a model is kept as a set of assets: the model and the images it
// refers to. The test checks that set when it is added, on disk, and again after a restart.
TEST(UserAssetLibrary, AModelKeepsItsImagesAndComesBackAfterARestart) {
  Library lib;
  // A glTF whose texture is a file beside it: the import must find it through the model's folder.
  lib.dir.file("tex.png", testing::png_bytes(8, 4, testing::pattern_rgba(8, 4)));
  // The texture is named by a relative uri, which can only be resolved against the folder the
  // model came from.
  const std::string gltf = R"({"asset":{"version":"2.0"},"images":[{"uri":"tex.png"}],)"
                           R"("textures":[{"source":0}],"materials":[{"name":"Paint",)"
                           R"("pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}]})";
  const json::Value model = lib.add("Scene.gltf", Bytes(gltf.begin(), gltf.end()));
  EXPECT_EQ(user_assets_text_of(model, "kind"), "model");
  EXPECT_EQ(user_assets_text_of(model, "title"), "Scene");
  EXPECT_TRUE(model.find("thumbnailUrl")->is_null());
  // Refers into model, which outlives the restart below, so these ids are the ones recorded at the
  // time of the add.
  const auto& assets = *model.find("assets")->as_array();
  ASSERT_EQ(assets.size(), 2u) << "the model, then its image";
  EXPECT_EQ(user_assets_text_of(assets[0], "mime"), "model/gltf+json");
  // The model lists its image by asset id, which is how the two stay tied together.
  EXPECT_EQ(json::write_compact(*assets[0].find("relatedAssetIds")),
            "[\"" + user_assets_text_of(assets[1], "assetId") + "\"]");
  // The width of tex.png, made 8 x 4 above, shows that the image was really read.
  EXPECT_EQ(assets[1].find("width")->as_u64(), std::optional<std::uint64_t>(8));
  const auto folder = lib.root / user_assets_text_of(model, "id");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "asset-0"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "asset-1"));
  // The files are kept per asset, so there is no single source file as there is for a photo.
  EXPECT_FALSE(std::filesystem::exists(folder / "source"));

  // A GLB stands alone: one asset, kept as a container.
  const json::Value glb = lib.add("cube.glb", scene3d::fixtures::make_glb(R"({"asset":{"version":"2.0"}})", nullptr));
  ASSERT_EQ(glb.find("assets")->as_array()->size(), 1u);
  EXPECT_EQ(user_assets_text_of(glb.find("assets")->as_array()->at(0), "mime"), "model/gltf-binary");

  // After a restart the model and its image are registered again, under the recorded ids.
  lib.h = std::make_unique<Harness>();
  const json::Value placed = lib.ok("prepare_user_asset", R"({"id":")" + user_assets_text_of(model, "id") + R"("})");
  EXPECT_EQ(user_assets_text_of(placed, "kind"), "model");
  // Compared as whole JSON text, so every recorded field must come back the same, not just the id.
  EXPECT_EQ(json::write_compact(*placed.find("meta")), json::write_compact(assets[0]));
  for (const auto& a : assets)
    EXPECT_EQ(user_assets_text_of(lib.ok("get_asset_meta", R"({"assetId":")" + user_assets_text_of(a, "assetId") + R"("})"),
                                  "assetId"),
              user_assets_text_of(a, "assetId"));

  // A file that is no model is refused and leaves no folder behind.
  const auto entries = [&] { return std::distance(std::filesystem::directory_iterator(lib.root), {}); };
  // Counted before the attempt, because the two models added above already have folders here.
  const auto before = entries();
  // The extension is a supported one, so the name passes and the four bytes of content are what
  // gets refused.
  const auto bad = lib.dir.file("broken.glb", Bytes{'n', 'o', 'p', 'e'});
  EXPECT_FALSE(lib.error("add_user_asset", R"({"path":")" + lib.h->grant(bad) + R"("})").empty());
  EXPECT_EQ(entries(), before);
}

}  // namespace
}  // namespace qv
