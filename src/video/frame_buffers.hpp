// Decoded frames' buffers taken again once the cache and every render have let go of them: a
// fresh 8 MB buffer per 1080p frame costs its page faults, the kernel's zero fill and its
// unmapping, every frame, on the thread that waits for it. Buffers of any size come back, up to
// a bound on the bytes kept.
#pragma once

#include <cstddef>

#include "utils/bytes.hpp"
#include "video/video_source.hpp"

namespace qv {

inline constexpr std::size_t kKeptFrameBufferBytes = std::size_t(128) << 20;

// A buffer of exactly `size` bytes; one that comes back holds an earlier frame's bytes.
Bytes take_frame_buffer(std::size_t size);
// The buffer as a cache frame; it comes back to be taken again when its last holder drops it.
DecodedVideoFrame share_frame_buffer(Bytes buffer);

}  // namespace qv
