// 3D model files into the asset store as self-contained entries: a glTF becomes one JSON text
// with its single buffer embedded, a GLB a rebuilt container of one JSON and one BIN chunk, an
// OBJ is kept as it is. Images become image assets of their own and the materials name them.
#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"
#include "state/asset_store.hpp"
#include "utils/bytes.hpp"
#include "utils/owned_fd.hpp"
#include "utils/result.hpp"

namespace qv::scene3d {

struct BundledModel {
  Bytes bytes;
  std::vector<std::string> relatedAssetIds;
  std::vector<ModelMaterialMeta> modelMaterials;
  std::vector<ModelAnimationMeta> modelAnimations;
};

// "model/gltf+json", "model/gltf-binary" or "model/obj" by the name's extension.
std::optional<std::string> model_mime_from_path(std::string_view file_name);

// `folder` is an open descriptor of the model's folder (O_PATH is enough), or -1 for bytes that
// came without one. Image assets this call created are removed again when it fails.
Result<AssetMeta> import_model_bytes(AssetStore& store, Bytes bytes, const std::string& file_name, int folder);
Result<BundledModel> bundle_gltf_model(AssetStore& store, const Bytes& bytes, const std::string& file_name, int folder);

struct LoadedUri {
  Bytes bytes;
  std::optional<std::string> mime;  // a data URI's
};
// A data URI, or a relative path opened beneath `folder` without following any link.
Result<LoadedUri> load_gltf_uri(const std::string& uri, int folder);

Result<Bytes> write_glb_container(const json::Value& document, const Bytes& binary);
std::vector<ModelMaterialMeta> collect_model_material_metas(const json::Value* materials);

// A whole regular file, refused before reading when a GLB could not hold it; system failures
// answer `failed` and the reason.
Result<Bytes> read_model_file(int fd, std::string_view failed);

// The largest model or sidecar accepted: what a GLB's 32-bit lengths can describe.
inline constexpr std::uint64_t kGlbContainerLimit = 1ull << 32;

}  // namespace qv::scene3d
