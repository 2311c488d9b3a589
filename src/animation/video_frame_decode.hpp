// Decoding a run of a video file's frames with ffmpeg into straight RGBA8 at a chosen size.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

struct VideoDecodeRequest {
  std::string ffmpeg;
  std::string video_path;
  std::uint64_t first_frame = 0;
  std::uint32_t frame_count = 1;
  std::uint32_t width = 1, height = 1;  // output size
  double frame_rate = 30;               // frame index to time
  double preroll_secs = 2;              // decoded ahead of the first frame, then dropped
  bool hardware = false;
  std::chrono::milliseconds timeout{60000};
};

// The decoded frames, in order: fewer than asked for when the video ends first, none past
// its end. The error text is ffmpeg's own reason.
Result<std::vector<Bytes>> decode_video_frames(const VideoDecodeRequest& request);

}  // namespace qv
