// Rendered intermediate images of the layer stack, kept between render requests under the
// keys of their stack prefixes, so a request that changes only a later layer starts from the
// cached prefix. Entries expire five minutes after their last use; inserts evict the least
// recently used entries beyond 512 MiB or 512 entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "utils/bytes.hpp"

namespace qv {

namespace gpu {
struct GpuLayerBuffer;
}

// An image passed between layers: shared, immutable pixels in main memory or on the GPU.
struct LayerImage {
  std::uint32_t width = 0, height = 0;
  std::variant<std::shared_ptr<const Bytes>, std::shared_ptr<const gpu::GpuLayerBuffer>> pixels;

  // What the image weighs against the cache budget.
  std::uint64_t byte_size() const;
};

LayerImage make_cpu_layer_image(Bytes rgba, std::uint32_t width, std::uint32_t height);
// The bytes of an image made by make_cpu_layer_image that nothing else holds, moved out (the
// image is left without pixels); none for any other image, which stays as it was.
std::optional<Bytes> take_sole_cpu_bytes(LayerImage&& image);

class EffectCache {
 public:
  using Millis = unsigned __int128;  // since the Unix epoch
  using Clock = std::function<Millis()>;

  static constexpr std::uint64_t kByteBudget = 536870912;
  static constexpr std::size_t kEntryBudget = 512;
  static constexpr Millis kMaxAge = 300000;

  explicit EffectCache(Clock clock = wall_clock_millis);

  // A shared copy of the cached image (no pixel copy), or none when absent, expired or the
  // cache is disabled.
  std::optional<LayerImage> get(std::string_view key);
  void insert(std::string key, LayerImage image);
  bool is_enabled();
  // While disabled, lookups miss and inserts are dropped; the entries stay.
  void set_enabled(bool enabled);
  void clear();

  std::size_t entry_count();
  std::uint64_t bytes_held();

  // Prefix lookups of the stack walks since the cache was made; the walks count them, since
  // only they know whether a found entry was usable.
  void record_hit() { hits_.fetch_add(1, std::memory_order_relaxed); }
  void record_miss() { misses_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

  // The hits and misses counted since the previous call, for the per-request statistics. The
  // counters themselves keep growing, so other readers see totals.
  struct LookupCounts {
    std::uint64_t hits = 0, misses = 0;
  };
  LookupCounts take_unreported_counts();

  static Millis wall_clock_millis();

 private:
  struct Entry {
    Millis last_use = 0;
    LayerImage image;
    std::uint64_t size = 0;
  };
  void remove(std::unordered_map<std::string, Entry>::iterator it);

  Clock clock_;
  std::mutex flag_mutex_;
  bool enabled_ = true;
  std::mutex table_mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t total_ = 0;
  std::atomic<std::uint64_t> hits_{0}, misses_{0};
  std::atomic<std::uint64_t> reported_hits_{0}, reported_misses_{0};
};

std::shared_ptr<EffectCache> new_effect_cache();

}  // namespace qv
