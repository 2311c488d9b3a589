// The frame body a page pushes into a live video session: width and height as 32-bit
// little-endian integers, then width x height x 4 RGBA bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/result.hpp"

namespace qv {

inline constexpr std::uint64_t kMaxLiveVideoPixels = 2073600;  // 1920 x 1080

struct LiveFrameBody {
  std::uint32_t width = 0, height = 0;
  std::size_t pixels_at = 8;  // the pixels run from here to the end of the body
};

// "Incomplete live video frame." under 8 bytes; "Invalid live video frame dimensions or RGBA
// length." unless 1 <= width x height <= 2073600 and the body holds exactly that many pixels.
Result<LiveFrameBody> parse_live_video_frame_body(std::span<const std::uint8_t> body);

}  // namespace qv
