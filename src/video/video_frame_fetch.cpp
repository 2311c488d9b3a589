#include "video/video_frame_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "image/color_convert.hpp"
#include "render_context/render_perf.hpp"
#include "utils/utf8.hpp"
#include "video/frame_buffers.hpp"
#include "video/video_frame_decode.hpp"
#include "video/video_prefetch.hpp"

namespace qv {

namespace {

constexpr std::uint32_t kMaxBatchFrames = 12;
constexpr auto kDecodeGateWait = std::chrono::seconds(10);

// Removes the gate entry if this ticket still owns it, and wakes every waiter.
void release_decode_gate_entry(VideoSource& source, std::uint64_t key, std::uint64_t ticket) {
  {
    // Even a poisoned gate lets its entry go, so no waiter sits out the full time-out.
    auto gate = source.decode_gate.lock_ignoring_poison();
    if (auto it = gate->find(key); it != gate->end() && it->second == ticket) gate->erase(it);
  }
  source.decode_gate_changed.notify_all();
}

// Holds a decode's place in the gate until the last of its users lets go.
struct GateEntry {
  GateEntry(VideoSource& s, std::uint64_t k, std::uint64_t t) : source(s), key(k), ticket(t) {}
  GateEntry(const GateEntry&) = delete;
  GateEntry& operator=(const GateEntry&) = delete;
  ~GateEntry() { release_decode_gate_entry(source, key, ticket); }
  VideoSource& source;
  std::uint64_t key, ticket;
};

// The frame when it is cached (in the wanted colour space), else nothing.
Result<DecodedVideoFrame> cached_video_frame(VideoSource& source, std::uint64_t key, CanvasColorSpace space) {
  auto cache = source.frame_cache.lock();
  if (!cache.ok()) return Err{cache.error()};
  if ((*cache)->space != space) {
    // Frames converted for another canvas are of no use to this one.
    (*cache)->frames.clear();
    (*cache)->order.clear();
    (*cache)->used_bytes = 0;
    (*cache)->space = space;
  }
  return video_frame_cache_get(**cache, key);
}

void lower_frame_count(VideoSource& source, std::uint64_t count) {
  std::uint64_t current = source.frame_count.load(std::memory_order_acquire);
  while ((current == 0 || count < current) &&
         !source.frame_count.compare_exchange_weak(current, count, std::memory_order_acq_rel)) {
  }
}

// Where a batch lies and what it is decoded for.
struct BatchPlace {
  std::uint64_t start, frame;
  std::uint8_t bucket;
  std::uint32_t width, height;
  CanvasColorSpace space;
};

// The first answer given, for a caller that waits for it a bounded time.
struct EarlyAnswer {
  std::mutex mutex;
  std::condition_variable given;
  std::optional<Result<VideoFrameFetch>> answer;
  DecodedVideoFrame frame;  // the asked-for frame once converted (the decoding thread's own)

  void give(Result<VideoFrameFetch> r) {
    {
      std::lock_guard lock(mutex);
      if (answer) return;
      answer = std::move(r);
    }
    given.notify_all();
  }
  Result<VideoFrameFetch> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!given.wait_for(lock, limit, [&] { return answer.has_value(); }))
      return Err{"ffmpeg decode did not finish within " + std::to_string(limit.count()) + " ms"};
    return *answer;
  }
};

// Decodes the batch, converts its frames (reusing the one already answered) and caches them;
// answers the asked-for frame as the cache serves it.
Result<VideoFrameFetch> decode_and_cache_batch(VideoSource& source, const VideoDecodeRequest& decode, std::uint64_t count,
                                               const BatchPlace& at, const DecodedVideoFrame& answered) {
  auto decoded = decode_video_frames(decode);
  if (!decoded.ok()) return Err{decoded.error()};
  if (decoded->size() < count) lower_frame_count(source, at.start + decoded->size());
  if (decoded->empty()) return Err{"decoded no frames at " + std::to_string(at.start)};
  std::vector<DecodedVideoFrame> frames;
  frames.reserve(decoded->size());
  for (std::size_t i = 0; i < decoded->size(); ++i) {
    if (answered && i == at.frame - at.start) {
      frames.push_back(answered);
      continue;
    }
    Bytes& pixels = (*decoded)[i];
    if (auto converted = image::convert_rgba_color_space(pixels, CanvasColorSpace::Srgb, at.space); !converted.ok())
      return Err{converted.error()};
    frames.push_back(share_frame_buffer(std::move(pixels)));
  }
  auto cache = source.frame_cache.lock();
  if (!cache.ok()) return Err{cache.error()};
  if ((*cache)->space != at.space) {
    (*cache)->frames.clear();
    (*cache)->order.clear();
    (*cache)->used_bytes = 0;
    (*cache)->space = at.space;
  }
  auto served = video_frame_cache_insert_batch(**cache, at.bucket, at.start, at.frame, std::move(frames), at.frame,
                                               source.frame_count.load(std::memory_order_acquire));
  if (!served) return Err{"frame " + std::to_string(at.frame) + " unavailable"};
  return VideoFrameFetch{served, at.frame, at.width, at.height};
}

