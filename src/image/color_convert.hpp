// Colour conversion of RGBA8 pixels (alpha untouched) into the canvas colour space.
#pragma once

#include <optional>
#include <span>

#include "image/decode.hpp"
#include "image/image_types.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::image {

// Between the two built-in SDR profiles; the same space leaves the pixels as they are.
Status<> convert_rgba_color_space(Bytes& pixels, CanvasColorSpace from, CanvasColorSpace to);
Status<> convert_rgba_color_space(std::span<std::uint8_t> pixels, CanvasColorSpace from, CanvasColorSpace to);
// The same into another buffer of the same size (a copy for the same space), so that a frame
// converted on its way out is read and written once.
Status<> convert_rgba_color_space(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> into,
                                  CanvasColorSpace from, CanvasColorSpace to);
// From an embedded RGB or GRAY profile; without one the pixels count as sRGB.
Status<> convert_rgba_from_icc_profile(Bytes& pixels, const std::optional<Bytes>& profile, CanvasColorSpace to);
// A PNG described by its cICP chunk: only full-range RGB with the sRGB curve and sRGB or
// Display P3 primaries.
Status<> convert_rgba_from_cicp(Bytes& pixels, const Cicp& cicp, CanvasColorSpace to);

// The serialised built-in profile of a space, with its header date fixed.
const Bytes& builtin_profile_bytes(CanvasColorSpace space);

}  // namespace qv::image
