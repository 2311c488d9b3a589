/*
 * Keeps assets in one locked map and produces their decoded pictures on demand. Raster imports
 * identify the format, read the size from the header and go through register_asset_bytes, which
 * hashes the bytes and adds the entry without decoding it. The first load_decoded_asset_image call
 * decodes outside the lock, stores the picture in the entry and trims older ones to the budget.
 * Lookups lock the map briefly and hand out shared pointers or copies, so results outlive the
 * lock. Access stamps from the store's clock decide which pictures go first.
 */
#include "state/asset_store.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/decode.hpp"
#include "image/image_types.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "state/image_header.hpp"
#include "utils/digest.hpp"

namespace qv {

namespace {

constexpr std::string_view kTarget = "quorvane::assets";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t image_cost(const SharedAssetImage& image, std::uint64_t per_pixel) {
  if (!image) return 0;
  // One factor is widened first, since the product of two 32-bit sides can exceed 32 bits. At 4
  // bytes per pixel a 4096x2048 picture costs 33554432 bytes, so eight of them fill the cache
  // budget exactly.
  const std::uint64_t pixels = std::uint64_t(image->width) * image->height;
  return pixels > std::numeric_limits<std::uint64_t>::max() / per_pixel ? std::numeric_limits<std::uint64_t>::max()
                                                                        : pixels * per_pixel;
}

struct RasterKind {
  std::string_view name;
  std::string_view mime;  // empty: detected but not accepted as an asset
};

RasterKind raster_kind(image::ImageFormat f) {
  using F = image::ImageFormat;
  switch (f) {
    case F::Png:
      return {"Png", "image/png"};
    case F::Jpeg:
      return {"Jpeg", "image/jpeg"};
    case F::Gif:
      return {"Gif", "image/gif"};
    case F::WebP:
      return {"WebP", "image/webp"};
    case F::Tiff:
      return {"Tiff", "image/tiff"};
    case F::Bmp:
      return {"Bmp", "image/bmp"};
    case F::OpenExr:
      return {"OpenExr", ""};
    case F::Ico:
      return {"Ico", ""};
    case F::Tga:
      return {"Tga", ""};
    case F::Pnm:
      return {"Pnm", ""};
    case F::Hdr:
      return {"Hdr", ""};
    case F::Farbfeld:
      return {"Farbfeld", ""};
    case F::Dds:
      return {"Dds", ""};
  }
  return {"Unknown", ""};
}

std::string image_dimensions_error(const std::string& error) { return "Couldn't read image dimensions: " + error; }

}  // namespace

const json::RecordDesc& record_desc(const ModelMaterialMeta*) {
  using R = ModelMaterialMeta;
  static const json::RecordDesc d =
      json::record<R>("ModelMaterialMeta", {json::field<&R::index>("index"), json::field<&R::name>("name")});
  return d;
}

const json::RecordDesc& record_desc(const ModelAnimationMeta*) {
  using R = ModelAnimationMeta;
  static const json::RecordDesc d = json::record<R>(
      "ModelAnimationMeta",
      {json::field<&R::index>("index"), json::field<&R::name>("name"), json::field<&R::duration>("duration")});
  return d;
}

const json::RecordDesc& record_desc(const AssetMeta*) {
  using R = AssetMeta;
  static const json::RecordDesc d = json::record<R>(
      "AssetMeta", {json::field<&R::assetId>("assetId"), json::field<&R::filename>("filename"),
                    json::field<&R::mime>("mime"), json::field<&R::width>("width"), json::field<&R::height>("height"),
                    json::field<&R::byteLen>("byteLen"), json::field<&R::warning>("warning").defaulted().omit_if_none(),
                    json::field<&R::relatedAssetIds>("relatedAssetIds").defaulted().omit_if_default(),
                    json::field<&R::modelMaterials>("modelMaterials").defaulted().omit_if_default(),
                    json::field<&R::modelAnimations>("modelAnimations").defaulted().omit_if_default()});
  return d;
}

std::string serialize_asset_meta(const AssetMeta& meta) { return json::to_compact(meta); }

Result<std::vector<AssetMeta>, json::JsonError> read_asset_meta(std::string_view text) {
  return json::from_text<std::vector<AssetMeta>>(text);
}
Result<std::vector<ModelMaterialMeta>, json::JsonError> read_model_material_metas(std::string_view text) {
  return json::from_text<std::vector<ModelMaterialMeta>>(text);
}
Result<std::vector<ModelAnimationMeta>, json::JsonError> read_model_animation_metas(std::string_view text) {
  return json::from_text<std::vector<ModelAnimationMeta>>(text);
}

std::shared_ptr<AssetStore> create_asset_store() { return std::make_shared<AssetStore>(); }

bool is_raster_mime(std::string_view mime) {
  // Decided by exclusion: "video/mp4" would count as raster too, which is why register_asset_bytes
  // also asks for the "image/" prefix before it checks the size.
  return !mime.starts_with("model/") && mime != "image/svg+xml" && mime != "image/vnd.radiance";
}

std::string content_asset_id(std::span<const std::uint8_t> bytes) {
  return "asset-sha256-" + sha256_hex(bytes);
}

Result<AssetMeta> register_asset_bytes(AssetStore& store, const std::string& id, Bytes bytes, std::string file_name,
                                       std::string mime, std::uint32_t width, std::uint32_t height, bool replace,
                                       std::optional<std::string> warning) {
  // The decoders' own limits, so that a raster that registers also decodes.
  if (mime.starts_with("image/") && is_raster_mime(mime))
    if (auto size = check_image_size("Image", width, height); !size.ok()) return Err{size.error()};
  AssetEntry entry;
  // Hash, length and answer are taken before the moves below empty the arguments, and before the
  // lock, so hashing a large file holds up no other user of the map.
  SHA256(bytes.data(), bytes.size(), entry.sha256.data());
  AssetMeta meta{id, file_name, mime, width, height, bytes.size(), warning, {}, {}, {}};
  entry.file_name = std::move(file_name);
  entry.mime = std::move(mime);
  entry.bytes = std::make_shared<const Bytes>(std::move(bytes));
  entry.warning = std::move(warning);
  entry.width = width;
  entry.height = height;

  auto lock = store.entries->lock();
  if (!lock.ok()) return Err{lock.error()};
  // Replacing swaps the whole entry, so its cached pictures go and its stamp returns to 0.
  // Otherwise try_emplace leaves a present entry alone, so a second import under the same
  // identifier keeps the first file name.
  if (replace)
    (**lock).insert_or_assign(id, std::move(entry));
  else
    (**lock).try_emplace(id, std::move(entry));
  log::info(kTarget, "asset registered",
            {{"asset_id", id},
             {"filename", meta.filename},
             {"mime", meta.mime},
             {"width", meta.width},
             {"height", meta.height},
             {"bytes", meta.byteLen}});
  return meta;
}

bool looks_like_svg(std::span<const std::uint8_t> bytes, std::string_view file_name) {
  return image_header::looks_like_svg(bytes, file_name);
}

Status<> replace_asset_store_contents(AssetStore& store, AssetStore& fresh) {
  AssetMap copy;
  {
    // The copy is made under the fresh store's lock, which is released before the other is taken:
    // the two locks are never held together here, so their order cannot deadlock, and a failure at
    // this point leaves the target untouched.
    auto staged = fresh.entries->lock();
    if (!staged.ok()) return Err{"staged asset store poisoned"};
    copy = **staged;
  }
  auto entries = store.entries->lock();
  if (!entries.ok()) return Err{"asset store poisoned"};
  **entries = std::move(copy);
  store.clock->store(0);
  return ok_unit;
}

Result<AssetMeta> import_raster_asset_bytes(AssetStore& store, const std::string& id, Bytes bytes,
                                            std::string file_name) {
  const auto format = image::identify_image_format(bytes, "");
  if (!format) return Err{"Unrecognised image format"};
  const RasterKind kind = raster_kind(*format);
  if (kind.mime.empty()) return Err{"Unsupported image format: " + std::string(kind.name)};
  auto size = image_header::header_dimensions(bytes, *format);
  if (!size.ok()) return Err{image_dimensions_error(size.error())};
  return register_asset_bytes(store, id, std::move(bytes), std::move(file_name), std::string(kind.mime), size->first,
                              size->second, false, std::nullopt);
}

std::optional<AssetBytes> lookup_asset_bytes(AssetStore& store, const std::string& id) {
  auto lock = store.entries->lock();
  if (!lock.ok()) return std::nullopt;
  auto it = (**lock).find(id);
  if (it == (**lock).end()) return std::nullopt;
  return AssetBytes{it->second.file_name, it->second.bytes, it->second.mime};
}

std::optional<Sha256> lookup_asset_fingerprint(AssetStore& store, const std::string& id) {
  auto lock = store.entries->lock();
  if (!lock.ok()) return std::nullopt;
  auto it = (**lock).find(id);
  if (it == (**lock).end()) return std::nullopt;
  return it->second.sha256;
}

std::optional<AssetMeta> asset_meta_from_store(AssetStore& store, const std::string& id) {
  auto lock = store.entries->lock();
  if (!lock.ok()) return std::nullopt;
  auto it = (**lock).find(id);
  if (it == (**lock).end()) return std::nullopt;
  const AssetEntry& e = it->second;
  // Related assets and model lists are not kept in the entry, so they come back empty here.
  return AssetMeta{id, e.file_name, e.mime, e.width, e.height, e.bytes ? e.bytes->size() : 0, e.warning, {}, {}, {}};
}

SharedAssetImage load_decoded_asset_image(AssetStore& store, const std::string& id) {
  SharedBytes bytes;
  {
    auto lock = store.entries->lock();
    if (!lock.ok()) return nullptr;
    auto it = (**lock).find(id);
    if (it == (**lock).end()) return nullptr;
    AssetEntry& e = it->second;
    // Stamped before the cache check, so a hit counts as use and puts off eviction.
    e.last_used = store.next_stamp();
    if (!is_raster_mime(e.mime)) return nullptr;
    if (e.decoded) return e.decoded;
    // This shared pointer keeps the bytes alive through the decode even if the entry is replaced
    // or removed meanwhile.
    bytes = e.bytes;
  }
  // Decoding runs without the lock; the entry is found again afterwards.
  const auto format = bytes ? image::identify_image_format(*bytes, "") : std::nullopt;
  auto decoded = format ? image::decode_image_bytes(*bytes, *format) : Result<image::DecodedImage>(Err{"unknown"});
  if (!decoded.ok()) {
    // The failure is not remembered: a later call tries the decode, and logs, again.
    log::warn(kTarget, "asset decode failed; rendering will skip this Image effect", {{"asset_id", id}});
    return nullptr;
  }
  auto image =
      std::make_shared<const AssetImage>(AssetImage{std::move(decoded->pixels), decoded->width, decoded->height});
  auto lock = store.entries->lock();
  if (!lock.ok()) return nullptr;
  // The entry may be gone by now; the caller still gets the picture, just uncached. Two callers
  // that both missed the cache each decode, and the later one's picture stays in the entry.
  if (auto it = (**lock).find(id); it != (**lock).end()) {
    it->second.decoded = image;
    it->second.staged.reset();
    it->second.last_used = store.next_stamp();
  }
  // Passing the identifier spares the picture just stored, even if it exceeds the budget by
  // itself.
  trim_asset_caches(**lock, id);
  return image;
}

SharedAssetImage held_asset_image(AssetStore& store, const std::string& id) {
  auto lock = store.entries->lock();
  if (!lock.ok()) return nullptr;
  auto it = (**lock).find(id);
  return it == (**lock).end() ? nullptr : it->second.decoded;
}

std::uint64_t asset_cache_cost(const AssetEntry& entry) {
  return saturating_add(image_cost(entry.decoded, 4), entry.staged ? image_cost(entry.staged->image, 4) : 0);
}

// Each round rescans the map for the oldest stamp, drops that entry's pictures and takes their
// cost off the total. With costs of 120, 100 and 80 MiB, stamps 5, 2 and 9 and the third kept, the
// total of 300 exceeds 256, so the entry stamped 2 goes; 200 fits and the loop ends.
void trim_asset_caches(AssetMap& entries, const std::string& keep) {
  std::uint64_t total = 0;
  for (const auto& [id, entry] : entries) total = saturating_add(total, asset_cache_cost(entry));
  while (total > kAssetCacheBudget) {
    AssetEntry* victim = nullptr;
    std::uint64_t victim_cost = 0;
    for (auto& [id, entry] : entries) {
      if (id == keep) continue;
      const std::uint64_t cost = asset_cache_cost(entry);
      // An entry without pictures must not be chosen: it would free nothing and be picked again
      // without end.
      if (cost == 0) continue;
      // Strictly smaller only: on equal stamps the entry met first stays the choice.
      if (!victim || entry.last_used < victim->last_used) {
        victim = &entry;
        victim_cost = cost;
      }
    }
    // Only the kept entry still costs anything, so the total may stay above the budget.
    if (!victim) return;
    // This drops the map's references only; a holder still using a picture keeps it alive, outside
    // the count.
    victim->decoded.reset();
    victim->staged.reset();
    // A saturated total can be smaller than the sum of the costs, so the subtraction is held at
    // zero.
    total -= std::min(total, victim_cost);
  }
}

}  // namespace qv
