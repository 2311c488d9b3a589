/*
 * Checks the header and the exact length of a pushed frame body without copying its pixels.
 */
#include "state/live_frame.hpp"

#include <cstring>
#include <string>

namespace qv {

Result<LiveFrameBody> parse_live_video_frame_body(std::span<const std::uint8_t> body) {
  // Also keeps body.size() - 8 below from wrapping round.
  if (body.size() < 8) return Err{std::string("Incomplete live video frame.")};
  LiveFrameBody frame;
  std::memcpy(&frame.width, body.data(), 4);  // little-endian hosts only, as the rest of the editor
  std::memcpy(&frame.height, body.data() + 4, 4);
  // Two 32-bit factors cannot overflow 64 bits; a 2 x 1 frame needs 8 + 8 = 16 bytes.
  const std::uint64_t pixels = std::uint64_t(frame.width) * frame.height;
  if (pixels < 1 || pixels > kMaxLiveVideoPixels || body.size() - 8 != pixels * 4)
    return Err{std::string("Invalid live video frame dimensions or RGBA length.")};
  return frame;
}

}  // namespace qv
