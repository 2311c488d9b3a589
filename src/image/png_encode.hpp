// Writing straight RGBA8 pixels as an image file.
#pragma once

#include <cstdint>
#include <span>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::image {

// PNG bytes of width x height straight RGBA8 pixels. A Display P3 picture carries a cICP chunk
// (P3 primaries, sRGB transfer, full range) so that readers, ours included, know its colours.
Result<Bytes> encode_export_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                  bool display_p3);

}  // namespace qv::image
