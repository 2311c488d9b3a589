/*
 * Turns video files into shared source records and divides one memory budget among their
 * decoded-frame caches. Registration hashes path, size and modification time into the id under
 * which lookups find the record, then rebalances the shares while still holding the store's lock.
 * In each cache a recency queue and a map hold the same keys beside a byte count, so insertion and
 * eviction must change all three together. Clearing the store signals prefetch consumers to stop
 * before it drops the sources, and advances the generation counter last.
 */
#include "video/video_source.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "logging/logging.hpp"

namespace qv {

namespace {

constexpr std::string_view kVideoTarget = "quorvane::video";
std::atomic<std::uint64_t> g_video_generation{0};
thread_local std::optional<std::string> t_video_decode_scope;

// Counts four bytes per pixel. The floor of 1 keeps a source with a zero dimension from getting no
// weight in the budget split.
std::uint64_t source_frame_bytes(const VideoSource& s, std::uint8_t bucket) {
  auto [w, h] = video_decode_size(s.metadata, bucket);
  return std::max<std::uint64_t>(std::uint64_t(w) * h * 4, 1);
}

// Removes one entry from queue, map and byte count. `at` must point at a real element, and erasing
// it invalidates other iterators into the queue. The subtraction is capped at `used_bytes`,
// because an unsigned wrap would make the cache look hugely over budget and empty it down to one
// frame.
void evict_key(VideoFrameCache& cache, std::deque<std::uint64_t>::iterator at) {
  if (auto it = cache.frames.find(*at); it != cache.frames.end()) {
    cache.used_bytes -= std::min<std::uint64_t>(cache.used_bytes, it->second ? it->second->size() : 0);
    cache.frames.erase(it);
  }
  cache.order.erase(at);
}

std::filesystem::path generated_video_folder() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "quorvane-generated-video";
}

}  // namespace

// Picks the nearest bucket on a whole percent: 0.62 gives 62, 12 from 50 and 13 from 75, so 50;
// 0.63 gives 75. NaN is handled first because clamping would pass it through to lround, which has
// no defined result for it.
std::uint8_t video_scale_bucket(float scale) {
  if (std::isnan(scale)) return 10;
  const long p = std::lround(double(std::clamp(scale, 0.05f, 1.0f)) * 100.0);
  std::uint8_t best = 10;
  for (std::uint8_t b : {10, 25, 50, 75, 100})
    if (std::abs(p - long(b)) < std::abs(p - long(best))) best = b;
  return best;
}

// The mask stops an oversized frame number from spilling into the bucket bits.
std::uint64_t video_frame_key(std::uint8_t bucket, std::uint64_t frame) {
  return (std::uint64_t(bucket) << 56) | (frame & ((std::uint64_t(1) << 56) - 1));
}

// Rounds half up, so 1921 at bucket 50 is 960.5 and becomes 961. A tiny side that rounds to 0 is
// raised to 1.
std::pair<std::uint32_t, std::uint32_t> video_decode_size(const VideoMetadata& meta, std::uint8_t bucket) {
  if (bucket >= 100) return {meta.displayWidth, meta.displayHeight};
  auto side = [&](std::uint32_t s) {
    return std::max<std::uint32_t>(1, std::uint32_t(std::lround(double(s) * bucket / 100.0)));
  };
  return {side(meta.displayWidth), side(meta.displayHeight)};
}

// A hit moves the key to the back of the queue by linear search; a miss changes nothing. The
// caller shares ownership, so the frame outlives a later eviction.
DecodedVideoFrame video_frame_cache_get(VideoFrameCache& cache, std::uint64_t key) {
  auto it = cache.frames.find(key);
  if (it == cache.frames.end()) return nullptr;
  if (auto at = std::find(cache.order.begin(), cache.order.end(), key); at != cache.order.end()) cache.order.erase(at);
  cache.order.push_back(key);
  return it->second;
}