void maybe_rebalance(VideoSourceStore& store, std::uint64_t now) {
  {
    auto clock = store.rebalance_clock.lock();
    if (!clock.ok() || now - std::min(now, **clock) < 1000) return;
    **clock = now;
  }
  std::map<std::string, std::shared_ptr<VideoSource>> copy;
  {
    auto sources = store.sources.lock();
    if (!sources.ok()) return;
    copy = **sources;
  }
  rebalance_video_frame_caches(copy, now);
}

std::uint64_t frame_distance(std::uint64_t a, std::uint64_t b, std::uint64_t count, bool wrap) {
  const std::uint64_t d = a > b ? a - b : b - a;
  return wrap && count > 0 ? std::min(d, count - std::min(count, d)) : d;
}

// A realtime render's stand-in for a frame not decoded yet: the nearest frame of the consumer's
// coming schedule that is cached, else the nearest cached frame of the bucket. Distances wrap
// past the end of the video only for a looping consumer.
std::optional<std::pair<std::uint64_t, DecodedVideoFrame>> nearest_cached_frame(VideoFrameCache& cache,
                                                                                const VideoPrefetchConsumer& c,
                                                                                std::uint8_t bucket,
                                                                                std::uint64_t frame,
                                                                                std::uint64_t count) {
  if (count == 0) return std::nullopt;
  const auto& s = *c.schedule;
  const std::uint64_t length = s.size(), p = c.consumer_position.load(std::memory_order_acquire);
  std::optional<std::uint64_t> best;
  std::uint64_t best_distance = 0;
  const auto consider = [&](std::uint64_t f) {
    if (!cache.frames.contains(video_frame_key(bucket, f))) return;
    const std::uint64_t d = frame_distance(f, frame, count, c.loop);
    if (!best || d < best_distance) best = f, best_distance = d;
  };
  if (length > 0 && (c.loop || p < length)) {
    const std::uint64_t window = std::min<std::uint64_t>(c.loop ? length : length - p, 25);
    for (std::uint64_t k = 0; k < window; ++k) consider(s[std::size_t((p + k) % length)]);
  }
  if (!best)
    for (const auto& [key, f] : cache.frames)
      if (key >> 56 == bucket) consider(key & ((std::uint64_t(1) << 56) - 1));
  if (!best) return std::nullopt;
  return std::pair{*best, video_frame_cache_get(cache, video_frame_key(bucket, *best))};
}

void hold_frame(VideoPrefetchConsumer& c, const DecodedVideoFrame& frame, std::uint64_t n, std::uint32_t w,
                std::uint32_t h) {
  if (auto held = c.held.lock(); held.ok()) **held = HeldVideoFrame{frame, n, w, h};
}

}  // namespace

