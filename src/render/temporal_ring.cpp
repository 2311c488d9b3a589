/*
 * Keeps each site's earlier frames in a GPU ring through a fixed order per frame: begin_frame
 * clears leftover marks, site hands out a copy of the ring's record, capture fills the slot after
 * the head, and commit moves the head there. One mutex guards the map in all of them.
 */
#include "render/temporal_ring.hpp"

#include "gpu/kernel_buffers.hpp"

namespace qv {

std::optional<ResidentSiteRing> ResidentTemporalRings::site(std::string_view key, const gpu::GpuContext& ctx,
                                                            std::uint32_t width, std::uint32_t height) const {
  const std::lock_guard lock(mutex_);
  const auto it = sites_.find(key);
  if (it == sites_.end() || it->second.ctx != &ctx || it->second.width != width || it->second.height != height ||
      it->second.count == 0)
    return std::nullopt;
  return it->second;
}

void ResidentTemporalRings::begin_frame() {
  const std::lock_guard lock(mutex_);
  // The head has not moved, so the next capture writes over the abandoned slot.
  for (auto& [key, ring] : sites_) ring.pending = false;
}

bool ResidentTemporalRings::capture(std::string_view key, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
                                    const gpu::BufferHandle& frame, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t frames) {
  const std::lock_guard lock(mutex_);
  auto it = sites_.find(key);
  // A mismatch discards the old frames too; the new ring starts with count 0, and site offers
  // nothing until a commit.
  if (it != sites_.end() && (it->second.ctx != &ctx || it->second.width != width || it->second.height != height ||
                             it->second.capacity < frames + 1)) {
    sites_.erase(it);
    it = sites_.end();
  }
  if (it == sites_.end()) {
    ResidentSiteRing ring{.ctx = &ctx, .width = width, .height = height, .capacity = frames + 1};
    auto buffer = gpu::create_output_buffer(ctx, ring.bytes(), "quorvane.gpu.temporal.history_ring");
    if (!buffer.ok()) return false;
    ring.buffer = std::move(*buffer);
    it = sites_.emplace(std::string(key), std::move(ring)).first;
  }
  ResidentSiteRing& ring = it->second;
  const std::uint64_t size = std::uint64_t(width) * height * 4;
  // With capacity 4 and head 3 the copy goes to slot (3 + 1) % 4 = 0.
  encoder.copy_buffer(frame, 0, ring.buffer, std::uint64_t((ring.head + 1) % ring.capacity) * size, size);
  ring.pending = true;
  return true;
}

void ResidentTemporalRings::commit(const TemporalCaptures& captured) {
  const std::lock_guard lock(mutex_);
  for (auto it = sites_.begin(); it != sites_.end();) {
    ResidentSiteRing& ring = it->second;
    if (ring.pending) {
      ring.head = (ring.head + 1) % ring.capacity;
      // One slot stays free for the next capture, so capacity 4 holds at most 3 frames.
      ring.count = std::min(ring.count + 1, ring.capacity - 1);
      ring.pending = false;
    } else if (captured.contains(it->first)) {
      it = sites_.erase(it);
      continue;
    }
    ++it;
  }
}

std::uint64_t ResidentTemporalRings::bytes() const {
  const std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [key, ring] : sites_) total += ring.bytes();
  return total;
}

}  // namespace qv
