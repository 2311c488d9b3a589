// The values that describe an image wherever it goes: its working colour space, its size and
// the limits every decoded file and blank canvas is held to.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "json/record_desc.hpp"
#include "utils/result.hpp"

namespace qv {

enum class CanvasColorSpace : std::uint8_t { Srgb, DisplayP3 };
const json::EnumDesc& enum_desc(const CanvasColorSpace*);

using Rgba8 = std::array<std::uint8_t, 4>;
using ImageSize = std::pair<std::uint32_t, std::uint32_t>;

inline constexpr std::uint32_t kMaxImageEdge = 16384;
inline constexpr std::uint64_t kMaxImageArea = 67108864;

// The size limits of blank canvases and decoded files; `subject` starts each message.
Status<> check_image_size(std::string_view subject, std::uint64_t width, std::uint64_t height);

}  // namespace qv
