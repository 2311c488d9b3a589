// Small PNG pictures of raster assets: the asset panel's thumbnails and the user library's.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "image/png_encode.hpp"
#include "state/asset_store.hpp"

namespace qv::commands {

// The size a w × h picture takes inside a square of side `limit` (0 counts as 1): never
// enlarged; the longer side fills the box and the other keeps the proportion, at least 1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_fit(std::uint32_t w, std::uint32_t h, std::uint32_t limit);

// The picture reduced by area averaging to w × h (or as it is when that is its size), as an
// opaque PNG; "encode thumbnail PNG: …" when the encoder fails. A reduced picture's rows take
// one filter each unless `rows` asks for the best of five (the benchmark pairs the two).
Result<Bytes> encode_thumbnail_png(const AssetImage& image, std::uint32_t w, std::uint32_t h,
                                   image::PngRowFilter rows = image::PngRowFilter::paeth);

// A raster asset's thumbnail inside a square of side `limit`, as PNG. A decode the store holds
// is reused; otherwise the bytes are read at a reduced size that still covers the thumbnail,
// and nothing is cached. Nothing for unknown or non-raster assets and bytes that do not decode.
Result<std::optional<Bytes>> asset_thumbnail_png(AssetStore& store, const std::string& id, std::uint32_t limit,
                                                 image::PngRowFilter rows = image::PngRowFilter::paeth);

}  // namespace qv::commands
