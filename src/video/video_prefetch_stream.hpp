// The producer side of a prefetch consumer: one thread that runs an ffmpeg decoder over the
// consumer's schedule segment by segment, stores the frames in the video's cache, keeps at most
// a lookahead ahead of the consumer, and starts the next segment's decoder before the current
// one ends. Every wait is bounded and every decoder is killed and reaped when the stream ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video/video_source.hpp"

namespace qv {

// A run of scheduled frames one decoder delivers: strictly increasing, on a line of one stride.
struct StreamSegment {
  std::vector<std::uint64_t> frames;
  double output_rate = 0;
};

// The segment from schedule position `position`; none past the end of a schedule that does not
// loop, for an empty schedule or without a usable frame rate.
std::optional<StreamSegment> plan_stream_segment(std::span<const std::uint64_t> schedule, std::uint64_t position,
                                                 bool loop, double fps);

// How many frames a stream may run ahead of its consumer: its share of the budget, 1 to 24.
std::uint64_t stream_lookahead_frames(std::uint64_t budget_bytes, std::size_t consumers, std::uint64_t frame_bytes);

// The frame keys a consumer needs next, from its position to `lookahead` entries on.
std::vector<std::uint64_t> collect_protected_frame_keys(std::span<const std::uint64_t> schedule,
                                                        std::uint64_t position, std::uint64_t lookahead, bool loop,
                                                        std::uint8_t bucket);

// The source's consumers that still exist and are not stopped (gone ones are dropped).
std::vector<std::shared_ptr<VideoPrefetchConsumer>> active_prefetch_consumers(VideoSource& source);

// Stores one frame, then evicts least recently used frames down to the budget, sparing the
// protected keys while an unprotected one remains.
void store_streamed_frame(VideoFrameCache& cache, std::uint64_t key, DecodedVideoFrame frame,
                          std::span<const std::uint64_t> protected_keys);

// The stream's body (run on a thread of its own); sets the consumer's done flag when it ends.
void run_video_prefetch_stream(std::shared_ptr<VideoSource> source, std::shared_ptr<VideoPrefetchConsumer> consumer,
                               std::uint32_t width, std::uint32_t height);

}  // namespace qv
