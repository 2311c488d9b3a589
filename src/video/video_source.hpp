// The video files a project plays, registered once under a video id, each with a byte-budgeted
// cache of decoded frames keyed by scale bucket and source frame number.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/image_types.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"
#include "video/media_probe.hpp"

namespace qv {

inline constexpr std::uint64_t kVideoFrameBudgetBytes = 268435456;

using DecodedVideoFrame = std::shared_ptr<const Bytes>;

// The decode scale as a whole percent: 100, 75, 50, 25 or 10.
std::uint8_t video_scale_bucket(float scale);
// Bucket in the top 8 bits, the source frame number in the low 56.
std::uint64_t video_frame_key(std::uint8_t bucket, std::uint64_t frame);
// The display size at a bucket, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> video_decode_size(const VideoMetadata& meta, std::uint8_t bucket);

struct VideoFrameCache {
  std::deque<std::uint64_t> order;  // least recently used first
  std::unordered_map<std::uint64_t, DecodedVideoFrame> frames;
  std::uint64_t budget_bytes = kVideoFrameBudgetBytes;
  std::uint64_t used_bytes = 0;
  // The colour space the cached frames were converted to; frames of another are dropped.
  CanvasColorSpace space = CanvasColorSpace::Srgb;
};

// The frame under the key, marked most recently used.
DecodedVideoFrame video_frame_cache_get(VideoFrameCache& cache, std::uint64_t key);
// Inserts frames s, s+1, … of a bucket and evicts down to the budget, sparing the same-bucket
// frames 0..36 ahead of `protect_from` (wrapping past the end of a video of `frame_count`
// frames). The frame inserted for `requested`, if any.
DecodedVideoFrame video_frame_cache_insert_batch(VideoFrameCache& cache, std::uint8_t bucket, std::uint64_t first,
                                                 std::uint64_t requested, std::vector<DecodedVideoFrame> frames,
                                                 std::uint64_t protect_from, std::uint64_t frame_count);

// The frame a prefetch consumer last had: served to a realtime render that misses.
struct HeldVideoFrame {
  DecodedVideoFrame frame;
  std::uint64_t source_frame = 0;
  std::uint32_t width = 0, height = 0;
};

// A playback, preview or export that announced the frames it will ask for; a prefetch stream
// decodes them ahead of it. Positions index the schedule and are not wrapped.
struct VideoPrefetchConsumer {
  std::string video_id;
  Guarded<std::optional<HeldVideoFrame>> held{"held video frame poisoned"};
  std::atomic<bool> stop{false}, done{false};
  std::shared_ptr<const std::vector<std::uint64_t>> schedule;
  std::atomic<std::uint64_t> consumer_position{0}, producer_position{0}, requested_frame{0};
  bool loop = false, adaptive = false;
  std::uint8_t scale_bucket = 100;
};
using VideoPrefetchMap = std::map<std::string, std::shared_ptr<VideoPrefetchConsumer>>;

struct VideoSource {
  VideoSource(VideoMetadata m, std::string path, std::string ffmpeg_path);

  const VideoMetadata metadata;
  const std::string source_path;  // real and absolute, judged when it was registered
  const std::string ffmpeg_path;
  const double fps;
  const double pre_seek_pad_secs;
  const bool exact_seek;  // decodes need no pre-roll (see VideoMetadata::seekIndexed)
  Guarded<VideoFrameCache> frame_cache{"frame cache poisoned"};
  // Single flight of synchronous decodes: batch key → ticket of the thread decoding it.
  Guarded<std::map<std::uint64_t, std::uint64_t>> decode_gate{"decode gate poisoned"};
  std::condition_variable decode_gate_changed;  // an entry left the gate
  std::atomic<std::uint64_t> next_decode_ticket{1};
  std::atomic<std::uint64_t> frame_count;  // 0: unknown; only ever lowered
  std::atomic<std::uint64_t> last_requested_frame{0};
  std::atomic<std::uint64_t> last_access_ms{0};
  std::atomic<std::uint8_t> last_scale_bucket{100};
  // The consumers whose streams fill this cache.
  Guarded<std::vector<std::weak_ptr<VideoPrefetchConsumer>>> readers{"video readers poisoned"};
};

class VideoSourceStore {
 public:
  VideoSourceStore() = default;
  ~VideoSourceStore();
  Guarded<std::map<std::string, std::shared_ptr<VideoSource>>> sources{"video store poisoned"};
  Guarded<std::uint64_t> rebalance_clock{"video rebalance clock poisoned"};
  Guarded<std::set<std::string>> generated_paths{"video temp-path store poisoned"};
  // Running consumers by consumer key, and those registered but not yet warm.
  Guarded<VideoPrefetchMap> prefetch{"prefetch map poisoned"};
  Guarded<VideoPrefetchMap> pending_prefetch{"pending prefetch map poisoned"};
};

// "video-" + the MD5 of "<path>|<size>|<modification time in ns>": a file replaced in place, even
// with the same size, gets a new id.
std::string video_source_id(const std::string& path, std::uint64_t size, std::int64_t mtime_ns);

// The longest gap between keyframe timestamps of ffprobe's packet lines ("pts,flags").
std::optional<double> keyframe_interval_from_packets(std::string_view csv);

struct VideoRegistration {
  VideoMetadata metadata;  // with keyframeIntervalSecs
  std::string id;
};

// Registers a probed file (already judged: a regular file, real path) read by `ffmpeg`.
// Replaces a record of the same id with a fresh one (an empty frame cache).
Result<VideoRegistration> register_probed_video_source(VideoSourceStore& store, VideoMetadata metadata,
                                                       const std::string& real_path, std::uint64_t size,
                                                       std::int64_t mtime_ns, const std::string& ffmpeg_path);

// The source under the id; none when unknown or the lock is poisoned.
std::shared_ptr<VideoSource> find_video_source(VideoSourceStore& store, const std::string& id);
std::optional<VideoMetadata> get_video_source_info(VideoSourceStore& store, const std::string& id);
std::optional<std::string> video_source_working_path(VideoSourceStore& store, const std::string& id);

// Stops every prefetch consumer, drops every source, removes the generated videos and moves
// the video generation on.
void clear_video_source_store(VideoSourceStore& store);
std::uint64_t video_generation();

// Shares the frame budget among the sources: sources used in the last 3 s weigh 40, others 12,
// times their frame size; the shares sum to the whole budget.
void rebalance_video_frame_caches(const std::map<std::string, std::shared_ptr<VideoSource>>& sources,
                                  std::uint64_t now_ms);

// The prefetch consumer a render on this thread belongs to; nesting restores the outer one.
std::optional<std::string> enter_video_decode_scope(std::string key);
void restore_video_decode_scope(std::optional<std::string> previous);
const std::optional<std::string>& current_video_decode_scope();

std::uint64_t video_clock_ms();

}  // namespace qv