DecodedVideoFrame video_frame_cache_insert_batch(VideoFrameCache& cache, std::uint8_t bucket, std::uint64_t first,
                                                 std::uint64_t requested, std::vector<DecodedVideoFrame> frames,
                                                 std::uint64_t protect_from, std::uint64_t frame_count) {
  DecodedVideoFrame answer;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint64_t key = video_frame_key(bucket, first + i);
    // A key already present is evicted first; otherwise its bytes would count twice, its key would
    // queue twice, and emplace would keep the old frame.
    if (cache.frames.contains(key)) evict_key(cache, std::find(cache.order.begin(), cache.order.end(), key));
    cache.used_bytes += frames[i] ? frames[i]->size() : 0;
    cache.order.push_back(key);
    // Must run before the move below, which empties `frames[i]`. The extra reference also keeps
    // the answer alive if the eviction loop drops its entry.
    if (first + i == requested) answer = frames[i];
    cache.frames.emplace(key, std::move(frames[i]));
  }
  // Measures how far a frame lies ahead of `protect_from`, going round the end. With 100 frames
  // and protection from 90, frame 5 is (5 + 100 - 90) % 100 = 15 ahead and spared, while frame 89
  // is 99 ahead and not. Clamping the start to the last frame keeps the unsigned subtraction from
  // wrapping.
  auto is_protected = [&](std::uint64_t key) {
    if (std::uint8_t(key >> 56) != bucket) return false;
    const std::uint64_t f = key & ((std::uint64_t(1) << 56) - 1);
    const std::uint64_t c = frame_count;
    if (c == 0) return f >= protect_from && f - protect_from <= 36;
    const std::uint64_t r = std::min(c - 1, protect_from);
    return ((f % c) + c - r) % c <= 36;
  };
  // Takes the oldest unprotected entry, or the oldest of all when every one is protected. The last
  // entry stays even if it alone exceeds the budget.
  while (cache.used_bytes > cache.budget_bytes && cache.order.size() > 1) {
    auto victim = std::find_if(cache.order.begin(), cache.order.end(), [&](std::uint64_t k) { return !is_protected(k); });
    evict_key(cache, victim == cache.order.end() ? cache.order.begin() : victim);
  }
  return answer;
}

namespace {

// Adds a quarter second to the keyframe interval, capped at 2: an interval of 1.0 gives 1.25. A
// missing, non-finite or non-positive interval gets the full 2 seconds.
double preseek_pad(const std::optional<double>& interval) {
  if (interval && std::isfinite(*interval) && *interval > 0) return std::min(*interval + 0.25, 2.0);
  return 2.0;
}

}  // namespace

// The later initialisers read the member `metadata`, not the moved-from `m`. This relies on
// `metadata` being declared first in the struct.
VideoSource::VideoSource(VideoMetadata m, std::string path, std::string ffmpeg)
    : metadata(std::move(m)),
      source_path(std::move(path)),
      ffmpeg_path(std::move(ffmpeg)),
      fps(metadata.avgFrameRate > 0 ? metadata.avgFrameRate : 30),
      pre_seek_pad_secs(preseek_pad(metadata.keyframeIntervalSecs)),
      exact_seek(metadata.seekIndexed),
      frame_count(metadata.nbFrames) {}

VideoSourceStore::~VideoSourceStore() { clear_video_source_store(*this); }

std::string video_source_id(const std::string& path, std::uint64_t size, std::int64_t mtime_ns) {
  const std::string text = path + "|" + std::to_string(size) + "|" + std::to_string(mtime_ns);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "video-";
  for (unsigned i = 0; i < len; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 15];
  }
  return id;
}

