// The history of temporal sites kept on the GPU between the frames of one serial render (an
// export, a chain of preview batches): per site a ring of frame slots in one buffer, the newest
// committed frame in the head slot, so the resident arms read earlier frames in place instead of
// uploading them every frame. A frame's capture is copied into the slot after the head and
// becomes the head only when its frame is committed, so a failed frame never overwrites a frame
// the ring still holds. A ring has room for the frames its effect reads plus that one slot.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/buffer.hpp"
#include "gpu/encoder.hpp"
#include "state/temporal_frame.hpp"

namespace qv {

struct ResidentSiteRing {
  gpu::BufferHandle buffer;
  const gpu::GpuContext* ctx = nullptr;
  std::uint32_t width = 0, height = 0;
  std::uint32_t capacity = 0;  // slots
  std::uint32_t head = 0;      // the newest committed frame
  std::uint32_t count = 0;     // committed frames, at most capacity - 1
  bool pending = false;        // this frame's capture lies in the slot after the head
  std::uint64_t bytes() const { return std::uint64_t(capacity) * width * height * 4; }
};

class ResidentTemporalRings {
 public:
  // The site's committed frames when its ring was made on `ctx` at this size; none otherwise.
  std::optional<ResidentSiteRing> site(std::string_view key, const gpu::GpuContext& ctx, std::uint32_t width,
                                       std::uint32_t height) const;

  // A frame starts: captures a failed frame left pending are dropped.
  void begin_frame();

  // Records the copy of `frame` into the site's free slot, first making the ring (again) when it
  // has no room for `frames` earlier frames at this size on this context. A ring too large to
  // bind leaves the site without GPU history (false).
  bool capture(std::string_view key, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
               const gpu::BufferHandle& frame, std::uint32_t width, std::uint32_t height, std::uint32_t frames);

  // After the frame's captures were committed to the CPU history: the pending captures become the
  // newest frames; a site captured on the CPU this frame loses its GPU history, which would
  // otherwise miss that frame.
  void commit(const TemporalCaptures& captured);

  // All rings' GPU memory.
  std::uint64_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ResidentSiteRing, std::less<>> sites_;
};

}  // namespace qv
