// Model import into the asset store: one buffer, rebuilt containers, sidecars beneath the model's
// folder only, images and packed ORM textures as assets, and nothing left behind by a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "scene3d/gltf_container.hpp"
#include "scene3d/gltf_model.hpp"
#include "scene3d/model_import.hpp"
#include "utils/base64.hpp"
#include "utils/owned_fd.hpp"
#include "gltf_fixtures.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

// Feeds small models to import_model_bytes and reads back what the asset store then holds. Buffers
// and images are built in memory and placed as data URIs in hand-written glTF text, while
// ModelFolder supplies real files for the sidecar cases. Results are looked up by the returned
// assetId and often parsed again, so the checks reach the stored bytes and not just the returned
// metadata. load_gltf_uri is also called directly to pin its error texts. The last argument of
// both calls is a folder descriptor, with -1 for a model that has no folder.
std::string data_uri(const Bytes& bytes, const char* mime = "application/octet-stream") {
  return std::string("data:") + mime + ";base64," + base64_encode(bytes);
}

// Each byte of the image is the shade, alpha included, so a later pixel check can tell which
// source image a channel came from. The encoder hands over its output in pieces, and the callback
// appends them in order.
Bytes import_png(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  Bytes rgba(std::size_t(w) * h * 4, shade);
  Bytes png;
  auto ok = image::write_png_rgba8(rgba, w, h, 6, {}, [&](const std::uint8_t* d, std::size_t n) -> Status<> {
    png.insert(png.end(), d, d + n);
    return ok_unit;
  });
  EXPECT_TRUE(ok.ok());
  return png;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The count is taken under the entries' lock; comparing it before and after an import shows
// whether anything was left behind.
std::size_t store_size(AssetStore& store) { return (*store.entries->lock())->size(); }

// The asset must exist and hold JSON text, so this suits stored glTF text but not GLB containers.
// Both the lookup and the parse result are dereferenced directly.
json::Value stored_json(AssetStore& store, const AssetMeta& meta) {
  auto bytes = lookup_asset_bytes(store, meta.assetId);
  EXPECT_TRUE(bytes.has_value());
  return *json::parse(std::string_view(reinterpret_cast<const char*>(bytes->bytes->data()), bytes->bytes->size()));
}

// A folder of its own for the sidecar cases, removed at the end.
struct ModelFolder {
  // The process id keeps test processes that run at the same time out of each other's folder.
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("qv-model-" + std::to_string(::getpid()));
  OwnedFd fd;
  ModelFolder() {
    // This creates the folder and its inner subfolder in one call, and must come before the open,
    // which needs an existing directory.
    std::filesystem::create_directories(path / "inner");
    // An O_PATH descriptor cannot read the directory itself; it only serves as the starting point
    // for relative lookups.
    fd = OwnedFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  // remove_all deletes symbolic links themselves and not what they point to, so a link that leads
  // out of the folder does no harm to its target.
  ~ModelFolder() { std::filesystem::remove_all(path); }
  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

}  // namespace

TEST(ModelImport, BuffersJoinIntoOneAtFourByteBoundaries) {
  auto store = create_asset_store();
  // The first buffer's 3 bytes are padded to 4, so the second starts at offset 4 and the joined
  // length is 4 + 5 = 9, with no padding after the last one.
  const std::string gltf = R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + data_uri({1, 2, 3}) +
                           R"(","byteLength":3},{"uri":")" + data_uri({4, 5, 6, 7, 8}) +
                           R"(","byteLength":5}],"bufferViews":[{"buffer":0,"byteLength":3},{"buffer":1,"byteOffset":1,"byteLength":4}]})";
  auto meta = import_model_bytes(*store, text_bytes(gltf), "two.gltf", -1);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(meta->mime, "model/gltf+json");
  const json::Value doc = stored_json(*store, *meta);
  const auto& buffers = *doc.find("buffers")->as_array();
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_EQ(buffers[0].find("byteLength")->as_u64(), std::optional<std::uint64_t>(9));
  EXPECT_EQ(*buffers[0].find("uri")->as_string(), data_uri({1, 2, 3, 0, 4, 5, 6, 7, 8}));
  const auto& views = *doc.find("bufferViews")->as_array();
  // A view without a byteOffset gets an explicit 0.
  EXPECT_EQ(views[0].find("byteOffset")->as_u64(), std::optional<std::uint64_t>(0));
  // The view's own offset 1 is added to its buffer's new start 4, and its buffer index becomes 0.
  EXPECT_EQ(views[1].find("byteOffset")->as_u64(), std::optional<std::uint64_t>(5));
  EXPECT_EQ(views[1].find("buffer")->as_u64(), std::optional<std::uint64_t>(0));
  // The identifier is the stored bytes' digest, and the bundled text reads as a model source.
  auto bytes = lookup_asset_bytes(*store, meta->assetId);
  EXPECT_EQ(meta->assetId, content_asset_id(*bytes->bytes));
  EXPECT_TRUE(parse_gltf_text(*bytes->bytes).ok());
}

