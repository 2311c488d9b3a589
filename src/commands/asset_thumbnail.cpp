#include "commands/asset_thumbnail.hpp"

#include <algorithm>
#include <cmath>

#include "image/area_resize.hpp"
#include "image/decode.hpp"
#include "image/png_encode.hpp"
#include "utils/try.hpp"

namespace qv::commands {

std::pair<std::uint32_t, std::uint32_t> thumbnail_fit(std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
  const double L = std::max<std::uint32_t>(limit, 1);
  if (w <= L && h <= L) return {w, h};
  const auto at_least_one = [](double v) { return std::max<std::uint32_t>(1, std::uint32_t(std::round(v))); };
  // The box first, then the picture's own proportion inside it: the two can differ by a pixel.
  const double bw = w >= h ? L : at_least_one(L / h * w);
  const double bh = w >= h ? at_least_one(L / w * h) : L;
  const double r = std::min(bw / w, bh / h);
  return {at_least_one(w * r), at_least_one(h * r)};
}

Result<Bytes> encode_thumbnail_png(const AssetImage& image, std::uint32_t w, std::uint32_t h, image::PngRowFilter rows) {
  Bytes png;
  const auto sink = [&](const std::uint8_t* d, std::size_t n) -> Status<> {
    png.insert(png.end(), d, d + n);
    return ok_unit;
  };
  // A reduced picture is opaque: written as RGB, a quarter fewer bytes to filter and deflate.
  auto written = w == image.width && h == image.height
                     ? image::write_png_rgba8(image.pixels, w, h, 6, {}, sink)
                     : image::write_png_rgb8(image::area_resize_rgba_to_rgb(image.pixels, image.width, image.height, w, h),
                                             w, h, 6, sink, rows);
  if (!written.ok()) return Err{"encode thumbnail PNG: " + written.error()};
  return png;
}

Result<std::optional<Bytes>> asset_thumbnail_png(AssetStore& store, const std::string& id, std::uint32_t limit,
                                                 image::PngRowFilter rows) {
  const auto meta = asset_meta_from_store(store, id);
  if (!meta || !is_raster_mime(meta->mime)) return std::optional<Bytes>();
  SharedAssetImage image = held_asset_image(store, id);
  if (!image) {
    const auto bytes = lookup_asset_bytes(store, id);
    const auto format = bytes && bytes->bytes ? image::identify_image_format(*bytes->bytes, "") : std::nullopt;
    if (!format) return std::optional<Bytes>();
    const auto [w, h] = thumbnail_fit(meta->width, meta->height, limit);
    auto decoded = image::decode_image_bytes_covering(*bytes->bytes, *format, w, h);
    if (!decoded.ok()) return std::optional<Bytes>();
    image = std::make_shared<const AssetImage>(AssetImage{std::move(decoded->pixels), decoded->width, decoded->height});
  }
  if (image->width == 0 || image->height == 0) return std::optional<Bytes>();
  // A reduced read keeps the full picture's proportion only to a pixel, so the box is fitted to
  // the recorded size then; a whole read is fitted to what was read.
  const bool reduced = image->width < meta->width && image->height < meta->height;
  const auto [w, h] = reduced ? thumbnail_fit(meta->width, meta->height, limit)
                              : thumbnail_fit(image->width, image->height, limit);
  QV_TRY(png, encode_thumbnail_png(*image, w, h, rows));
  return std::optional<Bytes>(std::move(*png));
}

}  // namespace qv::commands