Result<VideoFrameFetch> get_video_frame_at_time(VideoSourceStore& store, const std::string& video_id,
                                                const VideoFetchRequest& request) {
  std::shared_ptr<VideoSource> held;
  {
    auto sources = store.sources.lock();
    if (!sources.ok()) return Err{sources.error()};
    auto it = (*sources)->find(video_id);
    if (it == (*sources)->end()) return Err{"video source not loaded: " + video_id};
    held = it->second;
  }
  VideoSource& source = *held;
  const std::uint64_t frame = request.frame;
  if (const std::uint64_t count = source.frame_count.load(std::memory_order_acquire); count > 0 && frame >= count)
    return Err{"video frame " + std::to_string(frame) + " is past the end of the video (" + std::to_string(count) +
               " frames)"};
  const std::uint8_t bucket = video_scale_bucket(request.scale);
  const auto [width, height] = video_decode_size(source.metadata, bucket);
  const std::uint64_t frame_bytes = std::max<std::uint64_t>(std::uint64_t(width) * height * 4, 1);
  // The consumer this render belongs to follows the frames asked for.
  auto consumer = find_video_prefetch_consumer(store, video_id);
  const bool adaptive_context = consumer && advance_video_prefetch_consumer(*consumer, frame, bucket);
  const std::uint64_t now = video_clock_ms();
  source.last_requested_frame.store(frame, std::memory_order_release);
  source.last_access_ms.store(now, std::memory_order_release);
  source.last_scale_bucket.store(bucket, std::memory_order_release);
  maybe_rebalance(store, now);

  const std::uint64_t key = video_frame_key(bucket, frame);
  for (;;) {
    auto hit = cached_video_frame(source, key, request.space);
    if (!hit.ok()) return Err{hit.error()};
    if (*hit) {
      if (consumer) hold_frame(*consumer, *hit, frame, width, height);
      return VideoFrameFetch{*hit, frame, width, height};
    }
    if (request.realtime) {
      // Never a decoder on a realtime render: a nearby frame, the held one, or not ready.
      if (adaptive_context) {
        auto cache = source.frame_cache.lock();
        if (!cache.ok()) return Err{cache.error()};
        if (auto near = nearest_cached_frame(**cache, *consumer, bucket, frame,
                                             source.frame_count.load(std::memory_order_acquire)))
          return VideoFrameFetch{near->second, near->first, width, height};
      }
      std::optional<HeldVideoFrame> held;
      if (consumer)
        if (auto h = consumer->held.lock(); h.ok()) held = **h;
      restart_video_prefetch_at(store, video_id, frame, bucket, request.scale);
      note_video_deadline_hold(frame, held && held->frame);
      if (held && held->frame) return VideoFrameFetch{held->frame, held->source_frame, held->width, held->height};
      return Err{std::string("VIDEO_FRAME_NOT_READY: realtime media was not prepared")};
    }

    std::uint64_t budget = kVideoFrameBudgetBytes;
    if (auto cache = source.frame_cache.lock(); cache.ok()) budget = (*cache)->budget_bytes;
    const std::uint64_t batch =
        frame_bytes > budget ? 1 : std::clamp<std::uint64_t>(budget / frame_bytes, 1, kMaxBatchFrames);
    const std::uint64_t start = frame / batch * batch;
    const std::uint64_t gate_key = video_frame_key(bucket, start);

    // One decode per batch at a time; a decode that takes over 10 s is taken over.
    std::uint64_t ticket = 0;
    {
      auto gate = source.decode_gate.lock();
      if (!gate.ok()) return Err{gate.error()};
      const auto deadline = std::chrono::steady_clock::now() + kDecodeGateWait;
      bool waited = false;
      while ((*gate)->contains(gate_key)) {
        waited = true;
        if (gate->wait_until(source.decode_gate_changed, deadline) == std::cv_status::timeout) break;
      }
      // The other thread finished: the frame is normally cached now.
      if (waited && !(*gate)->contains(gate_key)) continue;
      ticket = source.next_decode_ticket.fetch_add(1, std::memory_order_acq_rel);
      (**gate)[gate_key] = ticket;
    }
    auto entry = std::make_shared<GateEntry>(source, gate_key, ticket);

    const std::uint64_t known = source.frame_count.load(std::memory_order_acquire);
    const std::uint64_t count = known > 0 ? std::clamp<std::uint64_t>(known - std::min(known, start), 1, batch) : batch;
    if (to_valid_utf8(source.source_path) != source.source_path) return Err{std::string("non-UTF8 video path")};
    VideoDecodeRequest decode{.ffmpeg = source.ffmpeg_path,
                              .video_path = source.source_path,
                              .first_frame = start,
                              .frame_count = std::uint32_t(count),
                              .width = width,
                              .height = height,
                              .frame_rate = source.fps,
                              .preroll_secs = source.pre_seek_pad_secs,
                              .exact_seek = source.exact_seek,
                              .source = &source.metadata};
    // The frame asked for is answered as soon as it is read and converted; the rest of the batch
    // is finished and cached on a thread of its own that keeps the gate entry till then, so a
    // render of a neighbouring frame waits on the gate and then finds it cached.
    auto early = std::make_shared<EarlyAnswer>();
    const BatchPlace place{start, frame, bucket, width, height, request.space};
    decode.on_frame = [early, place](std::size_t i, const Bytes& pixels) {
      if (i != place.frame - place.start) return;
      Bytes copy = take_frame_buffer(pixels.size());
      std::copy(pixels.begin(), pixels.end(), copy.begin());
      // A failed conversion is left to the batch, which fails with its reason.
      if (!image::convert_rgba_color_space(copy, CanvasColorSpace::Srgb, place.space).ok()) return;
      early->frame = share_frame_buffer(std::move(copy));
      early->give(VideoFrameFetch{early->frame, place.frame, place.width, place.height});
    };
    try {
      std::thread([held, gate = std::move(entry), decode, early, place, count]() mutable {
        early->give(decode_and_cache_batch(*held, decode, count, place, early->frame));
        gate.reset();  // while the source it names is still held
      }).detach();
    } catch (const std::system_error& e) {
      return Err{std::string("Failed to start a video decode: ") + e.what()};
    }
    auto answer = early->wait(decode.timeout + std::chrono::seconds(5));
    if (answer.ok()) restart_video_prefetch_at(store, video_id, frame, bucket, request.scale);
    return answer;
  }
}

}  // namespace qv