// Collects keyframe times, sorts them and returns the widest gap: keys at 0, 2 and 5 give 3. Lines
// without a comma or with an unparsable time are skipped. Fewer than two keys, or keys all at one
// time, give none.
std::optional<double> keyframe_interval_from_packets(std::string_view csv) {
  std::vector<double> keys;
  while (!csv.empty()) {
    const std::size_t end = csv.find('\n');
    std::string_view line = csv.substr(0, end);
    csv = end == std::string_view::npos ? std::string_view() : csv.substr(end + 1);
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
      return s;
    };
    const std::string_view pts = trim(line.substr(0, comma));
    std::string_view flags = line.substr(comma + 1);
    flags = trim(flags.substr(0, flags.find(',')));
    double t = 0;
    auto [p, ec] = std::from_chars(pts.data(), pts.data() + pts.size(), t);
    // The number must fill the whole field, so "1.5x" is rejected. The finite check is needed
    // because from_chars also accepts "inf" and "nan".
    if (ec != std::errc() || p != pts.data() + pts.size() || !std::isfinite(t)) continue;
    if (flags.find('K') != std::string_view::npos) keys.push_back(t);
  }
  if (keys.size() < 2) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  std::optional<double> widest;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const double gap = keys[i] - keys[i - 1];
    if (std::isfinite(gap) && gap > 0 && (!widest || gap > *widest)) widest = gap;
  }
  return widest;
}

Result<VideoRegistration> register_probed_video_source(VideoSourceStore& store, VideoMetadata metadata,
                                                       const std::string& real_path, std::uint64_t size,
                                                       std::int64_t mtime_ns, const std::string& ffmpeg_path) {
  auto source = std::make_shared<VideoSource>(metadata, real_path, ffmpeg_path);
  log::info("quorvane::perf", "selected video decode mode",
            {{"video_codec", metadata.videoCodec},
             {"pix_fmt", metadata.pixFmt},
             {"bit_depth", std::uint64_t(metadata.bitDepth)},
             {"decode_mode", "sidecar-software"},
             {"pre_seek_pad_secs", source->pre_seek_pad_secs}});
  std::string id = video_source_id(real_path, size, mtime_ns);
  {
    auto lock = store.sources.lock();
    if (!lock.ok()) return Err{lock.error()};
    (**lock)[id] = source;
    // Done under the same lock, so the source map cannot change while shares are computed. The new
    // source has no access time yet and is weighed as idle.
    rebalance_video_frame_caches(**lock, video_clock_ms());
  }
  // Remembers files directly inside the generated folder, since clearing the store deletes the
  // remembered paths from disk.
  if (std::filesystem::path(real_path).parent_path() == generated_video_folder()) {
    auto lock = store.generated_paths.lock();
    if (!lock.ok()) return Err{lock.error()};
    (*lock)->insert(real_path);
  }
  return VideoRegistration{std::move(metadata), std::move(id)};
}

std::shared_ptr<VideoSource> find_video_source(VideoSourceStore& store, const std::string& id) {
  auto lock = store.sources.lock();
  if (!lock.ok()) return nullptr;
  auto it = (*lock)->find(id);
  return it == (*lock)->end() ? nullptr : it->second;
}

std::optional<VideoMetadata> get_video_source_info(VideoSourceStore& store, const std::string& id) {
  auto source = find_video_source(store, id);
  if (!source) return std::nullopt;
  return source->metadata;
}

std::optional<std::string> video_source_working_path(VideoSourceStore& store, const std::string& id) {
  auto source = find_video_source(store, id);
  if (!source) return std::nullopt;
  return source->source_path;
}

