// The managed asset store: every imported or generated asset under its identifier, with the
// bytes as imported (shared, never copied), their SHA-256 and the decoded pictures, which are
// caches under one memory budget.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "state/image_state.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

struct ModelMaterialMeta {
  std::uint32_t index = 0;
  std::string name;
  friend bool operator==(const ModelMaterialMeta&, const ModelMaterialMeta&) = default;
};
const json::RecordDesc& record_desc(const ModelMaterialMeta*);

struct ModelAnimationMeta {
  std::uint32_t index = 0;
  std::string name;
  float duration = 0;
  friend bool operator==(const ModelAnimationMeta&, const ModelAnimationMeta&) = default;
};
const json::RecordDesc& record_desc(const ModelAnimationMeta*);

// The description of one asset that importers return and the page receives.
struct AssetMeta {
  std::string assetId;
  std::string filename;
  std::string mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t byteLen = 0;
  std::optional<std::string> warning;
  std::vector<std::string> relatedAssetIds;
  std::vector<ModelMaterialMeta> modelMaterials;
  std::vector<ModelAnimationMeta> modelAnimations;
};
const json::RecordDesc& record_desc(const AssetMeta*);

// Compact JSON text; the optional keys only when present or not empty.
std::string serialize_asset_meta(const AssetMeta& meta);
// The `assets` list of a user-library entry: an array of descriptions, each an object or an
// array; the first faulty one fails the whole list.
Result<std::vector<AssetMeta>, json::JsonError> read_asset_meta(std::string_view text);
Result<std::vector<ModelMaterialMeta>, json::JsonError> read_model_material_metas(std::string_view text);
Result<std::vector<ModelAnimationMeta>, json::JsonError> read_model_animation_metas(std::string_view text);

// Straight RGBA8, rows top to bottom; immutable once shared.
struct AssetImage {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};
using SharedAssetImage = std::shared_ptr<const AssetImage>;
using SharedBytes = std::shared_ptr<const Bytes>;
using Sha256 = std::array<std::uint8_t, 32>;

// A layer-ready decode: the picture brought into one working colour space.
struct StagedAssetImage {
  CanvasColorSpace profile = CanvasColorSpace::DisplayP3;
  SharedAssetImage image;
};

struct AssetEntry {
  std::string file_name;
  std::string mime;
  SharedBytes bytes;
  Sha256 sha256{};
  std::optional<std::string> warning;
  std::uint32_t width = 0, height = 0;
  // Derived images, dropped by the trim and rebuilt from `bytes`; never both present.
  SharedAssetImage decoded;
  std::optional<StagedAssetImage> staged;
  std::uint64_t last_used = 0;
};

using AssetMap = std::unordered_map<std::string, AssetEntry>;

// Copies share the map and the clock, so every copy sees the same assets.
class AssetStore {
 public:
  std::shared_ptr<Guarded<AssetMap>> entries = std::make_shared<Guarded<AssetMap>>("asset store poisoned");
  std::shared_ptr<std::atomic<std::uint64_t>> clock = std::make_shared<std::atomic<std::uint64_t>>(0);

  // One stamp of the access clock: the value before the increment.
  std::uint64_t next_stamp() { return clock->fetch_add(1, std::memory_order_relaxed); }
};

std::shared_ptr<AssetStore> create_asset_store();
// Copies the fresh store's table (entries share their bytes) into the store in place of its own
// and restarts its access clock. "staged asset store poisoned" or "asset store poisoned".
Status<> replace_asset_store_contents(AssetStore& store, AssetStore& fresh);

inline constexpr std::uint64_t kAssetCacheBudget = 268435456;  // bytes of derived images

// The only way an entry comes into being. A raster image's size is held to the decoders'
// limits (check_image_size). With `replace` false an existing entry stays as it was; the
// answer is built from the arguments either way.
Result<AssetMeta> register_asset_bytes(AssetStore& store, const std::string& id, Bytes bytes, std::string file_name,
                                       std::string mime, std::uint32_t width, std::uint32_t height, bool replace,
                                       std::optional<std::string> warning);

// "asset-sha256-" and the 64 lower-case hex digits of the bytes' SHA-256.
std::string content_asset_id(std::span<const std::uint8_t> bytes);

// A known raster signature says no, a ".svg" name yes, else "<svg" in the first 1024 bytes.
bool looks_like_svg(std::span<const std::uint8_t> bytes, std::string_view file_name);

// Registers a PNG, JPEG, GIF, WebP, TIFF or BMP under the identifier, its size read from the
// header, keeping an existing entry. SVG documents go through text/svg_asset.hpp first.
Result<AssetMeta> import_raster_asset_bytes(AssetStore& store, const std::string& id, Bytes bytes,
                                            std::string file_name);

struct AssetBytes {
  std::string file_name;
  SharedBytes bytes;
  std::string mime;
};
// Unknown identifiers and a poisoned store answer nothing.
std::optional<AssetBytes> lookup_asset_bytes(AssetStore& store, const std::string& id);
std::optional<Sha256> lookup_asset_fingerprint(AssetStore& store, const std::string& id);
std::optional<AssetMeta> asset_meta_from_store(AssetStore& store, const std::string& id);

// The full 8-bit decode, cached in the entry; nothing for unknown, vector, model or
// environment assets and for bytes that do not decode.
SharedAssetImage load_decoded_asset_image(AssetStore& store, const std::string& id);
// That decode when the entry holds it already; never decodes and leaves the access order alone.
SharedAssetImage held_asset_image(AssetStore& store, const std::string& id);

// The cost in bytes of an entry's derived images, saturating.
std::uint64_t asset_cache_cost(const AssetEntry& entry);
// With the map locked: drops the derived images of the least recently used entries until
// they fit the budget, never those of `keep`.
void trim_asset_caches(AssetMap& entries, const std::string& keep);

// Models, vector drawings and environments have no raster decode.
bool is_raster_mime(std::string_view mime);

}  // namespace qv
