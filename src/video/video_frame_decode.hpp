// Decoding a run of a video file's frames with an ffmpeg child process into straight RGBA8 at a
// chosen size, frame-exact: frame N is the N-th frame the file presents, whatever its keyframes,
// B-frames, start offset or rotation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/owned_fd.hpp"
#include "utils/result.hpp"
#include "video/frame_reader.hpp"
#include "video/media_probe.hpp"

namespace qv {

struct VideoDecodeRequest {
  std::string ffmpeg;
  std::string video_path;  // absolute, judged by the caller; handed to ffmpeg as `file:` only
  std::uint64_t first_frame = 0;
  std::uint32_t frame_count = 1;
  std::uint32_t width = 1, height = 1;  // output size
  double frame_rate = 30;               // frame index to time
  double preroll_secs = 2;              // decoded ahead of the first frame, then dropped
  bool exact_seek = false;              // the container seeks exactly: no pre-roll
  // Frames as the file has them in this pixel format, unscaled, instead of RGBA at the size.
  std::string native_pix_fmt;
  // The file's probe: when given, decode_video_frames reads frames in the file's own pixel
  // format where that moves fewer bytes, and converts them here (the same bytes as ffmpeg's).
  const VideoMetadata* source = nullptr;
  std::chrono::milliseconds timeout{60000};
  // Called with each frame as soon as it is whole (index in the batch), before the rest are read.
  std::function<void(std::size_t index, const Bytes& frame)> on_frame;
};

// "<label> dimensions …" when a decode size is empty or too large for a frame buffer.
Status<> check_video_decode_size(std::uint32_t width, std::uint32_t height, std::string_view label);

// The ffmpeg command line of a request: local files and single-file demuxers only, no standard
// input, software decoding, frames from `first_frame` on (the pre-roll decoded and dropped).
std::vector<std::string> video_decode_args(const VideoDecodeRequest& request);

// Where a decoder writes its frames: a Unix stream socket pair with 128 KiB buffers, both ends
// close-on-exec. The child is handed `child` as descriptor 3 and writes to "pipe:3"; frames
// cross a socket with fewer, larger buffer allocations than through a pipe.
struct DecoderOutput {
  OwnedFd ours, child;
};
Result<DecoderOutput> open_decoder_output();
// The arguments of a request with the frames written to the handed descriptor of
// open_decoder_output, each in one write.
std::vector<std::string> video_decode_args_to_socket(const VideoDecodeRequest& request);

// The decoded frames, in order: fewer than asked for when the video ends first, none past its
// end. ffmpeg's standard error is read while the frames are, so a file that logs on every frame
// cannot stall the decoder; the whole run is bounded by the request's time-out.
Result<std::vector<Bytes>> decode_video_frames(const VideoDecodeRequest& request);

}  // namespace qv
