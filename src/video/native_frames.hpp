// Frames a decoder writes in the video's own pixel format, turned into RGBA at the decode size
// here rather than in ffmpeg: a 1080p yuv420p frame is 3.1 MB through the pipe against 8.3 MB of
// RGBA. The conversion is libswscale's, set up as ffmpeg's scale filter sets it up for the same
// frame (bicubic, the stream's matrix and range, MPEG-2 chroma siting for yuv420p), so the bytes
// equal those of ffmpeg's own RGBA output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "utils/result.hpp"
#include "video/media_probe.hpp"

namespace qv {

// ffmpeg's frame buffers are aligned this far; libswscale picks its code paths by alignment.
inline constexpr int kVideoFrameAlign = 64;

struct NativeFrameFormat {
  std::string pix_fmt;                // ffmpeg's name, as `-pix_fmt` takes it
  std::uint32_t width = 0, height = 0;  // as decoded, after the rotation
  std::size_t frame_bytes = 0;        // one packed frame as rawvideo writes it
};

// The native format when reading it and converting here moves fewer bytes than RGBA at
// `width`×`height` and libswscale reads it; none otherwise (the decoder then writes RGBA).
std::optional<NativeFrameFormat> native_frame_format(const VideoMetadata& meta, std::uint32_t width,
                                                     std::uint32_t height);

class NativeFrameConverter {
 public:
  // `threads` 0: as many as the usable CPUs, at most four.
  static Result<std::unique_ptr<NativeFrameConverter>> create(const VideoMetadata& meta,
                                                                const NativeFrameFormat& format,
                                                                std::uint32_t width, std::uint32_t height,
                                                                int threads = 0);
  ~NativeFrameConverter();
  NativeFrameConverter(const NativeFrameConverter&) = delete;
  NativeFrameConverter& operator=(const NativeFrameConverter&) = delete;

  // A buffer for one packed native frame, aligned so that a frame read into it is converted in
  // place.
  std::span<std::uint8_t> input();
  // One packed native frame of `format.frame_bytes` into `width`×`height`×4 bytes of RGBA.
  Status<> convert(const std::uint8_t* native, std::uint8_t* rgba);

 private:
  struct State;
  explicit NativeFrameConverter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv
