// One decoded frame of a registered video at a scale, for a render or the page: from the
// video's frame cache, else from a synchronous batch decode that other threads asking for the
// same batch wait for and share.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_types.hpp"
#include "utils/result.hpp"
#include "video/video_source.hpp"

namespace qv {

struct VideoFrameFetch {
  DecodedVideoFrame frame;
  std::uint64_t source_frame = 0;  // the frame served
  std::uint32_t width = 0, height = 0;
};

struct VideoFetchRequest {
  std::uint64_t frame = 0;
  float scale = 1;
  CanvasColorSpace space = CanvasColorSpace::Srgb;  // the canvas the frame is drawn on
  // A realtime render never waits for a decoder; every other render (export, still, the page's
  // own frame) gets exactly the frame it asked for or an error.
  bool realtime = false;
};

// A frame at or past the video's known frame count is refused, not clamped.
Result<VideoFrameFetch> get_video_frame_at_time(VideoSourceStore& store, const std::string& video_id,
                                                const VideoFetchRequest& request);

}  // namespace qv
