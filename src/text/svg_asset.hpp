// The asset importers that accept SVG documents: stored as the document itself, or as its PNG
// rendering where only raster pictures may go. Everything else is the asset store's.
#pragma once

#include <cstdint>
#include <string>

#include "state/asset_store.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

// The document under its content identifier as "image/svg+xml", sized by its rounded document
// size (each side at least 1). "Unsupported SVG asset; use an .svg file" for other bytes.
Result<AssetMeta> register_svg_asset(AssetStore& store, Bytes bytes, std::string file_name);

// A raster picture under its content identifier; an SVG document becomes its PNG rendering.
Result<AssetMeta> import_image_asset_bytes(AssetStore& store, Bytes bytes, std::string file_name);
// The same under a given identifier (a project's own asset ids), keeping an existing entry; a
// name ending in ".svg" keeps the document itself.
Result<AssetMeta> import_named_asset_bytes(AssetStore& store, const std::string& id, Bytes bytes,
                                           std::string file_name);

// Base64 of a PNG of the document with its longer side `max_dim` (0 counts as 1); nothing for an
// unknown asset or one that is not an SVG document.
Result<std::optional<std::string>> svg_asset_preview(AssetStore& store, const std::string& id, std::uint32_t max_dim);

}  // namespace qv
