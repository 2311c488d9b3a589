// Blank canvases as stored image assets: equal canvases share one asset, since assets are
// named by the SHA-256 of their bytes.
#pragma once

#include <cstdint>
#include <span>

#include "state/asset_store.hpp"
#include "state/image_state.hpp"
#include "utils/result.hpp"

namespace qv {

// Encodes the canvas as PNG and imports it as "blank-canvas-solid.png" (with a fill colour) or
// "blank-canvas-transparent.png".
Result<AssetMeta> store_blank_canvas_asset(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                           std::uint32_t height, CanvasColorSpace space, bool solid, AssetStore& store);

}  // namespace qv