void clear_video_source_store(VideoSourceStore& store) {
  // Poison is ignored here so that running consumers still receive their stop flag, which must be
  // set before the map lets go of them.
  for (Guarded<VideoPrefetchMap>* map : {&store.prefetch, &store.pending_prefetch}) {
    auto consumers = map->lock_ignoring_poison();
    for (auto& [key, consumer] : *consumers) consumer->stop.store(true, std::memory_order_release);
    consumers->clear();
  }
  if (auto lock = store.sources.lock(); lock.ok()) (*lock)->clear();
  if (auto lock = store.generated_paths.lock(); lock.ok()) {
    for (const auto& path : **lock) {
      std::error_code ec;
      if (!std::filesystem::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
        log::warn(kVideoTarget, "failed to remove extracted generated video", {{"path", path}, {"error", ec.message()}});
    }
    (*lock)->clear();
  }
  g_video_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t video_generation() { return g_video_generation.load(std::memory_order_acquire); }

// The caller must keep `sources` from changing. Registration calls this with the store locked and
// each frame cache is locked below, so code holding a cache lock must not wait for the store lock.
void rebalance_video_frame_caches(const std::map<std::string, std::shared_ptr<VideoSource>>& sources,
                                  std::uint64_t now_ms) {
  std::vector<std::shared_ptr<VideoSource>> all;
  for (const auto& [id, s] : sources) all.push_back(s);
  // A fixed order makes the handout of leftover bytes repeatable.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return std::filesystem::path(a->source_path) < std::filesystem::path(b->source_path);
  });
  if (all.empty()) return;
  std::vector<unsigned __int128> weights;
  unsigned __int128 total = 0;
  for (const auto& s : all) {
    const std::uint64_t accessed = s->last_access_ms.load(std::memory_order_acquire);
    // Zero means never accessed. The min treats an access time ahead of `now_ms` as age 0 instead
    // of wrapping.
    const bool active = accessed != 0 && now_ms - std::min(now_ms, accessed) <= 3000;
    const unsigned __int128 w =
        std::max<unsigned __int128>(1, (active ? 40 : 12) * (unsigned __int128)source_frame_bytes(*s, s->last_scale_bucket));
    weights.push_back(w);
    total += w;
  }
  const unsigned __int128 budget = kVideoFrameBudgetBytes;
  std::vector<std::uint64_t> shares;
  unsigned __int128 sum = 0;
  for (auto w : weights) {
    // Scales weights up or down to fill the budget, rounding down. Two 1920x1080 sources at bucket
    // 100, one active and one idle, split it 40 to 12: 206488812 and 61946643 bytes, one byte
    // short of 268435456.
    unsigned __int128 share = total <= budget ? w + w * (budget - total) / total : std::max<unsigned __int128>(1, w * budget / total);
    share = std::min<unsigned __int128>(share, budget);
    shares.push_back(std::uint64_t(share));
    sum += share;
  }
  // Hands out the bytes lost to rounding, one per source in path order.
  for (std::size_t i = 0; sum < budget; i = (i + 1) % shares.size(), ++sum) ++shares[i];
  // The minimum share of 1 can push the sum over budget. The excess comes off the largest share,
  // and the loop gives up once no share can shrink.
  while (sum > budget) {
    std::size_t largest = shares.size();
    for (std::size_t i = 0; i < shares.size(); ++i)
      if (shares[i] >= 2 && (largest == shares.size() || shares[i] >= shares[largest])) largest = i;
    if (largest == shares.size()) break;
    --shares[largest];
    --sum;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto lock = all[i]->frame_cache.lock();
    if (!lock.ok()) continue;
    VideoFrameCache& cache = **lock;
    cache.budget_bytes = shares[i];
    while (cache.used_bytes > cache.budget_bytes && cache.order.size() > 1) evict_key(cache, cache.order.begin());
  }
}

// Returns the scope it replaces; hand that to `restore_video_decode_scope` on the same thread, as
// the value is thread-local.
std::optional<std::string> enter_video_decode_scope(std::string key) {
  return std::exchange(t_video_decode_scope, std::optional<std::string>(std::move(key)));
}

void restore_video_decode_scope(std::optional<std::string> previous) { t_video_decode_scope = std::move(previous); }

const std::optional<std::string>& current_video_decode_scope() { return t_video_decode_scope; }

// Wall-clock time, which can be set back, so ages computed from it need clamping.
std::uint64_t video_clock_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return now.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace qv
