/*
 * Brings SVG documents into the asset store in one of two forms, and draws previews of stored
 * ones. The document path parses the SVG to prove it readable and to learn its size, then stores
 * the original bytes; the raster path turns an SVG into a PNG and hands that to the store's
 * picture importer. Previews start from the stored document again and return base64 text without
 * adding an asset.
 */
#include "text/svg_asset.hpp"

#include <algorithm>
#include <cmath>

#include "image/image_types.hpp"
#include "image/png_encode.hpp"
#include "text/svg_document.hpp"
#include "utils/base64.hpp"

namespace qv {

namespace {

bool ends_with_svg(std::string name) {
  // The lambda takes unsigned char because tolower is undefined for negative values.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.ends_with(".svg");
}

std::uint32_t rounded_side(float v) {
  if (!(v >= 1)) return 1;  // NaN too
  // The clamp comes before the conversion, since casting an out-of-range float to an integer is
  // undefined. 2.5 becomes 3.
  return std::uint32_t(std::min(std::round(double(v)), 4294967295.0));
}

Result<AssetMeta> register_svg_under(AssetStore& store, const std::string& id, Bytes bytes, std::string file_name) {
  if (!looks_like_svg(bytes, file_name)) return Err{"Unsupported SVG asset; use an .svg file"};
  auto doc = text::parse_svg_document(bytes);
  if (!doc.ok()) return Err{doc.error()};
  return register_asset_bytes(store, id, std::move(bytes), std::move(file_name), "image/svg+xml",
                              rounded_side(doc->width), rounded_side(doc->height), false, std::nullopt);
}

}  // namespace

Result<AssetMeta> register_svg_asset(AssetStore& store, Bytes bytes, std::string file_name) {
  // The identifier is taken before the bytes are moved away.
  const std::string id = content_asset_id(bytes);
  return register_svg_under(store, id, std::move(bytes), std::move(file_name));
}

Result<AssetMeta> import_image_asset_bytes(AssetStore& store, Bytes bytes, std::string file_name) {
  auto raster = text::rasterize_svg_asset(std::move(bytes), file_name);
  if (!raster.ok()) return Err{raster.error()};
  // The identifier is that of the bytes to be stored: for an SVG the PNG's, not the document's.
  const std::string id = content_asset_id(*raster);
  return import_raster_asset_bytes(store, id, std::move(*raster), std::move(file_name));
}

Result<AssetMeta> import_named_asset_bytes(AssetStore& store, const std::string& id, Bytes bytes,
                                           std::string file_name) {
  // Here the name alone picks the path. An SVG under another name falls through and is rasterised.
  if (ends_with_svg(file_name)) return register_svg_under(store, id, std::move(bytes), std::move(file_name));
  auto raster = text::rasterize_svg_asset(std::move(bytes), file_name);
  if (!raster.ok()) return Err{raster.error()};
  return import_raster_asset_bytes(store, id, std::move(*raster), std::move(file_name));
}

Result<std::optional<std::string>> svg_asset_preview(AssetStore& store, const std::string& id, std::uint32_t max_dim) {
  auto asset = lookup_asset_bytes(store, id);
  // Having no SVG to show is an empty result, not an error; errors are kept for documents that
  // fail to parse or draw.
  if (!asset || asset->mime != "image/svg+xml" || !asset->bytes) return std::optional<std::string>();
  auto doc = text::parse_svg_document(*asset->bytes);
  if (!doc.ok()) return Err{doc.error()};
  const float w = std::isnan(doc->width) ? 1.0f : std::max(doc->width, 1.0f);
  const float h = std::isnan(doc->height) ? 1.0f : std::max(doc->height, 1.0f);
  const float m = float(std::max<std::uint32_t>(max_dim, 1));
  // One factor for both sides keeps the proportions: a 200 by 100 document with `max_dim` 50 gets
  // 0.25 and becomes 50 by 25. In a very thin document the short side is held at 1 pixel.
  const float scale = m / std::max(w, h);
  auto side = [](float v) { return std::uint32_t(std::clamp(std::round(double(v)), 1.0, 4294967295.0)); };
  const std::uint32_t pw = side(w * scale), ph = side(h * scale);
  // The page chooses the size: a preview is held to the decode budget of any picture.
  if (std::uint64_t(pw) * ph > kMaxImageArea)
    return Err{"SVG preview target too large: " + std::to_string(pw) + "x" + std::to_string(ph)};
  auto pixels = text::render_svg_document(*doc, pw, ph, scale, "SVG preview target too large");
  if (!pixels.ok()) return Err{pixels.error()};
  if (pixels->size() != std::size_t(pw) * ph * 4) return Err{"SVG preview buffer size mismatch"};
  Bytes png;
  auto written = image::write_png_rgba8(*pixels, pw, ph, 6, {}, [&](const std::uint8_t* p, std::size_t n) -> Status<> {
    png.insert(png.end(), p, p + n);
    return ok_unit;
  });
  if (!written.ok()) return Err{"encode SVG preview PNG: " + written.error()};
  return std::optional<std::string>(base64_encode(png));
}

}  // namespace qv
