/*
 * Turns raw canvas pixels into PNG bytes and hands them to the asset store; an encoding error
 * returns before anything is imported, and `solid` selects only the file name, not the pixels.
 */
#include "render/blank_canvas_asset.hpp"

#include "image/export_codec.hpp"
#include "text/svg_asset.hpp"

namespace qv {

Result<AssetMeta> store_blank_canvas_asset(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                           std::uint32_t height, CanvasColorSpace space, bool solid,
                                           AssetStore& store) {
  auto png = image::encode_export_image(pixels, width, height, image::ImageExportFormat::Png, std::nullopt, space);
  if (!png.ok()) return Err{png.error()};
  return import_image_asset_bytes(store, std::move(*png),
                                  solid ? "blank-canvas-solid.png" : "blank-canvas-transparent.png");
}

}  // namespace qv
