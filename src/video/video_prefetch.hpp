// Prefetch consumers: a playback, preview or export announces the frames it will ask for, and a
// stream (video_prefetch_stream.hpp) decodes them ahead of it. Consumers live in the store's
// prefetch map under their consumer key (lease mode: in the pending map until they are warm).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/result.hpp"
#include "video/video_source.hpp"

namespace qv {

// Caps on what the page and exports may start: consumers running at once (each a thread with at
// most two decoders) and frames in one schedule.
inline constexpr std::size_t kMaxPrefetchConsumers = 16;
inline constexpr std::size_t kMaxPrefetchScheduleFrames = 1u << 20;

// The video id alone for an empty consumer id, else the id, a NUL and the consumer id.
std::string video_consumer_key(const std::string& video_id, const std::string& consumer_id);

// How many frames a consumer waits for before playback starts: what the budget holds less two,
// at most the schedule and 24, at least 1.
std::uint64_t video_warmup_frames(std::uint64_t budget_bytes, std::uint64_t frame_bytes, std::size_t schedule_length);

struct VideoPrefetchRequest {
  std::string video_id{};
  std::string consumer_id{};
  std::vector<std::uint64_t> frames{};
  bool loop = false;
  float scale = 1;
  bool adaptive = false;
  bool lease = false;  // registered in the pending map, for the caller to promote when warm
  // The canvas the frames are drawn on; the cache is switched to it before the stream starts.
  std::optional<CanvasColorSpace> space{};
};

struct VideoPrefetchRegistration {
  std::shared_ptr<VideoSource> source;
  std::shared_ptr<VideoPrefetchConsumer> consumer;
  std::string key;
  std::uint64_t frame_bytes = 0;
  std::uint64_t warmup_frames = 1;
  bool lease = false;
};

// None (no error) when the video is not registered.
Result<std::optional<VideoPrefetchRegistration>> schedule_video_prefetch(VideoSourceStore& store,
                                                                         const VideoPrefetchRequest& request);

// Promotes a warm lease's consumer from the pending map into the prefetch map; fails when another
// registration took its key meanwhile.
Status<> promote_video_prefetch_lease(VideoSourceStore& store, const VideoPrefetchRegistration& registration);
// Withdraws a lease's consumer that was not promoted, and stops it.
void release_video_prefetch_lease(VideoSourceStore& store, const VideoPrefetchRegistration& registration);

// Waits (at most `limit`) until the lease's stream has decoded its warm-up frames, then promotes
// it; the lease is released whatever the outcome, so a failed start leaves no consumer behind.
Status<> warm_video_prefetch_lease(VideoSourceStore& store, const VideoPrefetchRegistration& registration,
                                   std::chrono::milliseconds limit);

// Removes the consumer under the key from both maps and stops it.
void stop_video_prefetch(VideoSourceStore& store, const std::string& video_id, const std::string& consumer_id);

// The consumer that serves this thread's render of the video (its decode scope names it).
std::shared_ptr<VideoPrefetchConsumer> find_video_prefetch_consumer(VideoSourceStore& store,
                                                                    const std::string& video_id);

// Registers the thread's consumer again from `frame` on when its stream has ended or serves
// another scale.
void restart_video_prefetch_at(VideoSourceStore& store, const std::string& video_id, std::uint64_t frame,
                               std::uint8_t bucket, float scale);

// Moves a consumer's position to the requested frame (a fetch of it); true when it is adaptive
// and serves the bucket, so the fetch may fall back on its nearby frames.
bool advance_video_prefetch_consumer(VideoPrefetchConsumer& consumer, std::uint64_t frame, std::uint8_t bucket);

}  // namespace qv