TEST(ModelImport, GlbContainersAreRebuiltWithPaddedChunks) {
  // Nine bytes of binary data: a BIN chunk of 12, the buffer's byteLength still 9.
  // A JSON text of 13 bytes is padded with 3 spaces.
  auto glb = write_glb_container(*json::parse(R"({"a":"12345"})"), Bytes(9, 7));
  ASSERT_TRUE(glb.ok());
  // The 28 is the 12-byte file header plus two chunk headers of 8 bytes. With 16 bytes of JSON and
  // 12 of binary data the file has 56.
  EXPECT_EQ(glb->size(), 28u + 16u + 12u);
  // Chunk lengths are little-endian, so the low byte is enough for small values. The JSON length
  // sits at 12 and its text starts at 20, which puts the last padding space at 35 and the BIN
  // length at 36.
  EXPECT_EQ((*glb)[12], 16);
  EXPECT_EQ((*glb)[20 + 15], ' ');
  EXPECT_EQ((*glb)[36], 12);

  auto store = create_asset_store();
  // The upper-case extension must be accepted as well.
  auto meta = import_model_bytes(*store, fixtures::hierarchy_glb(), "Tree.GLB", -1);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(meta->mime, "model/gltf-binary");
  auto stored = lookup_asset_bytes(*store, meta->assetId);
  auto source = parse_glb_container(*stored->bytes);
  ASSERT_TRUE(source.ok()) << source.error();
  const auto& buffers = *source->document.find("buffers")->as_array();
  EXPECT_EQ(buffers.size(), 1u);
  // In a GLB the single buffer has no uri, because its bytes are in the BIN chunk.
  EXPECT_FALSE(buffers[0].find("uri"));
  auto model = read_gltf_model_template(*source);
  ASSERT_TRUE(model.ok()) << model.error();
  EXPECT_EQ(model->primitives.size(), 1u);

  Bytes v1 = fixtures::triangle_glb();
  // Byte 4 is the low byte of the version, right after the 4-byte magic, so the file still counts
  // as a GLB and fails on its version alone.
  v1[4] = 1;
  EXPECT_EQ(import_model_bytes(*store, v1, "a.glb", -1).error(), "Unsupported GLB version 1; GLTF 2.0 is required");
  EXPECT_EQ(import_model_bytes(*store, text_bytes(R"({"asset":{"version":"1.0"}})"), "a.gltf", -1).error(),
            "GLTF 2.0 is required");
  EXPECT_EQ(import_model_bytes(*store, Bytes{1}, "a.fbx", -1).error(), "Unsupported 3D model format; use GLB, GLTF, or OBJ");
  // OBJ is stored as it is.
  const Bytes obj = text_bytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  auto stored_obj = import_model_bytes(*store, obj, "m.obj", -1);
  ASSERT_TRUE(stored_obj.ok());
  EXPECT_EQ(*lookup_asset_bytes(*store, stored_obj->assetId)->bytes, obj);
  EXPECT_EQ(stored_obj->mime, "model/obj");
}

