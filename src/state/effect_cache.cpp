/*
 * Holds rendered layer images in a map guarded by one mutex, with a running byte total that must
 * match the sizes stored in the entries. A lookup refreshes an entry's last use or drops it when
 * expired; an insert replaces the same key, then evicts the oldest entries until the new one fits.
 * The enabled flag has its own mutex and is read before the table is locked, so a call already
 * past that check still finishes after disabling.
 */
#include "state/effect_cache.hpp"

#include <chrono>
#include <limits>

#include "gpu/layer_buffer.hpp"

namespace qv {

namespace {

// Clamps at the 64-bit maximum, so a huge size compares as over budget instead of wrapping to a
// small total.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

// Marks bytes made as a mutable object, which their sole owner may take back.
struct OwnedBytes {
  void operator()(const Bytes* bytes) const noexcept { delete bytes; }
};

}  // namespace

std::uint64_t LayerImage::byte_size() const {
  if (const auto* cpu = std::get_if<std::shared_ptr<const Bytes>>(&pixels)) return *cpu ? (*cpu)->size() : 0;
  const auto& gpu = std::get<std::shared_ptr<const gpu::GpuLayerBuffer>>(pixels);
  // Widened before multiplying: 65536 x 65536 x 4 is 17179869184, which 32 bits cannot hold.
  return gpu ? std::uint64_t(gpu->width) * gpu->height * 4 : 0;
}

LayerImage make_cpu_layer_image(Bytes rgba, std::uint32_t width, std::uint32_t height) {
  return LayerImage{width, height, std::shared_ptr<const Bytes>(new Bytes(std::move(rgba)), OwnedBytes{})};
}

std::optional<Bytes> take_sole_cpu_bytes(LayerImage&& image) {
  auto* cpu = std::get_if<std::shared_ptr<const Bytes>>(&image.pixels);
  // The deleter type proves the bytes were allocated as non-const, which makes the const_cast
  // below defined; a count of 1 means no other holder sees them emptied.
  if (!cpu || !*cpu || cpu->use_count() != 1 || !std::get_deleter<OwnedBytes>(*cpu)) return std::nullopt;
  Bytes bytes = std::move(const_cast<Bytes&>(**cpu));
  cpu->reset();
  return bytes;
}

EffectCache::EffectCache(Clock clock) : clock_(std::move(clock)) {}

EffectCache::Millis EffectCache::wall_clock_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return Millis(seconds.count()) * 1000 + Millis(nanos.count() / 1000000);
}

bool EffectCache::is_enabled() {
  std::lock_guard lock(flag_mutex_);
  return enabled_;
}

void EffectCache::set_enabled(bool enabled) {
  std::lock_guard lock(flag_mutex_);
  enabled_ = enabled;
}

// Needs table_mutex_ held by the caller; the size is subtracted first because erasing destroys the
// entry.
void EffectCache::remove(std::unordered_map<std::string, Entry>::iterator it) {
  total_ = saturating_sub(total_, it->second.size);
  entries_.erase(it);
}

std::optional<LayerImage> EffectCache::get(std::string_view key) {
  if (!is_enabled()) return std::nullopt;
  std::lock_guard lock(table_mutex_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  Millis now = clock_();
  // Wrap-around difference: a last use after now (the clock was set back) is very old.
  Millis age = now - it->second.last_use;
  // An entry aged exactly 300000 ms is still served; at 300001 ms it is dropped.
  if (age > kMaxAge) {
    remove(it);
    return std::nullopt;
  }
  it->second.last_use = now;
  return it->second.image;
}

void EffectCache::insert(std::string key, LayerImage image) {
  if (!is_enabled()) return;
  std::uint64_t size = image.byte_size();
  Millis now = clock_();
  std::lock_guard lock(table_mutex_);
  // The old entry goes first so its bytes do not count against the new one, and because emplace
  // would not overwrite it.
  if (auto it = entries_.find(key); it != entries_.end()) remove(it);
  while (!entries_.empty()) {
    // At 512 entries one is evicted, leaving 511 plus the new one. An image above the byte budget
    // empties the table and is still stored.
    if (saturating_sum(total_, size) <= kByteBudget && entries_.size() < kEntryBudget) break;
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    remove(oldest);
  }
  total_ = saturating_sum(total_, size);
  entries_.emplace(std::move(key), Entry{now, std::move(image), size});
}

void EffectCache::clear() {
  std::lock_guard lock(table_mutex_);
  entries_.clear();
  total_ = 0;
}

std::size_t EffectCache::entry_count() {
  std::lock_guard lock(table_mutex_);
  return entries_.size();
}

std::uint64_t EffectCache::bytes_held() {
  std::lock_guard lock(table_mutex_);
  return total_;
}

EffectCache::LookupCounts EffectCache::take_unreported_counts() {
  // One exchange each: a racing caller that reported a later total gets nothing, never a count twice.
  const auto since = [](std::atomic<std::uint64_t>& reported, std::uint64_t total) {
    // With 7 reported and a total of 10, this stores 10 and yields 3.
    const std::uint64_t before = reported.exchange(total, std::memory_order_relaxed);
    return before < total ? total - before : 0;
  };
  return {since(reported_hits_, hits()), since(reported_misses_, misses())};
}

std::shared_ptr<EffectCache> new_effect_cache() { return std::make_shared<EffectCache>(); }

}  // namespace qv
