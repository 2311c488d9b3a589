/*
 * Turns an announced list of frames into a running decode stream and tracks which consumer serves
 * which caller. Scheduling clamps the frames, then shares a live consumer with the same settings
 * or starts a detached thread for a new one. Leases wait in the pending map until enough frames
 * are decoded; other registrations go straight into the prefetch map that lookups read. Renderer
 * and stream meet through atomics on the consumer: the stream advances producer_position, fetches
 * advance consumer_position. Where both maps are locked, prefetch is taken before pending, an
 * order new code must keep to avoid a deadlock.
 */
#include "video/video_prefetch.hpp"

#include <algorithm>
#include <thread>

#include "logging/logging.hpp"
#include "render_context/render_perf.hpp"
#include "video/video_prefetch_stream.hpp"

namespace qv {

namespace {

constexpr const char* kPrefetchTarget = "quorvane::video";
constexpr std::uint64_t kAdaptiveSearch = 24;

// Compares by address, since one consumer may sit under several keys when registrations share it.
// Callers use this to decide whether a consumer that lost one entry still has another.
bool holds_consumer(const VideoPrefetchMap& map, const VideoPrefetchConsumer* c) {
  return std::any_of(map.begin(), map.end(), [&](const auto& kv) { return kv.second.get() == c; });
}

// Counts distinct consumers by pointer, so one that is shared between keys or present in both maps
// takes a single place under the cap. Stopped and finished ones do not count, even while a map
// still lists them.
std::size_t running_consumers(const VideoPrefetchMap& a, const VideoPrefetchMap& b) {
  std::vector<const VideoPrefetchConsumer*> seen;
  for (const VideoPrefetchMap* map : {&a, &b})
    for (const auto& [key, c] : *map)
      if (!c->stop.load(std::memory_order_acquire) && !c->done.load(std::memory_order_acquire) &&
          std::find(seen.begin(), seen.end(), c.get()) == seen.end())
        seen.push_back(c.get());
  return seen.size();
}

// Stores the consumer under the key, stopping the one it displaces unless that one is still
// registered elsewhere.
void place_consumer(VideoPrefetchMap& into, VideoPrefetchMap& other, const std::string& key,
                    std::shared_ptr<VideoPrefetchConsumer> consumer) {
  // Keeps the old consumer alive while its slot is overwritten, as the checks below still need it.
  // Placing a consumer over itself leaves it running, because it is found again in the map.
  std::shared_ptr<VideoPrefetchConsumer> displaced;
  if (auto it = into.find(key); it != into.end()) displaced = it->second;
  into[key] = std::move(consumer);
  if (displaced && !holds_consumer(into, displaced.get()) && !holds_consumer(other, displaced.get()))
    displaced->stop.store(true, std::memory_order_release);
}

std::optional<HeldVideoFrame> copy_held_frame(VideoPrefetchConsumer& c) {
  auto held = c.held.lock();
  if (!held.ok()) return std::nullopt;
  return **held;
}

}  // namespace

std::string video_consumer_key(const std::string& video_id, const std::string& consumer_id) {
  if (consumer_id.empty()) return video_id;
  return video_id + std::string(1, '\0') + consumer_id;
}

// With a budget of 80,000,000 bytes and 1920x1080 frames of 8,294,400 bytes, n is 9 and the
// warm-up is 7 frames, or 5 for a schedule of 5. Below four frames of budget it drops to 1, and a
// frame size of 0 is treated as 1 to avoid dividing by zero.
std::uint64_t video_warmup_frames(std::uint64_t budget, std::uint64_t frame_bytes, std::size_t schedule_length) {
  const std::uint64_t n = budget / std::max<std::uint64_t>(frame_bytes, 1);
  const std::uint64_t warm = n < 4 ? 1 : n - 2;
  return std::clamp<std::uint64_t>(std::min<std::uint64_t>(warm, schedule_length), 1, 24);
}

Result<std::optional<VideoPrefetchRegistration>> schedule_video_prefetch(VideoSourceStore& store,
                                                                         const VideoPrefetchRequest& r) {
  std::shared_ptr<VideoSource> source;
  {
    // The store lock covers just the lookup; the shared pointer keeps the source alive afterwards,
    // even if the video is removed from the map meanwhile.
    auto sources = store.sources.lock();
    if (!sources.ok()) return Err{sources.error()};
    auto it = (*sources)->find(r.video_id);
    if (it == (*sources)->end()) return std::optional<VideoPrefetchRegistration>();
    source = it->second;
  }
  const std::uint8_t bucket = video_scale_bucket(r.scale);
  const auto [width, height] = video_decode_size(source->metadata, bucket);
  if (r.frames.empty()) return Err{std::string("video prefetch schedule is empty")};
  if (r.frames.size() > kMaxPrefetchScheduleFrames)
    return Err{"video prefetch schedule has " + std::to_string(r.frames.size()) + " frames; at most " +
               std::to_string(kMaxPrefetchScheduleFrames) + " are allowed"};
  const std::uint64_t count = source->frame_count.load(std::memory_order_acquire);
  auto schedule = std::make_shared<std::vector<std::uint64_t>>();
  for (std::uint64_t f : r.frames) {
    // Clamping can make neighbours equal, and the next line merges such runs: with 100 frames, a
    // request for 98, 99, 100, 101 becomes 98, 99. While the frame count is 0 the whole schedule
    // collapses to frame 0.
    const std::uint64_t clamped = count > 0 ? std::min(f, count - 1) : 0;
    if (schedule->empty() || schedule->back() != clamped) schedule->push_back(clamped);
  }
  std::uint64_t budget = kVideoFrameBudgetBytes;
  if (auto cache = source->frame_cache.lock(); cache.ok()) {
    budget = (*cache)->budget_bytes;
    // Cached pixels are already converted for one canvas, so a switch discards them. The map, the
    // eviction order and the byte count must be reset together, because eviction works from all
    // three.
    if (r.space && (*cache)->space != *r.space) {
      (*cache)->frames.clear();
      (*cache)->order.clear();
      (*cache)->used_bytes = 0;
      (*cache)->space = *r.space;
    }
  }
  source->last_requested_frame.store(schedule->front(), std::memory_order_release);
  source->last_access_ms.store(video_clock_ms(), std::memory_order_release);
  source->last_scale_bucket.store(bucket, std::memory_order_release);
  VideoPrefetchRegistration reg{source, nullptr, video_consumer_key(r.video_id, r.consumer_id),
                                std::max<std::uint64_t>(std::uint64_t(width) * height * 4, 1), 1, r.lease};
  reg.warmup_frames = video_warmup_frames(budget, reg.frame_bytes, schedule->size());

  {
    // Both locks stay held from the search for a match until the new consumer is placed, so two
    // callers with the same request cannot both miss and start a stream each.
    auto prefetch = store.prefetch.lock();
    if (!prefetch.ok()) return Err{prefetch.error()};
    auto pending = store.pending_prefetch.lock();
    if (!pending.ok()) return Err{pending.error()};
    VideoPrefetchMap& into = r.lease ? **pending : **prefetch;
    VideoPrefetchMap& other = r.lease ? **prefetch : **pending;
    // A consumer matches when video, scale bucket, loop, adaptive flag and the clamped schedule
    // are equal and it is still live. Both maps are searched, so a lease can share a stream that
    // is already promoted.
    for (const VideoPrefetchMap* map : {&**prefetch, &**pending})
      for (const auto& [key, c] : *map)
        if (c->video_id == r.video_id && c->scale_bucket == bucket && c->loop == r.loop && c->adaptive == r.adaptive &&
            *c->schedule == *schedule && !c->stop.load(std::memory_order_acquire) &&
            !c->done.load(std::memory_order_acquire)) {
          reg.consumer = c;
          break;
        }
    // A shared consumer keeps its positions and its thread; it just gains another key. No thread
    // is added, so the cap is not checked.
    if (reg.consumer) {
      place_consumer(into, other, reg.key, reg.consumer);
      return std::optional(std::move(reg));
    }
    // A displaced consumer stops, so it does not count against the cap.
    const bool displaces = into.contains(reg.key);
    // With 16 running, a new key is refused because 16 >= 16, while a key already present in the
    // target map passes because 16 < 17.
    if (running_consumers(**prefetch, **pending) >= kMaxPrefetchConsumers + (displaces ? 1 : 0))
      return Err{"too many video prefetch consumers; at most " + std::to_string(kMaxPrefetchConsumers) +
                 " may run at once"};
    auto c = std::make_shared<VideoPrefetchConsumer>();
    c->video_id = r.video_id;
    c->schedule = std::move(schedule);
    c->requested_frame.store(c->schedule->front());
    c->loop = r.loop;
    c->adaptive = r.adaptive;
    c->scale_bucket = bucket;
    // The frame held by the consumer now serving this key is carried over before that consumer can
    // be displaced. The lookup uses the prefetch map even for a lease, since that is where the
    // serving consumer lives.
    if (auto old = (*prefetch)->find(reg.key); old != (*prefetch)->end())
      if (auto held = copy_held_frame(*old->second); held)
        if (auto mine = c->held.lock(); mine.ok()) **mine = std::move(held);
    place_consumer(into, other, reg.key, c);
    reg.consumer = std::move(c);
  }
  {
    // The consumer joins the source's readers before its thread starts, so the stream counts
    // itself when it shares out the cache budget and protects its own upcoming frames.
    auto readers = source->readers.lock();
    if (!readers.ok()) {
      log::warn(kPrefetchTarget, "video prefetch stream not started", {{"error", readers.error()}});
      return std::optional(std::move(reg));
    }
    (*readers)->push_back(reg.consumer);
  }
  try {
    // The detached thread receives its own shared pointers to source and consumer, so both outlive
    // the registration and any map entry. It is ended through the stop flag, not by a join.
    std::thread(run_video_prefetch_stream, source, reg.consumer, width, height).detach();
  } catch (const std::system_error& e) {
    // Without a thread nothing fills the cache: the consumer ends as a stream would.
    reg.consumer->done.store(true);
    log::warn(kPrefetchTarget, "video prefetch stream thread could not start", {{"error", e.what()}});
  }
  return std::optional(std::move(reg));
}

// The pointer comparison catches a newer registration that took the same key: this lease then
// fails instead of promoting a consumer that is not its own. Placing it stops the consumer that
// served the key before, unless that one is registered elsewhere.
Status<> promote_video_prefetch_lease(VideoSourceStore& store, const VideoPrefetchRegistration& reg) {
  auto prefetch = store.prefetch.lock();
  if (!prefetch.ok()) return Err{prefetch.error()};
  auto pending = store.pending_prefetch.lock();
  if (!pending.ok()) return Err{pending.error()};
  auto it = (*pending)->find(reg.key);
  if (it == (*pending)->end() || it->second != reg.consumer)
    return Err{std::string("video prefetch registration was superseded")};
  (*pending)->erase(it);
  place_consumer(**prefetch, **pending, reg.key, reg.consumer);
  return ok_unit;
}

// Does nothing once the lease was promoted or superseded, because the pending entry is then gone
// or belongs to another consumer. That makes it fit to run on every exit path of the warm-up. A
// consumer shared with another key keeps running.
void release_video_prefetch_lease(VideoSourceStore& store, const VideoPrefetchRegistration& reg) {
  auto prefetch = store.prefetch.lock();
  if (!prefetch.ok()) return;
  auto pending = store.pending_prefetch.lock();
  if (!pending.ok()) return;
  auto it = (*pending)->find(reg.key);
  if (it == (*pending)->end() || it->second != reg.consumer) return;
  (*pending)->erase(it);
  if (!holds_consumer(**prefetch, reg.consumer.get()) && !holds_consumer(**pending, reg.consumer.get()))
    reg.consumer->stop.store(true, std::memory_order_release);
}

Status<> warm_video_prefetch_lease(VideoSourceStore& store, const VideoPrefetchRegistration& reg,
                                   std::chrono::milliseconds limit) {
  // Runs on every return, after the returned expression has been evaluated. On success the
  // promotion has therefore already emptied the pending entry, and the release leaves the consumer
  // alone.
  struct Release {
    VideoSourceStore& store;
    const VideoPrefetchRegistration& reg;
    ~Release() { release_video_prefetch_lease(store, reg); }
  } release{store, reg};
  const VideoPrefetchConsumer& c = *reg.consumer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Progress is tested before stop and done. A short schedule may finish at once: with 3 frames to
  // warm and 3 scheduled, the stream can set done right after the third, and that still counts as
  // ready.
  while (c.producer_position.load(std::memory_order_acquire) < reg.warmup_frames) {
    if (c.stop.load(std::memory_order_acquire)) return Err{std::string("video prefetch was superseded before it became ready")};
    if (c.done.load(std::memory_order_acquire)) return Err{std::string("video prefetch exited before it became ready")};
    if (std::chrono::steady_clock::now() >= deadline) {
      reg.consumer->stop.store(true, std::memory_order_release);
      return Err{"video prefetch did not warm " + std::to_string(reg.warmup_frames) + " scheduled frames within " +
                 std::to_string(limit.count() / 1000) + "s"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  if (!reg.lease) return ok_unit;
  return promote_video_prefetch_lease(store, reg);
}

void stop_video_prefetch(VideoSourceStore& store, const std::string& video_id, const std::string& consumer_id) {
  const std::string key = video_consumer_key(video_id, consumer_id);
  auto prefetch = store.prefetch.lock();
  if (!prefetch.ok()) return;
  auto pending = store.pending_prefetch.lock();
  if (!pending.ok()) return;
  // Both entries are erased before any consumer is checked. A consumer listed under this key in
  // both maps would otherwise still be found in the second one and keep running.
  std::vector<std::shared_ptr<VideoPrefetchConsumer>> removed;
  for (VideoPrefetchMap* map : {&**prefetch, &**pending})
    if (auto it = map->find(key); it != map->end()) {
      removed.push_back(it->second);
      map->erase(it);
    }
  for (const auto& c : removed)
    if (!holds_consumer(**prefetch, c.get()) && !holds_consumer(**pending, c.get()))
      c->stop.store(true, std::memory_order_release);
}

// Pending leases are not looked up, so a consumer serves renders only after promotion. A scoped
// thread tries its own key, then the bare video id, and never borrows from another scope. An
// unscoped thread may use the video's sole unstopped entry; two of them are ambiguous and give
// null. A hit by key may be a stopped consumer, which callers must check.
std::shared_ptr<VideoPrefetchConsumer> find_video_prefetch_consumer(VideoSourceStore& store,
                                                                    const std::string& video_id) {
  const auto& scope = current_video_decode_scope();
  auto prefetch = store.prefetch.lock();
  if (!prefetch.ok()) return nullptr;
  if (scope && !scope->empty()) {
    if (auto it = (*prefetch)->find(video_consumer_key(video_id, *scope)); it != (*prefetch)->end()) return it->second;
    if (auto it = (*prefetch)->find(video_id); it != (*prefetch)->end()) return it->second;
    return nullptr;
  }
  if (auto it = (*prefetch)->find(video_id); it != (*prefetch)->end()) return it->second;
  std::shared_ptr<VideoPrefetchConsumer> only;
  for (const auto& [key, c] : **prefetch) {
    if (c->video_id != video_id || c->stop.load(std::memory_order_acquire)) continue;
    if (only) return nullptr;
    only = c;
  }
  return only;
}

void restart_video_prefetch_at(VideoSourceStore& store, const std::string& video_id, std::uint64_t frame,
                               std::uint8_t bucket, float scale) {
  auto c = find_video_prefetch_consumer(store, video_id);
  // A stopped consumer was withdrawn or replaced, so it is not revived here. A running stream of
  // the right bucket needs no restart either.
  if (!c || c->stop.load(std::memory_order_acquire)) return;
  if (!c->done.load(std::memory_order_acquire) && c->scale_bucket == bucket) return;
  std::vector<std::uint64_t> rotated = *c->schedule;
  // Rotation puts the wanted frame first and keeps the cyclic order: 10, 20, 30, 40 restarted at
  // 30 becomes 30, 40, 10, 20. A frame outside the schedule leaves the order as it was.
  if (auto at = std::find(rotated.begin(), rotated.end(), frame); at != rotated.end())
    std::rotate(rotated.begin(), at, rotated.end());
  note_video_stream_restart(video_id, frame);
  const auto& scope = current_video_decode_scope();
  (void)schedule_video_prefetch(store, {.video_id = video_id,
                                        .consumer_id = scope.value_or(""),
                                        .frames = std::move(rotated),
                                        .loop = c->loop,
                                        .scale = scale,
                                        .adaptive = c->adaptive});
}

// Positions count onward through loops and are reduced modulo the length just to index the
// schedule. In a looping schedule of 4, going from position 3 to the first frame gives 4, not 0,
// which keeps the position comparable with producer_position.
bool advance_video_prefetch_consumer(VideoPrefetchConsumer& c, std::uint64_t frame, std::uint8_t bucket) {
  if (c.stop.load(std::memory_order_acquire) || c.scale_bucket != bucket) return false;
  const auto& s = *c.schedule;
  const std::uint64_t length = s.size();
  const std::uint64_t n = c.consumer_position.load(std::memory_order_acquire);
  const auto at = [&](std::uint64_t p) { return s[std::size_t(p % length)]; };
  if (c.adaptive) {
    const std::uint64_t previous = c.requested_frame.exchange(frame, std::memory_order_acq_rel);
    if (length > 0 && at(n) == frame) return true;
    if (length > 0) {
      const std::uint64_t rest = length - (n % length) - 1;
      const std::uint64_t window = std::min(c.loop ? length : rest, kAdaptiveSearch);
      for (std::uint64_t t = 1; t <= window; ++t) {
        if (!c.loop && n % length + t >= length) break;
        if (at(n + t) == frame) {
          c.consumer_position.store(n + t, std::memory_order_release);
          return true;
        }
      }
    }
    // The frame is not within reach in the schedule, so a changed request counts as one step and a
    // repeated one as none. With schedule 0, 2, 4, 6 at position 1, asking for 3 moves to 2, and
    // asking for 3 again stays there.
    if (previous != frame) c.consumer_position.store(n + 1, std::memory_order_release);
    return true;
  }
  if (length == 0 || at(n) == frame) return false;
  // Without adaptive mode the search covers the rest of the schedule, or one full round when
  // looping. A frame that is not found leaves the position unchanged.
  const std::uint64_t window = c.loop ? length : length - (n % length) - 1;
  for (std::uint64_t t = 1; t <= window; ++t)
    if (at(n + t) == frame) {
      c.consumer_position.store(n + t, std::memory_order_release);
      break;
    }
  return false;
}

}  // namespace qv