TEST(ModelImport, UrisAndSidecarsStayBeneathTheModelFolder) {
  ModelFolder folder;
  folder.write("model.bin", {9, 8, 7});
  folder.write("inner/deep.bin", {1});
  std::filesystem::create_symlink("/etc/passwd", folder.path / "out.bin");
  // The target is relative to the link's own folder, so this link leads to a file that exists
  // inside it. Its refusal shows that the link itself is rejected, not just its destination.
  std::filesystem::create_symlink("model.bin", folder.path / "in.bin");
  // The descriptor is only borrowed; folder must outlive each load below.
  const int fd = folder.fd.get();
  struct Case {
    // An owned string with an explicit length of 11 keeps the NUL byte in one case. A path cut at
    // that NUL would name model.bin, which exists, and the load would wrongly succeed.
    std::string uri;
    int folder;
    std::string error;
  } cases[] = {
      {"http://example.com/x.bin", fd, "Remote GLTF sidecars are not imported; download the model folder first"},
      {"/etc/passwd", fd, "GLTF sidecar must be a relative local path: /etc/passwd"},
      {"C:model.bin", fd, "GLTF sidecar must be a relative local path: C:model.bin"},
      {"\\model.bin", fd, "GLTF sidecar must be a relative local path: \\model.bin"},
      {"model.bin", -1, "GLTF references external sidecar 'model.bin'; import it from a file path"},
      {"../x.bin", fd, "GLTF sidecar escapes the selected model folder: ../x.bin"},
      {"inner/../../x.bin", fd, "GLTF sidecar escapes the selected model folder: inner/../../x.bin"},
      // Links are not followed, whether they lead out or stay inside.
      {"out.bin", fd, "GLTF sidecar escapes the selected model folder: out.bin"},
      {"in.bin", fd, "GLTF sidecar escapes the selected model folder: in.bin"},
      {"missing.bin", fd, "Couldn't read GLTF sidecar 'missing.bin': No such file or directory"},
      {std::string("model.bin\0x", 11), fd, std::string("Couldn't read GLTF sidecar 'model.bin\0x': No such file or directory", 67)},
      {"data:", fd, "Malformed GLTF data URI"},
      {"data:,ab%4", fd, "Malformed percent escape in GLTF data URI"},
      {"data:,%zz", fd, "Malformed GLTF data URI escape"},
  };
  for (const Case& c : cases) {
    auto r = load_gltf_uri(c.uri, c.folder);
    ASSERT_FALSE(r.ok()) << c.uri;
    EXPECT_EQ(r.error(), c.error);
  }
  // Only the start of the message is compared, since the rest comes from the base64 decoder.
  EXPECT_EQ(load_gltf_uri("data:;base64,QU", fd).error().rfind("Couldn't decode GLTF data URI: ", 0), 0u);
  auto sidecar = load_gltf_uri("inner/deep.bin", fd);
  ASSERT_TRUE(sidecar.ok()) << sidecar.error();
  EXPECT_EQ(sidecar->bytes, Bytes{1});
  // The escape %41 becomes A, while a plus sign stays as it is and does not turn into a space. A
  // data URI needs no folder, so -1 is enough.
  auto percent = load_gltf_uri("data:,a%41b+", -1);
  ASSERT_TRUE(percent.ok());
  EXPECT_EQ(percent->bytes, text_bytes("aAb+"));
  EXPECT_FALSE(percent->mime.has_value());
  // Only the type before the first semicolon is reported; the charset parameter is dropped.
  auto based = load_gltf_uri("data:text/plain;charset=x;base64,QUI=", -1);
  ASSERT_TRUE(based.ok());
  EXPECT_EQ(based->bytes, text_bytes("AB"));
  EXPECT_EQ(based->mime, std::optional<std::string>("text/plain"));

  // A whole model whose buffer is a sidecar file.
  auto store = create_asset_store();
  auto meta = import_model_bytes(
      *store, text_bytes(R"({"asset":{"version":"2.0"},"buffers":[{"uri":"model.bin","byteLength":3}]})"), "m.gltf", fd);
  ASSERT_TRUE(meta.ok()) << meta.error();
  // The sidecar's bytes end up inside the stored text as a data URI, so the stored model no longer
  // depends on the folder.
  EXPECT_EQ(*stored_json(*store, *meta).find("buffers")->as_array()->at(0).find("uri")->as_string(), data_uri({9, 8, 7}));
}

