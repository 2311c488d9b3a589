// Small PNG pictures of raster assets: the asset panel's thumbnails and the user library's.
#pragma once

#include <cstdint>
#include <utility>

#include "state/asset_store.hpp"

namespace qv::commands {

// The size a w × h picture takes inside a square of side `limit` (0 counts as 1): never
// enlarged; the longer side fills the box and the other keeps the proportion, at least 1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_fit(std::uint32_t w, std::uint32_t h, std::uint32_t limit);

// The picture reduced by area averaging to w × h (or as it is when that is its size), as an
// opaque PNG; "encode thumbnail PNG: …" when the encoder fails.
Result<Bytes> encode_thumbnail_png(const AssetImage& image, std::uint32_t w, std::uint32_t h);

}  // namespace qv::commands
