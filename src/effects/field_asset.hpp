// An asset image sampled as an effect field: fitted to the render size (cover, contain or
// stretch), its texels taken by an edge rule, one channel read, bilinear between texels.
#pragma once

#include <cstddef>

#include "document/field_input.hpp"
#include "effects/byte_mask.hpp"
#include "state/asset_store.hpp"

namespace qv::effects {

ByteMask sample_field_asset(const AssetImage& image, const document::AssetSource& source, std::size_t width,
                            std::size_t height);

}  // namespace qv::effects