TEST(ModelImport, ImagesMaterialsAndNoOrphansAfterAFailure) {
  auto store = create_asset_store();
  // Neither image is larger in both directions, so a packed size of 8 x 4 shows that width and
  // height are each taken from the larger source.
  const Bytes occlusion = import_png(4, 4, 200), metal_rough = import_png(8, 2, 90);
  // The second image's URI says image/webp while its mimeType and bytes are PNG; the .png filename
  // expected below shows that the URI's type does not decide.
  const std::string images = R"("images":[{"uri":")" + data_uri(occlusion, "image/png") + R"("},{"uri":")" +
                             data_uri(metal_rough, "image/webp") + R"(","mimeType":"image/png"}],)";
  const std::string doc = R"({"asset":{"version":"2.0"},)" + images +
                          R"("textures":[{"source":0},{"source":1}],"materials":[)"
                          R"({"occlusionTexture":{"index":0},"pbrMetallicRoughness":{"metallicRoughnessTexture":{"index":1},)"
                          R"("baseColorTexture":{"index":0}}},{"name":"  ","occlusionTexture":{"index":1},)"
                          R"("pbrMetallicRoughness":{"metallicRoughnessTexture":{"index":1}}},{"name":"Plain"}],)"
                          R"("animations":[{"name":" ","samplers":[{"input":0}]},{"samplers":[]}],)"
                          R"("accessors":[{"count":2,"type":"SCALAR","componentType":5126,"max":[2.5],"min":[0]}]})";
  auto meta = import_model_bytes(*store, text_bytes(doc), "mat.gltf", -1);
  ASSERT_TRUE(meta.ok()) << meta.error();
  // Two images and one packed ORM texture of the larger width and height.
  ASSERT_EQ(meta->relatedAssetIds.size(), 3u);
  const json::Value stored = stored_json(*store, *meta);
  const auto& materials = *stored.find("materials")->as_array();
  const json::Value& first = *materials[0].find("extras")->find("quorvane");
  const std::string orm = *first.find("ormAssetId")->as_string();
  auto packed = asset_meta_from_store(*store, orm);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->filename, "gltf-orm.png");
  EXPECT_EQ(packed->width, 8u);
  EXPECT_EQ(packed->height, 4u);
  auto pixels = load_decoded_asset_image(*store, orm);
  ASSERT_TRUE(pixels);
  // Occlusion goes to red and roughness to green. Alpha is 255 although the sources carry 200 and
  // 90 there, so it is not copied from either.
  EXPECT_EQ(pixels->pixels[0], 200);
  EXPECT_EQ(pixels->pixels[1], 90);
  EXPECT_EQ(pixels->pixels[3], 255);
  // The same image for both gives it as it is; no textures gives four nulls.
  const std::string mr_id = *materials[1].find("extras")->find("quorvane")->find("ormAssetId")->as_string();
  EXPECT_EQ(mr_id, *stored.find("images")->as_array()->at(1).find("extras")->find("quorvaneAssetId")->as_string());
  const json::Value& plain = *materials[2].find("extras")->find("quorvane");
  for (const char* key : {"baseColorAssetId", "normalAssetId", "ormAssetId", "emissiveAssetId"})
    EXPECT_TRUE(plain.find(key)->is_null()) << key;
  EXPECT_EQ(asset_meta_from_store(*store, mr_id)->filename, "gltf-image-1.png");
  // A missing or blank name is replaced by one that counts from 1, while the stored index counts
  // from 0.
  EXPECT_EQ(meta->modelMaterials,
            (std::vector<ModelMaterialMeta>{{0, "Material 1"}, {1, "Material 2"}, {2, "Plain"}}));
  // The duration comes from the largest time of the sampler's input accessor, here 2.5; an
  // animation without samplers lasts 0.
  EXPECT_EQ(meta->modelAnimations,
            (std::vector<ModelAnimationMeta>{{0, "Animation 1", 2.5f}, {1, "Animation 2", 0.0f}}));

  // A model whose second image does not import: the first image, new to the store, goes again;
  // one the store held before stays.
  auto broken = [&](const Bytes& first) {
    return text_bytes(R"({"asset":{"version":"2.0"},"images":[{"uri":")" + data_uri(first) +
                      R"("},{"uri":"data:image/png;base64,AAAA"}]})");
  };
  auto fresh = create_asset_store();
  auto failed = import_model_bytes(*fresh, broken(import_png(3, 3, 1)), "broken.gltf", -1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(store_size(*fresh), 0u) << failed.error();
  const std::size_t before = store_size(*store);
  // The first import already stored the occlusion image, so cleanup after this failure must not
  // remove it. An unchanged count checks both directions: nothing new stays and nothing old goes.
  ASSERT_FALSE(import_model_bytes(*store, broken(occlusion), "broken.gltf", -1).ok());
  EXPECT_EQ(store_size(*store), before);
}
